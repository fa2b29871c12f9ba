# pellowin_ship(<target>)
#
# Turns the linked executable of <target> into the file that ships: its debug
# information moves to <exe>.debug beside it (found again through the debug
# link that the executable keeps, for post-mortems), the executable is
# stripped, and its sha256 is written to <exe>.sha256 and printed, so that an
# administrator can compare it with a build of their own. Runs after every
# link, so $<TARGET_FILE:<target>> is always the shipped file.
#
# As a script (cmake -P) it does that work: -DEXE=<exe> -DOBJCOPY=<objcopy>.

if(CMAKE_SCRIPT_MODE_FILE)
  # objcopy stamps a PE file it rewrites with the current time, or with
  # SOURCE_DATE_EPOCH when that is set; the linker wrote none (0), and 0 it
  # stays, whatever the environment of the build.
  set(ENV{SOURCE_DATE_EPOCH} 0)
  get_filename_component(exe_name "${EXE}" NAME)
  get_filename_component(exe_dir "${EXE}" DIRECTORY)
  # Each step from the folder of the executable, so that the debug link
  # records the bare file name and nothing of where the build ran.
  foreach(step
      "--only-keep-debug;${exe_name};${exe_name}.debug"
      "--strip-all;--add-gnu-debuglink=${exe_name}.debug;${exe_name}")
    execute_process(COMMAND "${OBJCOPY}" ${step}
      WORKING_DIRECTORY "${exe_dir}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${OBJCOPY} ${step} failed (${status})")
    endif()
  endforeach()
  file(SHA256 "${EXE}" digest)
  file(SIZE "${EXE}" size)
  file(WRITE "${EXE}.sha256" "${digest}  ${exe_name}\n")
  message(STATUS "${exe_name}: ${size} bytes, sha256 ${digest}")
  return()
endif()

# This file, which the post-link step runs as a script.
set(PELLOWIN_SHIP_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(pellowin_ship target)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "pellowin_ship(${target}): no objcopy found for this toolchain")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DEXE=$<TARGET_FILE:${target}>" "-DOBJCOPY=${CMAKE_OBJCOPY}"
            -P "${PELLOWIN_SHIP_SCRIPT}"
    COMMENT "Stripping ${target}, its debug information beside it"
    VERBATIM)
  # A changed script relinks, so that its new steps run.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PELLOWIN_SHIP_SCRIPT}")
endfunction()
