#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "translations/buffers.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TranslationBuffers, PurgeDeletesOnlyStaleBufferFiles) {
    const fs::path dir = fs::temp_directory_path() / ("qn-purge-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto now = fs::file_time_type::clock::now();
    auto make = [&](const char* name, std::chrono::seconds age) {
        std::ofstream(dir / name) << "x";
        fs::last_write_time(dir / name, now - age);
    };
    make("tarnwick-trans-gid___shopify_BulkOperation_1.jsonl", 86401s);
    make("tarnwick-trans-fresh.jsonl", 86399s);
    make("other-old.jsonl", 200000s);
    fs::create_directory(dir / "tarnwick-trans-dir");
    fs::last_write_time(dir / "tarnwick-trans-dir", now - 200000s);

    quillnest::translations::buffers::purge_stale(dir, now);

    EXPECT_FALSE(fs::exists(dir / "tarnwick-trans-gid___shopify_BulkOperation_1.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "tarnwick-trans-fresh.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "other-old.jsonl"));
    EXPECT_TRUE(fs::exists(dir / "tarnwick-trans-dir"));
    // A folder that cannot be read is ignored.
    quillnest::translations::buffers::purge_stale(dir / "missing", now);
    fs::remove_all(dir);
}
