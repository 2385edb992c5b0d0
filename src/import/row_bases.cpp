/*
 * Finds for the rows of an import file the kept export rows they are compared with, and puts the
 * outcome into JSON and sentences. find wraps the file's rows in an adapter the lookup can read,
 * passes it the comparison rules from rules(), and falls back to a result without bases when there
 * is nothing to search or the lookup throws. The Bases it returns are only read afterwards:
 * put_bases turns them into JSON members, and notice builds on compared_line for the text a person
 * reads.
 */
#include "import/row_bases.hpp"

#include <exception>
#include <memory>
#include <vector>

#include "download/row_fingerprint.hpp"
#include "import/cells.hpp"
#include "log/log.hpp"
#include "text/number_rewrite.hpp"
#include "text/text.hpp"

namespace quillnest::import::row_bases {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::import_plan";

class PlanRows final : public kept::file_bases::FileRows {
public:
    explicit PlanRows(const Rows& rows) : rows_(rows) {}
    std::size_t size() const override { return rows_.size(); }
    // The span points into cells_ and its views may point into arena_, and both are cleared by the
    // next call, so one row must be done with before another is asked for.
    std::span<const std::string_view> row(std::size_t i) override {
        cells_.clear();
        arena_.clear();
        rows_.append_row(i, cells_, arena_);
        return cells_;
    }

private:
    const Rows& rows_;
    std::vector<std::string_view> cells_;
    Arena arena_;
};

// "2026-12-17 05:36 UTC" of an RFC 3339 time.
std::string shown_date(std::string_view created) {
    // Goes by position, without parsing: "2026-12-17T05:36:20Z" has its 'T' at index 10, so
    // characters 0 to 9 and 11 to 15 give "2026-12-17 05:36 UTC". Seconds and an offset are
    // dropped, so the time has to be in UTC already. Shorter or differently built text is shown as
    // it is.
    if (created.size() >= 16 && created[10] == 'T')
        return std::string(created.substr(0, 10)) + " " + std::string(created.substr(11, 5)) + " UTC";
    return std::string(created);
}

std::string rows_text(std::uint64_t n) { return text::counted(n, "row", "rows"); }

std::string export_name(const kept::file_bases::Source& s) {
    std::string out = "the export of ";
    if (s.other_store) out.append(s.record.store).append(" of ");
    return out.append(shown_date(s.record.created));
}

}  // namespace

kept::file_bases::Rules rules() {
    kept::file_bases::Rules r;
    // The column index is ignored, so one rewrite rule holds for all columns. The kept text goes
    // first, because the question is whether the file's text was made from it and not the reverse.
    r.same = [](std::size_t, std::string_view kept, std::string_view file) {
        return text::number_rewrite::is_spreadsheet_rewrite(kept, file);
    };
    // One digest context for every row: the finder asks from one thread.
    r.fingerprint = [hasher = std::make_shared<download::row_fingerprint::Hasher>()](
                        std::span<const std::string_view> items) {
        // Copies of this lambda share one hasher through the shared_ptr, so begin() has to start
        // each row's digest before its first item is added.
        hasher->begin();
        for (const auto item : items) hasher->add(item);
        return hasher->finish();
    };
    return r;
}

Bases find(const kept::exports::Store* store, std::string_view domain, kept::exports::Kind kind,
           std::span<const std::string> headers, const Rows& rows) {
    if (!store || domain.empty()) return Bases::none(rows.size());
    try {
        PlanRows file(rows);
        return Bases::find(*store, domain, kind, headers, file, rules());
    } catch (const std::exception& e) {
        // The plan is made without the kept exports, as when none is kept.
        log::warn(kTarget, "the kept exports could not be read for the plan", {log::field("why", e.what())});
        return Bases::none(rows.size());
    }
}

void put_bases(std::string& out, const Bases& bases) {
    // The text starts with a comma, so out must already hold a member of an open JSON object,
    // which the caller closes.
    out.append(",\"comparedWith\":[");
    bool first = true;
    for (const auto& s : bases.sources()) {
        // The skip comes before the comma is written, so a source without rows leaves no stray
        // separator.
        if (s.rows == 0) continue;
        if (!first) out.push_back(',');
        first = false;
        out.append("{\"created\":");
        put_str(out, s.record.created);
        out.append(",\"store\":");
        put_str(out, s.record.store);
        out.append(",\"otherStore\":").append(s.other_store ? "true" : "false");
        put_count(out, "rows", s.rows);
        out.push_back('}');
    }
    out.push_back(']');
    put_count(out, "storeOnlyRows", bases.store_only());
}

std::string compared_line(const Bases& bases) {
    std::string out;
    for (const auto& s : bases.sources()) {
        if (s.rows == 0) continue;
        out.append(out.empty() ? "Compared with " : "; with ").append(export_name(s)).append(": ").append(rows_text(s.rows));
    }
    // The store-only count is stated even when it is 0. If no source has rows, the line is only
    // this part, for two rows "Compared with the store only: 2 rows."
    out.append(out.empty() ? "Compared with the store only: " : "; with the store only: ")
        .append(rows_text(bases.store_only()))
        .push_back('.');
    return out;
}

std::string notice(const Bases& bases, std::uint64_t written, std::string_view noun) {
    // The page has already said that no kept export has the file's rows.
    if (bases.sources().empty()) {
        std::string out = "Only rows whose HASH still ties are told untouched.";
        // For one written "product" this adds "1 product of the store has cells that differ". The
        // plural is the noun plus "s", so the noun must be one that takes it.
        if (written)
            out.append(" ")
                .append(text::counted(written, std::string(noun), std::string(noun) + "s"))
                .append(written == 1 ? " of the store has" : " of the store have")
                .append(" cells that differ from the file and will be written.");
        return out;
    }
    std::string out = compared_line(bases);
    out.append(" A row compared with its export writes only the cells you edited, and an edit over a change made in "
               "the store since is held back.");
    if (bases.other_store())
        out.append(" A row of another store's export writes only the cells edited in it, to this store's ")
            .append(noun)
            .append(" of the same handle.");
    if (bases.store_only())
        out.append(" A row compared with the store only is told untouched only where its HASH still ties.");
    return out;
}

}  // namespace quillnest::import::row_bases
