// The kept exports on disk and in the fake: what is kept, for how long, and
// that a damaged, truncated or foreign file is never handed out.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kept/blocks.hpp"
#include "kept/bounds.hpp"
#include "kept/disk_exports.hpp"
#include "kept/fake_exports.hpp"
#include "json/json.hpp"
#include "kept/kept_rows.hpp"
#include "kept/row_keys.hpp"
#include "platform/folders_xdg.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::kept {
namespace {

namespace fs = std::filesystem;
using exports::Kind;
using exports::Record;
using exports::RowKey;
using exports::Store;

// A products CSV of `n` rows, as the download writes it.
std::string products_csv(int n, std::string_view salt = "a") {
    // The title holds a comma and doubled quotes, `"Shirt, ""a"""`, so a row has to be read with
    // CSV quoting. Splitting on bare commas would move the id and hash one column to the right.
    std::string csv = "handle,title,TYPE,ORDER,id,HASH,COMMAND\n";
    for (int i = 0; i < n; ++i) {
        csv += "shirt-" + std::to_string(i) + ",\"Shirt, \"\"" + std::string(salt) + "\"\"\",PRODUCT,,gid://shopify/Product/" +
               std::to_string(100 + i) + "," + std::string(salt) + std::string(15, "0123456789abcdef"[i % 16]) + ",UPDATE\n";
    }
    return csv;
}

// Takes the writer through its whole course: begin, append, finish. The first error ends it and is
// passed on. The writer is then dropped unfinished, which by the first test below keeps nothing.
std::expected<Record, std::string> keep_record(Store& store, std::string_view domain, const std::string& csv, Record r) {
    auto w = store.begin(domain);
    if (!w) return std::unexpected(w.error());
    // In pieces, as the download hands them over.
    for (std::size_t i = 0; i < csv.size(); i += 7)
        if (auto a = (*w)->append(std::string_view(csv).substr(i, 7)); !a) return std::unexpected(a.error());
    return (*w)->finish(r);
}

// Fills in a record with fixed details for tests that care only about the bytes, the kind or the
// time. Its `rows` is 1 however many rows the CSV has, so no test may compare the two.
std::expected<Record, std::string> keep(Store& store, std::string_view domain, const std::string& csv,
                                        Kind kind = Kind::Products, std::string created = "") {
    Record r;
    r.operation_id = "gid://shopify/BulkOperation/1";
    r.kind = kind;
    r.columns = {"handle", "title"};
    r.created = std::move(created);
    r.rows = 1;
    return keep_record(store, domain, csv, std::move(r));
}

// Masks off the file type and leaves the permission bits with setuid, setgid and sticky, so a
// stray special bit also fails a comparison with 0700 or 0600. If stat fails the check is recorded
// and 0 comes back from the zeroed struct.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// An export streamed: its text and how many runs it came in; none on an error.
std::optional<std::pair<std::string, int>> streamed(const Store& store, std::string_view domain, std::string_view id) {
    // Text gathered before an error is thrown away with the count: a stream that fails halfway
    // gives nullopt, not the part already handed over.
    std::pair<std::string, int> out;
    auto s = store.stream(domain, id, [&](std::string_view run) {
        out.first += run;
        ++out.second;
        return true;
    });
    if (!s) return std::nullopt;
    return out;
}

// The folder is declared first because `disk` takes its path from it, and because members are
// destroyed in reverse order, so it outlives the store that works in it. Both stores get the same
// bounds, three exports of a kind and 1 GiB, so one set of expectations fits both.
struct Stores {
    testing::TempDir dir;
    disk_exports::DiskStore disk{dir.path() / "exports", {3, std::uint64_t{1} << 30}};
    fake_exports::FakeStore fake{{3, std::uint64_t{1} << 30}};
};

TEST(KeptExports, KeepsReadsBackAndBoundsOnDiskAndInTheFake) {
    Stores s;
    // The same steps run against both stores through the common interface, which holds the fake to
    // what the disk does.
    for (Store* store : {static_cast<Store*>(&s.disk), static_cast<Store*>(&s.fake)}) {
        SCOPED_TRACE(store == &s.disk ? "disk" : "fake");
        std::vector<std::string> ids;
        for (int i = 0; i < 5; ++i) {
            // Sizes and times both grow with i: export 4 has 7 rows and the latest second. That
            // ties the checks on order, text and key count below to one particular export.
            auto r = keep(*store, "shop-a.myshopify.com", products_csv(3 + i), Kind::Products,
                          "2026-12-17T05:00:0" + std::to_string(i) + ".000Z");
            // The message is evaluated only when the assertion fails, so `error()` is not called
            // on a result that holds a value. The same pattern is used throughout.
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->store, "shop-a.myshopify.com");
            ids.push_back(r->id);
        }
        // Newest first, the two oldest dropped past three.
        const auto listed = store->list("shop-a.myshopify.com");
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0].id, ids[4]);
        EXPECT_EQ(listed[2].id, ids[2]);
        EXPECT_EQ(listed[0].columns, (std::vector<std::string>{"handle", "title"}));
        EXPECT_EQ(listed[0].operation_id, "gid://shopify/BulkOperation/1");
        EXPECT_FALSE(store->read("shop-a.myshopify.com", ids[0]));
        // A failed read turns into an empty string here, which cannot equal a CSV that has at
        // least its header.
        EXPECT_EQ(store->read("shop-a.myshopify.com", ids[4]).value_or(""), products_csv(7));
        auto keys = store->keys("shop-a.myshopify.com", ids[4]);
        ASSERT_TRUE(keys);
        // Seven keys for 3 + 4 rows: the header line yields none. Nobody handed keys to this
        // writer, so they were taken from the appended bytes, although those came in pieces of 7
        // that cut through ids and hashes.
        ASSERT_EQ(keys->size(), 7u);
        EXPECT_EQ((*keys)[1].id, "gid://shopify/Product/101");
        EXPECT_EQ((*keys)[1].hash, "a111111111111111");
        EXPECT_EQ(store->stores(), std::vector<std::string>{"shop-a.myshopify.com"});

        // A writer dropped unfinished keeps nothing; a name that is no domain keeps nothing.
        {
            // The inner scope ends the writer's life before the list is taken. The count has to
            // stay at three: the abandoned export is not listed, and it has not pushed out an
            // older one either.
            auto w = store->begin("shop-a.myshopify.com");
            ASSERT_TRUE(w);
            ASSERT_TRUE((*w)->append(products_csv(2)));
        }
        EXPECT_EQ(store->list("shop-a.myshopify.com").size(), 3u);
        // Joined to the root as it stands, this name would lead out of it. `begin` refuses it
        // before there is a writer to append to.
        EXPECT_FALSE(store->begin("../elsewhere"));
        EXPECT_FALSE(store->begin(""));

        // A second shop is kept so that `forget` can be seen to remove the one named and leave the
        // other.
        ASSERT_TRUE(keep(*store, "shop-b.myshopify.com", products_csv(1)));
        store->forget("shop-a.myshopify.com");
        EXPECT_TRUE(store->list("shop-a.myshopify.com").empty());
        EXPECT_EQ(store->stores(), std::vector<std::string>{"shop-b.myshopify.com"});
    }
    // Forgetting removes the shop's folder itself, not just the files in it.
    EXPECT_FALSE(fs::exists(s.disk.root() / "shop-a.myshopify.com"));
    // Nothing but the published files of the one export kept.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(s.disk.root() / "shop-b.myshopify.com")) {
        (void)e;
        ++files;
    }
    // The three are the CSV, its row keys and the JSON record. A fourth would be a working file
    // left behind by the writer.
    EXPECT_EQ(files, 3u);
}

TEST(KeptExports, LiveInTheCacheFolderUnderTheStore) {
    using Env = std::map<std::string, std::string>;
    // An absolute XDG_CACHE_HOME wins. A relative one is passed over, as the XDG base directory
    // rules ask, and HOME/.cache is used in its place. With neither variable set there is no
    // folder, written here as an empty path.
    const std::vector<std::pair<Env, std::string>> cases = {
        {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/com.quillnest.quillnest/exports"},
        {{{"HOME", "/h"}}, "/h/.cache/com.quillnest.quillnest/exports"},
        {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}}, "/h/.cache/com.quillnest.quillnest/exports"},
        {{}, ""},
    };
    for (const auto& [env, want] : cases) {
        // The environment is handed in as a function, so the test neither reads nor changes the
        // real one. The lambda holds its own copy of the map, and an unset name gives nullopt
        // rather than an empty string.
        platform::XdgFolders folders([env](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(disk_exports::exports_root(folders).value_or(""), fs::path(want)) << want;
        // Without a root there is no store: `open_store` then gives null, which its callers have
        // to check for.
        EXPECT_EQ(disk_exports::open_store(folders) != nullptr, !want.empty());
    }
}

TEST(KeptExports, ByteBoundDropsTheOldestAndAnExportPastItIsNotKept) {
    testing::TempDir dir;
    const std::string big = products_csv(2000);
    // The compressed size cannot be known beforehand, so one export is kept in a separate store
    // and measured. The bounds below are then worked out from that figure.
    disk_exports::DiskStore probe(dir.path() / "probe");
    auto one = keep(probe, "shop.myshopify.com", big);
    ASSERT_TRUE(one);
    // Counts the CSV and the row keys and leaves the JSON record out.
    std::uint64_t size = 0;
    for (const auto& e : fs::directory_iterator(probe.root() / "shop.myshopify.com"))
        if (!e.path().string().ends_with(".json")) size += e.file_size();

    // Room for two and a half.
    disk_exports::DiskStore store(dir.path() / "exports", {30, size * 5 / 2});
    std::vector<std::string> ids;
    // If one export takes 1000 bytes the bound is 2500: two fit in 2000, and a third would make
    // 3000, so the oldest goes. The count bound of 30 is far off and plays no part with four
    // exports.
    for (int i = 0; i < 4; ++i) {
        auto r = keep(store, "shop.myshopify.com", big, Kind::Products, "2026-12-17T05:00:0" + std::to_string(i) + ".000Z");
        ASSERT_TRUE(r);
        ids.push_back(r->id);
    }
    const auto listed = store.list("shop.myshopify.com");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, ids[3]);
    EXPECT_EQ(listed[1].id, ids[2]);

    // Half an export's size, so even a single one is too big. Keeping it still reports success;
    // the caller learns that it is not there only from the list.
    disk_exports::DiskStore tiny(dir.path() / "tiny", {30, size / 2});
    ASSERT_TRUE(keep(tiny, "shop.myshopify.com", big));
    EXPECT_TRUE(tiny.list("shop.myshopify.com").empty());
}

// Each kind keeps its own newest: products, collections, and translations of
// one resource type, locale and market; past the bytes the store's oldest go
// whatever their kind.
TEST(KeptExports, EachKindKeepsItsOwnNewestAndTheBytesBoundTheStore) {
    testing::TempDir dir;
    // The default bounds are used on purpose, and the expectation of 30 per kind below rests on
    // them. Changing the default means changing this test.
    const bounds::Bounds defaults;
    disk_exports::DiskStore disk(dir.path() / "exports", defaults);
    fake_exports::FakeStore fake(defaults);
    const std::string csv = products_csv(2);
    const std::string domain = "shop.myshopify.com";
    int clock = 0;
    // Keeps one export, stamped a second after the one before, and returns its id, or an empty id
    // if keeping failed. The clock is spread over minutes and seconds so that the text sorts as
    // time does: 65 becomes 05:01:05.
    auto at = [&](Store& store, Kind kind, std::string type = "", std::string locale = "", std::string market = "") {
        Record r;
        r.kind = kind;
        r.columns = {"handle", "title"};
        r.resource_type = std::move(type);
        r.locale = std::move(locale);
        r.market = std::move(market);
        r.created = fmt::format("2026-12-17T05:{:02}:{:02}.000Z", clock / 60, clock % 60);
        ++clock;
        auto kept = keep_record(store, domain, csv, std::move(r));
        EXPECT_TRUE(kept) << kept.error();
        return kept.value_or(Record{}).id;
    };
    for (Store* store : {static_cast<Store*>(&disk), static_cast<Store*>(&fake)}) {
        SCOPED_TRACE(store == &disk ? "disk" : "fake");
        clock = 0;
        // The oldest of every other kind first, then 35 products.
        const std::vector<std::string> others = {
            at(*store, Kind::Collections),
            at(*store, Kind::Translations, "PRODUCT", "fr"),
            at(*store, Kind::Translations, "PRODUCT", "fr", "Europe"),
            at(*store, Kind::Translations, "PRODUCT", "de"),
            at(*store, Kind::Translations, "COLLECTION", "fr"),
        };
        std::vector<std::string> products;
        for (int i = 0; i < 35; ++i) products.push_back(at(*store, Kind::Products));
        std::vector<std::string> ids;
        for (const auto& r : store->list(domain)) ids.push_back(r.id);
        // Of 35 products the newest 30 stay, that is products[34] down to products[5]. The five
        // others follow, newest first, because they were all made earlier. Were the 30 counted
        // across kinds, none of those five would be left.
        std::vector<std::string> want(products.rbegin(), products.rbegin() + 30);
        want.insert(want.end(), others.rbegin(), others.rend());
        EXPECT_EQ(ids, want);
    }

    // Three exports' room: the newest three of the store stay, whatever their kind.
    std::uint64_t one = 0;
    {
        disk_exports::DiskStore probe(dir.path() / "probe");
        ASSERT_TRUE(keep(probe, domain, csv));
        for (const auto& e : fs::directory_iterator(probe.root() / domain))
            if (!e.path().string().ends_with(".json")) one += e.file_size();
    }
    // Three and a half exports' room: at 200 bytes each the bound is 700, so three of that size
    // fit and a fourth does not. With a count bound of 30, only the bytes can drop one.
    disk_exports::DiskStore small(dir.path() / "small", {30, one * 7 / 2});
    // The fake's bound is worked out from the plain CSV length, where the disk's comes from the
    // compressed files. Each store needs a bound in its own measure.
    fake_exports::FakeStore small_fake({30, csv.size() * 7 / 2});
    for (Store* store : {static_cast<Store*>(&small), static_cast<Store*>(&small_fake)}) {
        SCOPED_TRACE(store == &small ? "disk" : "fake");
        clock = 0;
        // The ids of these first two are not kept, since they are the ones that should go. Each is
        // followed by a newer export of its own kind, so the outcome shows age deciding and not
        // kind.
        at(*store, Kind::Products);
        at(*store, Kind::Collections);
        const std::string fr = at(*store, Kind::Translations, "PRODUCT", "fr");
        const std::string collections = at(*store, Kind::Collections);
        const std::string products = at(*store, Kind::Products);
        std::vector<std::string> ids;
        for (const auto& r : store->list(domain)) ids.push_back(r.id);
        EXPECT_EQ(ids, (std::vector<std::string>{products, collections, fr}));
    }
}

TEST(KeptExports, FilesAndFoldersAreTheUsersAlone) {
    testing::TempDir dir;
    // With no mask to take bits away, the modes checked below come from what the store itself asks
    // for, not from the settings of whoever runs the test.
    const mode_t before = ::umask(0);  // the widest a process may ask for
    disk_exports::DiskStore store(dir.path() / "exports");
    // The result is checked only after the mask is put back. A failing ASSERT returns from the
    // test at once, and the mask belongs to the whole process, so later tests would run with it
    // still at 0.
    auto r = keep(store, "shop.myshopify.com", products_csv(2));
    ::umask(before);
    ASSERT_TRUE(r);
    EXPECT_EQ(mode_of(store.root()), 0700u);
    EXPECT_EQ(mode_of(store.root() / "shop.myshopify.com"), 0700u);
    for (const auto& e : fs::directory_iterator(store.root() / "shop.myshopify.com"))
        EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
}

// Each way a kept file can be spoiled: the export is skipped, never read, and the others still are.
TEST(KeptExports, DamagedTruncatedOrForeignFilesAreSkipped) {
    using Spoil = std::function<void(const fs::path& folder, const std::string& id)>;
    // Changes a file in place: reads all of it, lets `f` edit the bytes, and writes them back. The
    // reader is closed before the same path is opened with truncation, and the temporary writer is
    // flushed and closed at the end of its statement.
    auto rewrite = [](const fs::path& p, const std::function<void(std::string&)>& f) {
        std::ifstream in(p, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        f(s);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
    };
    const std::vector<std::pair<std::string, Spoil>> cases = {
        {"truncated export", [&](const fs::path& d, const std::string& id) {
             rewrite(d / (id + ".csv.br"), [](std::string& s) { s.resize(s.size() / 2); });
         }},
        {"a byte of the export flipped, its size kept", [&](const fs::path& d, const std::string& id) {
             // XOR with 0x20 changes exactly one bit in the middle byte. The length stays as
             // recorded, so comparing sizes cannot notice it.
             rewrite(d / (id + ".csv.br"), [](std::string& s) { s[s.size() / 2] ^= 0x20; });
         }},
        {"export replaced by another export of the same size", [&](const fs::path& d, const std::string& id) {
             rewrite(d / (id + ".csv.br"), [](std::string& s) {
                 for (auto& c : s) c = static_cast<char>(c ^ 0x5a);
             });
         }},
        {"record not JSON", [&](const fs::path& d, const std::string& id) {
             std::ofstream(d / (id + ".json"), std::ios::trunc) << "{\"format\":";
         }},
        {"record of another store", [&](const fs::path& d, const std::string& id) {
             // Both names are 18 characters long, so the record stays valid JSON of the same
             // length and only the shop it names is wrong. If the name were not in the record,
             // `replace` would throw and not pass quietly.
             rewrite(d / (id + ".json"), [](std::string& s) {
                 s.replace(s.find("shop.myshopify.com"), 18, "evil.myshopify.com");
             });
         }},
        {"foreign record", [&](const fs::path& d, const std::string& id) {
             // Valid JSON with the right id and shop but nothing else, such as sizes or digests.
             // Matching names alone must not be enough for the file to be accepted.
             std::ofstream(d / (id + ".json"), std::ios::trunc) << R"({"id":")" << id << R"(","store":"shop.myshopify.com"})";
         }},
        {"keys truncated", [&](const fs::path& d, const std::string& id) {
             rewrite(d / (id + ".keys.br"), [](std::string& s) { s.pop_back(); });
         }},
        {"export missing", [&](const fs::path& d, const std::string& id) { fs::remove(d / (id + ".csv.br")); }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        disk_exports::DiskStore store(dir.path() / "exports");
        // The good export is the older one, so the spoiled one comes first in newest-first order
        // and has to be passed to reach it. The salts give the two different text for the same
        // product ids.
        auto good = keep(store, "shop.myshopify.com", products_csv(50, "b"), Kind::Products, "2026-12-17T05:00:00.000Z");
        auto bad = keep(store, "shop.myshopify.com", products_csv(50, "c"), Kind::Products, "2026-12-17T06:00:00.000Z");
        ASSERT_TRUE(good && bad);
        const fs::path folder = store.root() / "shop.myshopify.com";
        spoil(folder, bad->id);
        // Holds in every case, the cut keys included: there the CSV is whole, yet it is refused
        // because its companion file is damaged.
        EXPECT_FALSE(store.read("shop.myshopify.com", bad->id));
        const auto listed = store.list("shop.myshopify.com");
        // The list may or may not still show the spoiled export. If it does, at least one of its
        // two parts must fail to read.
        for (const auto& r : listed) {
            if (r.id != bad->id) continue;
            EXPECT_FALSE(store.read("shop.myshopify.com", r.id) && store.keys("shop.myshopify.com", r.id));
        }
        EXPECT_EQ(store.read("shop.myshopify.com", good->id).value_or(""), products_csv(50, "b"));
        // The lookup of a file's rows passes the spoiled one by and counts the good one's.
        const std::vector<std::string> ids{"gid://shopify/Product/101"};
        EXPECT_EQ(kept_rows::kept_rows(store, "shop.myshopify.com", Kind::Products, ids).here, 1u);
    }
}

// The CSV kept in framed blocks (index, size, compressed size: 4 bytes each,
// little-endian, the block's digest in 8, then the block): read back whole across them, and a file
// cut where a block ends, even with its record made to agree, or with two
// blocks swapped is skipped.
TEST(KeptExports, BlocksCutOrOutOfPlaceAreSkipped) {
    auto u32 = [](const std::string& s, std::size_t at) {
        std::uint32_t v = 0;
        // Goes from the highest byte down, so 2c 01 00 00 gives 0x12c, or 300. The cast to
        // unsigned char keeps bytes above 0x7f from being sign-extended and spoiling the upper
        // bits.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
        return v;
    };
    // Where each frame starts, and the end.
    auto frames = [&](const std::string& s) {
        // Walks the frames by their own lengths: 20 bytes of header, then the compressed size
        // found at offset 8. A block of 300 bytes at 0 puts the next frame at 320. The last entry
        // is the end of the final block, so n blocks give n + 1 offsets.
        std::vector<std::size_t> at{0};
        while (at.back() + 20 <= s.size()) at.push_back(at.back() + 20 + u32(s, at.back() + 8));
        return at;
    };
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    using Spoil = std::function<std::string(const std::string& data, const std::vector<std::size_t>& at)>;
    const std::vector<std::pair<std::string, Spoil>> cases = {
        {"cut after the first block", [](const std::string& d, const std::vector<std::size_t>& at) {
             return d.substr(0, at[1]);
         }},
        {"cut before the last block", [](const std::string& d, const std::vector<std::size_t>& at) {
             // The last offset is the end of the data, so the one before it is where the last
             // block starts.
             return d.substr(0, at[at.size() - 2]);
         }},
        {"the second block before the first", [](const std::string& d, const std::vector<std::size_t>& at) {
             // Each frame is moved whole and the total length does not change. Every block still
             // matches its own digest, and only the order is wrong.
             return d.substr(at[1], at[2] - at[1]) + d.substr(0, at[1]) + d.substr(at[2]);
         }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        // 1024 is small enough for about 5,000 bytes of CSV to fall into several blocks. With a
        // single block there would be nothing to cut between or swap.
        disk_exports::DiskStore store(dir.path() / "exports", {}, 1024);
        const std::string csv = products_csv(60, "d");
        auto r = keep(store, "shop.myshopify.com", csv);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(store.read("shop.myshopify.com", r->id).value_or(""), csv);
        const auto runs = streamed(store, "shop.myshopify.com", r->id);
        ASSERT_TRUE(runs);
        EXPECT_EQ(runs->first, csv);
        EXPECT_GT(runs->second, 1);  // a block at a time, never the whole
        const fs::path folder = store.root() / "shop.myshopify.com";
        const std::string data = slurp(folder / (r->id + ".csv.br"));
        const auto at = frames(data);
        // Five offsets mean at least four blocks, so the two cuts give different files and the
        // swap still has blocks behind it.
        ASSERT_GE(at.size(), 5u);
        // The walk must end exactly at the end of the file. Anything else would mean that the
        // frame layout assumed here no longer matches what the store writes.
        ASSERT_EQ(at.back(), data.size());
        const std::string spoiled = spoil(data, at);
        std::ofstream(folder / (r->id + ".csv.br"), std::ios::binary | std::ios::trunc) << spoiled;
        std::string record = slurp(folder / (r->id + ".json"));
        // Edits the digits of the size in the record's text, so that the rest of it, digests
        // included, stays as the store wrote it. With the size made to agree, the refusal has to
        // come from the blocks.
        const std::string size_key = "\"storedBytes\":";
        const std::size_t k = record.find(size_key);
        ASSERT_NE(k, std::string::npos);
        const std::size_t from = record.find_first_of("0123456789", k + size_key.size());
        const std::size_t to = record.find_first_not_of("0123456789", from);
        record.replace(from, to - from, std::to_string(spoiled.size()));
        std::ofstream(folder / (r->id + ".json"), std::ios::trunc) << record;
        ASSERT_EQ(store.list("shop.myshopify.com").size(), 1u);  // the record agrees with the file
        EXPECT_FALSE(store.read("shop.myshopify.com", r->id));
        // Blocks before the fault may already have been handed to the callback. What counts is
        // that the stream ends in an error, so a caller must not use what it received until the
        // stream has succeeded.
        EXPECT_FALSE(streamed(store, "shop.myshopify.com", r->id));
    }
}

// A download packs its pieces on the threads that made them and hands the
// row keys itself: read back whole, in the order the pieces were appended,
// between bytes appended as they came; the keys are the caller's, none read
// from the bytes; and pieces without keys from the caller are refused.
TEST(KeptExports, PiecesPackedElsewhereReadBackWithTheCallersKeys) {
    Stores s;
    const std::string csv = products_csv(30, "p");
    const std::size_t header = csv.find('\n') + 1;
    // The search starts two from the end to step over the final newline, so it finds the one
    // before the last row. `tail` is where row 30 begins.
    const std::size_t tail = csv.rfind('\n', csv.size() - 2) + 1;
    std::vector<std::string_view> pieces;  // four rows each
    for (std::size_t at = header, rows = 0, from = header; at < tail; ++at) {
        // A piece closes after every fourth row, or at `tail` with whatever is left. The 29 rows
        // between header and tail give seven pieces of four and one of a single row, eight in all.
        // Counting newlines works because no field of this CSV contains one.
        if (csv[at] == '\n' && (++rows % 4 == 0 || at + 1 == tail)) {
            pieces.push_back(std::string_view(csv).substr(from, at + 1 - from));
            from = at + 1;
        }
    }
    ASSERT_EQ(pieces.size(), 8u);
    // Scanned from the whole CSV, so the 30 keys also cover the last row, which is appended as
    // plain bytes and not as a packed piece.
    std::string key_lines;
    row_keys::append_lines(key_lines, row_keys::scan(csv));
    for (Store* store : {static_cast<Store*>(&s.disk), static_cast<Store*>(&s.fake)}) {
        SCOPED_TRACE(store == &s.disk ? "disk" : "fake");
        for (const bool keys_handed : {true, false}) {
            auto w = store->begin("shop.myshopify.com");
            ASSERT_TRUE(w);
            (*w)->keys_from_caller();
            ASSERT_TRUE((*w)->append(csv.substr(0, header)));
            // Declared after the writer and so destroyed before it. Futures from `std::async` wait
            // for their thread when destroyed, so even if an ASSERT returns early no thread is
            // still using `w` when the writer goes.
            std::vector<std::future<std::expected<exports::Piece, std::string>>> packing;
            for (const auto piece : pieces)
                packing.push_back(std::async(std::launch::async, [&w, piece] { return (*w)->pack(piece); }));
            // Pieces are taken in the order of the CSV, not in the order the threads finish.
            // `pack` may run on several threads at once, but the appending, which fixes the order
            // of the bytes, stays on this one.
            for (auto& p : packing) {
                auto piece = p.get();
                ASSERT_TRUE(piece) << piece.error();
                ASSERT_TRUE((*w)->append_piece(std::move(*piece)));
            }
            ASSERT_TRUE((*w)->append(csv.substr(tail)));
            if (keys_handed) {
                ASSERT_TRUE((*w)->append_keys(key_lines));
            }
            Record r;
            r.kind = Kind::Products;
            auto kept = (*w)->finish(r);
            ASSERT_TRUE(kept) << kept.error();
            EXPECT_EQ(store->read("shop.myshopify.com", kept->id).value_or(""), csv);
            auto keys = store->keys("shop.myshopify.com", kept->id);
            ASSERT_TRUE(keys);
            // Without keys from the caller the export is still kept and its keys read back as an
            // empty list, although the bytes hold 30 rows that a scan would find.
            EXPECT_EQ(keys->size(), keys_handed ? 30u : 0u);
            if (keys_handed) {
                EXPECT_EQ((*keys)[29].id, "gid://shopify/Product/129");
            }
        }
        // This writer was not told that the keys come from the caller. Packing works on it all the
        // same; it is taking the packed piece that is refused.
        auto w = store->begin("shop.myshopify.com");
        ASSERT_TRUE(w);
        auto piece = (*w)->pack(csv);
        ASSERT_TRUE(piece);
        EXPECT_FALSE((*w)->append_piece(std::move(*piece)));
    }
}

// The download seals its kept export before it publishes its own file, so
// that the kept one is ready by then: what was appended reads back whole;
// nothing can be appended after; and a sealed export whose download then
// failed leaves nothing. A translations export keeps no row keys.
TEST(KeptExports, SealedBeforeTheDownloadIsPublishedAndKeptOnlyOnceItIs) {
    Stores s;
    const std::string csv = products_csv(30, "s");
    std::string key_lines;
    row_keys::append_lines(key_lines, row_keys::scan(csv));
    for (Store* store : {static_cast<Store*>(&s.disk), static_cast<Store*>(&s.fake)}) {
        SCOPED_TRACE(store == &s.disk ? "disk" : "fake");
        auto w = store->begin("shop.myshopify.com");
        ASSERT_TRUE(w);
        (*w)->keys_from_caller();
        ASSERT_TRUE((*w)->append(csv));
        ASSERT_TRUE((*w)->append_keys(key_lines));
        (*w)->seal();
        (*w)->seal();
        // The second seal above has to be harmless, as `finish` must still succeed further down.
        // From here on each of the three ways of adding something is refused.
        EXPECT_FALSE((*w)->append("late\n"));
        EXPECT_FALSE((*w)->append_keys("gid://shopify/Product/1\t\n"));
        // Packing does not add to the export, so it still works after the seal. Only handing the
        // piece over fails.
        auto piece = (*w)->pack("late\n");
        ASSERT_TRUE(piece);
        EXPECT_FALSE((*w)->append_piece(std::move(*piece)));
        Record r;
        r.kind = Kind::Products;
        auto kept = (*w)->finish(r);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(store->read("shop.myshopify.com", kept->id).value_or(""), csv);
        EXPECT_EQ(store->keys("shop.myshopify.com", kept->id).value_or(std::vector<RowKey>{}).size(), 30u);

        {
            auto dropped = store->begin("shop.myshopify.com");
            ASSERT_TRUE(dropped);
            (*dropped)->keys_from_caller();
            ASSERT_TRUE((*dropped)->append(csv));
            ASSERT_TRUE((*dropped)->append_keys(key_lines));
            (*dropped)->seal();
        }
        EXPECT_EQ(store->list("shop.myshopify.com").size(), 1u);
        // Looks at the folder itself, since files left by the dropped writer would not show in the
        // list. The names are sorted because a directory is read in no fixed order.
        if (store == &s.disk) {
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(s.disk.root() / "shop.myshopify.com"))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{kept->id + ".csv.br", kept->id + ".json", kept->id + ".keys.br"}));
        }

        // Keys handed in many pieces, packed past any one buffer of the writer's: read back as handed.
        {
            auto many = store->begin("shop.myshopify.com");
            ASSERT_TRUE(many);
            (*many)->keys_from_caller();
            ASSERT_TRUE((*many)->append(csv));
            std::vector<RowKey> handed;
            // An xorshift generator with a fixed start, so each run gets the same hashes. The
            // start must not be zero, or every value after it would be zero too.
            std::uint64_t x = 88172645463325252ULL;
            for (int piece = 0; piece < 100; ++piece) {
                std::vector<RowKey> keys;
                for (int i = 0; i < 200; ++i) {
                    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                    // Ids run on across the pieces, from 1000 to 20999. `handed` grows only when a
                    // piece is done, so the size of the current piece is added to it.
                    keys.push_back({"gid://shopify/Product/" + std::to_string(1000 + handed.size() + keys.size()),
                                    fmt::format("{:016x}", x)});
                }
                std::string lines;
                row_keys::append_lines(lines, keys);
                ASSERT_TRUE((*many)->append_keys(std::move(lines)));
                handed.insert(handed.end(), keys.begin(), keys.end());
            }
            (*many)->seal();
            auto k = (*many)->finish(r);
            ASSERT_TRUE(k) << k.error();
            // Order and content must match across all 20,000 keys. They have nothing to do with
            // the 30 rows of the CSV: keys handed in are kept as they are, not checked against the
            // bytes.
            EXPECT_EQ(store->keys("shop.myshopify.com", k->id).value_or(std::vector<RowKey>{}), handed);
            if (store == &s.disk) {
                // Shows that the keys really outgrew 64 KiB after compression. 20,000 hashes of 16
                // hex digits carry about 8 bytes each, near 160,000 bytes that cannot be squeezed
                // much further.
                EXPECT_GT(fs::file_size(s.disk.root() / "shop.myshopify.com" / (k->id + ".keys.br")), std::uintmax_t{64} << 10);
            }
        }

        // Rows a scan would find in a translations file are no keys of it.
        auto t = store->begin("shop.myshopify.com");
        // This writer is left to find keys by itself, and the kind is told only at `finish`, after
        // all the bytes have gone in. Keys it may have gathered by then must not end up in the
        // export.
        ASSERT_TRUE(t);
        ASSERT_TRUE((*t)->append(csv));
        (*t)->seal();
        r.kind = Kind::Translations;
        auto translations = (*t)->finish(r);
        ASSERT_TRUE(translations) << translations.error();
        EXPECT_EQ(store->read("shop.myshopify.com", translations->id).value_or(""), csv);
        auto keys = store->keys("shop.myshopify.com", translations->id);
        // Having no keys is a valid empty list here, not an error.
        ASSERT_TRUE(keys) << keys.error();
        EXPECT_TRUE(keys->empty());
        store->forget("shop.myshopify.com");
    }
}

// Exports kept by earlier versions are read still: the CSV as one stream
// (1), frames without their block's digest checked by the whole CSV's digest
// (2) or by the digest of the blocks' digests (3), and frames with their
// digests (4), each with its row keys as text lines; one whose digest is not
// what its version checks is skipped.
TEST(KeptExports, ExportsKeptByEarlierVersionsAreRead) {
    testing::TempDir dir;
    disk_exports::DiskStore store(dir.path() / "exports", {}, 1024);
    const std::string csv = products_csv(40, "v");
    auto r = keep(store, "shop.myshopify.com", csv);
    ASSERT_TRUE(r) << r.error();
    const fs::path folder = store.root() / "shop.myshopify.com";
    const fs::path record = folder / (r->id + ".json"), data = folder / (r->id + ".csv.br");
    auto now = json::parse(test::read_file(record));
    ASSERT_TRUE(now);
    const std::string current = test::read_file(data);
    // The same blocks behind the earlier frames: index, size, packed size.
    std::string framed;
    // Copies the first 12 bytes of each frame, leaves out the 8 of the digest, and adds the packed
    // block behind them. A block of 300 bytes takes 320 in the current file and 312 in this one.
    for (std::size_t at = 0; at + 20 <= current.size();) {
        const std::uint32_t packed = static_cast<unsigned char>(current[at + 8]) |
                                     static_cast<unsigned char>(current[at + 9]) << 8 |
                                     static_cast<unsigned char>(current[at + 10]) << 16 |
                                     static_cast<unsigned char>(current[at + 11]) << 24;
        framed += current.substr(at, 12) + current.substr(at + 20, packed);
        at += 20 + packed;
    }
    // The whole CSV is packed as one block and written without any frame header in front of it.
    const std::string one_stream = blocks::pack_block(csv).value().bytes;
    // The row keys as earlier versions kept them.
    std::string lines;
    row_keys::append_lines(lines, row_keys::scan(csv));
    const std::string key_lines = blocks::pack_block(lines).value().bytes;
    const fs::path keys = folder / (r->id + ".keys.br");
    const std::string blocks_digest = (*now)["csvDigest"].get<std::string>();
    // The digest of exactly the text that `products_csv(40, "v")` makes. Any change to that
    // helper's output, or to the row count or salt here, calls for a new value, or the version 1
    // and 2 cases fail.
    const std::string whole_digest = "ddf1d8b79186482d";
    struct Case {
        int version;
        // Refers to the strings above without copying them, so those must outlive the table.
        const std::string& bytes;
        std::string digest;
        bool read;
    };
    // Versions 2 and 3 share the same bytes and differ in which digest they check. Each is
    // therefore tried with the other's digest as well, and must refuse it.
    const Case cases[] = {
        {1, one_stream, whole_digest, true},  {2, framed, whole_digest, true}, {2, framed, blocks_digest, false},
        {3, framed, blocks_digest, true},     {3, framed, whole_digest, false},
        {4, current, blocks_digest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.digest);
        // Each case starts from a fresh copy of the current record, so fields erased for one
        // version are back for the next.
        json::Value earlier = *now;
        earlier["version"] = c.version;
        earlier["csvDigest"] = c.digest;
        // The sizes have to agree with the files written below, or a case would be turned down for
        // its size before its digest came into question.
        earlier["storedBytes"] = c.bytes.size();
        earlier["keysBytes"] = key_lines.size();
        earlier["keysTextBytes"] = lines.size();
        earlier["keysDigest"] = fmt::format("{:016x}", blocks::digest_of(lines));
        // Fields are taken out where the version did without them: the digest of the keys before
        // version 4, and the blocks in version 1. A reader must not depend on either in those
        // records.
        if (c.version < 4) earlier.erase("keysDigest");
        if (c.version == 1) earlier.erase("blocks");
        std::ofstream(keys, std::ios::binary | std::ios::trunc) << key_lines;
        std::ofstream(data, std::ios::binary | std::ios::trunc) << c.bytes;
        std::ofstream(record, std::ios::trunc) << json::write(earlier);
        EXPECT_EQ(store.read("shop.myshopify.com", r->id).value_or(""), c.read ? csv : "");
        EXPECT_EQ(streamed(store, "shop.myshopify.com", r->id).value_or(std::pair<std::string, int>{}).first,
                  c.read ? csv : "");
        // Expected in every case, also where the CSV is refused: a wrong `csvDigest` does not stop
        // the row keys from being read.
        EXPECT_EQ(store.keys("shop.myshopify.com", r->id).value_or(std::vector<RowKey>{}), row_keys::scan(csv));
    }
}

}  // namespace
}  // namespace quillnest::kept
