# pellowin_add_asset_table(<target> CATALOGUE <json>... PAYLOAD_DIR <dir>... [LEVEL <n>]
#                          [UNPINNED <file name>...])
#
# Makes <target>, the asset table of one or more tool sets, each a catalogue
# and its payload folder (the two lists pair up in order; the UNPINNED files,
# a test's stand-ins, need not have their catalogue's sha256): the stored forms
# (embedded by an assembler file), their loaders and the tables _bindata and
# _bintree, generated under ${CMAKE_BINARY_DIR}/gen/<target>/ by
# tools/gen_assets.py with libdeflate's compressor (cmake/libdeflate.cmake) at
# level <n>, 0-12 (default 12). Link it, with pellowin_core,
# into the one executable that uses this table; its folder is on the include
# path for the generated asset_table.h.
#
# It is an object library, not an archive: the core's read operations refer to
# the tables, so an archive would sit before pellowin_core on the link line and
# none of it would be taken.
#
# The catalogue and the payload folder are checked when configuring (a missing
# or unnamed file stops with the generator's message) and again by every
# generator run; adding or removing a payload file re-runs the check. The
# assembler (the project's ASM language) builds the embedding file.

function(pellowin_add_asset_table target)
  set(generator "${CMAKE_SOURCE_DIR}/tools/gen_assets.py")
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LEVEL" "CATALOGUE;PAYLOAD_DIR;UNPINNED")
  list(LENGTH arg_CATALOGUE catalogues)
  list(LENGTH arg_PAYLOAD_DIR payload_dirs)
  if(catalogues EQUAL 0 OR NOT catalogues EQUAL payload_dirs)
    message(FATAL_ERROR "pellowin_add_asset_table(${target}): one PAYLOAD_DIR for each CATALOGUE is required")
  endif()
  if(NOT DEFINED arg_LEVEL OR arg_LEVEL STREQUAL "")
    set(arg_LEVEL 12)
  endif()
  if(NOT arg_LEVEL MATCHES "^([0-9]|1[0-2])$")
    message(FATAL_ERROR "pellowin_add_asset_table(${target}): LEVEL ${arg_LEVEL} is not a libdeflate level (0-12)")
  endif()
  set(generator_args "")
  foreach(name ${arg_UNPINNED})
    list(APPEND generator_args --unpinned "${name}")
  endforeach()
  set(folder_listing "")
  foreach(catalogue payload_dir IN ZIP_LISTS arg_CATALOGUE arg_PAYLOAD_DIR)
    list(APPEND generator_args --catalogue "${catalogue}" --payload-dir "${payload_dir}")
    # Only for the re-check: a file added to or removed from a folder
    # re-runs the configuration.
    file(GLOB listing CONFIGURE_DEPENDS "${payload_dir}/*")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${catalogue}")
  endforeach()

  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${generator}" ${generator_args} --list
    OUTPUT_VARIABLE payload_files
    ERROR_VARIABLE problem
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot build the asset table ${target} from ${arg_PAYLOAD_DIR}:\n${problem}")
  endif()
  string(REPLACE "\n" ";" payload_files "${payload_files}")

  set(out "${PELLOWIN_GEN_DIR}/${target}")
  add_custom_command(
    OUTPUT "${out}/assets.S" "${out}/assets.cpp" "${out}/asset_table.h"
    COMMAND "${Python3_EXECUTABLE}" "${generator}" ${generator_args}
            --compressor "${PELLOWIN_DEFLATE_COMPRESSOR}" --out-dir "${out}" --level "${arg_LEVEL}"
    DEPENDS "${generator}" ${arg_CATALOGUE} ${payload_files}
            "${PELLOWIN_DEFLATE_COMPRESSOR}" pellowin_deflate_compressor
    COMMENT "Compressing the asset table ${target}"
    VERBATIM)

  add_library(${target} OBJECT "${out}/assets.S" "${out}/assets.cpp" "${out}/asset_table.h")
  # The assembler finds the blobs that .incbin names in the generated folder.
  set_source_files_properties("${out}/assets.S" PROPERTIES COMPILE_OPTIONS "-Wa,-I${out}")
  target_include_directories(${target} PUBLIC "${out}")
  target_link_libraries(${target} PUBLIC pellowin_core)
endfunction()
