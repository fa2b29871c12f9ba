# Windows resources of pellowin-backup.exe: version record, manifest, icon and
# the Event Log's message table.
# Included from src/CMakeLists.txt before add_executable; sets
# PELLOWIN_RESOURCE_FILES to the sources that the executable compiles in.

# The version record carries the newest carried PostgreSQL release as
# MAJOR.MINOR.0.0 and names every release; each is kept once, in its catalogue.
if(NOT PELLOWIN_PG_NEWEST_RELEASE MATCHES "^([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "The newest release \"${PELLOWIN_PG_NEWEST_RELEASE}\" is not MAJOR.MINOR")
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

# The Event Log's texts: windmc compiles the message file into the one binary
# message table of its one language (MSG00409.bin, named in the .mc), which the
# .rc then takes as it is; windmc's own .rc and header are not used.
find_program(PELLOWIN_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
set(PELLOWIN_MESSAGES_MC "${PELLOWIN_RESOURCE_DIR}/messages.mc")
set(PELLOWIN_MESSAGE_DIR "${PELLOWIN_GEN_DIR}/messages")
set(PELLOWIN_MESSAGE_TABLE "${PELLOWIN_MESSAGE_DIR}/MSG00409.bin")
add_custom_command(
  OUTPUT "${PELLOWIN_MESSAGE_TABLE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PELLOWIN_MESSAGE_DIR}"
  COMMAND "${PELLOWIN_WINDMC}" -h "${PELLOWIN_MESSAGE_DIR}" -r "${PELLOWIN_MESSAGE_DIR}"
    "${PELLOWIN_MESSAGES_MC}"
  DEPENDS "${PELLOWIN_MESSAGES_MC}"
  COMMENT "Compiling the Event Log's message table"
  VERBATIM)

# The .rc names its files by absolute path, so windres needs no include path.
configure_file("${PELLOWIN_RESOURCE_DIR}/pellowin-backup.rc.in" "${PELLOWIN_RC}" @ONLY)
# windres reports no dependencies; without these a changed manifest or icon
# would not reach the executable.
set_source_files_properties("${PELLOWIN_RC}" PROPERTIES
  OBJECT_DEPENDS "${PELLOWIN_MANIFEST};${pellowin_icon_files};${PELLOWIN_MESSAGE_TABLE}")

# The icon files and the message table are listed too, so that the executable's
# target makes them.
set(PELLOWIN_RESOURCE_FILES "${PELLOWIN_RC}" ${pellowin_icon_files} "${PELLOWIN_MESSAGE_TABLE}")
