/*
 * Covers the way from a request path to a served file: percent decoding, the search through
 * fallback names, decompression and the MIME type. Most tests run on a small table compressed in
 * memory, where each expected answer is known. The last one walks the table really built into the
 * program, so it depends on the interface files embedded there.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace quillnest::shell {
namespace {

// Owns the compressed bytes but not the paths, which arrive as views; the callers pass string
// literals, which live as long as the program. The deque keeps earlier blobs in place as more are
// added.
struct Fixture {
    std::deque<std::vector<std::uint8_t>> blobs;
    std::vector<EmbeddedFile> files;
    void add(std::string_view path, std::string_view content) {
        std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
        std::vector<std::uint8_t> out(size);
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
        // The encoder has replaced the capacity in size with the length it wrote.
        out.resize(size);
        blobs.push_back(std::move(out));
        files.push_back({path, blobs.back()});
    }
};

// The page goes in first, and the broken-stream test relies on that when it takes blobs[0].
Fixture page_fixture() {
    Fixture f;
    f.add("/index.html", "<!doctype html><div id=root></div>");
    f.add("/assets/index-0mf2Wf78.css", "body{margin:0}");
    f.add("/about.html", "about");
    f.add("/docs/index.html", "docs");
    f.add("/a b.txt", "spaced");
    f.add("/caf\xC3\xA9.txt", "accented");
    return f;
}

// tried lists the names that missed, in order, and leaves out the one that hit. For "/docs/" the
// trailing slash is dropped, "/docs" and "/docs.html" miss, and "/docs/index.html" is served.
// "/settings" misses all three forms and ends at the page, which lets the interface handle its own
// routes.
TEST(AssetResolver, FallsBackThroughHtmlThenIndexThenThePage) {
    Fixture f = page_fixture();
    struct Case {
        std::string request;
        std::string served;
        std::vector<std::string> tried;
    };
    const std::vector<Case> cases = {
        {"/", "/index.html", {}},
        {"", "/index.html", {}},
        {"/index.html", "/index.html", {}},
        {"/assets/index-0mf2Wf78.css", "/assets/index-0mf2Wf78.css", {}},
        {"/about", "/about.html", {"/about"}},
        {"/docs/", "/docs/index.html", {"/docs", "/docs.html"}},
        {"/settings", "/index.html", {"/settings", "/settings.html", "/settings/index.html"}},
        {"/a%20b.txt", "/a b.txt", {}},
        {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", {}},
    };
    for (const auto& c : cases) {
        Resolved r = resolve_asset(f.files, c.request);
        // Must stop the test here, since the next line reads through the pointer.
        ASSERT_NE(r.file, nullptr) << c.request;
        EXPECT_EQ(r.file->path, c.served) << c.request;
        EXPECT_EQ(r.tried, c.tried) << c.request;
    }
}

// The page is the last fallback, so without "/index.html" in the table even "/" gives a null file,
// while an exact match still works.
TEST(AssetResolver, WithoutThePageAnUnknownPathIsNotFound) {
    Fixture f;
    f.add("/assets/app.js", "1");
    EXPECT_EQ(resolve_asset(f.files, "/missing").file, nullptr);
    EXPECT_EQ(resolve_asset(f.files, "/").file, nullptr);
    EXPECT_NE(resolve_asset(f.files, "/assets/app.js").file, nullptr);
}

TEST(AssetResolver, PercentDecodingReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(percent_decode("/caf%C3%A9"), "/caf\xC3\xA9");
    // EF BF BD is U+FFFD, the replacement character; the lone FF byte becomes one of them and the
    // text around it stays.
    EXPECT_EQ(percent_decode("/x%FFy"), "/x\xEF\xBF\xBDy");
    EXPECT_EQ(percent_decode("/%C3"), "/\xEF\xBF\xBD");          // cut sequence
    // ED cannot be followed by A0 in valid UTF-8, so each of the three bytes is replaced on its
    // own, unlike the cut sequence above, which gives one replacement.
    EXPECT_EQ(percent_decode("/%ED%A0%80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(percent_decode("/100%"), "/100%");                // not an escape
    // Neither two non-hex characters nor a single digit at the end makes an escape, so the text
    // passes through unchanged.
    EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

TEST(AssetResolver, ServesTheFileDecompressedAndRefusesBrokenStreams) {
    Fixture f = page_fixture();
    Resolved r = resolve_asset(f.files, "/assets/index-0mf2Wf78.css");
    ASSERT_NE(r.file, nullptr);
    auto body = decompress(*r.file);
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(*body, "body{margin:0}");

    // The page's stream without its last two bytes: the decoder runs out of input before the end,
    // and the partial text must not be served as a success.
    std::vector<std::uint8_t> cut(f.blobs[0].begin(), f.blobs[0].end() - 2);
    EXPECT_FALSE(decompress(EmbeddedFile{"/cut", cut}).has_value());
    const std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(decompress(EmbeddedFile{"/junk", junk}).has_value());
}

// Browsers refuse module scripts without a JavaScript type, so these answers decide whether the
// page starts. The extension is matched without regard to case (".WOFF") and only in the last path
// segment: the dot in "/dir.js/file" belongs to a folder, so the file gets the default type.
TEST(MimeTypes, ModuleScriptsStylesImagesFontsAndPages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},
        {"/assets/index-DrlKVe1C.js", "text/javascript"},
        {"/assets/worker.mjs", "text/javascript"},
        {"/assets/index-0mf2Wf78.css", "text/css"},
        {"/logo.svg", "image/svg+xml"},
        {"/manifest.json", "application/json"},
        {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "font/woff2"},
        {"/font.WOFF", "font/woff"},
        {"/icon.png", "image/png"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}

TEST(EmbeddedInterface, HoldsThePageAndEveryFileDecompresses) {
    auto files = embedded_files();
    ASSERT_NE(resolve_asset(files, "/").file, nullptr);
    EXPECT_EQ(resolve_asset(files, "/").file->path, "/index.html");
    for (const auto& f : files) {
        auto body = decompress(f);
        ASSERT_TRUE(body.has_value()) << f.path;
        EXPECT_FALSE(body->empty()) << f.path;
        // Fails when a file with an unmapped extension is embedded, which would otherwise go out
        // under the default type.
        EXPECT_NE(mime_type(f.path), "application/octet-stream") << f.path;
    }
    // An interface route with no file of its own, so this goes through the fallback to the page.
    auto page = decompress(*resolve_asset(files, "/dashboard").file);
    ASSERT_TRUE(page.has_value());
    // The root holds the loading screen, painted before the scripts run.
    EXPECT_NE(page->find("<div id=\"root\"><div data-testid=\"loading-screen\""), std::string::npos);
    // Matches the attributes as literal text, so a change in their order or spacing in the built
    // page fails here too.
    EXPECT_NE(page->find("type=\"module\" crossorigin"), std::string::npos);
}

}  // namespace
}  // namespace quillnest::shell
