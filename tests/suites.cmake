# Suites in other languages, run by the same ctest invocation.
find_program(NPM_EXECUTABLE npm)

if(NPM_EXECUTABLE AND EXISTS ${PROJECT_SOURCE_DIR}/tests/fake-admin/package.json)
  add_test(NAME fake_admin_suite COMMAND ${NPM_EXECUTABLE} test --silent
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/fake-admin)
  set_tests_properties(fake_admin_suite PROPERTIES LABELS node TIMEOUT 1800 COST 150)
endif()

# The real window, driven end to end; needs the executable and root. Its
# scenarios wait for the page, so a two-core machine under sanitizers takes
# several times an idle one's minutes.
if(TARGET quillnest AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/run.sh)
  add_test(NAME e2e_scenarios COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/run.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_scenarios PROPERTIES LABELS e2e TIMEOUT 3300 RUN_SERIAL TRUE
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The fuzz targets, each replaying its corpus once.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay.cmake)
