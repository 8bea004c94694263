# What `cmake --install` puts in place: the programs, the menu's launcher and desktop entry, icons
# drawn from the game's graphics, AppStream metadata, the manual page and the licences.
include(GNUInstallDirs)
# The game's files make the zalke package, zalke-sim's the zalke-sim one, and the hall's
# (cmake/hall_install.cmake) the zalke-hall one.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME zalke)

option(ZALKE_DEBIAN_LAYOUT "Install as Debian lays out a game: programs in games/, man page gzipped" OFF)
# The licence of the game's own code (SPDX; Debian's copyright file calls it Expat), in LICENSE.
set(ZALKE_LICENSE "MIT")
set(ZALKE_RELEASE_DATE 2026-12-22)
set(ZALKE_RELEASE_DATE_RFC2822 "Tue, 22 Dec 2026 12:00:00 +0000")
set(ZALKE_DEBIAN_RELEASE 1)

if(ZALKE_DEBIAN_LAYOUT)
  set(ZALKE_INSTALL_BINDIR games)
else()
  set(ZALKE_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
endif()
set(ZALKE_DIST ${CMAKE_CURRENT_SOURCE_DIR}/dist)
set(ZALKE_STAGE ${CMAKE_BINARY_DIR}/dist)
set(ZALKE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/zalke)
set(ZALKE_MANDIR ${CMAKE_INSTALL_MANDIR}/man6)

install(TARGETS zalke RUNTIME DESTINATION ${ZALKE_INSTALL_BINDIR})
# zalke-sim is a package of its own, with no window: the hall replays with it on a server that has
# no display, and needs nothing of SDL's.
set(ZALKE_SIM_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/zalke-sim)
install(TARGETS zalke-sim RUNTIME DESTINATION ${ZALKE_INSTALL_BINDIR} COMPONENT zalke-sim)

# The icons, drawn at build time by our own tool from the game's ring and ship.
add_executable(gen_icons generators/gen_icons.cpp)
target_link_libraries(gen_icons PRIVATE zalke_game zalke_machine zalke_headless PNG::PNG)
set(ZALKE_ICON_SIZES 16 32 48 64 128 256)
set(ZALKE_ICONS ${ZALKE_STAGE}/icons/zalke.svg)
foreach(size IN LISTS ZALKE_ICON_SIZES)
  list(APPEND ZALKE_ICONS ${ZALKE_STAGE}/icons/zalke-${size}.png)
endforeach()
add_custom_command(OUTPUT ${ZALKE_ICONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZALKE_STAGE}/icons
  COMMAND gen_icons ${ZALKE_STAGE}/icons
  DEPENDS gen_icons
  COMMENT "Drawing the icons")
add_custom_target(zalke_icons ALL DEPENDS ${ZALKE_ICONS})
foreach(size IN LISTS ZALKE_ICON_SIZES)
  install(FILES ${ZALKE_STAGE}/icons/zalke-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zalke.png)
endforeach()
install(FILES ${ZALKE_STAGE}/icons/zalke.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(${ZALKE_DIST}/${ZALKE_APP_ID}.metainfo.xml.in ${ZALKE_STAGE}/${ZALKE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${ZALKE_STAGE}/${ZALKE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
configure_file(${ZALKE_DIST}/copyright.in ${ZALKE_STAGE}/copyright @ONLY)
install(FILES NOTICE ${ZALKE_STAGE}/copyright DESTINATION ${ZALKE_DOCDIR})
install(FILES NOTICE ${ZALKE_STAGE}/copyright DESTINATION ${ZALKE_SIM_DOCDIR} COMPONENT zalke-sim)

# The manual pages, zalke(6) (the launcher's too) and zalke-sim(6): the hand-written text with the
# synopsis, options, notes and exit statuses of each program's own --help. Debian ships them
# compressed, reproducibly.
add_executable(gen_manual generators/gen_manual.cpp)
set(ZALKE_MANUALS zalke zalke-sim)
foreach(program IN LISTS ZALKE_MANUALS)
  configure_file(${ZALKE_DIST}/${program}.6.in ${ZALKE_STAGE}/${program}.6.txt @ONLY)
  add_custom_command(OUTPUT ${ZALKE_STAGE}/${program}.6
    COMMAND gen_manual ${ZALKE_STAGE}/${program}.6.txt $<TARGET_FILE:${program}> ${ZALKE_STAGE}/${program}.6
    DEPENDS gen_manual ${program} ${ZALKE_STAGE}/${program}.6.txt
    COMMENT "Writing the manual page ${program}(6)")
  list(APPEND ZALKE_MANUAL_PAGES ${ZALKE_STAGE}/${program}.6)
endforeach()
set(ZALKE_MAINTAINER "Zalke Makers <zalke@users.noreply.github.com>" CACHE STRING
  "The package's maintainer, in its control file and changelog")
if(ZALKE_DEBIAN_LAYOUT)
  find_program(GZIP gzip REQUIRED)
  set(ZALKE_MANUAL_PAGES_GZ)
  foreach(page IN LISTS ZALKE_MANUAL_PAGES)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${GZIP} -9n -c ${page} > ${page}.gz
      DEPENDS ${page})
    list(APPEND ZALKE_MANUAL_PAGES_GZ ${page}.gz)
  endforeach()
  set(ZALKE_MANUAL_PAGES ${ZALKE_MANUAL_PAGES_GZ})
  configure_file(${ZALKE_DIST}/changelog.in ${ZALKE_STAGE}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${ZALKE_STAGE}/changelog.Debian.gz
    COMMAND ${GZIP} -9n -c ${ZALKE_STAGE}/changelog.Debian > ${ZALKE_STAGE}/changelog.Debian.gz
    DEPENDS ${ZALKE_STAGE}/changelog.Debian)
  add_custom_command(OUTPUT ${ZALKE_STAGE}/sim/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZALKE_STAGE}/sim
    COMMAND ${GZIP} -9n -c ${ZALKE_STAGE}/changelog.Debian > ${ZALKE_STAGE}/sim/changelog.Debian.gz
    DEPENDS ${ZALKE_STAGE}/changelog.Debian)
  add_custom_target(zalke_debian_docs ALL
    DEPENDS ${ZALKE_STAGE}/changelog.Debian.gz ${ZALKE_STAGE}/sim/changelog.Debian.gz)
  install(FILES ${ZALKE_STAGE}/changelog.Debian.gz DESTINATION ${ZALKE_DOCDIR})
  install(FILES ${ZALKE_STAGE}/sim/changelog.Debian.gz DESTINATION ${ZALKE_SIM_DOCDIR} COMPONENT zalke-sim)
  install(FILES ${ZALKE_DIST}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME zalke)
  set(ZALKE_MANUAL_SUFFIX .6.gz)
else()
  set(ZALKE_MANUAL_SUFFIX .6)
endif()
add_custom_target(zalke_manuals ALL DEPENDS ${ZALKE_MANUAL_PAGES})
install(FILES ${ZALKE_STAGE}/zalke${ZALKE_MANUAL_SUFFIX} DESTINATION ${ZALKE_MANDIR})
install(FILES ${ZALKE_STAGE}/zalke-sim${ZALKE_MANUAL_SUFFIX} DESTINATION ${ZALKE_MANDIR} COMPONENT zalke-sim)

# The launcher and the desktop entry name the programs by their installed path, which is known
# only at install time (`--prefix` may change it): they are written then.
install(CODE "
  set(ZALKE_BINDIR \"${ZALKE_INSTALL_BINDIR}\")
  set(ZALKE_DIST \"${ZALKE_DIST}\")
  set(ZALKE_STAGE \"${ZALKE_STAGE}\")
  set(ZALKE_APP_ID \"${ZALKE_APP_ID}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/write_launcher.cmake\")
")
install(PROGRAMS ${ZALKE_STAGE}/zalke-launcher DESTINATION ${ZALKE_INSTALL_BINDIR})
install(FILES ${ZALKE_STAGE}/${ZALKE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The launcher's page is the game's.
file(CREATE_LINK zalke${ZALKE_MANUAL_SUFFIX} ${ZALKE_STAGE}/zalke-launcher${ZALKE_MANUAL_SUFFIX} SYMBOLIC)
install(FILES ${ZALKE_STAGE}/zalke-launcher${ZALKE_MANUAL_SUFFIX} DESTINATION ${ZALKE_MANDIR})

# The hall is a system service, laid out only as the package lays it: its unit and configuration
# name the system's own places, which no other prefix would make true. make install leaves it out.
if(ZALKE_DEBIAN_LAYOUT)
  include(${CMAKE_CURRENT_LIST_DIR}/hall_install.cmake)
endif()
