# The Debian package (`make package`): CPack's DEB generator over the install rules, configured
# with ZALKE_DEBIAN_LAYOUT=ON and the /usr prefix (its tests, which build and install it, are in
# tests/CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zalke)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zalke Makers")
set(CPACK_PACKAGE_CONTACT ${ZALKE_MAINTAINER})
# Each package's description: its synopsis line, then the rest. CPack's own summary stays its default,
# so that it puts no line of the game's before the hall's.
set(ZALKE_GAME_DESCRIPTION "early-1990s arcade shooter with growing elliptical rings
ORB of ZALKE is an early-1990s arcade shooter rebuilt for today's machines.
Your ship is the mouse pointer on the bottom row of a 640x350, 16-colour
screen; the left button fires a laser at the enemies that grow and shrink as
elliptical rings above you. Survivors fire beams down at the ground; shields
and a bomber join them in later levels. 24 timed levels, bonus lives between
them, a final score and a top-ten table.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZALKE_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files owned by root whatever user builds the package, and no directories that base-files owns.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# One package a component from one source: zalke, the game in a window; zalke-sim, the game with
# no window, which the hall replays with; and zalke-hall, the server, which needs no window either.
set(ZALKE_DEBIAN_VERSION ${PROJECT_VERSION}-${ZALKE_DEBIAN_RELEASE})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zalke zalke-sim zalke-hall)
set(CPACK_DEBIAN_PACKAGE_SOURCE zalke)
set(CPACK_DEBIAN_ZALKE_PACKAGE_NAME zalke)
set(CPACK_COMPONENT_ZALKE_DESCRIPTION "${ZALKE_GAME_DESCRIPTION}")
set(CPACK_DEBIAN_ZALKE_PACKAGE_RECOMMENDS "zalke-sim (= ${ZALKE_DEBIAN_VERSION})")
set(CPACK_DEBIAN_ZALKE-SIM_PACKAGE_NAME zalke-sim)
# zalke-sim was once in the game's package.
set(CPACK_DEBIAN_ZALKE-SIM_PACKAGE_BREAKS "zalke (<< ${ZALKE_DEBIAN_VERSION})")
set(CPACK_DEBIAN_ZALKE-SIM_PACKAGE_REPLACES "zalke (<< ${ZALKE_DEBIAN_VERSION})")
set(CPACK_COMPONENT_ZALKE-SIM_DESCRIPTION "ORB of ZALKE without a window: scripted games, replays and pictures
zalke-sim plays ORB of ZALKE, an early-1990s arcade shooter, on a virtual
clock with no window: from a script of timed keys and mouse moves, or from a
replay tape recorded in the window or the browser. It traces the game's
events, writes PNG snapshots and GIF animations of the screen, and verifies a
tape as a hall of fame does.")
set(CPACK_DEBIAN_ZALKE-HALL_PACKAGE_NAME zalke-hall)
set(CPACK_DEBIAN_ZALKE-HALL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ZALKE-HALL_PACKAGE_DEPENDS "zalke-sim (= ${ZALKE_DEBIAN_VERSION})")
set(CPACK_DEBIAN_ZALKE-HALL_PACKAGE_SUGGESTS "postgresql")
set(CPACK_COMPONENT_ZALKE-HALL_DESCRIPTION "hall of fame server for ORB of ZALKE that replays every posted game
zalke-hall serves the browser build of ORB of ZALKE with a shared table of
scores beside it. Every posted game is replayed by the server from its tape,
in a worker process with limits and no network, and ranked by that replay.
The games are kept in SQLite, or in PostgreSQL where several halls share one
table. It runs as a hardened systemd service.")
# The service's maintainer scripts do what debhelper's systemd helpers would: enable and start on
# install, restart on upgrade, stop on remove, forget on purge.
set(CPACK_DEBIAN_ZALKE-HALL_PACKAGE_CONTROL_EXTRA ${ZALKE_DIST}/hall/conffiles ${ZALKE_DIST}/hall/postinst
    ${ZALKE_DIST}/hall/prerm ${ZALKE_DIST}/hall/postrm)
include(CPack)
