# The Debian package (`make package`): CPack's DEB generator over the install rules, configured
# with ZALKE_DEBIAN_LAYOUT=ON and the /usr prefix, and the tests that build and install it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zalke)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zalke Makers")
set(CPACK_PACKAGE_CONTACT ${ZALKE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "early-1990s arcade shooter with growing elliptical rings")
# The summary is the synopsis line; CPack puts it before these lines.
set(CPACK_PACKAGE_DESCRIPTION "ORB of ZALKE is an early-1990s arcade shooter rebuilt for today's machines.
Your ship is the mouse pointer on the bottom row of a 640x350, 16-colour
screen; the left button fires a laser at the enemies that grow and shrink as
elliptical rings above you. Survivors fire beams down at the ground; shields
and a bomber join them in later levels. 24 timed levels, bonus lives between
them, a final score and a top-ten table.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZALKE_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zalke.github.io/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Files owned by root whatever user builds the package, and no directories that base-files owns.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(ZALKE_TESTS AND NOT ZALKE_SANITIZE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ZALKE_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/package-test)
  add_test(NAME package_lintian COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/package_test.py
           build ${CMAKE_SOURCE_DIR} ${ZALKE_PACKAGE_BUILD})
  add_test(NAME package_install COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/package_test.py
           install ${CMAKE_SOURCE_DIR} ${ZALKE_PACKAGE_BUILD} $<TARGET_FILE:zalke-sim>)
  set_tests_properties(package_lintian PROPERTIES FIXTURES_SETUP zalke_deb SKIP_RETURN_CODE 77 TIMEOUT 600)
  set_tests_properties(package_install PROPERTIES FIXTURES_REQUIRED zalke_deb SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
