# The source lists the native, browser and fuzz builds share; set ZALKE_ROOT to the repository first.
if(NOT ZALKE_ROOT)
  message(FATAL_ERROR "sources.cmake needs ZALKE_ROOT, the repository's top directory")
endif()

# The game, free of any platform: its layers from core up to the graphics library.
file(GLOB_RECURSE ZALKE_GAME_SOURCES CONFIGURE_DEPENDS
  ${ZALKE_ROOT}/src/core/*.cpp ${ZALKE_ROOT}/src/shell/*.cpp ${ZALKE_ROOT}/src/play/*.cpp
  ${ZALKE_ROOT}/src/topten/*.cpp ${ZALKE_ROOT}/src/gfx/*.cpp)
# The main of the window and browser programs; zalke-sim, the tests and the fuzz targets have their own.
set(ZALKE_MAIN_SOURCES ${ZALKE_ROOT}/src/shell/main.cpp)
list(REMOVE_ITEM ZALKE_GAME_SOURCES ${ZALKE_MAIN_SOURCES})
# The emulated PC's devices and services every machine shares, the answers they give (live,
# recording or playing), its presenting, the policy the window and the page share, and the
# platform's files, calendar and terminal.
file(GLOB ZALKE_PC_SOURCES CONFIGURE_DEPENDS
  ${ZALKE_ROOT}/src/machine/*.cpp ${ZALKE_ROOT}/src/machine/devices/*.cpp
  ${ZALKE_ROOT}/src/machine/answers/*.cpp ${ZALKE_ROOT}/src/machine/present/*.cpp
  ${ZALKE_ROOT}/src/machine/window/*.cpp ${ZALKE_ROOT}/src/machine/os/*.cpp)
# The real clock of the machines on a real computer, the window's and the browser's, and the
# policy they share over it; the headless machine has a virtual clock.
set(ZALKE_REAL_CLOCK_SOURCES ${ZALKE_ROOT}/src/machine/window/real_clock.cpp
  ${ZALKE_ROOT}/src/machine/window/policy.cpp)
list(REMOVE_ITEM ZALKE_PC_SOURCES ${ZALKE_REAL_CLOCK_SOURCES})
# A server's files, IP addresses, sandboxed workers and stop signals: the hall's alone, on Linux; no game's build
# compiles them.
set(ZALKE_HALL_OS_SOURCES ${ZALKE_ROOT}/src/machine/os/server_files_posix.cpp
  ${ZALKE_ROOT}/src/machine/os/ip_address_posix.cpp ${ZALKE_ROOT}/src/machine/os/worker_process_posix.cpp
  ${ZALKE_ROOT}/src/machine/os/program_files_posix.cpp
  ${ZALKE_ROOT}/src/machine/os/stop_signals_posix.cpp)
list(REMOVE_ITEM ZALKE_PC_SOURCES ${ZALKE_HALL_OS_SOURCES})
# Each platform's files, one family per system.
if(WIN32)
  list(REMOVE_ITEM ZALKE_PC_SOURCES ${ZALKE_ROOT}/src/machine/os/files_posix.cpp)
else()
  list(REMOVE_ITEM ZALKE_PC_SOURCES ${ZALKE_ROOT}/src/machine/os/files_windows.cpp)
endif()
# The tape of the machine's answers, and the zlib streams of its body and of the plain snapshots:
# zlib's, and stored zlib blocks for the builds that have no zlib (the browser's, the Windows
# game's), which read with an inflater of their own.
file(GLOB ZALKE_TAPE_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/tape/*.cpp
  ${ZALKE_ROOT}/src/machine/zlib/*.cpp)
set(ZALKE_ZSTREAM_ZLIB_SOURCES ${ZALKE_ROOT}/src/machine/zlib/zstream_zlib.cpp)
set(ZALKE_ZSTREAM_STORED_SOURCES ${ZALKE_ROOT}/src/machine/zlib/zstream_stored.cpp)
list(REMOVE_ITEM ZALKE_TAPE_SOURCES ${ZALKE_ZSTREAM_ZLIB_SOURCES} ${ZALKE_ZSTREAM_STORED_SOURCES})
# One list per machine.
file(GLOB ZALKE_HEADLESS_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/headless/*.cpp)
# The headless machine's pictures, snapshots and the GIF: libpng's and giflib's, or for the builds
# without them (the browser's, the Windows build's) PNGs of stored blocks and no GIF.
set(ZALKE_PICTURES_LIB_SOURCES ${ZALKE_ROOT}/src/machine/headless/snapshot.cpp
  ${ZALKE_ROOT}/src/machine/headless/gif.cpp)
set(ZALKE_PICTURES_PLAIN_SOURCES ${ZALKE_ROOT}/src/machine/headless/snapshot_plain.cpp
  ${ZALKE_ROOT}/src/machine/headless/gif_none.cpp)
list(REMOVE_ITEM ZALKE_HEADLESS_SOURCES ${ZALKE_PICTURES_LIB_SOURCES} ${ZALKE_PICTURES_PLAIN_SOURCES})
file(GLOB ZALKE_SDL_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/sdl/*.cpp)
# The window's post to a hall of fame: over libcurl on Linux; the Windows game has no HTTP client.
if(WIN32)
  list(REMOVE_ITEM ZALKE_SDL_SOURCES ${ZALKE_ROOT}/src/machine/sdl/post_curl.cpp)
else()
  list(REMOVE_ITEM ZALKE_SDL_SOURCES ${ZALKE_ROOT}/src/machine/sdl/post_none.cpp)
endif()
file(GLOB ZALKE_WEB_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/web/*.cpp)
