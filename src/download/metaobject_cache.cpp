/*
 * Loads a store's metaobject labels from the local SQLite database into a map from gid to label,
 * and rewrites cells that hold such ids so that they show the labels instead. The map is loaded
 * first and then handed to the substitution for each cell. Loading never reports failure to its
 * caller: it logs a warning and returns an empty map, with which the substitution gives every cell
 * back unchanged. A cell may hold one bare id or a JSON array; whatever cannot be read as either
 * is left as it was.
 */
#include "download/metaobject_cache.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/error.hpp"
#include "log/log.hpp"
#include "platform/atomic_file.hpp"
#include "text/text.hpp"

namespace quillnest::download::metaobject_cache {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::metaobject_cache";
constexpr std::string_view kGidPrefix = "gid://shopify/";
constexpr const char* kQuery =
    "SELECT gid, display_name, handle\n"
    "           FROM metaobject_labels\n"
    "          WHERE store_id = ?1";

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

// A failed open can leave no connection at all, and then only the result code can supply a text.
std::string db_error(sqlite3* db, int rc) {
    return db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc));
}

void warn_open_failed(const core::error::ChainedError& e) {
    log::warn(kTarget, "metaobject cache pool open failed; substitution disabled", {log::field("error", e.display())});
}

// Opens the file read-only and reads its header, so that a file that is no
// database fails here rather than at the query. It is reached as every file
// of the program's own folders: no link another user owns in a shared folder
// is followed, and only a regular file of the user's is opened (a pipe
// would hold the download for ever).
std::expected<std::unique_ptr<sqlite3, DbClose>, core::error::ChainedError> open_read_only(const std::filesystem::path& given) {
    auto reached = platform::walk_path(given, true);
    if (!reached) return std::unexpected(core::error::ChainedError(given.string() + ": " + reached.error().message()));
    const std::string path = reached->string();
    struct stat st {};
    // When lstat fails, as for a missing file, the open below reports the error, since without a
    // create flag SQLite makes no new file. lstat does not follow a link, so a link fails the
    // regular file test.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::unexpected(core::error::ChainedError(path + " is not a regular file"));
        if (st.st_uid != ::geteuid()) return std::unexpected(core::error::ChainedError(path + " is owned by another user"));
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Takes ownership before the result is checked, because SQLite usually hands back a connection
    // even when opening fails, and it must still be closed after its message is read.
    std::unique_ptr<sqlite3, DbClose> db(raw);
    if (rc != SQLITE_OK) return std::unexpected(core::error::ChainedError(db_error(raw, rc)));
    // Set before the first read, so that the header check too waits up to 30 seconds for another
    // connection's lock.
    sqlite3_busy_timeout(raw, 30000);
    if (const int hc = sqlite3_exec(raw, "PRAGMA schema_version", nullptr, nullptr, nullptr); hc != SQLITE_OK)
        return std::unexpected(core::error::ChainedError(db_error(raw, hc)));
    return db;
}

int column_index(sqlite3_stmt* st, std::string_view name) {
    const int n = sqlite3_column_count(st);
    for (int k = 0; k < n; ++k)
        if (name == sqlite3_column_name(st, k)) return k;
    return -1;
}

// The view points into SQLite's own memory and holds only until the next step or finalize, so
// callers must copy what they keep. A missing column (index -1), NULL or any other type that is
// not text gives nothing.
std::optional<std::string_view> text_column(sqlite3_stmt* st, int index) {
    if (index < 0 || sqlite3_column_type(st, index) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, index));
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, index)));
}

// One top-level element of an array cell: where its text stands and, for a
// string, its value.
struct Element {
    std::size_t begin = 0, end = 0;
    std::optional<std::string> label;  // set when the element is a labelled id
};

// The elements of T when T is exactly one JSON array, else nothing.
std::optional<std::vector<Element>> array_elements(std::string_view t, const MetaobjectLabelMap& labels) {
    json::Reader r(t);
    if (r.peek_ws() != '[') return std::nullopt;
    if (!r.enter()) return std::nullopt;
    r.eat();
    std::vector<Element> out;
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return std::nullopt;
        if (!*more) break;
        Element e;
        e.begin = r.offset();
        if (r.peek_ws() == '"') {
            r.eat();
            auto s = r.string_body();
            if (!s) return std::nullopt;
            if (auto it = labels.find(*s); it != labels.end()) e.label = it->second;
        } else if (!r.skip_value()) {
            return std::nullopt;
        }
        e.end = r.offset();
        out.push_back(std::move(e));
    }
    r.eat();
    r.leave();
    // Text after the closing bracket means the cell is not one array, and it is refused.
    if (!r.finish()) return std::nullopt;
    return out;
}

}  // namespace

// An empty text counts as missing: an empty display name with the handle "red" gives "red", and
// nothing comes back when both are empty.
std::optional<std::string_view> choose_label(std::string_view display_name, std::optional<std::string_view> handle) {
    if (!display_name.empty()) return display_name;
    if (handle && !handle->empty()) return *handle;
    return std::nullopt;
}

MetaobjectLabelMap load_metaobject_label_map(const platform::Folders& folders, std::string_view store_id) {
    MetaobjectLabelMap labels;
    const auto dir = folders.app_data_dir();
    if (!dir) {
        warn_open_failed(core::error::resolve_app_data_dir_error(std::string_view("unknown path")));
        return labels;
    }
    auto db = open_read_only(*dir / "quillnest.db");
    if (!db) {
        warn_open_failed(db.error());
        return labels;
    }

    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db->get(), kQuery, -1, &raw, nullptr);
    // Declared after the connection, so the statement is finalized before the connection closes.
    std::unique_ptr<sqlite3_stmt, StmtFinalize> st(raw);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_text(raw, 1, store_id.data(), static_cast<int>(store_id.size()), SQLITE_TRANSIENT);
    struct Row {
        std::string gid, label;
    };
    // Rows are gathered apart from the map, so that an error midway through the query returns an
    // empty map rather than half the labels.
    std::vector<Row> rows;
    if (rc == SQLITE_OK) {
        const int gid_col = column_index(raw, "gid");
        const int name_col = column_index(raw, "display_name");
        const int handle_col = column_index(raw, "handle");
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            const auto gid = text_column(raw, gid_col);
            if (!gid) continue;
            const auto label = choose_label(text_column(raw, name_col).value_or(""), text_column(raw, handle_col));
            if (label) rows.push_back({std::string(*gid), std::string(*label)});
        }
        // SQLITE_DONE is the normal end of the loop; turning it into SQLITE_OK lets one check
        // below cover prepare, bind and step.
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) {
        log::warn(kTarget, "metaobject_labels query failed; substitution disabled",
                  {log::field("error", db_error(db->get(), rc))});
        return labels;
    }
    labels.reserve(rows.size());
    // Should a gid come up twice, the later row wins.
    for (auto& row : rows) labels.insert_or_assign(std::move(row.gid), std::move(row.label));
    log::debug(kTarget, "loaded metaobject label map",
               {log::field("count", static_cast<std::uint64_t>(labels.size())), log::field("store_id", store_id)});
    return labels;
}

std::string substitute_metaobject_label(std::string_view cell, const MetaobjectLabelMap& labels) {
    if (labels.empty()) return std::string(cell);
    const std::string_view t = text::trim(cell);
    if (t.empty()) return std::string(cell);
    if (t.size() >= kGidPrefix.size() && t.starts_with(kGidPrefix)) {
        if (auto it = labels.find(t); it != labels.end()) return it->second;
        // Returns the cell as given, not the trimmed text, so an unknown id keeps its surrounding
        // spaces.
        return std::string(cell);
    }
    if (t.front() != '[') return std::string(cell);

    const auto elements = array_elements(t, labels);
    if (!elements) return std::string(cell);
    bool replaced = false;
    for (const auto& e : *elements) replaced = replaced || e.label.has_value();
    // Without a label to put in, the array is not rebuilt and its original spacing survives.
    if (!replaced) return std::string(cell);

    std::string out = "[";
    for (std::size_t k = 0; k < elements->size(); ++k) {
        const Element& e = (*elements)[k];
        if (k) out.push_back(',');
        if (e.label)
            json::write_string(out, *e.label);
        else
            out.append(t.substr(e.begin, e.end - e.begin));
    }
    out.push_back(']');
    return out;
}

}  // namespace quillnest::download::metaobject_cache
