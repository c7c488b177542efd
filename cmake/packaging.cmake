# Installation of the three programs and the Debian package that carries them with their manual pages, the
# licence and the change list.
include(GNUInstallDirs)

install(TARGETS hullmix picmove opslabel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The makers: the package's maintainer, and the upstream contact of its copyright file.
set(CPACK_PACKAGE_VENDOR "hosttools developers")
set(CPACK_PACKAGE_CONTACT "${CPACK_PACKAGE_VENDOR} <hosttools@example.org>")

# share/doc/hosttools: `copyright` in Debian's machine-readable form, made from LICENSE, and `changelog.gz`,
# the project's change list debian/changelog (in Debian's changelog form, its latest entry the version of
# project()), compressed with gzip -9n.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog hosttools_changelog_head LIMIT_COUNT 1)
if(NOT hosttools_changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog begins \"${hosttools_changelog_head}\": its latest entry must be "
                      "${PROJECT_NAME} (${PROJECT_VERSION}), the version of project(); add an entry for it")
endif()
find_program(HOSTTOOLS_GZIP gzip REQUIRED)
set(hosttools_doc ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/debian/changelog ${hosttools_doc}/changelog COPYONLY)
add_custom_command(OUTPUT ${hosttools_doc}/changelog.gz
  COMMAND ${HOSTTOOLS_GZIP} -9nkf ${hosttools_doc}/changelog
  DEPENDS ${hosttools_doc}/changelog
  COMMENT "Compressing the change list"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${hosttools_doc}/changelog.gz)

file(READ ${PROJECT_SOURCE_DIR}/LICENSE hosttools_licence)
if(NOT hosttools_licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" before the licence terms")
endif()
set(hosttools_copyright "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" hosttools_terms)
string(REPLACE "\n\n" "\n.\n" hosttools_terms "${hosttools_terms}")
string(REPLACE "\n" "\n " hosttools_terms " ${hosttools_terms}")
file(CONFIGURE OUTPUT ${hosttools_doc}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @CPACK_PACKAGE_CONTACT@

Files: *
Copyright: @hosttools_copyright@
License: Expat

License: Expat
@hosttools_terms@
")
install(FILES ${hosttools_doc}/copyright ${hosttools_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME hosttools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tools for an 11-slot play-by-mail space strategy game")
# The package's long description; CPack puts the summary line before it. Indented lines are shown as
# they are, so the list keeps its layout; the closing newline keeps CPack from unindenting the last line.
set(CPACK_PACKAGE_DESCRIPTION
    "Three console programs for the host of a play-by-mail space strategy game
of 11 player slots and 11 races. Each changes the game's own data files in
place:

 * hullmix, a full-screen editor of which race each player slot receives;
   on saving it also writes the ship list that goes with the races;
 * picmove copies each assigned race's two pictures from the picture
   library into the game's resource file;
 * opslabel overwrites every occurrence of the eleven special-mission
   label texts inside the game client with a text of the same length:
   \" SPECIAL!! \" for EXPLORATION and runs of hyphens for the others.
")

set(CPACK_DEBIAN_PACKAGE_NAME hosttools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The packaged programs are stripped. (CPack 3.25's separate debug-symbols package,
# CPACK_DEBIAN_DEBUGINFO_PACKAGE, lists its files in md5sums under their build paths, which lintian rejects.)
set(CPACK_STRIP_FILES ON)
set(CPACK_HOSTTOOLS_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_sections.cmake)

# The runtime dependencies (the C and C++ runtimes and ncurses) are taken from the built programs by
# dpkg-shlibdeps, which comes with dpkg-dev (CPack picks the programs out with `file`); without them they are
# stated by hand for this distribution.
# A cross build's target libraries are no installed packages that dpkg-shlibdeps could ask, so its
# package states them too, for the target's architecture (cmake/cross.cmake).
find_program(HOSTTOOLS_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(HOSTTOOLS_FILE file)
if(CMAKE_CROSSCOMPILING AND hosttools_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${hosttools_arch})
endif()
if(HOSTTOOLS_DPKG_SHLIBDEPS AND HOSTTOOLS_FILE AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libncurses6 (>= 6), libtinfo6 (>= 6)")
endif()

include(CPack)
