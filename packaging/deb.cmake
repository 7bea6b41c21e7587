# SPDX-License-Identifier: MIT
# The Debian package (make deb), built by CPack from a build configured
# with -DPARVEL_DEB=ON: parvel under /usr, the LaTeX package and its manual
# in /usr/share/texmf, whose file database Debian's tex-common refreshes
# through its trigger on that folder when the package is installed or
# removed. Lintian's rules shape the rest: a compressed man page, the
# licence as a machine-readable copyright file, the changelogs.
set(PARVEL_MAINTAINER "the parvel authors <parvel@users.noreply.invalid>" CACHE STRING
  "Maintainer field of the Debian package")
set(PARVEL_RELEASE_DATE "Tue, 22 Dec 2026 12:00:00 +0000" CACHE STRING
  "date of the release in the Debian changelog")
set(PARVEL_DEB_VERSION ${PROJECT_VERSION}-1)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/parvel)
set(debian ${CMAKE_CURRENT_BINARY_DIR}/debian)

# The licence text, indented as the copyright format wants it.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(PARVEL_LICENSE_TEXT " ${licence}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${debian}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${debian}/changelog.Debian @ONLY)

# gzip -n: no name or time stamp in the files, so a rebuild is identical.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(gzipped ${debian}/parvel.1.gz ${debian}/parvel-tex.1.gz ${debian}/changelog.Debian.gz
  ${debian}/changelog.gz)
add_custom_command(OUTPUT ${gzipped}
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_BINARY_DIR}/parvel.1 > ${debian}/parvel.1.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_CURRENT_BINARY_DIR}/parvel-tex.1 > ${debian}/parvel-tex.1.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${debian}/changelog.Debian > ${debian}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/NEWS.md > ${debian}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/parvel.1 ${CMAKE_CURRENT_BINARY_DIR}/parvel-tex.1
    ${debian}/changelog.Debian ${PROJECT_SOURCE_DIR}/NEWS.md)
add_custom_target(debian_files ALL DEPENDS ${gzipped})
install(FILES ${debian}/parvel.1.gz ${debian}/parvel-tex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${debian}/copyright ${debian}/changelog.Debian.gz ${debian}/changelog.gz
  DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# DEB_BUILD_OPTIONS=nostrip keeps the symbols, as in any Debian build.
if(" $ENV{DEB_BUILD_OPTIONS} " MATCHES " nostrip ")
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PARVEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION tex)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C library's version from dpkg-shlibdeps where it is there.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libkpathsea6")
endif()
# The package loads fancyvrb (latex-recommended) and accsupp (latex-extra);
# pdflatex itself comes with either.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "texlive-latex-recommended, texlive-latex-extra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "typeset Message Sequence Chart text for LaTeX")
set(CPACK_PACKAGE_DESCRIPTION "parvel is a filter that reads the textual form of a Message Sequence
Chart on standard input and writes LaTeX on standard output: keywords
in bold, special characters escaped, the indentation and the gaps of
each line kept. The LaTeX package parvel.sty sets its output; parvel-tex
converts a chart file for it from inside a document, also under TeX's
restricted shell escape once it is listed in shell_escape_commands.")
include(CPack)
