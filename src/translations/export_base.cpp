/*
 * Finds, for the rows of a translations file, the kept export texts they may have started from.
 * Records cuts a streamed export into whole CSV records; RowBases::read matches these against the
 * file and links the distinct source and translation texts of a file row into a chain. base_of and
 * old_translation walk that chain through gather and hand it to the rules of kept::row_base. Both
 * refill the same mutable scratch vectors, so one RowBases must not be queried from two threads at
 * once.
 */
#include "translations/export_base.hpp"

#include "import/base_export.hpp"
#include "log/log.hpp"
#include "text/text.hpp"
#include "translations/import_plan_cells.hpp"

namespace quillnest::translations::export_base {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translation_import_plan";

using import_plan_file::Cells;

// Whether the file's cell holds the kept text, a spreadsheet's rewrite of it undone.
bool same_cell(std::size_t, std::string_view kept, std::string_view file) {
    return import_plan_cells::same_text(kept, file) || import_plan_cells::spreadsheet_made(kept, file);
}

}  // namespace

// For "a,b\nc," in a middle piece, "a,b" is handed out and 4 returned: "c," reaches the end
// without a line feed and waits for more. `open` turns true when the last text stops inside an
// unfinished record. The cells are views refilled for the next record, so the sink must copy what
// it keeps.
std::size_t Records::hand_out(std::string_view text, bool last, bool& open) {
    std::size_t at = 0;
    while (at < text.size()) {
        cells_.clear();
        arena_.clear();
        const auto next = import::base_export::read_record(text, at, cells_, arena_);
        if (!next) {
            open = last;
            return at;
        }
        // A record that reaches the piece's end may go on in the next (a CR
        // whose LF is to come, a cell cut short).
        if (!last && *next == text.size() && text.back() != '\n') return at;
        sink_(cells_);
        at = *next;
    }
    return at;
}

void Records::add(std::string_view piece) {
    bool open = false;
    if (carry_.empty()) {
        carry_.assign(piece.substr(hand_out(piece, false, open)));
        return;
    }
    // The carried start and the new piece are joined, so 1,"x and then y" with its line end make
    // one record. The start is erased after the sink has seen its cells.
    carry_.append(piece);
    carry_.erase(0, hand_out(carry_, false, open));
}

std::expected<void, std::string> Records::finish() {
    bool open = false;
    // As the last text, a record without a line end goes out too. Records before an open quote
    // have already reached the sink, so the caller must be able to undo them.
    hand_out(carry_, true, open);
    carry_.clear();
    if (open) return std::unexpected(std::string("the kept export ends inside a quoted cell"));
    return {};
}

RowBases RowBases::read(const Kept& kept, std::string_view resource_type, std::string_view locale,
                        const import_plan_file::FileRows& file, const import::Rows& rows,
                        const import_plan_file::Columns& columns) {
    RowBases out;
    out.first_.assign(file.size(), kNone);
    std::vector<bool> named(file.markets() + 1, false);  // 0: rows of no market
    for (std::size_t i = 0; i < file.size(); ++i) named[file.at(i).market] = true;
    auto candidate = [&](const kept::exports::Record& r) {
        if (r.kind != kept::exports::Kind::Translations || r.resource_type != resource_type || r.locale != locale)
            return false;
        if (r.market.empty()) return static_cast<bool>(named[0]);
        const auto market = file.find_market_name(r.market);
        return market && named[*market];
    };

    // Matches wait here until the export has been read to its end, so a broken one adds no
    // variant; its stored texts are cut off again by the resize below.
    struct Taken {
        std::uint32_t row, source, translation;
    };
    import_plan_file::CellReader reader(rows, columns);
    // Rows none of this store's exports has may be of another store's file:
    // those are looked up among every other kept store's exports.
    std::vector<char> wanted;
    const auto read_export = [&](std::string_view domain, const kept::exports::Record& record) {
        const auto exported_by = static_cast<std::uint32_t>(out.exports_.size());
        const std::size_t texts_before = out.texts_.size();
        std::vector<Taken> taken;
        // Stores a text when it differs from the file's cell. References 0 and 1 are taken by
        // kSame and kAbsent, so the first stored text makes the size 1, gets reference 2 and is
        // found at texts_[0].
        auto own = [&](std::string_view kept_text, std::string_view file_text) {
            if (kept_text == file_text) return kSame;
            out.texts_.emplace_back(kept_text);
            return static_cast<std::uint32_t>(out.texts_.size() + 1);
        };
        std::optional<import_plan_file::Columns> kc;
        Records records([&](std::span<const std::string_view> cells) {
            // The first record is the header, so the columns are found anew for this export. One
            // without the three needed columns gives no rows, yet still counts as read.
            if (!kc) {
                kc = import_plan_file::find_columns(std::vector<std::string>(cells.begin(), cells.end()));
                return;
            }
            if (!kc->id || !kc->field || !kc->content) return;
            auto cell = [&](const std::optional<std::size_t>& c) {
                return c && *c < cells.size() ? text::trim(cells[*c]) : std::string_view();
            };
            std::string_view id = cell(kc->id);
            if (!id.empty() && id.front() == '\'') id = text::trim(id.substr(1));
            const auto resource = file.find_resource(id);
            if (!resource) return;
            const auto field = file.find_field(cell(kc->field));
            if (!field) return;
            const std::string_view market_name = cell(kc->market);
            std::uint32_t market = 0;
            if (import_plan_file::names_market(market_name)) {
                const auto found = file.find_market_name(market_name);
                // A row of a market the file does not name is dropped, not taken as market 0,
                // which stands for no market.
                if (!found) return;
                market = *found;
            }
            for (const std::uint32_t r : file.rows_of(*resource)) {
                const auto& row = file.at(r);
                if (row.field != *field || row.market != market || (!wanted.empty() && !wanted[r])) continue;
                const Cells c = reader.read(row.row);
                const std::uint32_t source = kc->source ? own(cell(kc->source), c.source) : kAbsent;
                taken.push_back({r, source, own(cell(kc->content), c.content)});
            }
        });
        auto streamed = kept.store.stream(domain, record.id, [&](std::string_view piece) {
            records.add(piece);
            return true;
        });
        auto ended = streamed ? records.finish() : std::unexpected(std::move(streamed.error()));
        if (!ended) {
            log::warn(kTarget, "kept export unreadable", {log::field("id", record.id), log::display("error", ended.error())});
            out.texts_.resize(texts_before);
            return;
        }
        out.exports_.push_back(record);
        out.exports_.back().store = std::string(domain);
        // Texts an older export wrote too stay the newer one's.
        for (const auto& t : taken) {
            // `link` points at the slot to fill: the row's first_ entry, or the `next` of the last
            // variant met. A pair already in the chain keeps its earlier exported_by, and
            // appending at the end keeps the order in which the exports were read.
            std::uint32_t* link = &out.first_[t.row];
            bool known = false;
            while (*link != kNone) {
                const Variant& v = out.variants_[*link];
                if (out.same_ref(v.source, t.source) && out.same_ref(v.translation, t.translation)) {
                    known = true;
                    break;
                }
                link = &out.variants_[*link].next;
            }
            // The slot is set before push_back, which may move variants_ and leave `link`
            // dangling.
            if (known) continue;
            *link = static_cast<std::uint32_t>(out.variants_.size());
            out.variants_.push_back({t.source, t.translation, exported_by, kNone});
        }
    };
    for (const auto& record : kept.store.list(kept.domain))
        if (candidate(record)) read_export(kept.domain, record);
    out.own_exports_ = out.exports_.size();
    // A non-empty `wanted` switches on the row filter in read_export. It is settled before the
    // other stores are read, so a row left over can collect texts from several of them.
    wanted.assign(file.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < file.size(); ++i)
        if (out.first_[i] == kNone) wanted[i] = any = true;
    if (!any) return out;
    for (const auto& other : kept.store.stores()) {
        if (other == kept.domain) continue;
        // A record that names another store than its folder's is no export of it.
        for (const auto& record : kept.store.list(other))
            if (record.store == other && candidate(record)) read_export(other, record);
    }
    return out;
}

std::string_view RowBases::text_of(std::uint32_t ref, std::string_view file) const {
    // `ref` must not be kAbsent, and `file` must be the same cell of the same row that read()
    // compared, since kSame carries no text of its own.
    return ref == kSame ? file : std::string_view(texts_[ref - 2]);
}

bool RowBases::same_ref(std::uint32_t a, std::uint32_t b) const {
    if (a == b) return true;
    // A text is stored when it differs from the file's cell, so kSame cannot equal a stored one.
    // Two stored ones may be equal, as when two exports wrote "Hola", and are compared by their
    // text.
    if (a < 2 || b < 2) return false;
    return texts_[a - 2] == texts_[b - 2];
}

void RowBases::gather(std::size_t file_row, const Cells& cells, bool same_source) const {
    gathered_.clear();
    cells_.clear();
    kept_.clear();
    // A row beyond first_, as in a default RowBases, gathers nothing. A variant without a source
    // cannot be checked against the file's and is let through.
    for (std::uint32_t v = file_row < first_.size() ? first_[file_row] : kNone; v != kNone; v = variants_[v].next) {
        const Variant& variant = variants_[v];
        if (same_source && variant.source != kAbsent && !same_cell(0, text_of(variant.source, cells.source), cells.source))
            continue;
        gathered_.push_back(v);
        cells_.push_back({variant.source == kAbsent ? std::nullopt : std::optional(text_of(variant.source, cells.source)),
                          std::optional(text_of(variant.translation, cells.content))});
    }
    // Filled once cells_ has stopped growing, so nothing here can refer to an array that has since
    // moved.
    for (const auto& c : cells_) kept_.emplace_back(c);
}

RowBases::Base RowBases::base_of(std::size_t file_row, const Cells& cells) const {
    gather(file_row, cells, true);
    const std::string_view file[] = {cells.source, cells.content};
    Base base;
    base.choice = kept::row_base::by_cells(file, kept_, same_cell);
    if (base.choice.base) {
        // The choice is a position among the gathered texts, and gathered_ leads back to the
        // variant. Without a base, exported_by stays 0, which is also a real index, so callers
        // must test choice.base first.
        const std::size_t i = *base.choice.base;
        base.exported_by = variants_[gathered_[i]].exported_by;
        base.source = cells_[i][0].value_or(std::string_view());
        base.translation = *cells_[i][1];
    }
    return base;
}

bool RowBases::old_translation(std::size_t file_row, const Cells& cells, bool store_differs) const {
    // Texts kept for another source count here too, unlike in base_of. Column 1 is the
    // translation; the source column is reported as not differing.
    gather(file_row, cells, false);
    if (kept_.empty()) return false;
    const std::string_view file[] = {cells.source, cells.content};
    return !kept::row_base::old_values(file, kept_, [&](std::size_t column) { return column == 1 && store_differs; },
                                       same_cell)
                .empty();
}

}  // namespace quillnest::translations::export_base
