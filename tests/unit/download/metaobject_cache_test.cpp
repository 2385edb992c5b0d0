/*
 * Checks the steps that put labels in place of metaobject ids: swapping ids for labels in a cell's
 * text, loading one store's labels from a SQLite file, and decoding a single label row from JSON.
 * The cache tests plant something under the name quillnest.db in a throwaway folder, point
 * FakeFolders at that folder and then start the log capture, so the events they examine come from
 * the load. A load that fails returns no error, so it is judged by its empty map and its warning.
 * The substitution and row tests touch no disk and run through tables of input and expected
 * result.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/metaobject_cache.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "platform/fakes.hpp"

namespace mc = quillnest::download::metaobject_cache;
namespace json = quillnest::json;
namespace fs = std::filesystem;
namespace qlog = quillnest::log;
using quillnest::platform::FakeFolders;

namespace {

// The second label holds double quotes so that the array cases can show a label being escaped
// again when it is written into JSON text.
const mc::MetaobjectLabelMap kCachedLabels = {{"gid://shopify/Metaobject/1", "Summer"},
                                        {"gid://shopify/Metaobject/2", "Winter \"cold\""}};

// Owns a fresh folder for one scope, so cases in the same test cannot see each other's files.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qn-labels-XXXXXX").string();
        // mkdtemp overwrites the X's in place and returns the same buffer, which is why the
        // template is a mutable string and not a literal.
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// ASSERT_EQ returns from the function it stands in, so this must return void, and a failed
// statement ends this helper but not the test that called it.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

// Builds a valid database either way; with_table decides whether the labels table is in it. The
// connection is closed before returning, so a caller can take the file's write time and know that
// nothing here will still touch it.
void make_cache(const fs::path& file, bool with_table) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    if (with_table) {
        exec(db,
             "CREATE TABLE metaobject_labels (store_id TEXT NOT NULL, gid TEXT NOT NULL, definition_type TEXT NOT NULL,"
             " display_name TEXT NOT NULL, handle TEXT, fetched_at INTEGER NOT NULL, PRIMARY KEY (store_id, gid))");
        // Each row settles one part of the label rule for s1. Id 1 has a display name; id 2 has an
        // empty one and falls back to its handle, "winter"; id 3 has neither and gets no label; id
        // 4 shows that a single space counts as a name; id 5 has a blob for a handle and is left
        // out. Id 9 belongs to s2 and must not leak into s1, so three labels remain.
        exec(db,
             "INSERT INTO metaobject_labels VALUES"
             " ('s1','gid://shopify/Metaobject/1','season','Summer','summer',0),"
             " ('s1','gid://shopify/Metaobject/2','season','','winter',0),"
             " ('s1','gid://shopify/Metaobject/3','season','',NULL,0),"
             " ('s1','gid://shopify/Metaobject/4','season',' ','blank',0),"
             " ('s1','gid://shopify/Metaobject/5','season','',X'00',0),"
             " ('s2','gid://shopify/Metaobject/9','season','Other','other',0)");
    } else {
        // The file opens as a database, so it is the query for the labels that fails, not the
        // opening.
        exec(db, "CREATE TABLE unrelated (x)");
    }
    sqlite3_close(db);
}

// Keeps the messages of Warn events in the order they were logged, so a test can demand exactly
// one warning while ignoring events of other levels.
std::vector<std::string> warnings(const qlog::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
        if (e.level == qlog::Level::Warn) out.push_back(e.message);
    return out;
}

}  // namespace

TEST(LabelSubstitution, CellsWithIdsAndArrays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gid://shopify/Metaobject/1", "Summer"},
        {"  gid://shopify/Metaobject/1 \n", "Summer"},
        {" gid://shopify/Metaobject/7 ", " gid://shopify/Metaobject/7 "},
        {"gid://shopify/Metaobject/", "gid://shopify/Metaobject/"},
        {"gid://shopify/metaobject/1", "gid://shopify/metaobject/1"},
        {"[ \"gid://shopify/Metaobject/1\", \"plain\" ]", "[\"Summer\",\"plain\"]"},
        {"[\"gid://shopify/Metaobject/2\",1.50, 1e2 ,null,{ \"k\" : 1 },[\"gid://shopify/Metaobject/1\"]]",
         "[\"Winter \\\"cold\\\"\",1.50,1e2,null,{ \"k\" : 1 },[\"gid://shopify/Metaobject/1\"]]"},
        {"[1, 2]", "[1, 2]"},
        {"[\"gid://shopify/Metaobject/7\", \"x\"]", "[\"gid://shopify/Metaobject/7\", \"x\"]"},
        {"[\"gid://shopify/Metaobject/1\"", "[\"gid://shopify/Metaobject/1\""},
        {"[\"gid://shopify/Metaobject/1\"] x", "[\"gid://shopify/Metaobject/1\"] x"},
        {"[\"\\u0067id://shopify/Metaobject/1\"]", "[\"Summer\"]"},
        {"{\"a\":\"gid://shopify/Metaobject/1\"}", "{\"a\":\"gid://shopify/Metaobject/1\"}"},
        {"   ", "   "},
        {"red", "red"},
    };
    for (const auto& [cell, want] : cases) EXPECT_EQ(mc::substitute_metaobject_label(cell, kCachedLabels), want) << cell;
    // With an empty map nothing can match, so neither the outer blanks nor the spacing of the
    // array may change.
    EXPECT_EQ(mc::substitute_metaobject_label(" gid://shopify/Metaobject/1 ", {}), " gid://shopify/Metaobject/1 ");
    EXPECT_EQ(mc::substitute_metaobject_label("[1, 2]", {}), "[1, 2]");
}

TEST(LabelCache, ReadsOneStoresLabelsReadOnly) {
    TempDir dir;
    make_cache(dir.path / "quillnest.db", true);
    // Taken after the cache is built and before the load, so a later difference could only come
    // from the load.
    const auto before = fs::last_write_time(dir.path / "quillnest.db");
    FakeFolders folders(dir.path);
    qlog::Capture capture;
    const auto labels = mc::load_metaobject_label_map(folders, "s1");
    const mc::MetaobjectLabelMap want = {{"gid://shopify/Metaobject/1", "Summer"},
                                         {"gid://shopify/Metaobject/2", "winter"},
                                         {"gid://shopify/Metaobject/4", " "}};
    EXPECT_EQ(labels, want);
    EXPECT_TRUE(warnings(capture).empty());
    const auto events = capture.events();
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().message, "loaded metaobject label map");
    EXPECT_EQ(events.back().target, "quillnest_lib::metaobject_cache");
    EXPECT_EQ(*events.back().find("count"), qlog::Value(std::uint64_t{3}));
    // The same write time and a single folder entry together show that the load changed nothing
    // and left no journal or other SQLite side file next to the database.
    EXPECT_EQ(fs::last_write_time(dir.path / "quillnest.db"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Whatever is wrong with the cache, the download goes on with no labels,
// and nothing is created on disk.
TEST(LabelCache, UnusableCacheGivesAnEmptyMapAndOneWarning) {
    // Shared by the blocks below in which the file cannot be used as a database at all; a database
    // without the table has a different message. Each block has its own capture, so no warning is
    // counted twice.
    const std::string open_failed = "metaobject cache pool open failed; substitution disabled";
    {
        TempDir dir;
        FakeFolders folders(dir.path / "missing-folder");
        qlog::Capture capture;
        EXPECT_TRUE(mc::load_metaobject_label_map(folders, "s1").empty());
        EXPECT_EQ(warnings(capture), std::vector<std::string>{open_failed});
        EXPECT_FALSE(fs::exists(dir.path / "missing-folder"));
    }
    {
        TempDir dir;
        // The folder exists but is empty. A plain SQLite open would create the missing file, which
        // the is_empty check below would notice.
        FakeFolders folders(dir.path);
        qlog::Capture capture;
        EXPECT_TRUE(mc::load_metaobject_label_map(folders, "s1").empty());
        EXPECT_EQ(warnings(capture), std::vector<std::string>{open_failed});
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
    {
        // No folder can be resolved here, so the failure comes before any path is known, and the
        // event's error field carries the reason.
        FakeFolders folders(std::nullopt);
        qlog::Capture capture;
        EXPECT_TRUE(mc::load_metaobject_label_map(folders, "s1").empty());
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, open_failed);
        EXPECT_EQ(*events[0].find("error"), qlog::Value(std::string("resolve app_data_dir: unknown path")));
    }
    {
        TempDir dir;
        make_cache(dir.path / "quillnest.db", false);
        FakeFolders folders(dir.path);
        qlog::Capture capture;
        EXPECT_TRUE(mc::load_metaobject_label_map(folders, "s1").empty());
        EXPECT_EQ(warnings(capture), std::vector<std::string>{"metaobject_labels query failed; substitution disabled"});
    }
    {
        TempDir dir;
        {
            // SQLite does not look at a file's content until it first has to read it, so text like
            // this can pass the open call itself. The load must still report it as a failed open
            // and not as a failed query.
            std::FILE* f = std::fopen((dir.path / "quillnest.db").c_str(), "w");
            std::fputs("this is not a database file, just text that is long enough to hold a header", f);
            std::fclose(f);
        }
        FakeFolders folders(dir.path);
        qlog::Capture capture;
        EXPECT_TRUE(mc::load_metaobject_label_map(folders, "s1").empty());
        EXPECT_EQ(warnings(capture), std::vector<std::string>{open_failed});
    }
}

// A cache that is not a regular file of the user's is not opened at all (a
// pipe would hold the download for ever): no labels, one warning that says why.
TEST(LabelCache, OnlyARegularFileOfTheUsersIsOpened) {
    // One thing to plant at the cache's path, with the words that must follow the path in the
    // logged error. Cases that leave needs_root out run for every user.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string why;
        bool needs_root = false;
    };
    // The foreign cache is a complete one with labels for s1, so an empty map can only come from
    // the ownership check and not from missing data.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "is not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "is not a regular file"},
        {"another user's cache", [](const fs::path& f) {
             make_cache(f, true);
             ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0);
         },
         "is owned by another user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user takes root, so without it this case is passed over and the
        // test still succeeds.
        if (c.needs_root && ::geteuid() != 0) continue;
        TempDir dir;
        c.plant(dir.path / "quillnest.db");
        FakeFolders folders(dir.path);
        qlog::Capture capture;
        EXPECT_TRUE(mc::load_metaobject_label_map(folders, "s1").empty());
        const auto events = capture.events();
        // Counts events of every level, so a refused file may log nothing besides its warning.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, "metaobject cache pool open failed; substitution disabled");
        EXPECT_EQ(*events[0].find("error"), qlog::Value((dir.path / "quillnest.db").string() + " " + c.why));
    }
}

TEST(LabelRow, ReadsObjectAndArrayForms) {
    using Row = mc::MetaobjectLabelRow;
    // Only gid is required. A missing display name becomes an empty string, a missing or null
    // handle becomes nullopt, and unknown keys are ignored. The array form takes gid, display name
    // and handle by position and may stop early after the first.
    const std::vector<std::pair<std::string, Row>> good = {
        {R"({"gid":"g"})", {"g", "", std::nullopt}},
        {R"({"gid":"g","handle":null,"extra":[1]})", {"g", "", std::nullopt}},
        {R"({"displayName":"D","gid":"g","handle":"h"})", {"g", "D", "h"}},
        {R"(["g"])", {"g", "", std::nullopt}},
        {R"(["g","D",null])", {"g", "D", std::nullopt}},
        {R"(["g","D","h"])", {"g", "D", "h"}},
    };
    for (const auto& [text, row] : good) {
        auto typed = json::decode<Row>(text);
        ASSERT_TRUE(typed) << text << ": " << typed.error().display();
        EXPECT_EQ(*typed, row) << text;
        // The same row must come out whether it is decoded straight from text or from an already
        // parsed value.
        auto from_value = json::decode_value<Row>(*json::parse(text));
        ASSERT_TRUE(from_value) << text << ": " << from_value.error().display();
        EXPECT_EQ(*from_value, row) << text;
    }
    // Null is accepted for the handle but not for the display name, so ["g",null] fails while
    // ["g","D",null] passes above. An array that is too short and one that is too long have
    // different messages.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"displayName":"D"})", "missing field `gid`"},
        {"[]", "invalid length 0, expected struct MetaobjectLabelRow with 3 elements"},
        {R"(["g","D","h","x"])", "invalid length 4, expected fewer elements in array"},
        {R"({"gid":5})", "invalid type: integer `5`, expected a string"},
        {R"(["g",null])", "invalid type: null, expected a string"},
        {R"({"gid":"g","handle":true})", "invalid type: boolean `true`, expected a string"},
        {"7", "invalid type: integer `7`, expected struct MetaobjectLabelRow"},
    };
    for (const auto& [text, message] : bad) {
        auto got = json::decode_value<Row>(*json::parse(text));
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().display(), message) << text;
    }
    // The repeated key is given as text, and just the start of the message is compared, so more
    // words may follow the field name.
    auto twice = json::decode<Row>(R"({"gid":"g","gid":"h"})");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().display().starts_with("duplicate field `gid`")) << twice.error().display();
}
