/*
 * Decides, row by row, whether an edited row is untouched, equal to the store, refused or to be
 * sent, and cuts a row to be sent down to the cells that differ from the store. CollectionStore
 * finds the live collection by id or handle. In CollectionJudge, use_bases and find_added_columns
 * set up what judge reads, so they come before the first row. judge tries the row's kept base,
 * then its HASH, then the store alone, and finish turns the notes gathered on the way into
 * warnings. The row handed back by send lies in a buffer that the next sent row overwrites.
 */
#include "import/collection_store.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "import/three_way.hpp"
#include "text/number_rewrite.hpp"
#include "text/text.hpp"

namespace quillnest::import {

namespace {

// "1 collection", "3 collections".
std::string collections(std::uint64_t n) { return text::counted(n, "collection", "collections"); }

constexpr std::size_t kLabelsShown = 3;
// Rows looked at to find the columns added to the file since the export.
constexpr std::size_t kSampledRows = 64;

// Serves twice: as the words for messages and as the list of headers export_column knows. A header
// added here is also no longer taken for a column the merchant added.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kColumnWords{{
    {"handle", "handle"},
    {"title", "title"},
    {"descriptionHtml", "description"},
    {"sortOrder", "sort order"},
    {"templateSuffix", "template suffix"},
    {"type", "type"},
    {"rules", "rules"},
    {"products", "products"},
    {"imageSrc", "image"},
    {"imageAlt", "image alt text"},
    {"seoTitle", "SEO title"},
    {"seoDescription", "SEO description"},
}};

// Any header starting with metafields. counts as the export's, so a metafield column added by hand
// is found by the one-column search of find_added_columns and not by its header.
bool export_column(std::string_view header) {
    if (header.starts_with("metafields.")) return true;
    return std::any_of(kColumnWords.begin(), kColumnWords.end(), [&](const auto& w) { return w.first == header; });
}

std::string words_of(std::string_view header) {
    for (const auto& [name, words] : kColumnWords)
        if (name == header) return std::string(words);
    return excerpt(header);
}

std::string label_of(Row row) { return q(excerpt(row.empty() ? std::string_view{} : trimmed(row[0]))); }

// The file's cell, or the store's where a spreadsheet rewrote the store's
// number: "7" for the handle "007" is the export's "007".
std::string_view restored_cell(std::string_view file, std::string_view store, text::number_rewrite::Rewrite& kind) {
    using text::number_rewrite::Rewrite;
    const std::string_view t = trimmed(file);
    kind = t.empty() || t == trimmed(store) ? Rewrite::none : text::number_rewrite::rewrite_of(store, t);
    return kind != Rewrite::none ? store : file;
}

}  // namespace

// The judge reads live.cells[j] by position in the data columns, so the live columns must equal
// the file's data headers in number, order and name, and each collection must have a cell for
// each. One mismatch clears fits_ for the whole store. The indexes point into live.collections,
// which must outlive this object.
CollectionStore::CollectionStore(const LiveCollections& live, std::span<const std::string> headers,
                                 std::span<const std::size_t> data_columns) {
    fits_ = live.columns.size() == data_columns.size();
    for (std::size_t j = 0; fits_ && j < data_columns.size(); ++j) fits_ = live.columns[j] == headers[data_columns[j]];
    for (const auto& c : live.collections) {
        if (c.cells.size() != live.columns.size()) fits_ = false;
        by_id_.try_emplace(c.id, &c);
        by_handle_.try_emplace(c.handle, &c);
    }
}

const LiveCollection* CollectionStore::by_id(std::string_view id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
}

const LiveCollection* CollectionStore::by_handle(std::string_view handle) const {
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : it->second;
}

// Lists three labels, then one ellipsis, and goes on counting: five calls with A to E give "A, B,
// C, …" and a count of 5.
void CollectionJudge::Noted::add(std::string label) {
    if (count < kLabelsShown) {
        if (count) labels.append(", ");
        labels.append(label);
    } else if (count == kLabelsShown) {
        labels.append(", \u2026");
    }
    ++count;
}

CollectionJudge::CollectionJudge(const CollectionStore& store, std::span<const std::string> headers,
                                 std::span<const std::size_t> data_columns, std::optional<std::size_t> hash,
                                 std::size_t id, std::span<const std::uint64_t> row_numbers)
    : store_(store),
      headers_(headers),
      data_(data_columns.begin(), data_columns.end()),
      added_(data_columns.size(), false),
      hash_(hash),
      id_(id),
      row_numbers_(row_numbers) {
    for (std::size_t pos : data_) {
        auto first = [&](std::optional<std::size_t>& at, std::string_view name) {
            if (!at && headers_[pos] == name) at = pos;
        };
        first(kind_, "type");
        first(products_, "products");
        first(rules_, "rules");
        first(handle_, "handle");
    }
}

// The cells of the columns the export wrote, as its fingerprint reads them.
std::vector<std::string_view>& CollectionJudge::exported(std::span<const std::string_view> cells,
                                                          std::vector<std::string_view>& out) const {
    // `cells` runs parallel to data_, so that added_[j] speaks of cells[j]. An added column left
    // in would give another fingerprint than the one in HASH.
    out.clear();
    for (std::size_t j = 0; j < cells.size(); ++j)
        if (!added_[j]) out.push_back(cells[j]);
    return out;
}

// The bases are kept by pointer and read again by finish, so they must live until then. Null
// leaves HASH and the store to decide.
void CollectionJudge::use_bases(const kept::file_bases::Bases* bases, bool send_rewritten) {
    bases_ = bases;
    send_rewritten_ = send_rewritten;
}

// True when all filled cells of the row already stand in the store. Blank cells are passed over,
// and a row with nothing filled gives false, since it shows nothing either way.
bool CollectionJudge::landed(Row row, const LiveCollection& live) const {
    bool any = false;
    for (std::size_t j = 0; j < data_.size(); ++j) {
        const std::size_t pos = data_[j];
        const std::string_view f = trimmed(cell(row, pos));
        if (f.empty()) continue;
        if (!base_export::same_as_stored(headers_[pos], f, live.cells[j])) return false;
        any = true;
    }
    return any;
}

// Notes the rewrite for the warning whether or not it is undone. With 7 in the file and 007 in the
// store the result is 007, or 7 when send_rewritten_ is set.
std::string_view CollectionJudge::restored(std::string_view file, std::string_view store, std::size_t pos,
                                           std::size_t index) {
    auto kind = text::number_rewrite::Rewrite::none;
    const std::string_view out = restored_cell(file, store, kind);
    if (kind == text::number_rewrite::Rewrite::none) return file;
    rewritten_[{kind, pos}].push_back(index);
    return send_rewritten_ ? file : out;
}

// Helps a row without a proven base: the bases name the columns whose cell holds an old value, and
// the store's cell takes its place in restored_, so that send finds no difference and leaves it
// out. restored_ must already be filled for this row. Each replaced cell is remembered for the
// warning in finish.
void CollectionJudge::hold_old_values(Row row, std::size_t index, const LiveCollection& live) {
    if (!bases_ || index >= bases_->size() || bases_->of(index).proven()) return;
    const auto differs = [&](std::size_t pos) {
        const auto j = std::find(data_.begin(), data_.end(), pos);
        if (j == data_.end()) return false;
        const std::string_view f = cell(row, pos), s = live.cells[static_cast<std::size_t>(j - data_.begin())];
        return !trimmed(f).empty() && !base_export::same_as_stored(headers_[pos], f, s);
    };
    base_arena_.clear();
    for (std::size_t pos : bases_->old_values(index, row, differs, base_arena_)) {
        const auto j = static_cast<std::size_t>(std::find(data_.begin(), data_.end(), pos) - data_.begin());
        if (j >= data_.size()) continue;
        old_values_.push_back({pos, index, std::string(trimmed(cell(row, pos))), live.cells[j]});
        restored_[j] = live.cells[j];
    }
}

// HASH covers the columns the export wrote, so a column added to the file has to be left out
// before a row's fingerprint can match. This tries all columns, then all but the headers the
// export does not know, then all but one column in turn, and leaves the outcome in added_ or
// hash_unmatched_. Without a HASH column or a usable sample it changes nothing.
void CollectionJudge::find_added_columns(const Rows& rows, std::size_t type_column) {
    if (!hash_) return;
    struct Sample {
        std::string hash;
        std::vector<std::string> file;
        const LiveCollection* live;
    };
    std::vector<Sample> samples;
    each_row(rows, [&](std::size_t, Row row) {
        // The cap bounds the last search, which fingerprints both sides of each sample for each
        // column: 20 columns and 64 samples make 20 × 64 × 2 = 2560 fingerprints.
        if (samples.size() >= kSampledRows || trimmed(cell(row, type_column)) != "COLLECTION") return;
        const std::string_view hash = trimmed(cell(row, *hash_));
        if (hash.empty()) return;
        const LiveCollection* live = store_.by_id(trimmed(cell(row, id_)));
        if (!live && handle_) live = store_.by_handle(trimmed(cell(row, *handle_)));
        if (!live) return;
        Sample s{std::string(hash), {}, live};
        for (std::size_t j = 0; j < data_.size(); ++j) {
            auto kind = text::number_rewrite::Rewrite::none;
            s.file.emplace_back(restored_cell(cell(row, data_[j]), live->cells[j], kind));
        }
        samples.push_back(std::move(s));
    });
    if (samples.empty()) return;

    std::vector<std::string_view> views, cells;
    auto any_matches = [&] {
        for (const auto& s : samples) {
            // Either side can still hold the exported values: the file's when the row was not
            // edited, the store's when the collection did not change. One match is enough to
            // settle the columns.
            for (const auto* side : {&s.file, &s.live->cells}) {
                views.assign(side->begin(), side->end());
                if (three_way::fingerprint(exported(views, cells)) == s.hash) return true;
            }
        }
        return false;
    };
    if (any_matches()) return;
    // The columns the export never writes, then any one column.
    bool unknown = false;
    // The assignment stands left of || so that it runs for each column; the other way round the
    // loop would stop marking after the first unknown header.
    for (std::size_t j = 0; j < data_.size(); ++j) unknown = (added_[j] = !export_column(headers_[data_[j]])) || unknown;
    if (unknown && any_matches()) return;
    // Two empty cells side by side fingerprint alike whichever one is left
    // out: the added column is the one that ties the most rows, the file's
    // and the store's.
    auto ties = [&] {
        std::size_t n = 0;
        for (const auto& s : samples)
            for (const auto* side : {&s.file, &s.live->cells}) {
                views.assign(side->begin(), side->end());
                if (three_way::fingerprint(exported(views, cells)) == s.hash) ++n;
            }
        return n;
    };
    std::size_t best = data_.size(), best_ties = 0;
    for (std::size_t j = 0; j < data_.size(); ++j) {
        std::fill(added_.begin(), added_.end(), false);
        added_[j] = true;
        // The strict comparison keeps the leftmost column on a tie and asks for at least one
        // match, since best_ties starts at 0.
        if (const std::size_t n = ties(); n > best_ties) {
            best = j;
            best_ties = n;
        }
    }
    std::fill(added_.begin(), added_.end(), false);
    if (best < data_.size()) {
        added_[best] = true;
        return;
    }
    // No choice of the file's columns gives a HASH. Every export writes these
    // four: when one is gone, the HASH cells cover a column the file lacks,
    // and the rows are compared with the store as without HASH. Otherwise the
    // rows were changed on both sides, which the comparison tells row by row.
    for (std::string_view always : {"handle", "type", "rules", "products"})
        if (std::none_of(data_.begin(), data_.end(), [&](std::size_t pos) { return headers_[pos] == always; }))
            hash_unmatched_ = true;
}

// Maps the k-th exported column, counted from 0, to its data index. Added columns do not use up k,
// because && stops before the decrement: with the second of three columns added, k = 1 gives 2. A
// k beyond the last yields data_.size(), which is no valid index.
std::size_t CollectionJudge::export_index(std::size_t k) const {
    for (std::size_t j = 0; j < data_.size(); ++j)
        if (!added_[j] && k-- == 0) return j;
    return data_.size();
}

std::vector<std::size_t> CollectionJudge::export_columns() const {
    std::vector<std::size_t> out;
    for (std::size_t j = 0; j < data_.size(); ++j)
        if (!added_[j]) out.push_back(data_[j]);
    return out;
}

std::string CollectionJudge::column_words(std::span<const std::size_t> data_indices) const {
    std::string out;
    for (std::size_t j : data_indices) out.append(out.empty() ? "" : ", ").append(words_of(headers_[data_[j]]));
    return out;
}

// Compares file, base and store cell by cell, which tells the merchant's edit from the store's
// even when both touched the row. Nothing is returned for a row without a proven base, and judge
// goes on with HASH. One conflict refuses the whole row; no edit makes it Untouched.
std::optional<CollectionJudge::Judged> CollectionJudge::judge_by_base(Row row, std::size_t index,
                                                                     const LiveCollection& live) {
    if (!bases_ || index >= bases_->size() || !bases_->of(index).proven()) return std::nullopt;
    base_arena_.clear();
    bases_->base_cells(index, row, base_cells_, base_arena_);
    // Another store's export: only the cells edited against it are the
    // merchant's, and this store's cells hold no edit back.
    const bool other_store = bases_->sources()[static_cast<std::size_t>(bases_->of(index).source)].other_store;
    Judged out;
    // restored_: the store's cell where nothing is to be sent, the file's where the merchant's edit goes.
    restored_.clear();
    bool edited = false, store_changed = false;
    std::string conflicts;
    for (std::size_t j = 0; j < data_.size(); ++j) {
        const std::size_t pos = data_[j];
        const std::string_view name = headers_[pos], f = cell(row, pos), s = live.cells[j];
        restored_.push_back(s);
        const std::optional<std::string_view> b = base_cells_[pos];
        if (!b) {
            if (trimmed(f).empty() || base_export::same_as_stored(name, f, s)) continue;
            restored_.back() = f;
            edited = true;
            continue;
        }
        const auto kind = f == *b ? text::number_rewrite::Rewrite::none : text::number_rewrite::rewrite_of(*b, f);
        const bool rewrite = kind != text::number_rewrite::Rewrite::none;
        if (rewrite && trimmed(f) != trimmed(*b)) rewritten_[{kind, pos}].push_back(index);
        // The file still says what the export said, so the store's cell stays. With base 007, file
        // 7 and store 007 nothing is sent, unless send_rewritten_ lets the 7 through as an edit.
        if (f == *b || (rewrite && !send_rewritten_)) {
            store_changed = store_changed ||
                            (!other_store && s != *b && !text::number_rewrite::is_spreadsheet_rewrite(*b, s));
            continue;
        }
        // Both sides moved to the same value: with base Mugs and Cups in both file and store there
        // is nothing to send or to refuse.
        if (s != *b && base_export::same_as_stored(name, f, s)) continue;
        if (s == *b || other_store || base_export::never_refuses(name)) {
            restored_.back() = f;
            edited = true;
            continue;
        }
        // Both sides changed, and differently, as with base Mugs, file Cups and store Bowls. The
        // loop goes on so that the refusal names each conflict.
        conflicts.append(conflicts.empty() ? "" : "; ").append(base_export::conflict(name, *b, s, f));
    }
    if (!conflicts.empty()) {
        out.standing = RowStanding::Refused;
        out.refusal = "collection " + label_of(row) + " changed in the store since the export and in your file (" +
                      conflicts + ") \u2014 export again and make your edit again in the new file; collection skipped";
        return out;
    }
    if (!edited) {
        if (store_changed) ++untouched_store_changed_;
        out.standing = RowStanding::Untouched;
        return out;
    }
    return send(row, live, true);
}

// If HASH fits the file's cells and no added column is filled, the row is Untouched. If it fits
// neither side, the row is refused, unless all cells equal the store's. If it fits the store's
// alone, the differences are the merchant's and go out. Without HASH whatever differs from the
// store goes out, less the old values held back.
CollectionJudge::Judged CollectionJudge::judge(Row row, std::size_t index, const LiveCollection& live) {
    if (auto by_base = judge_by_base(row, index, live)) return std::move(*by_base);
    Judged out;
    restored_.clear();
    for (std::size_t j = 0; j < data_.size(); ++j) restored_.push_back(restored(cell(row, data_[j]), live.cells[j], data_[j], index));
    const std::string_view hash = hash_ && !hash_unmatched_ ? trimmed(cell(row, *hash_)) : std::string_view{};
    if (hash.empty()) hold_old_values(row, index, live);
    auto same = [&](std::size_t j) { return trimmed(restored_[j]) == trimmed(live.cells[j]); };
    bool all_same = true, added_filled = false;
    for (std::size_t j = 0; j < data_.size(); ++j) {
        all_same = all_same && same(j);
        // HASH does not cover an added column, so a filled one has to be noted apart: the
        // fingerprint cannot show it.
        added_filled = added_filled || (added_[j] && !trimmed(restored_[j]).empty());
    }

    if (!hash.empty()) {
        store_cells_.assign(live.cells.begin(), live.cells.end());
        exported(store_cells_, store_export_);
        const bool store_unchanged = three_way::fingerprint(store_export_) == hash;
        // This call also fills file_export_, which compare reads further down, so it has to stay
        // the first operand.
        if (three_way::fingerprint(exported(restored_, file_export_)) == hash && !added_filled) {
            if (!store_unchanged) ++untouched_store_changed_;
            out.standing = RowStanding::Untouched;
            return out;
        }
        if (!store_unchanged) {
            if (all_same) return out;  // Same: nothing of it differs from the store
            const std::string label = label_of(row);
            const auto compared = three_way::compare(file_export_, store_export_, hash);
            // Positions among the exported columns, as data columns.
            std::vector<std::size_t> named;
            for (std::size_t k : compared.store_changed) named.push_back(export_index(k));
            if (compared.outcome == three_way::Comparison::Outcome::StoreChanged) {
                out.refusal = "collection " + label + " changed in the store since the export (" +
                              column_words(named) + ") and in your file";
            } else {
                out.refusal = "collection " + label + " changed in the store since the export and in your file (they " +
                              "differ in " + column_words(named) + ")";
            }
            out.refusal += " \u2014 export again and make your edit again in the new file; collection skipped";
            out.standing = RowStanding::Refused;
            return out;
        }
    }
    if (all_same) return out;
    // A HASH that reaches this point matches the store, so a handle unlike the store's is the
    // merchant's edit and may be sent.
    return send(row, live, !hash.empty());
}

// Expects restored_ to be filled for this row by judge or judge_by_base. collection_input takes a
// blank cell as nothing to send, so cells equal to the store's are blanked. A row can come out as
// Send with no data cell left, for instance when a type cell was the sole difference;
// collection_input then reports `sends` as false.
CollectionJudge::Judged CollectionJudge::send(Row row, const LiveCollection& live, bool handle_told) {
    Judged out;
    auto same = [&](std::size_t j) { return trimmed(restored_[j]) == trimmed(live.cells[j]); };
    // Only what differs from the store goes; the store's id, whichever way
    // the row found its collection.
    sent_.assign(row.begin(), row.end());
    // A row shorter than the headers is padded, so that writing by column position stays in range.
    if (sent_.size() < headers_.size()) sent_.resize(headers_.size());
    sent_[id_] = live.id;
    std::string emptied, kind;
    for (std::size_t j = 0; j < data_.size(); ++j) {
        const std::size_t pos = data_[j];
        if (same(j)) {
            sent_[pos] = {};
            continue;
        }
        sent_[pos] = restored_[j];
        if (pos == products_ && !live.smart) out.members_edited = true;
        // Tested before the empty-cell case: a smart collection's emptied products cell is
        // reported as belonging to the other kind, not as an empty cell.
        const bool other_kind = pos == kind_ || (pos == rules_ && !live.smart) || (pos == products_ && live.smart);
        if (other_kind) {
            kind = live.smart ? "SMART" : "CUSTOM";
            sent_[pos] = {};
        } else if (trimmed(restored_[j]).empty() && pos != products_) {
            emptied.append(emptied.empty() ? "" : ", ").append(words_of(headers_[pos]));
        } else if (pos == handle_ && !handle_told) {
            // Without HASH a handle unlike the store's may be the store's rename.
            handles_.add(label_of(row) + " is " + q(excerpt(live.handle)) + " in the store");
            sent_[pos] = {};
        }
    }
    // One note per collection, however many of its cells are empty, so the warning's count is of
    // collections.
    if (!emptied.empty()) emptied_.add(label_of(row) + " " + emptied);
    if (!kind.empty()) kinds_.add(label_of(row) + " stays " + kind);
    out.standing = RowStanding::Send;
    out.row = Row(sent_.data(), sent_.size());
    return out;
}

std::uint64_t CollectionJudge::rewritten_cells() const {
    std::uint64_t n = 0;
    for (const auto& [column, rows] : rewritten_) n += rows.size();
    return n;
}

// Reads the notes gathered so far, so it belongs after the last judged row. A sort of note that
// did not come up adds no warning.
void CollectionJudge::finish(Findings& findings) const {
    // With kept bases at hand the warning is withheld, as its claim that rows were compared as
    // without HASH does not hold for rows judged by a proven base.
    if (hash_unmatched_ && !(bases_ && !bases_->sources().empty()))
        findings.guard_warnings.emplace_back(
            "the HASH cells match no choice of this file's columns (a column of the export was removed or renamed), "
            "so the rows were compared with the store's collections as without HASH: every cell unlike the store's "
            "is sent. To send only your edits, keep the export's columns.");
    if (untouched_store_changed_)
        findings.guard_warnings.push_back(collections(untouched_store_changed_) +
                                          " changed in the store since the export " +
                                          (untouched_store_changed_ == 1 ? "keeps" : "keep") +
                                          " the store's values on the rows you did not edit");
    if (!rewritten_.empty())
        findings.guard_warnings.push_back(number_rewrite_warning(headers_, rewritten_, row_numbers_, send_rewritten_));
    if (!old_values_.empty())
        findings.guard_warnings.push_back(old_values_warning(old_values_, headers_, row_numbers_));
    if (emptied_.count)
        findings.guard_warnings.push_back("empty cells of " + collections(emptied_.count) +
                                          " were not applied (" + emptied_.labels +
                                          "): an empty cell does not clear a value. Clear such values in Shopify "
                                          "admin.");
    if (kinds_.count)
        findings.guard_warnings.push_back("the kind of " + collections(kinds_.count) +
                                          " was not changed (" + kinds_.labels +
                                          "): a collection's kind cannot be changed by import, so their type cells "
                                          "and the rules or products of the other kind were not applied. Create a "
                                          "new collection of the other kind instead.");
    if (handles_.count)
        findings.guard_warnings.push_back("the handle of " + collections(handles_.count) +
                                          " was kept as the store has it (" + handles_.labels +
                                          "): without the HASH column a changed handle cannot be told from a "
                                          "rename in the store. To change a handle, export again with the row "
                                          "hash and edit the new file.");
}

}  // namespace quillnest::import
