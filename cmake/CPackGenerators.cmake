# Read by cpack for each generator, before it installs and strips.
# SOURCE_DATE_EPOCH for the rest of its run: strip writes it into a Windows
# binary's header, the archive writers into theirs.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_DRAVINK_SOURCE_DATE_EPOCH})
# The Debian package installs below /usr, the tarball holds bin/ and share/
# at its top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
