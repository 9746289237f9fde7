# Tables generated at build time out of Debian's copy of the Unicode Character Database
# (package unicode-data): how a quoted path shows a character, and the full lower-case mapping.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUAYLINE_UNICODE_DATA_DIR /usr/share/unicode CACHE PATH "Unicode Character Database")

# Runs scripts/SCRIPT with the named data files and the output header, into generated/HEADER,
# and adds the header to quayline_core.
function(quayline_generate_unicode_header header script comment)
  set(output ${CMAKE_BINARY_DIR}/generated/${header})
  list(TRANSFORM ARGN PREPEND ${QUAYLINE_UNICODE_DATA_DIR}/ OUTPUT_VARIABLE inputs)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/${script} ${inputs} ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/${script} ${inputs}
    COMMENT "${comment}"
    VERBATIM)
  target_sources(quayline_core PRIVATE ${output})
endfunction()

quayline_generate_unicode_header(unicode_tables.h gen-unicode-tables
                                 "Generating the Unicode tables"
                                 UnicodeData.txt DerivedCoreProperties.txt)
quayline_generate_unicode_header(lowercase_table.h gen-lowercase-table
                                 "Generating the lower-case mapping"
                                 UnicodeData.txt SpecialCasing.txt)
