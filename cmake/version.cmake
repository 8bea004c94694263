# The program's one version, included before every build's project(): the project's version, the
# programs' --version (the generated header zalke_version.h) and the package take it from here.
set(ZALKE_VERSION 1.0.0)

set(ZALKE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${ZALKE_GENERATED_DIR}/zalke_version.h CONTENT
"// The program's version, from the build's project version.
#pragma once

inline constexpr const char* zalke_version = \"${ZALKE_VERSION}\";
" @ONLY)
include_directories(${ZALKE_GENERATED_DIR})
