// The start-up purge of stale buffer files: what it deletes, what it leaves,
// and the folders it refuses to work in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/fakes.hpp"
#include "support/temp_dir.hpp"
#include "translations/buffers.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillnest;
using quillnest::translations::buffers::purge_stale;

namespace {

using TempDir = quillnest::testing::TempDir;

// A single instant serves both as the base for the files' ages and as the time handed to
// purge_stale, so the cases at 86399s and 86401s stay one second either side of a day however
// slowly the test runs.
const auto kNow = fs::file_time_type::clock::now();

// The stream is a temporary that closes at the end of its own statement. The time has to be set
// after that, because a later flush would move it back to the present.
void make(const fs::path& p, std::chrono::seconds age) {
    std::ofstream(p) << "x";
    fs::last_write_time(p, kNow - age);
}

}  // namespace

TEST(TranslationBuffers, PurgeDeletesOnlyStaleBufferFiles) {
    TempDir tmp;
    const fs::path& dir = tmp.path();
    const std::string own = std::to_string(::getpid());
    const struct {
        std::string name;
        std::chrono::seconds age;
        // Whether the file must still exist after the purge.
        bool stays;
    } cases[] = {
        {"tarnwick-trans-gid___shopify_BulkOperation_1.jsonl", 86401s, false},
        {"tarnwick-trans-fresh.jsonl", 86399s, true},
        {"tarnwick-trans-x.jsonl.partial.999999999.0", 172800s, false},
        // By age alone: a live publication refreshes its file with every write.
        {"tarnwick-trans-x.jsonl.partial." + own + ".3", 172800s, false},
        {"tarnwick-trans-x.jsonl.partial." + own + ".4", 86399s, true},
        {"Tarnwick-trans-x.jsonl", 172800s, true},
        {"other-old.jsonl", 200000s, true},
    };
    for (const auto& c : cases) make(dir / c.name, c.age);
    fs::create_directory(dir / "tarnwick-trans-dir");
    fs::last_write_time(dir / "tarnwick-trans-dir", kNow - 200000s);
    // A link is never followed nor removed, whatever it points at.
    make(tmp.path().parent_path() / ("qn-purge-target-" + own), 200000s);
    // The link itself is new and its target is old, so a purge that read the age through the link
    // would count it as stale.
    fs::create_symlink(tmp.path().parent_path() / ("qn-purge-target-" + own), dir / "tarnwick-trans-link.jsonl");

    ASSERT_TRUE(purge_stale(dir, kNow));

    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(fs::exists(dir / "tarnwick-trans-dir"));
    EXPECT_TRUE(fs::is_symlink(dir / "tarnwick-trans-link.jsonl"));
    EXPECT_TRUE(fs::exists(tmp.path().parent_path() / ("qn-purge-target-" + own)));
    // The target lies beside the temporary folder, not inside it, so the test removes it by hand.
    fs::remove(tmp.path().parent_path() / ("qn-purge-target-" + own));
}

TEST(TranslationBuffers, PurgeRefusesFoldersThatAreNotPrivate) {
    TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    make(outside / "tarnwick-trans-old.jsonl", 200000s);

    // The private folder replaced by a link: nothing at its target is touched.
    fs::create_symlink(outside, tmp.path() / "linked");
    auto linked = purge_stale(tmp.path() / "linked", kNow);
    ASSERT_FALSE(linked);
    // The link is judged as itself: its target is a real directory, yet the answer is "not a
    // directory".
    EXPECT_EQ(linked.error().chain_text(), "refuse buffer folder " + (tmp.path() / "linked").string() + ": not a directory");
    EXPECT_TRUE(fs::exists(outside / "tarnwick-trans-old.jsonl"));

    auto missing = purge_stale(tmp.path() / "missing", kNow);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().chain_text().starts_with("open folder ")) << missing.error().chain_text();

    if (::geteuid() == 0) {  // only root can give a folder away
        // Root could still open the folder and delete from it, so the refusal must come from
        // comparing the owner, not from a failed access.
        ASSERT_EQ(::chown(outside.c_str(), 65534, 65534), 0);
        auto foreign = purge_stale(outside, kNow);
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error().chain_text(), "refuse buffer folder " + outside.string() + ": owned by another user");
        EXPECT_TRUE(fs::exists(outside / "tarnwick-trans-old.jsonl"));
    }
}

TEST(TranslationBuffers, StartUpPurgeCoversTheFolderEarlierVersionsUsed) {
    TempDir tmp;
    const fs::path cache = tmp.path() / "cache", runtime = tmp.path() / "runtime";
    // The modes are then set explicitly, so the outcome does not depend on the umask of the run.
    fs::create_directories(cache);
    fs::create_directories(runtime);
    ::chmod(cache.c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    make(cache / "tarnwick-trans-a.jsonl", 200000s);
    make(runtime / "tarnwick-trans-b.jsonl", 200000s);
    make(runtime / "tarnwick-trans-c.jsonl", 10s);
    quillnest::platform::FakeFolders folders(std::nullopt, cache, {runtime});
    // No time is passed here, so the call takes its own. Ages of 200000s and 10s are far enough
    // from a day that the delay since kNow cannot matter.
    quillnest::translations::buffers::purge_stale_translation_buffers(folders);
    EXPECT_FALSE(fs::exists(cache / "tarnwick-trans-a.jsonl"));
    EXPECT_FALSE(fs::exists(runtime / "tarnwick-trans-b.jsonl"));
    EXPECT_TRUE(fs::exists(runtime / "tarnwick-trans-c.jsonl"));
}
