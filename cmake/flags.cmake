# Warnings and sanitizers in the spelling of the compiler at hand; include after the options.
include(${CMAKE_CURRENT_LIST_DIR}/compilers.cmake)

if(MSVC)
  add_compile_options(/W4 /permissive-)
  if(ZALKE_WERROR)
    add_compile_options(/WX)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(ZALKE_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

if(ZALKE_SANITIZE)
  # Asked for, the sanitizers must be there: a build without them would pass their tests unchecked.
  set(ZALKE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=address,undefined)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=address,undefined)
  check_cxx_source_compiles("int main() { return 0; }" ZALKE_HAVE_SANITIZERS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ZALKE_HAVE_SANITIZERS)
    message(FATAL_ERROR "ZALKE_SANITIZE: ${CMAKE_CXX_COMPILER_ID} here cannot build with -fsanitize=address,undefined")
  endif()
  add_compile_options(${ZALKE_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# Debian's build flags, as dpkg-buildflags gives them with all its hardening (fortify, stack
# protector, relro, bindnow, PIE where the compiler does not already make it). Its optimisation
# and debug options are left out: the build type chooses those. From the source root, so that its
# -ffile-prefix-map names the tree the build is made from.
option(ZALKE_DPKG_BUILDFLAGS "Build with Debian's hardening flags from dpkg-buildflags" OFF)
if(ZALKE_DPKG_BUILDFLAGS AND NOT ZALKE_SANITIZE)
  find_program(ZALKE_DPKG_BUILDFLAGS_TOOL dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${ZALKE_DPKG_BUILDFLAGS_TOOL} --get ${kind}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()
