# The Debian package: `cpack -G DEB` (or plain `cpack`) in the build folder makes
# keyquill_<version>_<arch>.deb. It holds the program component only: the binaries, the
# installation image in /usr/share/keyquill, the manual pages, the completions and the copyright.
# The home component, which lays out the installing user's $HOME/keyQuill, is left out: a system
# package writes into no home, neither when it is installed nor when it is removed; each user's
# first start of keyquill lays out theirs from the image instead.
if(NOT TARGET keyquill-coach)
  message(WARNING "keyquill-coach is not built: a Debian package made now lacks keyquill-coach, "
    "whose setup refreshes a home after an upgrade")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyquill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Whoever builds a package for others names themselves here: -DKEYQUILL_MAINTAINER="Name <mail>".
set(KEYQUILL_MAINTAINER "The keyquill developers <keyquill@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KEYQUILL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "typing tutor for the terminal, with lessons for programmers")
# Debian wants the long description in lines of its own, at most 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "keyquill shows a line of text and judges every key at once, green for\n"
  "right and red for wrong, and reports speed and accuracy after every\n"
  "block of lines. Its fifteen lessons include shell scripts, Linux\n"
  "commands, numbers, symbols and code in C, Java, Python and C++; any text\n"
  "of the user's own can be practised too.\n"
  ".\n"
  "keyquill-coach shows progress over time and the keys most often missed,\n"
  "builds drills for them, and turns any text into one ready to practise.\n"
  "A user's first start of keyquill lays out their own folder of lessons\n"
  "and settings; keyquill-coach setup refreshes it after an upgrade.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Component packaging, grouped into one package, is what makes CPack honour the list of
# components; a monolithic package would take them all.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; "clear", which every screen runs through the shell, is
# named by hand, since no library links it in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ncurses-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
