# Installation of the manual page, the bash completion, the copyright notice
# and the changelog, and the Debian package.
#
#   cmake --install <build-dir> [--prefix <dir>]   program, manual page, share/doc/sorvane
#   cd <build-dir> && cpack -G DEB                  sorvane_<version>_<arch>.deb
#
# The package installs under /usr whatever CMAKE_INSTALL_PREFIX says.

set(SORVANE_MANUAL ${PROJECT_SOURCE_DIR}/doc/sorvane.1)
set(SORVANE_MANUAL_DIR ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${SORVANE_MANUAL} DESTINATION ${SORVANE_MANUAL_DIR})
# Where bash-completion looks for a command's completion, by its name.
install(FILES ${PROJECT_SOURCE_DIR}/completion/sorvane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Debian's names and formats: copyright, and changelog in the format of a
# Debian changelog.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sorvane project")
set(CPACK_PACKAGE_CONTACT "Sorvane maintainers <sorvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "menu-driven console program that encrypts files with a password")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorvane encrypts a file with a password and decrypts it again, from a\n"
    "keyboard-driven menu on an 80x25 colour text screen in the terminal. From\n"
    "the shell, sorvane encrypt and sorvane decrypt do the same as ordinary\n"
    "commands, with the password from a file, a descriptor or the terminal.\n"
    "\n"
    "The cipher is a repeating-key exclusive-or: it keeps out a casual reader\n"
    "only, not anyone who tries to break it.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# What the package holds beyond the install rules: cmake/PackageStaging.cmake.
find_program(SORVANE_GZIP gzip REQUIRED)
set(CPACK_SORVANE_GZIP ${SORVANE_GZIP})
set(CPACK_SORVANE_COMPRESSED ${SORVANE_MANUAL_DIR}/sorvane.1 ${CMAKE_INSTALL_DOCDIR}/changelog)
# The lintian overrides, for a build that is not hardened in full only.
if(SORVANE_HARDENED)
  set(CPACK_SORVANE_LINTIAN_OVERRIDES "")
else()
  set(CPACK_SORVANE_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStaging.cmake)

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
