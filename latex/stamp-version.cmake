# SPDX-License-Identifier: MIT
# Writes a file of the LaTeX package with the project's version in place
# of the marker @VERSION@ (the source file, marker and all, also loads as
# it is). configure_file would take the package's own @...@ names for
# variables, hence a plain replacement. A file that states a version
# (\ProvidesPackage, \ProvidesFile) must do so through the marker.
#   cmake -DIN=latex/parvel.sty -DOUT=FILE -DVERSION=V -P stamp-version.cmake
cmake_minimum_required(VERSION 3.16)
file(READ ${IN} text)
string(FIND "${text}" "@VERSION@" marker)
string(REGEX MATCH "\\\\Provides(Package|File|Class)" provides "${text}")
# Without the marker the file would state a version of its own.
if(marker EQUAL -1 AND provides)
  message(FATAL_ERROR "${IN}: no @VERSION@ in its ${provides} line")
endif()
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
