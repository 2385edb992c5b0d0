// Runs fuzz targets once on each input of their corpus, as libFuzzer does
// with -runs=0, without libFuzzer: the tests replay the corpora with the
// sanitizer build's own objects, so nothing is compiled a second time.
//   fuzz_replay <target> <file or folder>...
// The empty input goes first, as libFuzzer sends it; an input that breaks a
// property aborts with the target's message, after naming the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "replay_targets.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& where) {
    std::vector<fs::path> out;
    if (fs::is_directory(where)) {
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.is_regular_file()) out.push_back(entry.path());
        std::sort(out.begin(), out.end());
    } else {
        out.push_back(where);
    }
    return out;
}

bool read_whole(const fs::path& file, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\n", argv[0]);
        return 2;
    }
    const std::string_view name = argv[1];
    const auto target = std::find_if(std::begin(quillnest::fuzz::kReplayTargets),
                                     std::end(quillnest::fuzz::kReplayTargets),
                                     [&](const auto& t) { return t.name == name; });
    if (target == std::end(quillnest::fuzz::kReplayTargets)) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        if (!fs::exists(argv[i])) {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
        auto more = inputs_of(argv[i]);
        files.insert(files.end(), more.begin(), more.end());
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs in the corpus given\n");
        return 2;
    }

    std::uint8_t none = 0;
    target->run(&none, 0);
    std::vector<std::uint8_t> bytes;
    for (const auto& file : files) {
        if (!read_whole(file, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        // Said before the run, so that a crash names its input.
        std::fprintf(stderr, "%s\n", file.c_str());
        // A copy of its own, as libFuzzer hands each run, so reads past the end are caught.
        std::vector<std::uint8_t> input(bytes);
        target->run(input.data(), input.size());
    }
    std::fprintf(stderr, "%s: %zu inputs replayed\n", argv[1], files.size() + 1);
    return 0;
}
