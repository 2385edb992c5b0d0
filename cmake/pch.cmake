# Headers nearly every file of the backend and of its tests includes, each
# parsed once for its targets instead of once a file. A build without a
# compiler cache (CI's) takes a good part less time; with a cache
# (CMAKE_CXX_COMPILER_LAUNCHER) the option is off by default, since a
# precompiled header keeps the cache from being used.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(pch_default OFF)
else()
  set(pch_default ON)
endif()
option(QUILLNEST_PCH "Precompile the headers common to the backend and its tests" ${pch_default})

set(QUILLNEST_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(QUILLNEST_TEST_PCH_HEADERS ${QUILLNEST_PCH_HEADERS} <fstream> <future> <gmock/gmock.h> <gtest/gtest.h>)

# The test programs compiled a few sources at a time as one (CMake's unity
# build): their files share gtest, gmock and the fixtures' headers, parsed
# once a batch instead of once a file. On by default where the precompiled
# header is (no compiler cache): with a cache, one edited test would rebuild
# its whole batch.
option(QUILLNEST_UNITY "Compile the test programs in unity batches" ${pch_default})
set(QUILLNEST_UNITY_BATCH 0 CACHE STRING "Sources in one unity batch of a test program (0: the whole program)")
