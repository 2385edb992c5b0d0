/*
 * Runs a JSON settings store against real files in temporary folders: load, change in memory,
 * save, then check the outcome through a second load or directly on disk. Changes reach the file
 * only through save. Bad files fall into two groups: content that is not a JSON object is moved
 * aside and the store starts empty, while a path that is not an ordinary file of acceptable size
 * and owner makes load fail and stays in place. The helpers read bytes and folder listings without
 * the store, so leftovers and damage show up independently of it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <sys/stat.h>
#include <functional>
#include <iterator>

#include "shell/kv_store.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::shell {
namespace {

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because directory_iterator promises no order, which lets callers compare against a
// literal list. Subfolders are listed by name but not entered, and a missing folder throws.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(KeyValueStore, SavedValuesAreThereAfterReloadingInANewProcess) {
    testing::TempDir tmp;
    auto file = tmp.path() / "data" / "stores.json";  // the folder does not exist yet
    {
        // A missing file is no error: load succeeds and the store starts out empty. The enclosing
        // block ends this store's life before the second load, so what follows can come only from
        // the disk.
        auto store = KeyValueStore::load(file);
        ASSERT_TRUE(store.has_value()) << store.error();
        EXPECT_FALSE(store->get("stores").has_value());
        // The braces build an array holding one object, read back below as [0]["name"]. The two
        // escaped bytes are one UTF-8 character, so the check also covers non-ASCII text.
        store->set("stores", nlohmann::json::array({{{"id", "a.myshopify.com"}, {"name", "Caf\xC3\xA9"}}}));
        store->set("currentStoreId", "a.myshopify.com");
        store->set("theme", nullptr);
        store->set("density", "compact");
        EXPECT_TRUE(store->erase("density"));
        // erase tells whether the key was there, so repeating it gives false.
        EXPECT_FALSE(store->erase("density"));
        ASSERT_TRUE(store->save().has_value());
    }
    auto again = KeyValueStore::load(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get("currentStoreId"), nlohmann::json("a.myshopify.com"));
    EXPECT_EQ((*again->get("stores"))[0]["name"], "Caf\xC3\xA9");
    ASSERT_TRUE(again->get("theme").has_value());  // a stored null is a value
    EXPECT_TRUE(again->get("theme")->is_null());
    EXPECT_FALSE(again->has("density"));
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"stores.json"});  // no partial file left
}

TEST(KeyValueStore, UnsavedChangesAreDroppedByReload) {
    testing::TempDir tmp;
    auto store = KeyValueStore::load(tmp.path() / "stores.json").value();
    store.set("accent", "violet");
    ASSERT_TRUE(store.save().has_value());
    // Never saved, so reload has to discard "amber" and bring back the "violet" on disk.
    store.set("accent", "amber");
    ASSERT_TRUE(store.reload().has_value());
    EXPECT_EQ(store.get("accent"), nlohmann::json("violet"));
}

TEST(KeyValueStore, AFailedSaveLeavesTheOldFileAndNoPartialFile) {
    testing::TempDir tmp;
    auto file = tmp.path() / "stores.json";
    // Loading has to come before the folder is planted, since load itself refuses a folder at that
    // path.
    auto store = KeyValueStore::load(file).value();
    // A folder in the file's place makes the final rename fail.
    std::filesystem::create_directory(file);
    // The temporary stream closes at the end of this statement, so the text is on disk before save
    // runs.
    std::ofstream(file / "keep") << "kept";
    store.set("theme", "dark");
    auto r = store.save();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("stores.json"), std::string::npos) << r.error();
    EXPECT_EQ(slurp(file / "keep"), "kept");
    // Only the planted folder may remain; a temporary file left by the failed save would appear as
    // a second name.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"stores.json"});
}

TEST(KeyValueStore, AnotherUsersLinkInASharedFolderIsNotFollowedToTheSettings) {
    // As root, a link is really given to another user, in a sticky folder everyone may write to: used as a
    // folder on the way to the settings file, or as the file itself, it is neither read nor written through.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    testing::TempDir tmp;
    const auto shared = tmp.path() / "shared";
    const auto home = tmp.path() / "home";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(home);
    // Set with chmod because create_directories gives no sticky bit and its mode is subject to the
    // umask.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::ofstream(home / "stores.json") << R"({"theme":"light"})";
    std::filesystem::create_symlink(home, shared / "d");
    std::filesystem::create_symlink(home / "stores.json", shared / "stores.json");
    // lchown changes the owner of the link itself; chown would follow it and hand over the home
    // folder or the settings file instead.
    for (const auto& link : {shared / "d", shared / "stores.json"}) ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const std::string refused = ": refused to follow a link that another user owns in a shared folder (sticky and "
                                "writable by everyone)";
    // The link stands once as a folder above an existing file, once above a file that does not
    // exist, and once as the file. For new.json the refusal must win over the rule that a missing
    // file loads as an empty store.
    for (const auto& file : {shared / "d" / "stores.json", shared / "d" / "new.json", shared / "stores.json"}) {
        SCOPED_TRACE(file.string());
        auto loaded = KeyValueStore::load(file);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "cannot open " + file.string() + refused);
    }
    // Loaded before the link was planted: the save is refused too.
    std::filesystem::create_directories(shared / "later");
    auto store = KeyValueStore::load(shared / "later" / "stores.json").value();
    // remove takes only an empty folder, so this also relies on load not having created anything
    // in it. The store keeps its path, which from the next line on leads through the link.
    std::filesystem::remove(shared / "later");
    std::filesystem::create_symlink(home, shared / "later");
    ASSERT_EQ(::lchown((shared / "later").c_str(), 65534, 65534), 0);
    store.set("theme", "dark");
    auto saved = store.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "cannot open " + (shared / "later" / "stores.json").string() + refused);
    EXPECT_EQ(slurp(home / "stores.json"), R"({"theme":"light"})");
    EXPECT_EQ(names_in(home), std::vector<std::string>{"stores.json"});
    // The user's own link there is followed.
    std::filesystem::create_symlink(home, shared / "mine");
    // Same shared folder and same target as before; only the link's owner differs, here the user
    // running the test.
    auto mine = KeyValueStore::load(shared / "mine" / "stores.json");
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(mine->get("theme"), nlohmann::json("light"));
}

// What is not a settings file of the user's is refused, not read, waited on or moved aside.
TEST(KeyValueStore, OnlyARegularFileOfTheUsersIsRead) {
    // plant puts the unwanted thing at a path where nothing exists yet, and why is the end of the
    // expected error message.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        std::string why;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"a FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"a folder", [](const auto& f) { std::filesystem::create_directory(f); }, "not a regular file"},
        {"the user's own link to /dev/zero", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
         "not a regular file"},
        {"a file of 300 MiB", [](const auto& f) {
             std::ofstream(f) << "{}";
             // 300 << 20 is 314,572,800 bytes, above the limit of 268,435,456. truncate extends
             // the two-byte file with zeros, without the test having to write them.
             ASSERT_EQ(::truncate(f.c_str(), off_t{300} << 20), 0);
         },
         "larger than 256 MiB"},
        {"another user's file", [](const auto& f) {
             std::ofstream(f) << R"({"bridgeUrl":"https://elsewhere.example"})";
             ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
         },
         "owned by another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes over this one case and not the whole test, so the others still run without root.
        if (c.needs_root && ::geteuid() != 0) continue;
        testing::TempDir tmp;
        const auto file = tmp.path() / "stores.json";
        c.plant(file);
        // A failed ASSERT inside plant returns only from that lambda, so the loop has to check for
        // it before going on with a badly prepared file.
        if (::testing::Test::HasFatalFailure()) return;
        auto store = KeyValueStore::load(file);
        ASSERT_FALSE(store);
        // Named where the walk reached it: the link's own target for the user's link.
        const std::string reached = std::filesystem::is_symlink(file) ? "/dev/zero" : file.string();
        EXPECT_EQ(store.error(), "cannot read " + reached + ": " + c.why);
        // The name is unchanged: unlike a file with bad content, a refused one gets no ".corrupt"
        // copy.
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"stores.json"});
    }
}

TEST(KeyValueStore, AFileThatIsNotAnObjectIsMovedAsideNotOverwritten) {
    testing::TempDir tmp;
    auto file = tmp.path() / "stores.json";
    // In turn: JSON cut off midway, valid JSON whose top level is an array, and bytes that are not
    // UTF-8.
    for (std::string bad : {"{\"stores\": [", "[1,2]", "\xff\xfe"}) {
        // Truncating replaces the good file saved by the previous round, so each round starts with
        // bad content again.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
        auto store = KeyValueStore::load(file);
        ASSERT_TRUE(store.has_value()) << store.error();
        ASSERT_TRUE(store->set_aside().has_value());
        EXPECT_EQ(slurp(*store->set_aside()), bad);
        EXPECT_TRUE(store->entries().empty());
        store->set("theme", "light");
        ASSERT_TRUE(store->save().has_value());
        // Checked again after the save, which writes stores.json and must leave the copy alone.
        EXPECT_EQ(slurp(*store->set_aside()), bad);
    }
    // Three rounds leave three numbered copies, so a later one does not replace an earlier one;
    // stores.json is the last round's save.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"stores.json", "stores.json.corrupt-1",
                                                              "stores.json.corrupt-2", "stores.json.corrupt-3"}));
}

}  // namespace
}  // namespace quillnest::shell
