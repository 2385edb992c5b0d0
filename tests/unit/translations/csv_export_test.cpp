// The filtered translations CSV: the identification cell, the filter, the
// file's bytes, its publication and the notification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fakes.hpp"
#include "translations/buffer_files.hpp"
#include "translations/csv_export.hpp"

namespace quillnest::translations {
namespace {

namespace fs = std::filesystem;

// Checks the path from a buffered bulk result to a finished CSV file: the text of its cells, the
// choice of rows, and what becomes of the buffer, the destination and the notification. Pure
// functions are tested first, on plain values. The fixture tests then place a JSONL buffer in a
// private folder, run the export through fake platform services and look at the disk afterwards. A
// successful export uses the buffer up, so a test must write it again before the next one.
TEST(TranslationsCsv, IdentificationCell) {
    // Only a last part made wholly of ASCII digits gets the leading apostrophe: "8123" does, while
    // "12a" and the full-width digits pass through unchanged. An id with nothing after its last
    // slash gives an empty cell.
    const std::pair<const char*, const char*> cases[] = {
        {"gid://shopify/Product/8123", "'8123"},
        {"gid://shopify/Product/", ""},
        {"gid://shopify/Product/12a", "12a"},
        {"12345", "'12345"},
        {"gid://shopify/Product/\xEF\xBC\x91\xEF\xBC\x92", "\xEF\xBC\x91\xEF\xBC\x92"},  // full-width digits
        {"gid://shopify/OnlineStoreTheme", "OnlineStoreTheme"},
        {"", ""},
    };
    for (const auto& [id, cell] : cases) EXPECT_EQ(format_identification(id), cell) << id;
}

// A row passes when each non-empty group contains its value, and an empty group lets everything
// through. With fields title and body_html and status missing, "handle" fails on the first group
// and "outdated" on the second.
TEST(TranslationsCsv, FilterIsOrWithinAGroupAndAcrossGroups) {
    const TranslationDownloadFilter all{};
    EXPECT_TRUE(matches_download_filter(all, "title", "missing", "(all markets)"));
    const TranslationDownloadFilter f{{"title", "body_html"}, {"missing"}, {}};
    EXPECT_TRUE(matches_download_filter(f, "title", "missing", "Europe"));
    EXPECT_TRUE(matches_download_filter(f, "body_html", "missing", ""));
    EXPECT_FALSE(matches_download_filter(f, "handle", "missing", "Europe"));
    EXPECT_FALSE(matches_download_filter(f, "title", "outdated", "Europe"));
    // Matching is exact: case counts, and an empty market is not the same as the "(all markets)"
    // label.
    EXPECT_FALSE(matches_download_filter({{}, {"Missing"}, {}}, "title", "missing", "x"));
    EXPECT_FALSE(matches_download_filter({{}, {}, {"(all markets)"}}, "title", "missing", ""));
    EXPECT_EQ(debug_text(f), R"(TranslationDownloadFilter { fields: ["title", "body_html"], statuses: ["missing"], markets: [] })");
}

// Gives each test its own folder and fake services. Member order matters: folders is built from
// dir, and services from the four fakes, so those must be declared first.
class CsvWrite : public ::testing::Test {
protected:
    // The process id and test name keep tests that run in parallel out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("qn-trcsv-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt, dir / "private"};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener};
    const std::string op = "gid://shopify/BulkOperation/7";

    // Clears what an earlier run with the same process id may have left, since tests count the
    // folder's entries.
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path buffer() { return *translations_buffer_path(folders, op); }
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // export opens it. Binary mode keeps line ends and invalid bytes as given.
    void put_buffer(std::string_view bytes) { std::ofstream(buffer(), std::ios::binary) << bytes; }
    // A file that cannot be opened reads as empty text, so absence has to be checked with
    // fs::exists instead.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    CsvRequest request(std::string dest, TranslationDownloadFilter filter = {}, std::optional<std::string> market = std::nullopt) {
        return {op, std::move(dest), "PRODUCT", "fr", std::move(market), std::move(filter), "shop.myshopify.com"};
    }
};

// Two JSONL records that yield four rows, three from the first and one from the second. Inside the
// raw strings \n stays a JSON escape, so the body's line break is data; only the plain "\n"
// literals end a record.
constexpr const char* kBuffer =
    R"({"resourceId":"gid://shopify/Product/8123","translatableContent":[)"
    R"({"key":"title","value":"Red, \"bold\" shirt","digest":"d1","locale":"en","type":"SINGLE_LINE_TEXT_FIELD"},)"
    R"({"key":"body_html","value":"<p>Line one\nline two</p>","digest":"d2","locale":"en","type":"HTML"},)"
    R"({"key":"meta_title","value":null,"digest":null,"locale":"en","type":"SINGLE_LINE_TEXT_FIELD"}],)"
    R"("translations":[{"key":"title","value":" Chemise","locale":"fr","outdated":true,"updatedAt":"t","market":null}]})"
    "\n"
    R"({"resourceId":"gid://shopify/Product/12a","translatableContent":[{"key":"title","value":"Mug","digest":"d3","locale":"en","type":"T"}],)"
    R"("translations":[{"key":"title","value":"","locale":"fr","outdated":false,"updatedAt":"t","market":{"id":"m","name":"Europe"}}]})"
    "\n";

// Covers the quoting rules in one pass: commas, quotes and line breaks force quotes, with inner
// quotes doubled, while the leading space of " Chemise" is kept bare. A null value becomes an
// empty cell with status n/a.
TEST_F(CsvWrite, WritesEveryRowAndConsumesTheBuffer) {
    put_buffer(kBuffer);
    const fs::path dest = dir / "fr.csv";
    auto n = write_translations_csv_filtered(services, request(dest.string()));
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(read(dest),
              "Type,Identification,Field,Locale,Market,Status,Default content,Translated content\n"
              "PRODUCT,'8123,title,fr,(all markets),outdated,\"Red, \"\"bold\"\" shirt\", Chemise\n"
              "PRODUCT,'8123,body_html,fr,(all markets),missing,\"<p>Line one\nline two</p>\",\n"
              "PRODUCT,'8123,meta_title,fr,(all markets),n/a,,\n"
              "PRODUCT,12a,title,fr,Europe,up_to_date,Mug,\n");
    ASSERT_EQ(notifier.shown.size(), 1u);
    // The message names the file without its folder.
    EXPECT_EQ(notifier.shown[0], (std::pair<std::string, std::string>{"Translation export complete", "4 rows written to fr.csv"}));
    EXPECT_FALSE(fs::exists(buffer()));

    // The buffer is gone: the next call refuses and creates nothing.
    const fs::path again = dir / "again.csv";
    auto gone = write_translations_csv_filtered(services, request(again.string()));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), kBufferGone);
    EXPECT_FALSE(fs::exists(again));
}

TEST_F(CsvWrite, FilteredRowsAndMarketName) {
    put_buffer(kBuffer);
    const fs::path dest = dir / "one.csv";
    // With the export's market the rows without one of their own carry it.
    auto n = write_translations_csv_filtered(services, request(dest.string(), {{}, {"missing"}, {"US"}}, "US"));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(notifier.shown.back().second, "1 row written to one.csv");

    // The write above consumed the buffer, so it is put back first.
    put_buffer(kBuffer);
    // No match is still a success: the earlier one.csv is replaced by a file holding just the
    // header.
    auto none = write_translations_csv_filtered(services, request(dest.string(), {{"nothing"}, {}, {}}));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(read(dest), "Type,Identification,Field,Locale,Market,Status,Default content,Translated content\n");
    EXPECT_EQ(notifier.shown.back().second, "0 rows written to one.csv");
}

TEST_F(CsvWrite, FailuresKeepTheBufferAndAnyEarlierFile) {
    const fs::path dest = dir / "fr.csv";
    std::ofstream(dest) << "earlier";
    auto missing = write_translations_csv_filtered(services, request(dest.string()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), kBufferGone);

    put_buffer("");  // empty: not ready
    EXPECT_EQ(write_translations_csv_filtered(services, request(dest.string())).error().display(), kBufferGone);

    // A line that breaks the read after rows were written: no file replaced, no partial file
    // left, and the buffer dropped so that the dialog fetches the result again.
    for (const std::string bad : {"{\"resourceId\":\"\xFF\"}\n", "<html>Sign in</html>\n"}) {
        put_buffer(std::string(kBuffer) + bad);
        auto broken = write_translations_csv_filtered(services, request(dest.string()));
        ASSERT_FALSE(broken);
        EXPECT_TRUE(broken.error().display().starts_with("read temp line: ") ||
                    broken.error().display().starts_with("Bad JSONL line 3: "))
            << broken.error().display();
        // The old text survives, so output must not reach the destination before the whole buffer
        // has been read.
        EXPECT_EQ(read(dest), "earlier");
        EXPECT_FALSE(fs::exists(buffer()));
    }

    // Here the destination is at fault and not the data, so the buffer stays and a retry elsewhere
    // can use it.
    put_buffer(kBuffer);
    const fs::path nowhere = dir / "no-such-folder" / "fr.csv";
    auto uncreatable = write_translations_csv_filtered(services, request(nowhere.string()));
    ASSERT_FALSE(uncreatable);
    EXPECT_EQ(uncreatable.error().display(), "Could not create '" + nowhere.string() + "': No such file or directory");
    EXPECT_TRUE(fs::exists(buffer()));

    // Counts everything beside the private folder, which would reveal a temporary file left by one
    // of the failed writes.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "private";
    EXPECT_EQ(entries, 1u) << "only the earlier file";
    EXPECT_TRUE(notifier.shown.empty());

    // A buffer folder that is refused says so, rather than that the data has gone.
    const fs::path folder = buffer().parent_path();
    // The buffer itself is intact behind the link, so the refusal rests on the folder being a
    // symlink, even one that leads to a real directory.
    fs::rename(folder, dir / "moved");
    fs::create_symlink(dir / "moved", folder);
    auto refused = write_translations_csv_filtered(services, request(dest.string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "refuse buffer folder " + folder.string() + ": not a directory");
    // fs::remove deletes the link and not its target, so the rename can put the real folder back
    // with the buffer the last write below needs.
    fs::remove(folder);
    fs::rename(dir / "moved", folder);

    // A notifier that cannot show still lets the write succeed.
    notifier.failure = "no notification service";
    auto ok = write_translations_csv_filtered(services, request(dest.string()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4u);
}

}  // namespace
}  // namespace quillnest::translations
