# The source lists the native, browser and fuzz builds share; set ZALKE_ROOT to the repository first.
if(NOT ZALKE_ROOT)
  message(FATAL_ERROR "sources.cmake needs ZALKE_ROOT, the repository's top directory")
endif()

# The game, free of any platform: its layers from core up to the graphics library.
file(GLOB_RECURSE ZALKE_GAME_SOURCES CONFIGURE_DEPENDS
  ${ZALKE_ROOT}/src/core/*.cpp ${ZALKE_ROOT}/src/shell/*.cpp ${ZALKE_ROOT}/src/play/*.cpp
  ${ZALKE_ROOT}/src/topten/*.cpp ${ZALKE_ROOT}/src/gfx/*.cpp)
# The emulated PC's devices every machine shares.
file(GLOB ZALKE_PC_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/*.cpp)
# What the machines on a real computer share: the window's and the browser's.
file(GLOB ZALKE_HOST_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/host/*.cpp)
# One list per machine.
file(GLOB ZALKE_HEADLESS_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/headless/*.cpp)
file(GLOB ZALKE_SDL_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/sdl/*.cpp)
file(GLOB ZALKE_WEB_SOURCES CONFIGURE_DEPENDS ${ZALKE_ROOT}/src/machine/web/*.cpp)
