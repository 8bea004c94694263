# The project's version for the programs' --version: a generated header, zalke_version.h.
set(ZALKE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${ZALKE_GENERATED_DIR}/zalke_version.h CONTENT
"// The program's version, from the build's project version.
#pragma once

inline constexpr const char* zalke_version = \"${PROJECT_VERSION}\";
" @ONLY)
include_directories(${ZALKE_GENERATED_DIR})
