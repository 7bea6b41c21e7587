# SPDX-License-Identifier: MIT
# The first step of every install (install(SCRIPT), PARVEL_BUILD_DIR set
# before it): writes beside the build's install manifest what the manifest
# does not say, for scripts/uninstall:
#   install_destdir.txt  the DESTDIR of this install (empty: none), so that
#                        an uninstall under another one refuses;
#   install_folders.txt  the folders this install creates, deepest first,
#                        so that an uninstall removes them once empty.
# The folders are those of every DESTINATION in the build's install scripts
# that do not exist yet; those an earlier install under the same DESTDIR
# created are kept in the list.
cmake_minimum_required(VERSION 3.16)
set(destdir "$ENV{DESTDIR}")
set(scripts ${PARVEL_BUILD_DIR}/cmake_install.cmake)
set(destinations "")
while(scripts)
  list(POP_FRONT scripts script)
  file(READ ${script} text)
  string(REGEX MATCHALL "DESTINATION \"[^\"]*\"" found "${text}")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^DESTINATION \"(.*)\"$" "\\1" dir "${entry}")
    string(CONFIGURE "${dir}" dir)
    list(APPEND destinations ${dir})
  endforeach()
  string(REGEX MATCHALL "include\\(\"[^\"]*/cmake_install\\.cmake\"\\)" found "${text}")
  foreach(entry IN LISTS found)
    string(REGEX REPLACE "^include\\(\"(.*)\"\\)$" "\\1" sub "${entry}")
    if(EXISTS ${sub})
      list(APPEND scripts ${sub})
    endif()
  endforeach()
endwhile()

set(record ${PARVEL_BUILD_DIR}/install_folders.txt)
set(created "")
if(EXISTS ${record} AND EXISTS ${PARVEL_BUILD_DIR}/install_destdir.txt)
  file(READ ${PARVEL_BUILD_DIR}/install_destdir.txt earlier)
  if(earlier STREQUAL destdir)
    file(STRINGS ${record} created)
  endif()
endif()
foreach(dir IN LISTS destinations)
  while(NOT EXISTS "${destdir}${dir}" AND NOT dir STREQUAL "/" AND NOT dir STREQUAL "")
    list(APPEND created ${dir})
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
# A folder sorts after every folder that holds it.
list(SORT created ORDER DESCENDING)
list(JOIN created "\n" created)
file(WRITE ${PARVEL_BUILD_DIR}/install_destdir.txt "${destdir}")
file(WRITE ${record} "${created}\n")
