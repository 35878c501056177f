# Read by cpack for each generator: the Debian package installs below /usr,
# the tarball holds bin/ and share/ at its top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
