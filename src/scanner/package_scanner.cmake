# SPDX-License-Identifier: MIT
# Writes the package scanner's rules: scanner.l with package_rules.l put
# in where scanner.l marks their place.
# cmake -DSCANNER=scanner.l -DRULES=package_rules.l -DOUTPUT=FILE -P package_scanner.cmake
file(READ ${SCANNER} scanner)
file(READ ${RULES} rules)
set(place "    /* (The package copy's rules for CIF comments go here.) */\n")
string(FIND "${scanner}" "${place}" at)
if(at LESS 0)
  message(FATAL_ERROR "${SCANNER} does not mark the place of ${RULES}")
endif()
string(REPLACE "${place}" "${rules}" scanner "${scanner}")
file(WRITE ${OUTPUT}.new "${scanner}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
