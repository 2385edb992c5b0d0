// Kept files as another user, a crash or a damaged disk could leave them,
// met by each reader of the kept exports: finding a file's export, planning
// against one, a download's keeping and pruning, and forgetting a store.
// Each is skipped or refused with a log line, nothing outside the program's
// folder is read, changed or removed, and no reader's answer changes for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "json/json.hpp"
#include "kept/blocks.hpp"
#include "kept/disk_exports.hpp"
#include "kept/row_keys.hpp"
#include "log/log.hpp"
#include "platform/fakes.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::kept {
namespace {

namespace fs = std::filesystem;
using test::read_file;

constexpr const char* kStore = "test-store";

void write_file(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One Brotli stream of `sixteens` times 16 MiB of one letter in about 14
// bytes each: each 16 MiB is flushed as meta-blocks of their own, whose
// bytes are the same from the second on, so they are written once and
// repeated. 256 of them: 4 GiB in 3.5 KB.
std::string bomb_stream(int sixteens) {
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> state(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, 5);
    BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, 24);
    const std::string text(std::size_t{16} << 20, 'a');
    auto flushed = [&] {
        std::string out;
        std::size_t in_left = text.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(text.data());
        do {
            std::uint8_t buffer[1 << 12];
            std::size_t out_left = sizeof buffer;
            std::uint8_t* next_out = buffer;
            BrotliEncoderCompressStream(state.get(), BROTLI_OPERATION_FLUSH, &in_left, &next_in, &out_left, &next_out,
                                        nullptr);
            out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
        } while (in_left > 0 || BrotliEncoderHasMoreOutput(state.get()));
        return out;
    };
    std::string out = flushed();
    const std::string second = flushed(), third = flushed();
    EXPECT_EQ(second, third);
    for (int i = 1; i < sixteens; ++i) out += second;
    out.push_back('\x03');  // the last, empty meta-block
    return out;
}
const std::string& keys_bomb() {
    static const std::string stream = bomb_stream(256);
    return stream;
}

// The CSV as one block of 4 GiB less 16 MiB, its frame saying `frame_size`.
std::string bomb_block(std::uint32_t frame_size) {
    static const std::string stream = bomb_stream(255);
    std::string out;
    put_le(out, 0, 4);
    put_le(out, frame_size, 4);
    put_le(out, stream.size(), 4);
    put_le(out, 0, 8);
    return out + stream;
}

// Every file and folder under `top`, with its kind, mode and contents: what must not change.
std::map<std::string, std::string> snapshot(const fs::path& top) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(top, ec))) return out;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) what += ":" + read_file(it->path());
        out[it->path().string()] = what;
    }
    struct stat st {};
    ::lstat(top.c_str(), &st);
    out[top.string()] = std::to_string(st.st_mode);
    return out;
}

// Where the program keeps its exports in one test, and the merchant's own files beside them.
struct Scene {
    fs::path dir;
    fs::path cache = dir / "cache";
    fs::path app = cache / "com.quillnest.quillnest";
    fs::path root = app / "exports";
    fs::path folder = root / kStore;
    fs::path home = dir / "home";  // the merchant's: never touched
    std::string good;              // a kept export that reads
    std::string bad;               // the planted one's name
    explicit Scene(fs::path d) : dir(std::move(d)) {
        fs::create_directories(home / "projects" / "exports" / kStore);
        fs::permissions(home / "projects" / "exports", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                           fs::perms::others_read | fs::perms::others_exec);
        write_file(home / "precious.txt", "the merchant's own\n");
        write_file(home / "projects" / "exports" / kStore / "notes.txt", "a folder of the merchant's\n");
    }
    fs::path file(std::string_view suffix) const { return folder / (bad + std::string(suffix)); }
    // The good export's files again under the bad name, its record naming it.
    void clone() const {
        for (const char* s : {".csv.br", ".keys.br"}) fs::copy_file(folder / (good + s), file(s));
        auto record = json::parse(read_file(folder / (good + ".json")));
        (*record)["id"] = bad;
        (*record)["created"] = "2026-01-01T00:00:00.000Z";  // older: never the newest of a tie
        write_file(file(".json"), json::write(*record));
    }
    void edit_record(const std::function<void(json::Value&)>& edit) const {
        auto record = json::parse(read_file(file(".json")));
        edit(*record);
        write_file(file(".json"), json::write(*record));
    }
    // The cloned export's row keys replaced by `text` as its record's version
    // stores them (packed keys as they are, lines as one Brotli stream), the
    // record stating their sizes, digest and count, so that only reading them tells.
    void plant_keys(const std::string& text, std::uint64_t count, int version = 5) const {
        clone();
        std::string packed = text;
        if (version < 5) {
            packed.assign(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
            std::size_t size = packed.size();
            ASSERT_TRUE(BrotliEncoderCompress(0, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                              reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(packed.data())));
            packed.resize(size);
        }
        write_file(file(".keys.br"), packed);
        edit_record([&](json::Value& r) {
            r["version"] = version;
            r["keysBytes"] = packed.size();
            r["keysTextBytes"] = text.size();
            r["keysDigest"] = fmt::format("{:016x}", blocks::digest_of(text));
            r["keys"] = count;
        });
    }
    void link(const fs::path& at, const fs::path& to) const {
        fs::remove_all(at);
        fs::create_symlink(to, at);
    }
    // Another user's: as root, given to a uid nobody has.
    static void give_away(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), 4242, 4242), 0) << p; }
};

struct Hostile {
    std::string name;
    bool needs_root;
    std::function<void(Scene&)> plant;
    std::string logged;    // in the reason of the log line that skips or refuses it
    bool good_reachable;   // the good export beside it is still found
    bool in_record = true;  // told from its record and folder alone, without decoding it (as pruning reads)
    bool csv_reads = false;  // its CSV is still whole: a plan may be based on it
};

std::vector<Hostile> hostile_files() {
    return {
        {"the record a link to a record kept elsewhere", false,
         [](Scene& s) {
             s.clone();
             fs::rename(s.file(".json"), s.home / "record.json");
             fs::create_symlink(s.home / "record.json", s.file(".json"));
         },
         "is a link", true},
        {"the CSV a link to a file of the merchant's", false,
         [](Scene& s) {
             s.clone();
             s.link(s.file(".csv.br"), s.home / "precious.txt");
         },
         "its export is missing or not of its recorded size", true},
        {"the keys a link to /dev/zero", false, [](Scene& s) {
             s.clone();
             s.link(s.file(".keys.br"), "/dev/zero");
         },
         "its row keys are missing or not of their recorded size", true},
        {"the store's folder a link to a folder of the merchant's", false,
         [](Scene& s) {
             s.clone();
             for (const auto& e : fs::directory_iterator(s.folder))
                 fs::copy_file(e.path(), s.home / "projects" / "exports" / kStore / e.path().filename());
             s.link(s.folder, s.home / "projects" / "exports" / kStore);
         },
         "is a link, which is never followed here", false},
        {"the cache folder another user's link in a shared sticky folder", true,
         [](Scene& s) {
             // As the merchant's XDG_CACHE_HOME in a folder everyone may write to.
             fs::copy(s.app, s.home / "projects", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
             fs::permissions(s.home / "projects" / "exports", fs::perms::owner_all | fs::perms::group_read |
                                                                  fs::perms::group_exec | fs::perms::others_read |
                                                                  fs::perms::others_exec);
             fs::remove_all(s.app);
             fs::permissions(s.cache, fs::perms::all | fs::perms::sticky_bit);
             fs::create_symlink(s.home / "projects", s.app);
             Scene::give_away(s.app);
         },
         "refused to follow a link that another user owns", false},
        {"the program's cache folder another user's", true, [](Scene& s) { Scene::give_away(s.app); },
         "is owned by another user", false},
        {"a record of another user's", true,
         [](Scene& s) {
             s.clone();
             Scene::give_away(s.file(".json"));
         },
         "is owned by another user", true},
        {"a folder in place of the record", false,
         [](Scene& s) {
             fs::create_directories(s.file(".json"));
         },
         "is a folder, not a file", true},
        {"a FIFO in place of the record", false,
         [](Scene& s) { ASSERT_EQ(::mkfifo(s.file(".json").c_str(), 0600), 0); }, "is not a regular file", true},
        {"a FIFO in place of the keys", false,
         [](Scene& s) {
             s.clone();
             fs::remove(s.file(".keys.br"));
             ASSERT_EQ(::mkfifo(s.file(".keys.br").c_str(), 0600), 0);
         },
         "its row keys are missing", true},
        {"a device in place of the record", true,
         [](Scene& s) { ASSERT_EQ(::mknod(s.file(".json").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); },
         "is not a regular file", true},
        {"a record of 1 GiB", false,
         [](Scene& s) {
             s.clone();
             ASSERT_EQ(::truncate(s.file(".json").c_str(), off_t{1} << 30), 0);
         },
         "is larger than 64 MiB", true},
        {"a Brotli bomb as the CSV behind a record that says it holds 2^40 bytes", false,
         [](Scene& s) {
             s.clone();
             const std::string bomb = bomb_block(0xffffffffu);
             write_file(s.file(".csv.br"), bomb);
             s.edit_record([&](json::Value& r) {
                 r["csvBytes"] = std::uint64_t{1} << 40;
                 r["storedBytes"] = bomb.size();
                 r["blocks"] = 1;
             });
         },
         "its recorded size is more than its export can hold", true},
        {"a Brotli bomb as the CSV behind sizes its file could hold", false,
         [](Scene& s) {
             s.clone();
             const std::uint64_t most = bomb_block(0).size() * std::uint64_t{8192};
             const std::string bomb = bomb_block(static_cast<std::uint32_t>(most));
             write_file(s.file(".csv.br"), bomb);
             s.edit_record([&](json::Value& r) {
                 r["csvBytes"] = most;
                 r["storedBytes"] = bomb.size();
                 r["blocks"] = 1;
             });
         },
         "a damaged block: expands past", true, false},
        {"a Brotli bomb as the keys", false,
         [](Scene& s) {
             s.clone();
             write_file(s.file(".keys.br"), keys_bomb());
             s.edit_record([&](json::Value& r) {
                 r["version"] = 4;  // the last whose row keys are a Brotli stream
                 r["keysBytes"] = keys_bomb().size();
                 r["keysTextBytes"] = keys_bomb().size() * 8192;
             });
         },
         "its row keys: expands past", true, false, true},
        {"a Brotli bomb as the keys behind a record that says they hold 4 GiB", false,
         [](Scene& s) {
             s.clone();
             write_file(s.file(".keys.br"), keys_bomb());
             s.edit_record([&](json::Value& r) {
                 r["version"] = 4;
                 r["keysBytes"] = keys_bomb().size();
                 r["keysTextBytes"] = std::uint64_t{4} << 30;
             });
         },
         "its recorded size is more than its row keys can hold", true},
        {"a record whose sizes lie", false,
         [](Scene& s) {
             s.clone();
             s.edit_record([](json::Value& r) {
                 r["csvBytes"] = r["csvBytes"].get<std::uint64_t>() + 1;
                 r["keys"] = r["keys"].get<std::uint64_t>() + 1;
             });
         },
         "its row keys are damaged", true, false},
        {"packed keys behind a record that says they hold more than their file", false,
         [](Scene& s) {
             s.clone();
             s.edit_record([](json::Value& r) { r["keysTextBytes"] = r["keysBytes"].get<std::uint64_t>() + 1; });
         },
         "its recorded size is more than its row keys can hold", true},
        {"packed keys naming a prefix never stated", false,
         [](Scene& s) { s.plant_keys(std::string("\x15\x02") + std::string(8, 'h'), 1); }, "its row keys are damaged",
         true, false, true},
        {"packed keys whose text runs past their end", false,
         [](Scene& s) { s.plant_keys(std::string("\xfc\x7fgid://shopify/Product/100"), 1); },
         "its row keys are damaged", true, false, true},
        {"packed keys that end inside a key", false,
         [](Scene& s) {
             row_keys::Packer p;
             std::string text;
             p.add("gid://shopify/Product/100", "a000000000000000", text);
             p.add("gid://shopify/Product/101", "a111111111111111", text);
             s.plant_keys(text.substr(0, text.size() - 3), 2);
         },
         "its row keys are damaged", true, false, true},
        {"packed keys with a number past 64 bits", false,
         [](Scene& s) { s.plant_keys(std::string("\x00\x01g") + std::string(10, '\xff') + "\x01", 1); },
         "its row keys are damaged", true, false, true},
        {"packed keys with a tag no key has", false,
         [](Scene& s) { s.plant_keys(std::string("\xff\x01g"), 1); }, "its row keys are damaged", true, false, true},
        {"packed keys behind a record that says they are lines", false,
         [](Scene& s) {
             row_keys::Packer p;
             std::string text;
             p.add("gid://shopify/Product/100", "a000000000000000", text);
             s.plant_keys(text, 1, 4);
         },
         "its row keys are damaged", true, false, true},
        {"key lines behind a record that says they are packed", false,
         [](Scene& s) { s.plant_keys("gid://shopify/Product/100\ta000000000000000\n", 1); },
         "its row keys are damaged", true, false, true},
        {"packed keys whose digest differs", false,
         [](Scene& s) {
             row_keys::Packer p;
             std::string text;
             p.add("gid://shopify/Product/100", "a000000000000000", text);
             s.plant_keys(text, 1);
             s.edit_record([](json::Value& r) { r["keysDigest"] = "0123456789abcdef"; });
         },
         "its row keys do not match its record", true, false, true},
        {"a record that counts more blocks than its file holds", false,
         [](Scene& s) {
             s.clone();
             s.edit_record([](json::Value& r) { r["blocks"] = std::uint64_t{1} << 60; });
         },
         "its recorded size is more than its export can hold", true},
    };
}

bool runs(const Hostile& h) { return !h.needs_root || ::geteuid() == 0; }

// Whether some warning of the kept exports carries `text` in one of its fields.
bool logged(const log::Capture& capture, std::string_view text) {
    for (const auto& e : capture.events()) {
        if (e.level != log::Level::Warn) continue;
        if (e.line.find(text) != std::string::npos) return true;
    }
    return false;
}

// A products CSV as the download writes it, HASH cells as exported.
std::string hostile_products_csv() {
    return "handle,title,TYPE,ORDER,id,HASH,COMMAND\n"
           "shirt,Shirt,PRODUCT,,gid://shopify/Product/100,a000000000000000,UPDATE\n"
           "mug,Mug,PRODUCT,,gid://shopify/Product/101,a111111111111111,UPDATE\n";
}

std::string keep_csv(exports::Store& store, const std::string& csv) {
    auto w = store.begin(kStore);
    EXPECT_TRUE(w) << (w ? "" : w.error());
    if (!w) return "";
    EXPECT_TRUE((*w)->append(csv));
    exports::Record r;
    r.kind = exports::Kind::Products;
    r.columns = {"handle", "title", "TYPE", "ORDER", "id", "HASH", "COMMAND"};
    r.rows = 2;
    auto done = (*w)->finish(r);
    EXPECT_TRUE(done) << (done ? "" : done.error());
    return done ? done->id : "";
}

// A command through the dispatcher as the page calls it, waiting for its answer.
core::call::Answer call(core::call::Services& services, std::string_view name, const json::Value& args) {
    auto promise = std::make_shared<std::promise<core::call::Answer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(app::invoke_handler(services, name, args, [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
    future.wait();
    return future.get();
}

json::Value plan_args() {
    return json::Value{{"headers", {"handle", "title", "TYPE", "ORDER", "id", "HASH", "COMMAND"}},
                       {"rows", {{"shirt", "Shirt", "PRODUCT", "", "gid://shopify/Product/100", "a000000000000000", "UPDATE"}}},
                       {"productMetafieldDefs", json::Value::array()},
                       {"variantMetafieldDefs", json::Value::array()},
                       {"metaobjectLabels", json::Value::array()},
                       {"categoryLabels", json::Value::array()},
                       {"variantProducts", json::Value::array()},
                       {"handleProducts", json::Value::array()},
                       {"domain", kStore}};
}

TEST(HostileKeptFiles, FindingPlanningAndForgettingPassThemBy) {
    for (const auto& h : hostile_files()) {
        SCOPED_TRACE(h.name);
        if (!runs(h)) continue;
        testing::TempDir dir;
        Scene s(dir.path());
        auto disk = std::make_shared<disk_exports::DiskStore>(s.root);
        s.good = keep_csv(*disk, hostile_products_csv());
        s.bad = "20260101000000000-0badf00d";
        h.plant(s);
        if (::testing::Test::HasFatalFailure()) return;
        const auto home = snapshot(s.home);

        platform::FakeCredentialStore credentials;
        platform::FakeFolders folders{std::nullopt};
        platform::FakeNotifier notifier;
        platform::FakeOpener opener;
        core::call::Services services{credentials, folders, notifier, opener};
        services.kept_exports = disk;
        log::Capture capture;

        // Finding: the good export still holds the row where it can be reached, the planted one never.
        const auto found = call(services, "find_kept_rows",
                                {{"domain", kStore}, {"kind", "products"}, {"ids", {"gid://shopify/Product/100"}}});
        ASSERT_TRUE(found.ok) << found.json;
        EXPECT_EQ((*json::parse(found.json))["here"], h.good_reachable ? 1 : 0) << found.json;

        // Planning: the row is compared with the good export where it can be
        // reached (the planted one, older, is tried first), never with the planted one.
        const auto planned = call(services, "build_import_plan", plan_args());
        ASSERT_TRUE(planned.ok) << planned.json;
        const auto plan = json::parse(planned.json);
        EXPECT_EQ((*plan)["comparedWith"].size(), h.good_reachable ? 1u : 0u) << planned.json;
        EXPECT_EQ(planned.json.find("2026-01-01"), std::string::npos) << planned.json;
        EXPECT_TRUE(logged(capture, h.logged)) << capture.text();

        // Forgetting the store removes the program's own files and nothing a link leads to.
        ASSERT_TRUE(call(services, "forget_kept_exports", {{"domain", kStore}}).ok);
        EXPECT_TRUE(disk->list(kStore).empty());
        std::error_code ec;
        if (h.good_reachable && fs::is_directory(fs::symlink_status(s.folder, ec))) {
            for (const auto& e : fs::directory_iterator(s.folder)) {
                EXPECT_TRUE(e.path().filename().string().starts_with(s.bad)) << "left: " << e.path();
            }
        }
        EXPECT_EQ(snapshot(s.home), home);
    }
}

// The download that keeps an export prunes its store past the bounds (one
// a kind here, so the export kept before it goes): whatever is planted, its
// answer and its file are the download's, and what is not the program's own
// stays where it is.
class HostileDownload : public test::FakeAdminCommands {};

TEST_F(HostileDownload, TheDownloadAnswersAsItWouldAndPrunesOnlyWhatIsTheProgramsOwn) {
    const json::Value op = ok("start_bulk_export", {{"shopifyQuery", "{ products { edges { node { id handle title } } } }"},
                                                    {"columns", {"handle", "title"}},
                                                    {"includeVariants", false},
                                                    {"includeRowHash", true}});
    const json::Value done = finished(op.value("id", ""));
    ASSERT_EQ(done["status"], "Completed");
    auto download = [&](const fs::path& dest) {
        return call("download_bulk_csv", {{"url", done.value("resultUrl", "")}, {"destPath", dest.string()},
                                          {"opId", op.value("id", "")}, {"domain", kStore}, {"token", test::kTestToken},
                                          {"storeId", "store-1"}});
    };
    int n = 0;
    for (const auto& h : hostile_files()) {
        SCOPED_TRACE(h.name);
        if (!runs(h)) continue;
        Scene s(dir / ("case-" + std::to_string(++n)));
        auto disk = std::make_shared<disk_exports::DiskStore>(s.root, bounds::Bounds{1, std::uint64_t{2} << 30});
        services->kept_exports = disk;
        const fs::path first = s.dir / "first.csv", second = s.dir / "second.csv";
        const auto kept = download(first);
        ASSERT_TRUE(kept.ok) << kept.json;
        const auto listed = disk->list(kStore);
        ASSERT_EQ(listed.size(), 1u);
        s.good = listed[0].id;
        s.bad = "20260101000000000-0badf00d";
        h.plant(s);
        if (::testing::Test::HasFatalFailure()) return;
        const auto home = snapshot(s.home);
        notifier.shown.clear();

        log::Capture capture;
        const auto answer = download(second);
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, kept.json);
        EXPECT_EQ(read_file(second), read_file(first));
        ASSERT_EQ(shown().size(), 1u);
        EXPECT_EQ(shown()[0].first, "Download complete");
        if (h.in_record) {
            EXPECT_TRUE(logged(capture, h.logged)) << capture.text();
        }
        // Kept where the folder is the program's own, the one before it pruned; not kept where it is refused.
        const auto now = disk->list(kStore);
        ASSERT_EQ(now.size(), h.good_reachable ? 1u : 0u);
        if (h.good_reachable) {
            EXPECT_NE(now[0].id, s.good);
            EXPECT_EQ(disk->read(kStore, now[0].id).value_or(""), read_file(second));
        } else {
            EXPECT_TRUE(logged(capture, "export not kept")) << capture.text();
        }
        EXPECT_EQ(snapshot(s.home), home);
    }
}

}  // namespace
}  // namespace quillnest::kept
