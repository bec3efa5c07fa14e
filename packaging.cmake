# `cpack -G DEB` in the build tree makes the Debian package of what
# `cmake --install` installs.
set(CPACK_PACKAGE_NAME veriport)
set(CPACK_PACKAGE_VERSION 1.02.xT)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "caller-verification door for Renegade BBS nodes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Veriport verifies a BBS caller by calling back the number on file, by an\n"
    "auto-validation password or by one-time 1-900 codes, and raises the\n"
    "caller's record in USERS.DAT. It runs as a door of a multi-node Renegade\n"
    "BBS on a serial line, an ip232 modem emulator or a local terminal. The\n"
    "sysop tools codeimp, PHONELST and NAMESYNC come with it.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The Maintainer is whoever builds the package, named when cpack runs.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging-maintainer.cmake)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)
include(CPack)
