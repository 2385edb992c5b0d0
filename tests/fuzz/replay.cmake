# Each fuzz target replays its corpus once, built into one program with this
# build's compiler and flags over the library the other tests link (the
# sanitizer build's objects, not a second build). Long fuzzing runs build the
# targets with clang and libFuzzer instead: tests/fuzz/run-long.sh.
file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)

# The helper header some targets read their input through ships with clang;
# it is copied alone, since clang's include folder would shadow g++'s own headers.
find_file(FUZZED_DATA_PROVIDER fuzzer/FuzzedDataProvider.h
          PATHS /usr/lib/llvm-16/lib/clang/16/include /usr/lib/clang/16/include NO_DEFAULT_PATH)
if(NOT FUZZED_DATA_PROVIDER)
  message(FATAL_ERROR "fuzzer/FuzzedDataProvider.h not found: install clang-16 (scripts/setup does)")
endif()
set(FUZZ_REPLAY_INCLUDE ${CMAKE_BINARY_DIR}/fuzz-replay)
file(COPY ${FUZZED_DATA_PROVIDER} DESTINATION ${FUZZ_REPLAY_INCLUDE}/fuzzer)

set(declarations "")
set(entries "")
foreach(file ${FUZZ_TARGET_SOURCES})
  get_filename_component(target ${file} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${target})
  # Every target names its entry point as libFuzzer wants it; here each gets a name of its own.
  set_source_files_properties(${file} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=quillnest_fuzz_${name}")
  string(APPEND declarations "extern \"C\" int quillnest_fuzz_${name}(const std::uint8_t*, std::size_t);\n")
  string(APPEND entries "    {\"${name}\", quillnest_fuzz_${name}},\n")
  list(APPEND FUZZ_NAMES ${name})
endforeach()
file(CONFIGURE OUTPUT ${FUZZ_REPLAY_INCLUDE}/replay_targets.hpp CONTENT "// Written by tests/fuzz/replay.cmake.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

@declarations@
namespace quillnest::fuzz {
struct ReplayTarget {
    std::string_view name;
    int (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr ReplayTarget kReplayTargets[] = {
@entries@};
}  // namespace quillnest::fuzz
" @ONLY)

add_executable(fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp ${FUZZ_TARGET_SOURCES})
target_include_directories(fuzz_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests ${FUZZ_REPLAY_INCLUDE})
target_link_libraries(fuzz_replay PRIVATE quillnest_core)
target_link_options(fuzz_replay PRIVATE -no-pie)
if(QUILLNEST_PCH)
  target_precompile_headers(fuzz_replay REUSE_FROM quillnest_core)
endif()

foreach(name ${FUZZ_NAMES})
  add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay ${name} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  # libFuzzer's own bound on one allocation, so that a runaway size is a finding here too.
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 600
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:max_allocation_size_mb=2048:allocator_may_return_null=0")
endforeach()
