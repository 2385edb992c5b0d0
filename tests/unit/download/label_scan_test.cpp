// The label scan in runs on worker threads against the one-pass scan: the
// same ids, or the same failure, however the body is cut into runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/label_scan.hpp"
#include "download/metaobject_resolve.hpp"
#include "store.hpp"

namespace ls = quillnest::download::label_scan;
namespace mr = quillnest::download::metaobject_resolve;
using quillnest::download::metaobject_cache::MetaobjectLabelMap;
using quillnest::test::DownloadStore;
using quillnest::test::Reply;
using quillnest::test::Request;

namespace {

std::string gid(int n) { return "gid://shopify/Metaobject/" + std::to_string(n); }

// Flattens a result to one string, so success and failure both compare with a single equality. The
// ids are sorted so that the set's iteration order cannot decide the outcome. An empty set gives
// an empty string, distinct from a failure, which starts with "error: ".
std::string outcome(const std::expected<mr::GidSet, quillnest::core::error::ChainedError>& r) {
    if (!r) return "error: " + r.error().chain_text();
    std::vector<std::string> ids(r->begin(), r->end());
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (const auto& id : ids) out += id + "\n";
    return out;
}

// The one-pass scan runs once for the reference, then the scan in runs must match it at three
// sizes: 1 for the finest cut, 64 for many runs, and 1,048,576, which is larger than any body in
// these tests.
void expect_same(DownloadStore& store, const std::string& path, const MetaobjectLabelMap& labels = {}) {
    const std::string reference = outcome(mr::scan_unresolved_metaobject_gids(store.url(path), labels, store.routing()));
    for (std::size_t run : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20})
        EXPECT_EQ(outcome(ls::scan_unresolved_gids(store.url(path), labels, store.routing(), run)), reference)
            << path << " run " << run;
}

}  // namespace

TEST(LabelScan, SameIdsAsOnePass) {
    DownloadStore store;
    std::string body;
    for (int n = 1; n <= 200; ++n) {
        switch (n % 9) {
            case 0: body += "{\"a\":\"" + gid(n) + "\"}\n"; break;
            case 1: body += "{\"b\":\"[\\\"" + gid(n) + "\\\",\\\"x\\\"]\"}\r\n"; break;  // an array in a string
            case 2: body += "{\"c\":\"gid:\\/\\/shopify\\/Metaobject\\/" + std::to_string(n) + "\"}\n"; break;
            case 3: body += "{\"d\":\"\\u0067id://shopify/Metaobject/" + std::to_string(n) + "\"}\n"; break;
            case 4: body += "{\"" + gid(n) + "\":1}\n"; break;                    // keys are not searched
            case 5: body += "{\"e\":\"" + gid(n) + "\",\n"; break;                // not JSON: passed over
            case 6: body += "  \n\n{\"f\":\"\\\\u0067 caf\xC3\xA9 " + gid(n) + "x\"}\n"; break;  // an escaped backslash
            case 7: body += "{\"g\":\"Metaobject/" + std::to_string(n) + "\"}\n"; break;
            default: body += "{\"h\":[[\"" + gid(n) + "\"],{\"k\":\"" + gid(n + 1000) + "\"}]}\n"; break;
        }
    }
    store.file("/r.jsonl", body);
    store.file("/no-lf.jsonl", body + "{\"z\":\"" + gid(9999) + "\"}");
    store.file("/empty.jsonl", "");
    expect_same(store, "/r.jsonl");
    // The last line has no line feed, so it ends with the body. The labels cover an id inside the
    // body and the one on that last line, which compares the scans with a map that is not empty.
    expect_same(store, "/no-lf.jsonl", {{gid(9), "Nine"}, {gid(9999), "Last"}});
    expect_same(store, "/empty.jsonl");
}

TEST(LabelScan, SameFailuresAsOnePass) {
    DownloadStore store;
    std::string head;
    for (int n = 1; n <= 50; ++n) head += "{\"a\":\"" + gid(n) + "\"}\n";
    // Two lines are bad in different ways: FF never occurs in UTF-8, and C0 AF is an overlong
    // form. With both in one body, the failure reported must not depend on which run meets its bad
    // line first.
    store.file("/bad", head + "{\"b\":\"\xFF\"}\n" + head + "{\"c\":\"\xC0\xAF\"}\n");
    // C3 opens a two-byte sequence that the end of the body cuts short.
    store.file("/bad-tail", head + "\"\xC3");
    store.file("/bad-first", "\xE2\x82\n" + head);
    store.on_path("/gone", [](const Request&) { return Reply(404, "<Error/>"); });
    for (const char* path : {"/bad", "/bad-tail", "/bad-first", "/gone"}) expect_same(store, path);

    // Cut off after a line that is not UTF-8: that line is the failure.
    const std::string cut_body = head + "{\"x\":\"\xFF\"}\n" + head;
    store.on_path("/cut-late", [cut_body](const Request&) { return Reply(200, cut_body).drop(cut_body.size() - 10); });
    expect_same(store, "/cut-late");

    // The first 50 lines take 1,791 bytes, so a cut at 300 falls in the ninth line, long before
    // the bad byte. The read error must therefore be the failure reported.
    store.on_path("/cut", [&](const Request&) { return Reply(200, head + head + "{\"x\":\xFF}\n" + head).drop(300); });
    auto cut = ls::scan_unresolved_gids(store.url("/cut"), {}, store.routing(), 64);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().chain_text().starts_with("scan: stream read error: ")) << cut.error().chain_text();
}
