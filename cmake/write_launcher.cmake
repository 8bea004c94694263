# Writes the launcher and the desktop entry at install time, for the prefix being installed to.
# The path is quoted for the shell and for the desktop entry, so a prefix with spaces or quotes
# stays one word and never becomes part of a command.
set(bindir "${CMAKE_INSTALL_PREFIX}/${ZALKE_BINDIR}")

string(REPLACE "'" "'\\''" game "${bindir}/zalke")
set(ZALKE_GAME_QUOTED "'${game}'")

# The desktop entry's rules: a word with reserved characters is double-quoted, with \ " ` $
# escaped by a backslash; then the value's own escaping doubles each backslash, and % is %%.
set(exec "${bindir}/zalke-launcher")
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" ZALKE_LAUNCHER_EXEC "${exec}")

configure_file("${ZALKE_DIST}/zalke-launcher.in" "${ZALKE_STAGE}/zalke-launcher" @ONLY)
configure_file("${ZALKE_DIST}/${ZALKE_APP_ID}.desktop.in" "${ZALKE_STAGE}/${ZALKE_APP_ID}.desktop" @ONLY)
