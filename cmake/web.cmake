# The browser build, included by the project under emscripten's toolchain (emcmake, or the web
# preset): the game on the browser machine, as static files in site/ for any server, and zalke-sim
# for Node.js.
# Debian's emcc finds its JavaScript optimizer's modules only through NODE_PATH.
set(ZALKE_NODE_PATH "/usr/share/nodejs" CACHE PATH "Where emcc's node modules are")
set(ZALKE_SIM "" CACHE FILEPATH "zalke-sim of the native build, for the browser test's snapshot")
set(ZALKE_GEN_ICONS "" CACHE FILEPATH "gen_icons of the native build, for the installed page's icons")
set(ZALKE_HALL "" CACHE FILEPATH "zalke-hall of the native build, for the test of the page served by a hall")
set(ZALKE_WINDOW "" CACHE FILEPATH "zalke of the native build, for the test that the window watches a tape as the page does")

set(WEB_DIR "${ZALKE_ROOT}/src/machine/web")
set(SITE_DIR "${CMAKE_BINARY_DIR}/site")

# The C stack of both programs: emscripten's default was 5 MiB in Debian 12's 3.1.6 and is 64 KiB in
# Debian 13's 3.1.69. The larger on both, so that both releases build the same programs; TOTAL_STACK
# is the name both take.
set(ZALKE_WEB_STACK_SIZE 5242880)

# The page's own scripts, run before the program in this order.
set(WEB_PRE_JS "${WEB_DIR}/post.js" "${WEB_DIR}/page.js" "${WEB_DIR}/touch.js" "${WEB_DIR}/watch.js"
  "${WEB_DIR}/live.js")

# The same game, devices and tape as every build (zalke_game and zalke_machine, with the stored
# stream: emscripten's zlib is a download this machine cannot make), on the browser machine.
add_executable(zalke ${ZALKE_MAIN_SOURCES} ${ZALKE_REAL_CLOCK_SOURCES} ${ZALKE_WEB_SOURCES})
target_link_libraries(zalke PRIVATE zalke_game zalke_machine)
set_target_properties(zalke PROPERTIES
  SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY "${SITE_DIR}"
  CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${ZALKE_NODE_PATH}"
  LINK_DEPENDS "${WEB_PRE_JS}")
target_link_options(zalke PRIVATE
  -fexceptions
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sTOTAL_STACK=${ZALKE_WEB_STACK_SIZE}
  # A long replay's tape, inflated, may pass the 16 MB the page starts with.
  -sALLOW_MEMORY_GROWTH=1
  -sENVIRONMENT=web
  -lidbfs.js)
foreach(script IN LISTS WEB_PRE_JS)
  target_link_options(zalke PRIVATE "SHELL:--pre-js ${script}")
endforeach()

# zalke-sim for Node.js, with the same machine and tape as the page and no libpng or giflib: it
# replays the tape corpus, reading and writing the host's files directly.
set_target_properties(zalke-sim PROPERTIES SUFFIX ".js"
  CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${ZALKE_NODE_PATH}")
target_link_options(zalke-sim PRIVATE -fexceptions -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
  -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=${ZALKE_WEB_STACK_SIZE})

# The rest of the site: the page, its manifest and icons for installing it, and the service worker
# that keeps all of them for playing offline.
add_custom_command(OUTPUT "${SITE_DIR}/index.html"
  COMMAND ${CMAKE_COMMAND} -E copy "${WEB_DIR}/index.html" "${SITE_DIR}/index.html"
  DEPENDS "${WEB_DIR}/index.html")
set(SITE_FILES index.html zalke.js zalke.wasm manifest.webmanifest)

# The icons the desktop build installs, drawn by the same tool; the manifest names those of them
# a launcher or a home screen shows.
set(ZALKE_MANIFEST_ICONS "")
set(ICON_OUTPUTS "")
# Without the native build's tool the site still builds, with a manifest that names no icons.
if(ZALKE_GEN_ICONS AND EXISTS "${ZALKE_GEN_ICONS}")
  foreach(size 48 64 128 256)
    list(APPEND ICON_OUTPUTS "${SITE_DIR}/icons/zalke-${size}.png")
    list(APPEND SITE_FILES icons/zalke-${size}.png)
    string(APPEND ZALKE_MANIFEST_ICONS
      "\n    { \"src\": \"icons/zalke-${size}.png\", \"sizes\": \"${size}x${size}\", \"type\": \"image/png\" },")
  endforeach()
  list(APPEND ICON_OUTPUTS "${SITE_DIR}/icons/zalke.svg")
  list(APPEND SITE_FILES icons/zalke.svg)
  string(APPEND ZALKE_MANIFEST_ICONS
    "\n    { \"src\": \"icons/zalke.svg\", \"sizes\": \"any\", \"type\": \"image/svg+xml\" }")
  add_custom_command(OUTPUT ${ICON_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${SITE_DIR}/icons"
    COMMAND "${ZALKE_GEN_ICONS}" "${SITE_DIR}/icons"
    DEPENDS "${ZALKE_GEN_ICONS}"
    COMMENT "Drawing the icons")
else()
  message(WARNING "no gen_icons at ZALKE_GEN_ICONS (\"${ZALKE_GEN_ICONS}\"), the native build's: the "
                  "page's manifest names no icons, and browsers will not offer to install it")
endif()
configure_file("${WEB_DIR}/manifest.webmanifest.in" "${SITE_DIR}/manifest.webmanifest" @ONLY)

string(REPLACE ";" "," SITE_FILE_LIST "${SITE_FILES}")
add_custom_command(OUTPUT "${SITE_DIR}/sw.js"
  COMMAND ${CMAKE_COMMAND} -DSITE_DIR=${SITE_DIR} -DTEMPLATE=${WEB_DIR}/sw.js -DFILES=${SITE_FILE_LIST}
          -P "${ZALKE_ROOT}/cmake/site_version.cmake"
  DEPENDS zalke "${WEB_DIR}/sw.js" "${SITE_DIR}/index.html" "${SITE_DIR}/manifest.webmanifest"
          ${ICON_OUTPUTS} "${ZALKE_ROOT}/cmake/site_version.cmake"
  COMMENT "Writing the service worker for this build")
add_custom_target(site ALL DEPENDS "${SITE_DIR}/sw.js")
