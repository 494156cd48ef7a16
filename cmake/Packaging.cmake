# The Debian package: `cpack -G DEB` in a build tree (a Release one, so the binary is hardened)
# gives ttycmd_<version>_<arch>.deb with what cmake/Install.cmake installs, under /usr.
# The dependencies come from dpkg-shlibdeps (package dpkg-dev) reading the binary, the
# maintainer from the cache setting TTYCMD_MAINTAINER, e.g.
#
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release \
#         -DTTYCMD_MAINTAINER="Jane Doe <jane@example.org>"
#   cmake --build build-release -j && (cd build-release && cpack -G DEB)
#
# Included by the top-level CMakeLists.txt once the targets exist.

set(TTYCMD_MAINTAINER "ttycmd maintainers <ttycmd@localhost>"
    CACHE STRING "The Maintainer field of the Debian package: a name and an address in <>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ttycmd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TTYCMD_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send command lines to a device on /dev/ttyUSB1 and print its replies")
# The extended description, wrapped as Debian wants it; an empty line becomes the " ." that
# separates paragraphs.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "ttycmd opens the serial port /dev/ttyUSB1, puts it into a fixed line mode\n"
  "(38400 baud, 8N1, XON/XOFF flow control, raw output, canonical input\n"
  "without echo), sends each of its arguments to the device as one text line,\n"
  "and prints every line the device sends back until the device has sent 9999\n"
  "empty lines.\n"
  "\n"
  "It is meant for instruments, modems and boards that speak a line protocol\n"
  "over a USB serial adapter, driven from a script or a terminal. It has no\n"
  "options and no configuration.")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TTYCMD_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed programs are stripped, as in any Debian package; the symbols are of no use there.
set(CPACK_STRIP_FILES ON)

include(CPack)
