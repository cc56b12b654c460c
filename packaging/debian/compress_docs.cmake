# Run by CPack on the staged tree before it makes the Debian package: the
# manual page and the Debian changelog are shipped compressed with
# "gzip -9n" (no name or time stamp inside, so the same tree gives the same
# bytes).
set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
execute_process(COMMAND gzip -9nf "${usr}/share/man/man1/corvent.1" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nc "${CPACK_CORVENT_SOURCE_DIR}/packaging/debian/changelog"
  OUTPUT_FILE "${usr}/share/doc/corvent/changelog.Debian.gz" COMMAND_ERROR_IS_FATAL ANY)
