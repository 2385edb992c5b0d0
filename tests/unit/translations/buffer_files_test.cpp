// Buffer files: names, partial names, readiness, publication that never
// leaves a half-written buffer, and reading lines back: lenient inside a
// resource, strict about lines that are not one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/fakes.hpp"
#include "support/temp_dir.hpp"
#include "translations/buffer_files.hpp"

namespace quillnest::translations {
namespace {

namespace fs = std::filesystem;

using TempDir = quillnest::testing::TempDir;

// The temporary stream closes at the end of the statement, so the bytes can be read back by the
// next one. An existing file is truncated first, which lets a test reuse one path for several
// contents.
void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// A file that cannot be opened reads as empty text, so comparing with a non-empty string also
// shows that the file is there.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for a download: successive calls hand out the pieces, then an error if one is given,
// or else nullopt for the end. With "ab" and "cd\n" the third call returns nullopt. The position
// sits behind a shared pointer, so copies of the source continue from the same place and the
// lambda can advance it without being mutable.
ChunkSource chunks(std::vector<std::string> pieces, std::optional<std::string> then_fail = std::nullopt) {
    auto i = std::make_shared<std::size_t>(0);
    return [pieces = std::move(pieces), then_fail, i]() -> std::expected<std::optional<std::string>, core::error::ChainedError> {
        if (*i < pieces.size()) return pieces[(*i)++];
        if (then_fail) return std::unexpected(core::error::ChainedError(*then_fail));
        return std::nullopt;
    };
}

TEST(BufferFiles, NamesAndPartialNames) {
    // The colon and the two slashes each become an underscore, hence three in a row. Replacement
    // goes by character and not by byte: the two bytes of the accented letter below give a single
    // underscore.
    EXPECT_EQ(buffer_file_name("gid://shopify/BulkOperation/123"), "tarnwick-trans-gid___shopify_BulkOperation_123.jsonl");
    EXPECT_EQ(buffer_file_name(""), "tarnwick-trans-.jsonl");
    EXPECT_EQ(buffer_file_name("caf\xC3\xA9"), "tarnwick-trans-caf_.jsonl");
    // The mapping is not one to one: ids that differ just in replaced characters share a buffer
    // name.
    EXPECT_EQ(buffer_file_name("a:b"), buffer_file_name("a/b"));

    const fs::path first = make_partial_path("/x/b.jsonl");
    const fs::path second = make_partial_path("/x/b.jsonl");
    // The process id keeps the names of two running processes apart, and the counter behind it
    // those made within one process.
    const std::string prefix = "/x/b.jsonl.partial." + std::to_string(::getpid()) + ".";
    ASSERT_TRUE(first.string().starts_with(prefix));
    ASSERT_TRUE(second.string().starts_with(prefix));
    // Compares the two counters with each other instead of with fixed numbers, since earlier tests
    // in the same process may already have used some values.
    EXPECT_EQ(std::stoull(second.string().substr(prefix.size())), std::stoull(first.string().substr(prefix.size())) + 1);
}

TEST(BufferFiles, PrivateFolderIsMadeAndChecked) {
    TempDir tmp;
    // None of these nested folders is made here, so asking for the buffer path has to create them.
    platform::FakeFolders folders(std::nullopt, tmp.path() / "cache" / "com.quillnest.quillnest" / "tmp");
    auto path = translations_buffer_path(folders, "gid://shopify/BulkOperation/1");
    ASSERT_TRUE(path) << path.error().chain_text();
    struct stat st{};
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder that others may read is tightened.
    ASSERT_EQ(::chmod(path->parent_path().c_str(), 0755), 0);
    // Asking again for a folder that exists must check and repair its mode, not just accept it.
    ASSERT_TRUE(buffer_folder(folders));
    ASSERT_EQ(::stat(path->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link in place of the folder is refused, and so is no folder at all.
    fs::create_symlink(tmp.path(), tmp.path() / "link");
    // The link leads to a real folder, so the refusal shows that the last part of the path is
    // judged as it stands and not by its target.
    platform::FakeFolders linked(std::nullopt, tmp.path() / "link");
    auto refused = buffer_folder(linked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain_text(), "refuse buffer folder " + (tmp.path() / "link").string() + ": not a directory");
    auto unresolved = buffer_folder(platform::FakeFolders(std::nullopt, std::nullopt));
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().chain_text(), "resolve buffer folder: neither XDG_CACHE_HOME nor HOME is set");

    if (::geteuid() == 0) {  // only root can give a folder away
        const fs::path foreign = tmp.path() / "foreign";
        fs::create_directories(foreign);
        ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        // Ownership has to be checked before the mode is tightened: root could change this folder,
        // so the mode 0755 checked below proves that the refusal came first.
        auto other = buffer_folder(platform::FakeFolders(std::nullopt, foreign));
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().chain_text(), "refuse buffer folder " + foreign.string() + ": owned by another user");
        ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);  // not ours to change

        // Another user's link in a sticky folder everyone may write to, used as a folder on the way (to the
        // user's own cache) or as the buffer folder itself: refused, nothing made through it.
        const fs::path shared = tmp.path() / "shared";
        const fs::path home = tmp.path() / "home";
        fs::create_directories(shared);
        fs::create_directories(home);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        fs::create_symlink(home, shared / "d");
        // lchown changes the link itself. Plain chown would follow it and give away the home
        // folder, leaving the link with the wrong owner for this case.
        ASSERT_EQ(::lchown((shared / "d").c_str(), 65534, 65534), 0);
        // The first path needs one new folder behind the link, the second needs a missing parent
        // as well, so both ways of creating through the link are covered.
        for (const fs::path& dir : {shared / "d" / "buffers", shared / "d" / "cache" / "buffers"}) {
            auto refused_link = buffer_folder(platform::FakeFolders(std::nullopt, dir));
            ASSERT_FALSE(refused_link) << dir;
            EXPECT_EQ(refused_link.error().chain_text(),
                      "refuse buffer folder " + dir.string() +
                          ": refused to follow a link that another user owns in a shared folder (sticky and writable "
                          "by everyone)");
        }
        // This must come before the user's own link is tried below, because that call creates a
        // folder in home.
        EXPECT_TRUE(fs::is_empty(home));
        // As the last part of the path, the link gets the plain refusal for something that is not
        // a directory, whoever owns it.
        auto last = buffer_folder(platform::FakeFolders(std::nullopt, shared / "d"));
        ASSERT_FALSE(last);
        EXPECT_EQ(last.error().chain_text(), "refuse buffer folder " + (shared / "d").string() + ": not a directory");
        // The user's own link there is followed.
        fs::create_symlink(home, shared / "mine");
        auto mine = buffer_folder(platform::FakeFolders(std::nullopt, shared / "mine" / "buffers"));
        ASSERT_TRUE(mine) << mine.error().chain_text();
        // The returned path has the link resolved: it names home directly and no longer passes
        // through the shared folder.
        EXPECT_EQ(*mine, home / "buffers");
    }
}

TEST(BufferFiles, PublicationIsWholeOrNothing) {
    TempDir tmp;
    const fs::path buffer = tmp.path() / "tarnwick-trans-1.jsonl";
    EXPECT_FALSE(translations_buffer_ready(buffer));
    write(buffer, "");
    EXPECT_FALSE(translations_buffer_ready(buffer));  // empty: fetched again

    // A source that breaks off leaves the old state and no partial file.
    const fs::path partial = make_partial_path(buffer);
    // The first piece arrives before the failure, so there is partial output to clean up. The
    // error of the source comes back unwrapped, with no publishing step put in front of it.
    auto cut = publish_translations_buffer(buffer, partial, chunks({"{\"resourceId\":\"a\"}\n"}, "Stream read error"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().chain_text(), "Stream read error");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(translations_buffer_ready(buffer));

    auto done = publish_translations_buffer(buffer, make_partial_path(buffer), chunks({"ab", "cd\n"}));
    ASSERT_TRUE(done);
    // The result is the number of bytes over all pieces: 2 for "ab" and 3 for "cd" with its line
    // feed.
    EXPECT_EQ(*done, 5u);
    EXPECT_TRUE(translations_buffer_ready(buffer));
    struct stat st{};
    ASSERT_EQ(::stat(buffer.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A partial name that is taken (here by a link) is never opened: the next counter value is.
    const fs::path planted = make_partial_path(buffer);
    // The link dangles on purpose: an open that followed it would create the target, and the check
    // for "elsewhere" below would find it.
    fs::create_symlink(tmp.path() / "elsewhere", planted);
    auto moved_on = publish_translations_buffer(buffer, planted, chunks({"x"}));
    ASSERT_TRUE(moved_on) << moved_on.error().chain_text();
    EXPECT_EQ(file_text(buffer), "x");
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(planted));
    // A partial path whose folder does not exist fails at creation.
    const fs::path nowhere = tmp.path() / "none" / "b.jsonl";
    // Making a partial path touches no disk, so the missing folder shows up when the file is
    // created.
    auto refused = publish_translations_buffer(nowhere, make_partial_path(nowhere), chunks({"x"}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().chain_text().starts_with("create temp " + nowhere.string() + ".partial.")) << refused.error().chain_text();

    // A failed move keeps the partial file and the buffer as it was.
    const fs::path into_dir = tmp.path() / "dir";
    // A file cannot be renamed over a directory, which makes the final move fail after the data
    // has been written.
    fs::create_directories(into_dir / "occupied");
    const fs::path p2 = make_partial_path(into_dir);
    auto unmoved = publish_translations_buffer(into_dir, p2, chunks({"x"}));
    ASSERT_FALSE(unmoved);
    EXPECT_TRUE(unmoved.error().chain_text().starts_with("publish temp " + into_dir.string() + ": "));
    // Unlike after a source that broke off, the partial file here holds the complete data, so it
    // is kept.
    EXPECT_TRUE(fs::exists(p2));
}

TEST(BufferFiles, EntriesReadLeniently) {
    TempDir tmp;
    const fs::path buffer = tmp.path() / "b.jsonl";
    // Two blank lines, then three resources: one ended by CRLF, one with malformed entries among
    // good ones, and one whose lists have the wrong type. Blank lines yield no entry, so the
    // result has size 3.
    write(buffer,
          "   \n"
          "\n"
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
    // Of four entries, the one without a key and the bare string are dropped.
    ASSERT_EQ(r3.translatableContent.size(), 2u);
    EXPECT_EQ(r3.translatableContent[0].key, "title");
    // A value that is not text counts as missing, but its entry stays because the key is usable.
    EXPECT_FALSE(r3.translatableContent[0].value);
    EXPECT_EQ(r3.translatableContent[1].value, "<p>\"x\"</p>");
    // Of four translations, the one with a null value is dropped, so index 0 is the second "title"
    // entry.
    ASSERT_EQ(r3.translations.size(), 3u);
    EXPECT_EQ(r3.translations[0].value, "T");
    // The flag must be a JSON boolean: the string "true" does not count as true.
    EXPECT_FALSE(r3.translations[0].outdated);
    EXPECT_FALSE(r3.translations[0].marketName);
    EXPECT_TRUE(r3.translations[1].outdated);
    EXPECT_EQ(r3.translations[1].marketName, "Europe");
    EXPECT_FALSE(r3.translations[2].marketName);
    EXPECT_EQ((*read)[2].resourceId, "r4");  // the last line without LF
    // An object or null where a list belongs reads as an empty list instead of failing the line.
    EXPECT_TRUE((*read)[2].translatableContent.empty());

    auto missing = read_translations_buffer(tmp.path() / "none.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain_text(), "open temp " + (tmp.path() / "none.jsonl").string() + ": No such file or directory");
}

// Only a regular file of the user's in the buffer's place is ready or read:
// a pipe is not waited on, a folder not read, a link not followed.
TEST(BufferFiles, WhatTheProgramDidNotPublishIsNeitherReadyNorRead) {
    TempDir tmp;
    const fs::path elsewhere = tmp.path() / "elsewhere.jsonl";
    write(elsewhere, "{\"resourceId\":\"r1\"}\n");
    // Each row puts something in the buffer's place and gives the end of the expected error.
    // Opening a FIFO for reading normally waits for a writer, so a blocking open would hang this
    // test instead of failing it. The message about symbolic links is the system's text for an
    // open that refuses to follow one.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string why;
        bool needs_root = false;
    } cases[] = {
        {"a FIFO", [](const fs::path& b) { ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0); }, ": not a regular file"},
        {"a folder", [](const fs::path& b) { fs::create_directory(b); }, ": not a regular file"},
        {"a link to a buffer elsewhere", [&](const fs::path& b) { fs::create_symlink(elsewhere, b); },
         ": Too many levels of symbolic links"},
        {"another user's buffer", [](const fs::path& b) {
             write(b, "{\"resourceId\":\"r1\"}\n");
             ASSERT_EQ(::chown(b.c_str(), 4242, 4242), 0);
         },
         ": owned by another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        const fs::path buffer = tmp.path() / "tarnwick-trans-1.jsonl";
        // Clears what the previous row planted, since mkfifo and the others need a free name.
        // Removing a link leaves its target alone, so the file elsewhere survives.
        fs::remove_all(buffer);
        c.plant(buffer);
        // A failed ASSERT inside the lambda returns from the lambda alone, so the test has to stop
        // itself here.
        if (HasFatalFailure()) return;
        if (!c.needs_root) {
            EXPECT_FALSE(translations_buffer_ready(buffer));
        }
        auto read = read_translations_buffer(buffer);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().chain_text(), "open temp " + buffer.string() + c.why);
    }
    // Neither the reads nor the cleanup between rows may have changed the file behind the link.
    EXPECT_EQ(file_text(elsewhere), "{\"resourceId\":\"r1\"}\n");
}

TEST(BufferFiles, ALineThatIsNotAResourceFailsTheRead) {
    TempDir tmp;
    const fs::path buffer = tmp.path() / "b.jsonl";
    const std::string good = "{\"resourceId\":\"r1\",\"translatableContent\":[{\"key\":\"title\",\"value\":\"Red\"}]}\n";
    // Just the start of the message is compared, which leaves room for the JSON parser's own
    // wording. The invalid byte is at index 15 of its line, counted from 0 after the 15 bytes that
    // open the object, and it is reported as a read error because UTF-8 is checked before the JSON
    // is parsed.
    const struct {
        std::string bytes;
        std::string error_start;
    } cases[] = {
        // A sign-in page served with status 200 in place of the result file.
        {"<!DOCTYPE html>\n<html><body>Sign in</body></html>\n", "Bad JSONL line 1: "},
        // A file cut inside its last line.
        {good + "{\"resourceId\":\"r2\",\"translatableCont", "Bad JSONL line 2: "},
        {good + "\n{\"id\":\"gid://shopify/Product/2\"}\n", "Bad JSONL line 3: not a translatable resource (no text resourceId)"},
        {good + "{\"resourceId\":5}\n", "Bad JSONL line 2: not a translatable resource"},
        {good + "[1,2]\n", "Bad JSONL line 2: not a translatable resource"},
        {good + "{\"resourceId\":\"r1\"} trailing\n", "Bad JSONL line 2: "},
        {good + "{\"resourceId\":\"\xFF\"}\n", "read temp line: invalid utf-8 sequence of 1 bytes from index 15"},
    };
    for (const auto& c : cases) {
        write(buffer, c.bytes);
        auto read = read_translations_buffer(buffer);
        // One bad line fails the whole read, even when a good resource came before it.
        ASSERT_FALSE(read) << c.bytes;
        EXPECT_TRUE(read.error().chain_text().starts_with(c.error_start)) << read.error().chain_text();
    }

    // A line longer than the limit is never held whole; one at the limit reads (CRLF too).
    const std::string at_limit = "{\"resourceId\":\"r\",\"pad\":\"" + std::string(200, 'x') + "\"}";
    write(buffer, good + at_limit + "\r\n");
    // The limit equals the length of the text without its line ending: 227 bytes here, so the CR
    // and LF do not count against it.
    auto reader = BufferReader::open(buffer, at_limit.size());
    ASSERT_TRUE(reader);
    std::size_t n = 0;
    // An error ends the loop as well, so a refused second line would leave the count at 1.
    for (auto r = reader->next(); r && *r; r = reader->next()) ++n;
    EXPECT_EQ(n, 2u);
    // One byte over the limit must be refused whether a line feed follows or the file just ends.
    for (const std::string& tail : {std::string("\n"), std::string()}) {
        write(buffer, good + at_limit + "x" + tail);
        auto cut = BufferReader::open(buffer, at_limit.size());
        ASSERT_TRUE(cut);
        // The first line is shorter than the limit and still reads; the error comes when the
        // reader reaches the long one.
        ASSERT_TRUE(cut->next());
        auto r = cut->next();
        ASSERT_FALSE(r);
        // The added x also makes the line invalid JSON, so this message shows that the length is
        // checked before parsing.
        EXPECT_EQ(r.error().chain_text(), "read temp line: line 2 is longer than " + std::to_string(at_limit.size()) + " bytes");
    }
}

}  // namespace
}  // namespace quillnest::translations
