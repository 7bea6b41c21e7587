# SPDX-License-Identifier: MIT
# The bundle for CTAN (make ctan), run as a script:
#   cmake -DVERSION=V -DSOURCE=DIR -DBINARY=DIR -DPARVEL=FILE
#         -DLATEX_FILES=FILE;... -P ctan.cmake
# writes BINARY/parvel-V.zip, files only, the same bytes from the same
# sources:
#   parvel/          README.md, LICENSE, the package's files; the manual,
#                    parvel-doc.tex and the parvel-doc.pdf built here, with
#                    what it reads: its charts, the recipes it shows and the
#                    cache of its converted charts, so that latexmk rebuilds
#                    it in this folder without parvel; pandoc/, the filter
#                    and the syntax definition; source/, the program's
#                    sources;
#   parvel.tds.zip   the same laid out as a TeX tree: tex/latex/parvel/,
#                    doc/latex/parvel/, source/latex/parvel/.
cmake_minimum_required(VERSION 3.16)
set(stage ${BINARY}/ctan)
file(REMOVE_RECURSE ${stage})
set(pkg ${stage}/bundle/parvel)
set(tds ${stage}/tds)
set(plain FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The sources' date, which the manual's PDF and every file of the zips
# carry: that of the last commit (doc/build.sh dates the PDF alike), else
# SOURCE_DATE_EPOCH, else now.
execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT epoch)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
if(NOT epoch)
  string(TIMESTAMP epoch "%s" UTC)
endif()

# The manual, built as make doc builds it, its charts converted by parvel,
# with the package's files as stamped.
set(manual ${stage}/manual)
list(GET LATEX_FILES 0 sty)
get_filename_component(sty_dir ${sty} DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PARVEL_STY_DIR=${sty_dir} SOURCE_DATE_EPOCH=${epoch}
    FORCE_SOURCE_DATE=1 sh ${SOURCE}/doc/build.sh ${PARVEL} ${manual}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ctan: the manual did not build (doc/build.sh)")
endif()
configure_file(${SOURCE}/packaging/ctan/README.md ${pkg}/README.md @ONLY)
file(COPY ${SOURCE}/pandoc/parvel.lua ${SOURCE}/pandoc/msc.xml DESTINATION ${pkg}/pandoc ${plain})
file(COPY ${SOURCE}/LICENSE ${LATEX_FILES} ${manual}/parvel-doc.pdf ${SOURCE}/doc/parvel-doc.tex
  DESTINATION ${pkg} ${plain})

# What the manual read, from latexmk's record of its last run: the files
# of its own folder (charts, cache) but those the run writes, and those
# found in doc/ and examples/ (the recipes), at the name it read them by.
file(STRINGS ${manual}/parvel-doc.fls inputs REGEX "^INPUT ")
list(REMOVE_DUPLICATES inputs)
set(read "")
foreach(line IN LISTS inputs)
  string(REGEX REPLACE "^INPUT " "" path "${line}")
  if(path MATCHES "^\\./(.*)$")
    set(name ${CMAKE_MATCH_1})
    if(name MATCHES "^parvel-doc[.-]")
      continue()
    endif()
    set(path ${manual}/${name})
  else()
    set(name "")
    foreach(folder doc examples)
      string(FIND "${path}" "${SOURCE}/${folder}/" at)
      if(at EQUAL 0)
        string(LENGTH "${SOURCE}/${folder}/" length)
        string(SUBSTRING "${path}" ${length} -1 name)
      endif()
    endforeach()
    if(name STREQUAL "" OR name STREQUAL "parvel-doc.tex")
      continue()
    endif()
  endif()
  get_filename_component(dir ${name} DIRECTORY)
  file(COPY ${path} DESTINATION ${pkg}/${dir} ${plain})
  list(APPEND read ${name})
endforeach()
list(SORT read)
foreach(name chart.msc parvel-cache)
  if(NOT read MATCHES "(^|;)${name}")
    message(FATAL_ERROR "ctan: the manual's build read no ${name}: not bundled")
  endif()
endforeach()

# The program's sources: what a build with BUILD_TESTING=OFF needs,
# as committed where this is a git checkout.
set(source_parts CMakeLists.txt Makefile LICENSE NEWS.md README.md HACKING.md FORMAT.md src tools
  man latex packaging scripts doc examples pandoc)
execute_process(COMMAND git -C ${SOURCE} ls-files -- ${source_parts}
  OUTPUT_VARIABLE sources OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT sources)
  set(sources "")
  foreach(part IN LISTS source_parts)
    if(IS_DIRECTORY ${SOURCE}/${part})
      file(GLOB_RECURSE found RELATIVE ${SOURCE} ${SOURCE}/${part}/*)
      list(APPEND sources ${found})
    else()
      list(APPEND sources ${part})
    endif()
  endforeach()
else()
  string(REPLACE "\n" ";" sources "${sources}")
endif()
foreach(name IN LISTS sources)
  # The pictures and PDFs are built from these sources.
  if(name MATCHES "\\.(pdf|png)$" OR NOT name OR NOT EXISTS ${SOURCE}/${name})
    continue()
  endif()
  get_filename_component(dir ${name} DIRECTORY)
  file(COPY ${SOURCE}/${name} DESTINATION ${pkg}/source/${dir} ${plain})
endforeach()

# The TDS tree: the package's files for TeX, the rest as documentation.
file(COPY ${LATEX_FILES} DESTINATION ${tds}/tex/latex/parvel ${plain})
file(COPY ${pkg}/source/ DESTINATION ${tds}/source/latex/parvel)
file(GLOB docs RELATIVE ${pkg} ${pkg}/*)
foreach(name IN LISTS docs)
  get_filename_component(base ${name} NAME)
  if(name STREQUAL "source" OR "${LATEX_FILES}" MATCHES "(^|;|/)${base}(;|$)")
    continue()
  endif()
  file(COPY ${pkg}/${name} DESTINATION ${tds}/doc/latex/parvel)
endforeach()

# Files only, plain (CTAN wants no executable bits), in a fixed order, all
# dated as the sources: zip.py.
find_program(PYTHON3 python3)
if(NOT PYTHON3)
  message(FATAL_ERROR "ctan: python3 is needed to write the zips (make deps FOR=ctan)")
endif()
function(zip dir output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
    ${PYTHON3} ${SOURCE}/packaging/zip.py ${dir} ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip ${output} failed")
  endif()
endfunction()
zip(${tds} ${stage}/bundle/parvel.tds.zip)
file(REMOVE ${BINARY}/parvel-${VERSION}.zip)
zip(${stage}/bundle ${BINARY}/parvel-${VERSION}.zip)
message(STATUS "CTAN bundle: ${BINARY}/parvel-${VERSION}.zip")
