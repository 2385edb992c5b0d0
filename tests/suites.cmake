# Suites in other languages, run by the same ctest invocation.
find_program(NPM_EXECUTABLE npm)

if(NPM_EXECUTABLE AND EXISTS ${PROJECT_SOURCE_DIR}/tests/fake-admin/package.json)
  add_test(NAME fake_admin_suite COMMAND ${NPM_EXECUTABLE} test --silent
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/fake-admin)
  set_tests_properties(fake_admin_suite PROPERTIES LABELS node TIMEOUT 1800 COST 150)
endif()

# The real window, driven end to end; needs the executable and root. Its
# scenarios wait for the page, one window at a time, so the suite is long but
# light: it starts first (the highest cost) and the other suites run beside it
# on the remaining cores. Its namespaces and display are its own.
if(TARGET quillnest AND EXISTS ${PROJECT_SOURCE_DIR}/tests/e2e/run.sh)
  add_test(NAME e2e_scenarios COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/run.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_scenarios PROPERTIES LABELS e2e TIMEOUT 3300 COST 10000
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# The fuzz targets, each replaying its corpus once.
include(${CMAKE_CURRENT_SOURCE_DIR}/fuzz/replay.cmake)
