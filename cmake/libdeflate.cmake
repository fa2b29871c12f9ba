# pellowin_libdeflate: the inflating half of libdeflate, the whole-buffer
# inflater of the core's gzip reader, compiled with each preset's compiler from
# the source that tools/fetch_libdeflate.sh unpacks (Debian's source package).
# Only its decompressor and CRC-32 go into the program; its compressor is
# built for the build machine, for the asset generator (below).

set(PELLOWIN_LIBDEFLATE_DIR "${CMAKE_SOURCE_DIR}/.cache/libdeflate/libdeflate-1.14" CACHE PATH
    "Folder holding libdeflate's source (tools/fetch_libdeflate.sh fetches it)")
if(NOT EXISTS "${PELLOWIN_LIBDEFLATE_DIR}/libdeflate.h")
  message(FATAL_ERROR "libdeflate's source is not in ${PELLOWIN_LIBDEFLATE_DIR}: "
                      "run tools/fetch_libdeflate.sh, or set PELLOWIN_LIBDEFLATE_DIR")
endif()

add_library(pellowin_libdeflate STATIC
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/deflate_decompress.c"
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/crc32.c"
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/utils.c"
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/x86/cpu_features.c"
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/arm/cpu_features.c")
target_include_directories(pellowin_libdeflate SYSTEM PUBLIC "${PELLOWIN_LIBDEFLATE_DIR}")
set_target_properties(pellowin_libdeflate PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
# As its own build compiles it, optimised in every build type (the native
# Debug build's benchmark measures it too). Its warnings are not ours to fix.
# Where its source lies leaves no trace in the program (reproducible builds).
target_compile_definitions(pellowin_libdeflate PRIVATE _ANSI_SOURCE)
target_compile_options(pellowin_libdeflate PRIVATE -O2 -w -fvisibility=hidden
  "-ffile-prefix-map=${PELLOWIN_LIBDEFLATE_DIR}=./libdeflate")

# libdeflate's compressor, as a shared library for the build machine that
# tools/gen_assets.py loads to make the stored forms: the same pinned source,
# compiled with the build machine's C compiler in every preset (the windows
# preset's compiler makes Windows code). Its output depends only on the
# source, the level and the input, so every build stores the same bytes.
find_program(PELLOWIN_HOST_CC NAMES cc gcc clang REQUIRED
             DOC "C compiler of the build machine, for libdeflate's compressor")
set(PELLOWIN_DEFLATE_COMPRESSOR "${PELLOWIN_GEN_DIR}/host/libdeflate_compress.so")
set(pellowin_compressor_sources
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/deflate_compress.c"
  "${PELLOWIN_LIBDEFLATE_DIR}/lib/utils.c")
add_custom_command(
  OUTPUT "${PELLOWIN_DEFLATE_COMPRESSOR}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PELLOWIN_GEN_DIR}/host"
  COMMAND "${PELLOWIN_HOST_CC}" -O2 -w -shared -fPIC -Wl,--no-undefined
          "-I${PELLOWIN_LIBDEFLATE_DIR}" -o "${PELLOWIN_DEFLATE_COMPRESSOR}"
          ${pellowin_compressor_sources}
  DEPENDS ${pellowin_compressor_sources}
  COMMENT "Building libdeflate's compressor for the asset generator"
  VERBATIM)
add_custom_target(pellowin_deflate_compressor DEPENDS "${PELLOWIN_DEFLATE_COMPRESSOR}")
