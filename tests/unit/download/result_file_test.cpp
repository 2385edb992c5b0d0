// download_bulk_result against the fake Admin API: an operation's result file
// saved unchanged, and the failures that must leave an earlier file alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/client.hpp"
#include "json/json.hpp"
#include "support/command_fixture.hpp"
#include "text/text.hpp"

namespace quillnest {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Runs an export through the fake API to get a real result URL, then downloads it into the
// fixture's temporary folder. The tests look at the answer, the notification shown and the files
// on disk together, because a failure must be right in all three.
class ResultFile : public test::FakeAdminCommands {
protected:
    // The result URL of a finished products export.
    std::string finished_export() {
        const json::Value op = ok("start_bulk_export", {{"shopifyQuery", "{ products { edges { node { id handle } } } }"},
                                                        {"columns", {"handle"}},
                                                        {"includeVariants", false},
                                                        {"includeRowHash", false}});
        const json::Value done = finished(op.value("id", ""));
        EXPECT_EQ(done["status"], "Completed");
        return done.value("resultUrl", "");
    }
    core::call::Answer save(const std::string& url, const fs::path& dest) {
        return call("download_bulk_result", {{"url", url}, {"destPath", dest.string()}});
    }
    // Counts what lies directly in the folder, without descending, so a leftover temporary file
    // beside the destination raises the number.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

TEST_F(ResultFile, SavesTheResultFileByteForByte) {
    const std::string url = finished_export();
    ASSERT_FALSE(url.empty());
    http::Client client(http::ClientOptions::files(fake.routing()));
    // Fetches the same URL with a separate client to learn the exact bytes that the saved file has
    // to match.
    auto served = client.get(url);
    ASSERT_TRUE(served) << served.error().display();
    ASSERT_EQ(served->status, 200);
    // Makes sure the body holds a real record; otherwise two equally empty or wrong bodies would
    // compare as equal.
    ASSERT_NE(served->body.find("\"handle\":\"red-shirt\""), std::string::npos) << served->body;

    const fs::path dest = dir / "result.jsonl";
    // The destination already exists, so the test also covers replacing a file. The temporary
    // stream closes at the end of the statement, before the download begins.
    std::ofstream(dest) << "an earlier file\n";
    const auto answer = save(url, dest);
    ASSERT_TRUE(answer.ok) << answer.json;
    // A successful answer is the bare byte count as a JSON number.
    EXPECT_EQ(answer.json, std::to_string(served->body.size()));
    EXPECT_EQ(read_file(dest), served->body);
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{
                           {"Download complete", text::group_digits(served->body.size()) + " bytes written to result.jsonl"}}));
    EXPECT_EQ(entries(), 1u);  // the file alone: no partial file left beside it
}

TEST_F(ResultFile, FailuresKeepTheEarlierFile) {
    const std::string url = finished_export();
    ASSERT_FALSE(url.empty());
    std::string tampered = url;
    // The choice guarantees a different character: a final 0 becomes 1, and anything else becomes
    // 0.
    tampered.back() = tampered.back() == '0' ? '1' : '0';  // the signature no longer matches
    struct Case {
        std::string url;
        std::string text;
        // When true, only the start of the message is compared, as the rest is the detail of the
        // failed fetch.
        bool prefix;
    };
    const Case cases[] = {
        {tampered, "HTTP 403 Forbidden fetching bulk URL", false},
        {"file:///etc/passwd", "Could not fetch bulk URL: ", true},
        {"ftp://test-store.myshopify.com/r.jsonl", "Could not fetch bulk URL: ", true},
    };
    const fs::path dest = dir / "kept.jsonl";
    for (const auto& c : cases) {
        // File and notifications are reset for each case, so what is checked afterwards comes from
        // this case alone.
        std::ofstream(dest, std::ios::trunc) << "an earlier file\n";
        notifier.shown.clear();
        const auto answer = save(c.url, dest);
        ASSERT_FALSE(answer.ok) << c.url;
        // A failed answer is a JSON string, and the notification must carry the same text once
        // decoded.
        const std::string text = json::parse(answer.json)->get<std::string>();
        if (c.prefix) {
            EXPECT_TRUE(text.starts_with(c.text)) << text;
        }
        else EXPECT_EQ(text, c.text);
        EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{{"Download failed", text}})) << c.url;
        EXPECT_EQ(read_file(dest), "an earlier file\n") << c.url;
        EXPECT_EQ(entries(), 1u) << c.url;
    }

    // A destination that cannot be a file names the path.
    const auto folder = save(url, dir);
    ASSERT_FALSE(folder.ok);
    EXPECT_TRUE(json::parse(folder.json)->get<std::string>().starts_with("Could not create '" + dir.string() + "'"))
        << folder.json;
}

TEST_F(ResultFile, AnotherUsersLinkInASharedFolderIsRefusedWithItsReason) {
    // As /tmp is: a folder everyone may write to, sticky; in it another user's link to the user's own file.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const std::string url = finished_export();
    ASSERT_FALSE(url.empty());
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    // Both parts are needed for the expected refusal: write permission for everyone and the sticky
    // bit, mode 1777.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(dir / "own.txt") << "the user's own\n";
    const fs::path link = shared / "result.jsonl";
    fs::create_symlink(dir / "own.txt", link);
    // lchown changes the link itself. Plain chown would follow it and give own.txt to the other
    // user, leaving the link owned by the one running the test.
    ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
    notifier.shown.clear();
    const auto answer = save(url, link);
    ASSERT_FALSE(answer.ok);
    const std::string text = json::parse(answer.json)->get<std::string>();
    EXPECT_EQ(text, "Could not create '" + link.string() +
                        "': refused to follow a link that another user owns in a shared folder (sticky and writable by "
                        "everyone)");
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{{"Download failed", text}}));
    // The target keeps its text and the link is still a link, so the refusal came before anything
    // was written through it or put in its place.
    EXPECT_EQ(read_file(dir / "own.txt"), "the user's own\n");
    EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace quillnest
