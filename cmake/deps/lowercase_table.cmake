# The full Unicode lower-case mapping (text_case.cpp), generated at build time from Debian's
# copy of the Unicode Character Database (package unicode-data).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUAYLINE_UNICODE_DATA_DIR /usr/share/unicode CACHE PATH "Unicode Character Database")
set(QUAYLINE_LOWERCASE_TABLE ${CMAKE_BINARY_DIR}/generated/lowercase_table.h)
add_custom_command(
  OUTPUT ${QUAYLINE_LOWERCASE_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/gen-lowercase-table
          ${QUAYLINE_UNICODE_DATA_DIR}/UnicodeData.txt
          ${QUAYLINE_UNICODE_DATA_DIR}/SpecialCasing.txt ${QUAYLINE_LOWERCASE_TABLE}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/gen-lowercase-table
          ${QUAYLINE_UNICODE_DATA_DIR}/UnicodeData.txt
          ${QUAYLINE_UNICODE_DATA_DIR}/SpecialCasing.txt
  COMMENT "Generating the lower-case mapping"
  VERBATIM)
add_custom_target(quayline_lowercase_table DEPENDS ${QUAYLINE_LOWERCASE_TABLE})
# Whatever links the dependencies (the tool's sources) is built after the table.
add_dependencies(quayline_deps quayline_lowercase_table)
