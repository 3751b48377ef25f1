# Run by CPack on the staging tree of the package, after the install rules
# have filled it and before the package is made: what the Debian package holds
# beyond what `cmake --install` puts in place.
#   - The manual page and the changelog, gzipped as Debian policy wants them
#     (`cmake --install` keeps the plain files).
#   - The package's lintian overrides, when the build needs them.
#   - Directories of mode 0755 whatever the umask.
# cmake/Packaging.cmake sets the CPACK_SORVANE_* variables used here.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

foreach(path IN LISTS CPACK_SORVANE_COMPRESSED)
  execute_process(COMMAND "${CPACK_SORVANE_GZIP}" -9 -n -f "${root}/${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${root}/${path} failed")
  endif()
endforeach()

# Under the staging tree as it is: file(INSTALL) would put DESTDIR in front.
unset(ENV{DESTDIR})
if(CPACK_SORVANE_LINTIAN_OVERRIDES)
  file(
    INSTALL "${CPACK_SORVANE_LINTIAN_OVERRIDES}"
    DESTINATION "${root}/share/lintian/overrides"
    RENAME sorvane
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Directories are made with the builder's umask (0700 under umask 077); a
# package's are 0755. The install rules give the files their modes.
file(GLOB_RECURSE directories LIST_DIRECTORIES true "${root}/*")
foreach(directory IN LISTS directories ITEMS "${root}")
  if(IS_DIRECTORY "${directory}")
    file(CHMOD "${directory}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                          GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
