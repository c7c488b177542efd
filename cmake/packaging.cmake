# Installation of the three programs and the Debian package that carries them with their manual pages.
include(GNUInstallDirs)

install(TARGETS hullmix picmove opslabel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hosttools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hosttools developers")
set(CPACK_PACKAGE_CONTACT "hosttools developers <hosttools@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tools for an 11-slot play-by-mail space strategy game")
# The package's long description; CPack puts the summary line before it.
set(CPACK_PACKAGE_DESCRIPTION
    "Three console programs for the host of an 11-slot play-by-mail space strategy
game: hullmix edits which race each player slot plays and writes the
matching ship list, picmove installs each slot's race pictures into the
game's resource file, and opslabel blanks out the special mission labels
in the game client.")

set(CPACK_DEBIAN_PACKAGE_NAME hosttools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The runtime dependencies (the C and C++ runtimes and ncurses) are taken from the built programs by
# dpkg-shlibdeps, which comes with dpkg-dev; without it they are stated by hand for this distribution.
find_program(HOSTTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HOSTTOOLS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libncurses6 (>= 6), libtinfo6 (>= 6)")
endif()

include(CPack)
