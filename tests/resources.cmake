# Reads the Windows resources back out of the built pellowin-backup.exe and
# checks them, along with the kind of executable it is and what it imports.
find_program(PELLOWIN_WRESTOOL wrestool)
if(NOT PELLOWIN_WRESTOOL)
  # Keep the test: it fails and names the missing tool instead of vanishing.
  set(PELLOWIN_WRESTOOL wrestool)
endif()
add_test(NAME resources
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/resources/test_resources.py"
    --exe "$<TARGET_FILE:pellowin-backup>"
    --catalogue "${PELLOWIN_CATALOGUE}"
    --wrestool "${PELLOWIN_WRESTOOL}"
    --objdump "${CMAKE_OBJDUMP}")
