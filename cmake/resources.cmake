# Windows resources of pellowin-backup.exe: version record, manifest and icon.
# Included from src/CMakeLists.txt before add_executable; sets
# PELLOWIN_RESOURCE_FILES to the sources that the executable compiles in.

# The version record carries the payload's PostgreSQL release as
# MAJOR.MINOR.0.0; the release is kept once, in the release's catalogue.
if(NOT PELLOWIN_PG_RELEASE MATCHES "^([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR
    "The release \"${PELLOWIN_PG_RELEASE}\" of ${PELLOWIN_CATALOGUE} is not MAJOR.MINOR")
endif()
set(PELLOWIN_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},0,0")
set(PELLOWIN_VERSION_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.0.0")

set(PELLOWIN_RESOURCE_DIR "${CMAKE_SOURCE_DIR}/src/resources")
set(PELLOWIN_MANIFEST "${PELLOWIN_RESOURCE_DIR}/pellowin-backup.manifest")
set(PELLOWIN_ICON_DIR "${PELLOWIN_GEN_DIR}/icon")
set(PELLOWIN_RC "${PELLOWIN_GEN_DIR}/pellowin-backup.rc")

# The icon directory and its images 3 to 11, drawn by a script.
set(pellowin_icon_files "${PELLOWIN_ICON_DIR}/icon-group.bin")
foreach(icon_id RANGE 3 11)
  list(APPEND pellowin_icon_files "${PELLOWIN_ICON_DIR}/icon-${icon_id}.bin")
endforeach()
add_custom_command(
  OUTPUT ${pellowin_icon_files} "${PELLOWIN_ICON_DIR}/icon-preview.png"
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/draw_icon.py" "${PELLOWIN_ICON_DIR}"
  DEPENDS "${CMAKE_SOURCE_DIR}/tools/draw_icon.py"
  COMMENT "Drawing the program icon"
  VERBATIM)

# The .rc names its files by absolute path, so windres needs no include path.
configure_file("${PELLOWIN_RESOURCE_DIR}/pellowin-backup.rc.in" "${PELLOWIN_RC}" @ONLY)
# windres reports no dependencies; without these a changed manifest or icon
# would not reach the executable.
set_source_files_properties("${PELLOWIN_RC}" PROPERTIES
  OBJECT_DEPENDS "${PELLOWIN_MANIFEST};${pellowin_icon_files}")

# The icon files are listed too, so that the executable's target runs the script.
set(PELLOWIN_RESOURCE_FILES "${PELLOWIN_RC}" ${pellowin_icon_files})
