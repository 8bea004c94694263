# The program's one version, included before every build's project(): the project's version, the
# programs' --version (the generated header zalke_version.h) and the package take it from here.
set(ZALKE_VERSION 1.0.0)
# The game's own version, as its title screen shows it: what this program rebuilds.
set(ZALKE_GAME_VERSION "ORB of ZALKE ver 1.3")

set(ZALKE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${ZALKE_GENERATED_DIR}/zalke_version.h CONTENT
"// The program's version, from the build's project version.
#pragma once

inline constexpr const char* zalke_version = \"${ZALKE_VERSION}\";
inline constexpr const char* zalke_game_version = \"${ZALKE_GAME_VERSION}\";
" @ONLY)
include_directories(${ZALKE_GENERATED_DIR})
