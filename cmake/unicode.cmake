# The table of printable code points that the %q quoting of the core uses,
# generated from the Unicode Character Database (Debian package unicode-data).
set(PELLOWIN_UNICODE_DATA "/usr/share/unicode/UnicodeData.txt" CACHE FILEPATH
    "UnicodeData.txt of the Unicode Character Database")
if(NOT EXISTS "${PELLOWIN_UNICODE_DATA}")
  message(FATAL_ERROR "UnicodeData.txt not found at ${PELLOWIN_UNICODE_DATA}; "
                      "install unicode-data or set PELLOWIN_UNICODE_DATA")
endif()

set(PELLOWIN_UNICODE_TABLE "${PELLOWIN_GEN_DIR}/unicode_printable.h")
add_custom_command(
  OUTPUT "${PELLOWIN_UNICODE_TABLE}"
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/gen_unicode_table.py"
          "${PELLOWIN_UNICODE_DATA}" "${PELLOWIN_UNICODE_TABLE}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/gen_unicode_table.py" "${PELLOWIN_UNICODE_DATA}"
  COMMENT "Generating the table of printable code points"
  VERBATIM)
add_custom_target(pellowin_unicode_table DEPENDS "${PELLOWIN_UNICODE_TABLE}")
# Listed as a source too, so the header is made before text.cpp compiles and
# a changed table recompiles it.
target_sources(pellowin_core PRIVATE "${PELLOWIN_UNICODE_TABLE}")
add_dependencies(pellowin_core pellowin_unicode_table)
