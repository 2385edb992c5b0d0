/*
 * Names, writes out, reads back and prunes the kept exports of one store folder. A record is
 * believed only after load has matched it with the store, with the id in its file name and with
 * the sizes of the two files beside it. load_all puts every record of the folder through load, and
 * prune works from that list. A data or keys file counts only through its record, so removal
 * begins with the record, and prune treats such files without one as leftovers.
 */
#include "kept/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>

#include "kept/blocks.hpp"
#include "log/log.hpp"

namespace quillnest::kept::records {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::kept::exports";
constexpr std::string_view kFormat = "quillnest kept export";
constexpr std::string_view kSuffixes[] = {".csv.br", ".keys.br", ".json"};

std::string_view kind_text(exports::Kind k) {
    switch (k) {
        case exports::Kind::Products: return "products";
        case exports::Kind::Collections: return "collections";
        case exports::Kind::Translations: return "translations";
    }
    return "products";
}
// An unknown word gives none, so load refuses the record instead of taking it for products, the
// fallback of kind_text.
std::optional<exports::Kind> kind_of(std::string_view s) {
    if (s == "products") return exports::Kind::Products;
    if (s == "collections") return exports::Kind::Collections;
    if (s == "translations") return exports::Kind::Translations;
    return std::nullopt;
}

// The id of one of an export's own files.
std::optional<std::string> id_of(std::string_view name) {
    // What stands before the suffix must itself be a valid id: "12ab.csv.br" gives "12ab", while
    // "notes.json" gives none.
    for (const auto suffix : kSuffixes)
        if (name.ends_with(suffix) && valid_id(name.substr(0, name.size() - suffix.size())))
            return std::string(name.substr(0, name.size() - suffix.size()));
    return std::nullopt;
}

// The size of an export's file beside its record, as the system gives it,
// when it is a regular file of the user's.
std::expected<std::uint64_t, std::string> own_size(const kept_files::Folder& folder, const std::string& name) {
    auto st = folder.status(name);
    if (!st) return std::unexpected(name + " is missing");
    if (!folder.own_file(*st)) return std::unexpected(name + " is not a regular file of the user's");
    return static_cast<std::uint64_t>(st->st_size);
}

}  // namespace

std::string data_name(std::string_view id) { return std::string(id) + ".csv.br"; }
std::string keys_name(std::string_view id) { return std::string(id) + ".keys.br"; }
std::string record_name(std::string_view id) { return std::string(id) + ".json"; }

// With no dot or slash allowed, an id plus a suffix is one plain name in the folder and never
// looks like a partial file, which starts with a dot.
bool valid_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
           });
}

bool own_name(std::string_view name) {
    if (id_of(name)) return true;
    // A partial file beside one of them: "." + its name + ".partial-" + 16 hex digits.
    const std::size_t at = name.rfind(".partial-");
    if (!name.starts_with(".") || at == std::string_view::npos) return false;
    // 9 is the length of ".partial-". In ".12ab.json.partial-0123456789abcdef" it is found at 10,
    // the tail is the 16 digits, and the 9 characters after the first dot, "12ab.json", go to
    // id_of.
    const std::string_view tail = name.substr(at + 9);
    return tail.size() == 16 && std::all_of(tail.begin(), tail.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           }) && id_of(name.substr(1, at - 1));
}

// Digests go out as text of 16 hex digits, which load reads back in base 16; as JSON numbers,
// 64-bit values can lose their low digits in a reader that holds numbers as doubles. The version
// written is the current one, whatever s.version says.
json::Value to_json(const Stored& s) {
    const exports::Record& r = s.record;
    return json::Value{{"format", kFormat},
                       {"version", kVersion},
                       {"id", r.id},
                       {"operationId", r.operation_id},
                       {"kind", kind_text(r.kind)},
                       {"columns", r.columns},
                       {"resourceType", r.resource_type},
                       {"locale", r.locale},
                       {"market", r.market},
                       {"created", r.created},
                       {"store", r.store},
                       {"rows", r.rows},
                       {"csvBytes", s.csv_bytes},
                       {"csvDigest", fmt::format("{:016x}", s.csv_digest)},
                       {"storedBytes", s.stored_bytes},
                       {"keysBytes", s.keys_bytes},
                       {"keysTextBytes", s.keys_text_bytes},
                       {"keysDigest", fmt::format("{:016x}", s.keys_digest)},
                       {"keys", s.key_count},
                       {"blocks", s.blocks}};
}

std::expected<Stored, std::string> load(const kept_files::Folder& folder, std::string_view store, std::string_view id) {
    auto file = folder.open(record_name(id), kMaxRecordBytes);
    if (!file) return std::unexpected(file.error().text);
    auto text = file->read_rest();
    if (!text) return std::unexpected(text.error());
    auto v = json::parse(*text);
    if (!v) return std::unexpected("unreadable record: " + v.error().display());
    // A field that is absent or of the wrong type, or a digest that is no hex number, throws; the
    // catch below turns that into an error, so one bad record does not end the caller's walk
    // through the folder.
    try {
        const json::Value& j = *v;
        // A missing version reads as 0, below kOneStream, and is refused by the next check.
        const int version = j.is_object() ? j.value("version", 0) : 0;
        if (!j.is_object() || j.value("format", "") != kFormat || version < kOneStream || version > kVersion)
            return std::unexpected(std::string("not a kept export's record"));
        Stored s;
        s.version = version;
        // A version 1 export is one stream without blocks, so its count stays 0; from version 2 on
        // the field must be there.
        if (version != kOneStream) s.blocks = j.at("blocks").get<std::uint64_t>();
        exports::Record& r = s.record;
        r.id = j.at("id").get<std::string>();
        r.store = j.at("store").get<std::string>();
        // A record copied in from another store's folder, or renamed to another id, stops here.
        if (r.id != id || r.store != store) return std::unexpected(std::string("a record of another file or store"));
        auto kind = kind_of(j.at("kind").get<std::string>());
        if (!kind) return std::unexpected(std::string("unknown kind"));
        r.kind = *kind;
        r.operation_id = j.at("operationId").get<std::string>();
        r.columns = j.at("columns").get<std::vector<std::string>>();
        r.resource_type = j.at("resourceType").get<std::string>();
        r.locale = j.at("locale").get<std::string>();
        r.market = j.at("market").get<std::string>();
        r.created = j.at("created").get<std::string>();
        r.rows = j.at("rows").get<std::uint64_t>();
        s.csv_bytes = j.at("csvBytes").get<std::uint64_t>();
        s.csv_digest = std::stoull(j.at("csvDigest").get<std::string>(), nullptr, 16);
        s.stored_bytes = j.at("storedBytes").get<std::uint64_t>();
        s.keys_bytes = j.at("keysBytes").get<std::uint64_t>();
        s.keys_text_bytes = j.at("keysTextBytes").get<std::uint64_t>();
        s.key_count = j.at("keys").get<std::uint64_t>();
        // Earlier versions have no digest of their keys and leave this 0, so whether there is one
        // to check is told by the version, not by the value.
        if (version >= kFrameDigests) s.keys_digest = std::stoull(j.at("keysDigest").get<std::string>(), nullptr, 16);
        // The size on disk must be exactly the recorded one, so a file cut short or replaced by
        // one of another length is found without decoding it.
        auto data = own_size(folder, data_name(id));
        if (!data || *data != s.stored_bytes)
            return std::unexpected(std::string("its export is missing or not of its recorded size"));
        auto keys = own_size(folder, keys_name(id));
        if (!keys || *keys != s.keys_bytes)
            return std::unexpected(std::string("its row keys are missing or not of their recorded size"));
        // What the files can hold at most: a record that says more lies.
        const std::size_t frame = version >= kFrameDigests ? blocks::kFrameHeaderWithDigest : blocks::kFrameHeader;
        // Each block takes at least a frame header of the data file, so the stored size divided by
        // the header's size is the most blocks there can be. The header's size depends on the
        // version, and version 1 has no blocks to bound.
        if (s.csv_bytes > blocks::expansion_bound(s.stored_bytes) || (version != kOneStream && s.blocks > s.stored_bytes / frame))
            return std::unexpected(std::string("its recorded size is more than its export can hold"));
        // Packed keys are stored as they are.
        if (s.keys_text_bytes > (version >= kPackedKeys ? s.keys_bytes : blocks::expansion_bound(s.keys_bytes)))
            return std::unexpected(std::string("its recorded size is more than its row keys can hold"));
        return s;
    } catch (const std::exception& e) {
        return std::unexpected(std::string("unreadable record: ") + e.what());
    }
}

void skip(std::string_view store, std::string_view id, std::string_view why) {
    log::warn(kTarget, "kept export skipped", {log::field("store", store), log::field("id", id), log::field("reason", why)});
}

std::vector<Stored> load_all(const kept_files::Folder& folder, std::string_view store) {
    std::vector<Stored> out;
    auto entries = folder.entries();
    if (!entries) {
        log::warn(kTarget, "kept exports not read", {log::field("store", store), log::field("reason", entries.error())});
        return out;
    }
    for (const auto& e : *entries) {
        // Data and keys files and dotted names are passed over in silence; only a .json file with
        // an ill-formed id is logged.
        if (!e.name.ends_with(".json") || e.name.starts_with(".")) continue;
        const std::string id = e.name.substr(0, e.name.size() - 5);
        if (!valid_id(id)) {
            skip(store, id, "not a kept export's name");
            continue;
        }
        auto s = load(folder, store, id);
        if (!s) {
            skip(store, id, s.error());
            continue;
        }
        out.push_back(std::move(*s));
    }
    // `created` is compared as text, which is order in time only where its format sorts that way.
    // The id settles ties, so the order does not hang on the one in which the folder lists its
    // entries.
    std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) {
        if (a.record.created != b.record.created) return a.record.created > b.record.created;
        return a.record.id > b.record.id;
    });
    return out;
}

// A stop after the first step leaves files without a record, which a later prune clears. Results
// are not looked at: a file already gone does not keep the others from being removed.
void remove_export(const kept_files::Folder& folder, std::string_view id) {
    folder.remove_file(record_name(id));  // first: without it the rest counts for nothing
    folder.remove_file(data_name(id));
    folder.remove_file(keys_name(id));
}

void prune(const kept_files::Folder& folder, std::string_view store, const bounds::Bounds& bounds) {
    const auto all = load_all(folder, store);
    // Holds pointers to the records inside `all`, which must stay alive and unmoved until
    // past_bounds has answered. An export's size is its data and its keys; the record's own bytes
    // are not counted.
    std::vector<bounds::Kept> sized;
    sized.reserve(all.size());
    for (const auto& s : all) sized.push_back({&s.record, s.stored_bytes + s.keys_bytes});
    const auto goes = bounds::past_bounds(sized, bounds);
    // `goes` has its answers in the order of `all`.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!goes[i]) continue;
        log::info(kTarget, "kept export dropped past the bounds",
                  {log::field("store", store), log::field("id", all[i].record.id)});
        remove_export(folder, all[i].record.id);
    }
    // Listed afresh, so that the exports just removed are no longer among the names.
    auto entries = folder.entries();
    if (!entries) return;
    // A record is written last, so a young file without one may belong to an export still being
    // written; the hour leaves it time to finish.
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    for (const auto& e : *entries) {
        if (e.name.ends_with(".json")) continue;
        const auto id = id_of(e.name);
        // Anything standing under the record's name keeps these files, even a record that load
        // refused: only those with no record at all are leftovers.
        if (!id || folder.status(record_name(*id))) continue;
        const auto st = folder.status(e.name);
        if (st && folder.own_file(*st) && st->st_mtime < hour_ago) folder.remove_file(e.name);
    }
}

}  // namespace quillnest::kept::records
