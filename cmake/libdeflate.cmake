# pellowin_libdeflate: the inflating half of libdeflate, the whole-buffer
# inflater of the core's gzip reader, compiled with each preset's compiler from
# the source that tools/fetch_libdeflate.sh unpacks (Debian's source package).
# Only its decompressor and CRC-32 are built.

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
