# The tests' own small asset table, pellowin_test_payload, linked into both test
# binaries: a payload folder written when configuring by
# tests/assets/make_test_payload.py, described by tests/assets/catalogue.json.
enable_language(ASM)

set(PELLOWIN_TEST_PAYLOAD_DIR "${CMAKE_BINARY_DIR}/gen/test_payload_files")
set(make_test_payload "${CMAKE_CURRENT_SOURCE_DIR}/assets/make_test_payload.py")
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${make_test_payload}" "${PELLOWIN_TEST_PAYLOAD_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot write the test payload into ${PELLOWIN_TEST_PAYLOAD_DIR}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${make_test_payload}")

pellowin_add_asset_table(pellowin_test_payload
  CATALOGUE "${CMAKE_CURRENT_SOURCE_DIR}/assets/catalogue.json"
  PAYLOAD_DIR "${PELLOWIN_TEST_PAYLOAD_DIR}"
  LEVEL 9)
# For tests/assets/test_payload.h.
target_include_directories(pellowin_test_payload PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/assets")

# The generator itself: determinism, stored-form bytes, refusal of a payload
# that does not match its catalogue.
add_test(NAME gen_assets
  COMMAND "${Python3_EXECUTABLE}" -m unittest -v test_gen_assets
  WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/assets")
set_tests_properties(gen_assets PROPERTIES ENVIRONMENT
  "PELLOWIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};PELLOWIN_TEST_PAYLOAD_DIR=${PELLOWIN_TEST_PAYLOAD_DIR};PELLOWIN_PAYLOAD_DIR=${PELLOWIN_PAYLOAD_DIR};PELLOWIN_CATALOGUE=${PELLOWIN_CATALOGUE}")

if(NOT WIN32)
  # Inflate throughput of stored forms (tools/bench_install.py builds and runs it).
  add_executable(pellowin_inflate_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_SOURCE_DIR}/bench/inflate_bench.cpp")
  target_link_libraries(pellowin_inflate_bench PRIVATE pellowin_core)
endif()
