// Buffer files: names, partial names, readiness, publication that never
// leaves a half-written buffer, and reading lines back leniently.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fakes.hpp"
#include "translations/buffer_files.hpp"

namespace quillnest::translations {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("qn-trbuf-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

ChunkSource chunks(std::vector<std::string> pieces, std::optional<std::string> then_fail = std::nullopt) {
    auto i = std::make_shared<std::size_t>(0);
    return [pieces = std::move(pieces), then_fail, i]() -> std::expected<std::optional<std::string>, core::error::ChainedError> {
        if (*i < pieces.size()) return pieces[(*i)++];
        if (then_fail) return std::unexpected(core::error::ChainedError(*then_fail));
        return std::nullopt;
    };
}

TEST(BufferFiles, NamesAndPartialNames) {
    EXPECT_EQ(buffer_file_name("gid://shopify/BulkOperation/123"), "tarnwick-trans-gid___shopify_BulkOperation_123.jsonl");
    EXPECT_EQ(buffer_file_name(""), "tarnwick-trans-.jsonl");
    EXPECT_EQ(buffer_file_name("caf\xC3\xA9"), "tarnwick-trans-caf_.jsonl");
    EXPECT_EQ(buffer_file_name("a:b"), buffer_file_name("a/b"));

    const fs::path first = make_partial_path("/x/b.jsonl");
    const fs::path second = make_partial_path("/x/b.jsonl");
    const std::string prefix = "/x/b.jsonl.partial." + std::to_string(::getpid()) + ".";
    ASSERT_TRUE(first.string().starts_with(prefix));
    ASSERT_TRUE(second.string().starts_with(prefix));
    EXPECT_EQ(std::stoull(second.string().substr(prefix.size())), std::stoull(first.string().substr(prefix.size())) + 1);
}

TEST(BufferFiles, PrivateFolderIsMadeAndChecked) {
    TempDir tmp;
    platform::FakeFolders folders(std::nullopt, tmp.path / "runtime" / "com.quillnest.quillnest");
    auto path = translations_buffer_path(folders, "gid://shopify/BulkOperation/1");
    ASSERT_TRUE(path) << path.error().chain_text();
    struct stat st{};
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in place of the folder is refused, and so is no folder at all.
    fs::create_symlink(tmp.path, tmp.path / "link");
    platform::FakeFolders linked(std::nullopt, tmp.path / "link");
    auto refused = buffer_folder(linked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain_text(), "refuse buffer folder " + (tmp.path / "link").string() + ": not a directory");
    EXPECT_FALSE(buffer_folder(platform::FakeFolders(std::nullopt, std::nullopt)));
}

TEST(BufferFiles, PublicationIsWholeOrNothing) {
    TempDir tmp;
    const fs::path buffer = tmp.path / "tarnwick-trans-1.jsonl";
    EXPECT_FALSE(translations_buffer_ready(buffer));
    write(buffer, "");
    EXPECT_FALSE(translations_buffer_ready(buffer));  // empty: fetched again

    // A source that breaks off leaves the old state and no partial file.
    const fs::path partial = make_partial_path(buffer);
    auto cut = publish_translations_buffer(buffer, partial, chunks({"{\"resourceId\":\"a\"}\n"}, "Stream read error"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().chain_text(), "Stream read error");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(translations_buffer_ready(buffer));

    auto done = publish_translations_buffer(buffer, make_partial_path(buffer), chunks({"ab", "cd\n"}));
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, 5u);
    EXPECT_TRUE(translations_buffer_ready(buffer));
    struct stat st{};
    ASSERT_EQ(::stat(buffer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The partial name is never opened through a link or over an existing file.
    const fs::path planted = make_partial_path(buffer);
    fs::create_symlink(tmp.path / "elsewhere", planted);
    auto refused = publish_translations_buffer(buffer, planted, chunks({"x"}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().chain_text().starts_with("create temp " + planted.string() + ": "));
    EXPECT_FALSE(fs::exists(tmp.path / "elsewhere"));

    // A failed move keeps the partial file and the buffer as it was.
    const fs::path into_dir = tmp.path / "dir";
    fs::create_directories(into_dir / "occupied");
    const fs::path p2 = make_partial_path(into_dir);
    auto unmoved = publish_translations_buffer(into_dir, p2, chunks({"x"}));
    ASSERT_FALSE(unmoved);
    EXPECT_TRUE(unmoved.error().chain_text().starts_with("publish temp " + into_dir.string() + ": "));
    EXPECT_TRUE(fs::exists(p2));
}

TEST(BufferFiles, LinesReadLeniently) {
    TempDir tmp;
    const fs::path buffer = tmp.path / "b.jsonl";
    write(buffer,
          "   \n"
          "plain text\n"
          "{\"resourceId\":5}\n"
          "[1,2]\n"
          "{\"resourceId\":\"r1\"} trailing\n"
          "{\"resourceId\":\"r2\"}\r\n"
          "{\"resourceId\":\"r3\",\"translatableContent\":[{\"value\":\"no key\"},{\"key\":\"title\",\"value\":7,\"digest\":\"d\"},"
          "{\"key\":\"body\",\"value\":\"<p>\\\"x\\\"</p>\"},\"junk\"],"
          "\"translations\":[{\"key\":\"title\",\"value\":null},{\"key\":\"title\",\"value\":\"T\",\"outdated\":\"true\",\"market\":null},"
          "{\"key\":\"body\",\"value\":\"B\",\"outdated\":true,\"market\":{\"id\":\"m\",\"name\":\"Europe\"}},"
          "{\"key\":\"x\",\"value\":\"X\",\"market\":{\"id\":\"m\"}}]}\n"
          "{\"resourceId\":\"r4\",\"translatableContent\":{\"key\":\"a\"},\"translations\":null}");
    auto read = read_translations_buffer(buffer);
    ASSERT_TRUE(read) << read.error().chain_text();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].resourceId, "r2");
    EXPECT_TRUE((*read)[0].translatableContent.empty() && (*read)[0].translations.empty());
    const auto& r3 = (*read)[1];
    ASSERT_EQ(r3.translatableContent.size(), 2u);
    EXPECT_EQ(r3.translatableContent[0].key, "title");
    EXPECT_FALSE(r3.translatableContent[0].value);
    EXPECT_EQ(r3.translatableContent[1].value, "<p>\"x\"</p>");
    ASSERT_EQ(r3.translations.size(), 3u);
    EXPECT_EQ(r3.translations[0].value, "T");
    EXPECT_FALSE(r3.translations[0].outdated);
    EXPECT_FALSE(r3.translations[0].marketName);
    EXPECT_TRUE(r3.translations[1].outdated);
    EXPECT_EQ(r3.translations[1].marketName, "Europe");
    EXPECT_FALSE(r3.translations[2].marketName);
    EXPECT_EQ((*read)[2].resourceId, "r4");  // the last line without LF
    EXPECT_TRUE((*read)[2].translatableContent.empty());

    // One line that is not UTF-8 fails the whole read.
    write(buffer, "{\"resourceId\":\"r1\"}\n{\"resourceId\":\"\xFF\"}\n");
    auto bad = read_translations_buffer(buffer);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain_text(), "read temp line: invalid utf-8 sequence of 1 bytes from index 15");
    auto missing = read_translations_buffer(tmp.path / "none.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain_text(), "open temp " + (tmp.path / "none.jsonl").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quillnest::translations
