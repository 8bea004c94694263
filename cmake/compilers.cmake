# The oldest compilers the code is built with: those of Debian 12. An older one stops here with its
# version, not later in the middle of the C++20 sources.
set(ZALKE_MIN_GCC 12)
set(ZALKE_MIN_CLANG 14)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS ZALKE_MIN_GCC)
  message(FATAL_ERROR "GCC ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}) is too old: "
    "the game needs GCC ${ZALKE_MIN_GCC} or newer")
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS ZALKE_MIN_CLANG)
  message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}) is too old: "
    "the game needs clang ${ZALKE_MIN_CLANG} or newer")
endif()
