# SPDX-License-Identifier: MIT
# The bundle for CTAN (make ctan), run as a script:
#   cmake -DVERSION=V -DSOURCE=DIR -DBINARY=DIR -DLATEX_FILES=FILE;... -DDOC_PDF=FILE -P ctan.cmake
cmake_minimum_required(VERSION 3.16)
# writes BINARY/parvel-V.zip: parvel/ with README.md, LICENSE, parvel.sty,
# the manual's source and PDF where they exist and pandoc/ (the filter and
# the syntax definition), and beside it parvel.tds.zip, the same files in a
# TeX directory structure (pandoc/ with the documentation).
set(stage ${BINARY}/ctan)
file(REMOVE_RECURSE ${stage})
set(pkg ${stage}/bundle/parvel)
set(tds ${stage}/tds)
configure_file(${SOURCE}/packaging/ctan/README.md ${pkg}/README.md @ONLY)
set(plain FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${SOURCE}/LICENSE ${LATEX_FILES} DESTINATION ${pkg} ${plain})
set(manual ${SOURCE}/doc/parvel-doc.tex ${DOC_PDF})
foreach(file IN LISTS manual)
  if(EXISTS ${file})
    file(COPY ${file} DESTINATION ${pkg} ${plain})
  endif()
endforeach()

file(COPY ${SOURCE}/pandoc/parvel.lua ${SOURCE}/pandoc/msc.xml DESTINATION ${pkg}/pandoc ${plain})

file(COPY ${LATEX_FILES} DESTINATION ${tds}/tex/latex/parvel ${plain})
file(GLOB docs ${pkg}/README.md ${pkg}/LICENSE ${pkg}/parvel-doc.* ${pkg}/pandoc)
file(COPY ${docs} DESTINATION ${tds}/doc/latex/parvel ${plain})

# Files only (CTAN wants no executable bits: copied as plain files above),
# in a fixed order.
function(zip dir output)
  file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${output} --format=zip -- ${files}
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip ${output} failed")
  endif()
endfunction()
zip(${tds} ${stage}/bundle/parvel.tds.zip)
file(REMOVE ${BINARY}/parvel-${VERSION}.zip)
zip(${stage}/bundle ${BINARY}/parvel-${VERSION}.zip)
message(STATUS "CTAN bundle: ${BINARY}/parvel-${VERSION}.zip")
