# Each fuzz target replays its corpus once. The targets are built with clang
# in a folder of their own (fuzz/ under this build) by the fixture test.
set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
add_test(NAME fuzz_build COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build.sh ${FUZZ_DIR})
set_tests_properties(fuzz_build PROPERTIES LABELS fuzz TIMEOUT 2700 FIXTURES_SETUP fuzz_targets
                     ENVIRONMENT "QUILLNEST_FUZZ_OPT=-O0")

file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
foreach(file ${FUZZ_TARGET_SOURCES})
  get_filename_component(target ${file} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${target})
  set(corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  add_test(NAME fuzz_replay_${name} COMMAND ${FUZZ_DIR}/tests/fuzz/${target} -runs=0 ${corpus})
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 300 FIXTURES_REQUIRED fuzz_targets)
endforeach()
