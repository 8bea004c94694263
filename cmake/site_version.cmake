# Writes the service worker for the built site: its cache named after a hash of every file it
# keeps, so that any change to any of them is a new version.
# cmake -DSITE_DIR=... -DTEMPLATE=.../sw.js -DFILES=index.html,zalke.js,... -P site_version.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(combined "")
foreach(file IN LISTS FILES)
  file(SHA256 "${SITE_DIR}/${file}" hash)
  string(APPEND combined "${file} ${hash}\n")
endforeach()
string(SHA256 version "${combined}")
string(SUBSTRING "${version}" 0 16 ZALKE_SITE_VERSION)
set(ZALKE_SITE_FILES "")
foreach(file IN LISTS FILES)
  if(ZALKE_SITE_FILES)
    string(APPEND ZALKE_SITE_FILES ", ")
  endif()
  string(APPEND ZALKE_SITE_FILES "'${file}'")
endforeach()
configure_file("${TEMPLATE}" "${SITE_DIR}/sw.js" @ONLY)
