# Installation of the manual page and the Debian package.
#
#   cmake --install <build-dir> [--prefix <dir>]   program and manual page
#   cd <build-dir> && cpack -G DEB                  sorvane_<version>_<arch>.deb
#
# The package installs under /usr whatever CMAKE_INSTALL_PREFIX says, with the
# manual page gzipped as Debian policy wants it.

set(SORVANE_MANUAL ${PROJECT_SOURCE_DIR}/doc/sorvane.1)
set(SORVANE_MANUAL_DIR ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${SORVANE_MANUAL} DESTINATION ${SORVANE_MANUAL_DIR})

set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sorvane project")
set(CPACK_PACKAGE_CONTACT "Sorvane maintainers <sorvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "menu-driven console program that encrypts files with a password")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorvane encrypts a file with a password and decrypts it again, from a\n"
    "keyboard-driven menu on an 80x25 colour text screen in the terminal. It\n"
    "can also be driven by a script through standard input and output.\n"
    "\n"
    "The cipher is a repeating-key exclusive-or: it keeps out a casual reader\n"
    "only, not anyone who tries to break it.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The manual page goes into the package gzipped; `cmake --install` keeps the
# plain file. CPack runs this script on its staging tree, after the install
# rules above have filled it and before the package is made.
find_program(SORVANE_GZIP gzip)
if(SORVANE_GZIP)
  set(SORVANE_PACKAGE_SCRIPT ${PROJECT_BINARY_DIR}/sorvane_package_manual.cmake)
  file(
    WRITE ${SORVANE_PACKAGE_SCRIPT}
    "# Written by cmake/Packaging.cmake: compresses the manual page in the staging tree.\n"
    "file(GLOB_RECURSE pages \"\${CPACK_TEMPORARY_DIRECTORY}/sorvane.1\")\n"
    "list(FILTER pages INCLUDE REGEX \"/man1/sorvane\\\\.1$\")\n"
    "foreach(page IN LISTS pages)\n"
    "  execute_process(COMMAND \"${SORVANE_GZIP}\" -9 -n -f \"\${page}\" RESULT_VARIABLE status)\n"
    "  if(NOT status EQUAL 0)\n"
    "    message(FATAL_ERROR \"gzip of \${page} failed\")\n"
    "  endif()\n"
    "endforeach()\n")
  set(CPACK_PRE_BUILD_SCRIPTS ${SORVANE_PACKAGE_SCRIPT})
endif()

set(CPACK_DEBIAN_PACKAGE_NAME sorvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
find_program(SORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
