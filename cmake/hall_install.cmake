# What the zalke-hall package installs, in Debian's layout only: the server, its service and
# configuration, its manual page, and the browser build it serves when ZALKE_HALL_SITE names one
# (make package builds it).
set(ZALKE_HALL_SITE "" CACHE PATH "The browser build's site directory the zalke-hall package serves")
set(ZALKE_HALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/zalke-hall)
set(ZALKE_HALL_SITEDIR ${CMAKE_INSTALL_DATADIR}/zalke-hall/site)

# Debian's places, absolute. The unit goes under /usr: Debian 13's lintian refuses /lib, an alias
# of usr/lib, and 12's takes both.
set(ZALKE_HALL_BINDIR ${CMAKE_INSTALL_SBINDIR})
set(ZALKE_HALL_UNITDIR /usr/lib/systemd/system)
set(ZALKE_HALL_CONFDIR /etc)

install(TARGETS zalke-hall RUNTIME DESTINATION ${ZALKE_HALL_BINDIR} COMPONENT zalke-hall)
install(FILES ${ZALKE_DIST}/hall/zalke-hall.service DESTINATION ${ZALKE_HALL_UNITDIR} COMPONENT zalke-hall)
install(FILES ${ZALKE_DIST}/hall/zalke-hall.conf DESTINATION ${ZALKE_HALL_CONFDIR} COMPONENT zalke-hall)
install(FILES ${ZALKE_STAGE}/copyright DESTINATION ${ZALKE_HALL_DOCDIR} COMPONENT zalke-hall)
if(ZALKE_HALL_SITE)
  install(DIRECTORY ${ZALKE_HALL_SITE}/ DESTINATION ${ZALKE_HALL_SITEDIR} COMPONENT zalke-hall)
else()
  install(DIRECTORY DESTINATION ${ZALKE_HALL_SITEDIR} COMPONENT zalke-hall)
endif()

configure_file(${ZALKE_DIST}/hall/zalke-hall.8.in ${ZALKE_STAGE}/zalke-hall.8 @ONLY)
add_custom_command(OUTPUT ${ZALKE_STAGE}/zalke-hall.8.gz
  COMMAND ${GZIP} -9n -c ${ZALKE_STAGE}/zalke-hall.8 > ${ZALKE_STAGE}/zalke-hall.8.gz
  DEPENDS ${ZALKE_STAGE}/zalke-hall.8)
add_custom_command(OUTPUT ${ZALKE_STAGE}/hall/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZALKE_STAGE}/hall
  COMMAND ${GZIP} -9n -c ${ZALKE_STAGE}/changelog.Debian > ${ZALKE_STAGE}/hall/changelog.Debian.gz
  DEPENDS ${ZALKE_STAGE}/changelog.Debian)
add_custom_target(zalke_hall_debian_docs ALL
  DEPENDS ${ZALKE_STAGE}/zalke-hall.8.gz ${ZALKE_STAGE}/hall/changelog.Debian.gz)
install(FILES ${ZALKE_STAGE}/hall/changelog.Debian.gz DESTINATION ${ZALKE_HALL_DOCDIR} COMPONENT zalke-hall)
install(FILES ${ZALKE_STAGE}/zalke-hall.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT zalke-hall)
