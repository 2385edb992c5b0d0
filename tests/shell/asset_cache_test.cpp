/*
 * Checks that the cache of decompressed embedded files gives the same answer however it is
 * reached. A table of brotli-compressed entries, one of them undecodable, is built in memory and
 * handed to an AssetCache, and what get returns is held against a direct decompress of the same
 * entry. Each test declares its table before its cache, so the cache and its worker are gone
 * before the bytes are freed.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "shell/asset_cache.hpp"

namespace quillnest::shell {
namespace {

// Owns the paths and bytes that the entries in files are made from. The deques matter: push_back
// leaves existing elements where they are, while a growing vector would move the strings and could
// leave earlier entries dangling.
struct Table {
    std::deque<std::string> paths;
    std::deque<std::vector<std::uint8_t>> blobs;
    std::vector<EmbeddedFile> files;
    void add(std::string path, std::string_view content) {
        std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
        std::vector<std::uint8_t> out(size);
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
        // size went in as the buffer's capacity and came back as the number of bytes written, so
        // the unused tail is cut off.
        out.resize(size);
        add_raw(std::move(path), std::move(out));
    }
    void add_raw(std::string path, std::vector<std::uint8_t> bytes) {
        paths.push_back(std::move(path));
        blobs.push_back(std::move(bytes));
        files.push_back({paths.back(), blobs.back()});
    }
};

Table table() {
    Table t;
    t.add("/index.html", "<!doctype html><div id=root></div>");
    t.add("/assets/index-0mf2Wf78.js", std::string(200000, 'x') + "console.log(1)");
    t.add("/assets/index-0mf2Wf78.css", "body{margin:0}");
    t.add("/assets/font.woff2", "wOF2");
    t.add_raw("/assets/broken.js", {0x1b, 0xff, 0x00});
    // Added raw, without compression, so that decompress has an entry to fail on.
    return t;
}

// Pages, scripts, styles and fonts read the same whether the worker reached
// them first or a request did, from many threads at once; each is
// decompressed once (the same bytes every time) and a broken stream stays an
// error without taking the others down.
TEST(AssetCache, EachFileOnceWhoeverAsksFirst) {
    for (bool warm : {false, true}) {
        Table t = table();
        AssetCache cache(t.files, warm);
        // Sized before the threads start and never resized; each reader appends only to its own
        // inner vector, so no lock is needed.
        std::vector<std::vector<const char*>> seen(4);
        std::vector<std::thread> readers;
        for (std::size_t r = 0; r < seen.size(); ++r)
            readers.emplace_back([&, r] {
                for (const auto& f : t.files) {
                    auto body = cache.get(f);
                    seen[r].push_back(body ? body->data() : nullptr);
                }
            });
        for (auto& th : readers) th.join();
        for (std::size_t i = 0; i < t.files.size(); ++i) {
            SCOPED_TRACE(std::string(t.files[i].path) + (warm ? " warm" : " cold"));
            auto body = cache.get(t.files[i]);
            auto expected = decompress(t.files[i]);
            ASSERT_EQ(body.has_value(), expected.has_value());
            if (!expected) {
                EXPECT_EQ(body.error(), expected.error());
                continue;
            }
            EXPECT_EQ(*body, *expected);
            // Compares addresses, not text: every reader must have been given the one stored body,
            // so a second decompression into another buffer would show here.
            for (const auto& reader : seen) EXPECT_EQ(reader[i], body->data());
        }
    }
}

// Both tables hold the same paths and bytes, so a lookup by path alone would wrongly succeed; the
// entry itself must belong to the cache's table.
TEST(AssetCache, RefusesAFileFromAnotherTable) {
    Table t = table(), other = table();
    AssetCache cache(t.files, false);
    auto body = cache.get(other.files.front());
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "embedded file /index.html is not in the table");
}

// Destroyed while its worker is still decompressing: it stops and joins.
TEST(AssetCache, StopsItsWorkerWhenDestroyedEarly) {
    Table t;
    for (int i = 0; i < 30; ++i) t.add("/assets/chunk-" + std::to_string(i) + ".js", std::string(20000, 'y'));
    { AssetCache cache(t.files); }
    // Getting here is the result: a worker that is not stopped and joined would hang or crash in
    // the closing brace above.
    SUCCEED();
}

}  // namespace
}  // namespace quillnest::shell
