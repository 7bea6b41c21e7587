# SPDX-License-Identifier: MIT
# Writes the LaTeX package with the project's version in place of the
# marker @VERSION@ of its \ProvidesPackage line (the source file, marker
# and all, also loads as it is). configure_file would take the package's
# own @...@ names for variables, hence a plain replacement.
#   cmake -DIN=latex/parvel.sty -DOUT=FILE -DVERSION=V -P stamp-version.cmake
cmake_minimum_required(VERSION 3.16)
file(READ ${IN} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
