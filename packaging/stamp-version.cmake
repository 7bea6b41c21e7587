# SPDX-License-Identifier: MIT
# Writes the LaTeX package with the project's version in place of the
# marker @VERSION@ of its \ProvidesPackage line (the source file, marker
# and all, also loads as it is). configure_file would take the package's
# own @...@ names for variables, hence a plain replacement.
#   cmake -DIN=latex/parvel.sty -DOUT=FILE -DVERSION=V -P stamp-version.cmake
cmake_minimum_required(VERSION 3.16)
file(READ ${IN} text)
# Without the marker the package would state a version of its own.
string(FIND "${text}" "@VERSION@" marker)
if(marker EQUAL -1)
  message(FATAL_ERROR "${IN}: no @VERSION@ in its \\ProvidesPackage line")
endif()
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
