/*
 * Decides, product by product, what an import file may write over the store's present state. Each
 * row gets a verdict, from its kept export row if it has one and otherwise from its HASH and the
 * store's row. untouched() uses verdicts to spot groups with nothing to send, variant_refusal()
 * checks the variant rows against the store, and sending() blanks cells that must stay as they are
 * or refuses the product. sending() also reads the row and variant pairs that variant_refusal()
 * leaves in landed_, so for one group the check runs first.
 */
#include "import/store_state.hpp"

#include <algorithm>
#include <unordered_set>

#include "import/live_text.hpp"
#include "import/three_way.hpp"
#include "text/number_rewrite.hpp"
#include "text/text.hpp"

namespace quillnest::import::store_state {

namespace {

// How many of the store's variants a message names.
constexpr std::size_t kNamesShown = 3;

// The order of the arguments matters: the store's or kept text comes first, the file's cell
// second.
bool rewritten(std::string_view stored, std::string_view cell) {
    return text::number_rewrite::is_spreadsheet_rewrite(stored, cell);
}
text::number_rewrite::Rewrite rewrite_kind(std::string_view stored, std::string_view cell) {
    return text::number_rewrite::rewrite_of(stored, cell);
}

// At most three of the store's variants, by SKU where they have one.
std::string variant_names(const std::vector<const LiveVariant*>& variants) {
    std::string out;
    for (std::size_t k = 0; k < variants.size() && k < kNamesShown; ++k) {
        if (k) out.append(", ");
        const LiveVariant& v = *variants[k];
        // A SKU of blanks counts as none. The variant is then named by its options, joined with "
        // / ", and by its id when it has no options either.
        if (v.sku && !trimmed(*v.sku).empty()) {
            out.append("SKU ").append(q(excerpt(*v.sku)));
        } else if (!v.selectedOptions.empty()) {
            for (std::size_t o = 0; o < v.selectedOptions.size(); ++o)
                out.append(o ? " / " : "")
                    .append(excerpt(v.selectedOptions[o].name))
                    .append(" ")
                    .append(q(excerpt(v.selectedOptions[o].value)));
        } else {
            out.append(excerpt(v.id));
        }
    }
    if (variants.size() > kNamesShown) out.append(", \u2026");
    return out;
}

bool contains(const std::vector<std::size_t>& v, std::size_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The variant-count check of an existing product whose group sends
// variants: the distinct variant ids of its rows against its variantsCount
// cell; the reason, as variant_refusal gives it.
std::optional<std::string> variant_count_refusal(const Columns& c, Row product, std::size_t found,
                                                 bool rows_marked_delete_elsewhere) {
    const std::string deletes =
        ", and productSet deletes every variant the file leaves out \u2014 export again with variants and make your "
        "edit again in the new file";
    const std::string unchecked = ", so its variant rows cannot be checked" + deletes;
    // Each way of having no usable count refuses instead of passing, because without a count
    // nobody could notice that variant rows are missing.
    if (!c.variants_count) return "the file has no variantsCount column to check its variant rows against" + deletes;
    const std::string_view cell_text = trimmed(cell(product, *c.variants_count));
    std::uint64_t recorded = 0;
    if (cell_text.empty()) return "its variantsCount cell is blank" + unchecked;
    // Every product has a variant: 0 is no count an export writes.
    if (!read_unsigned(cell_text, recorded) || recorded == 0)
        return "variantsCount " + q(excerpt(cell_text)) + " is not a count" + unchecked;
    const std::string counted = " (variantsCount " + text::group_digits(recorded) + ")";
    if (found < recorded) {
        // With 3 ids found and a variantsCount of 5, missing is 2 and the message speaks of "the 2
        // variants" without a row; with one missing it says "the variant".
        const std::uint64_t missing = recorded - found;
        // A row marked DELETE stands where it is not read: marking one
        // again would not help.
        const std::string keep = rows_marked_delete_elsewhere
                                     ? "keep every variant row directly under its product, the rows marked DELETE "
                                       "too, or export again and make your edit again in the new file"
                                     : "keep every variant row directly under its product (mark a variant DELETE to "
                                       "delete it), or export again and make your edit again in the new file";
        return "the file has rows for " + text::group_digits(found) + " of its " + text::counted(recorded, "variant", "variants") + counted + " \u2014 productSet would delete " +
               (missing == 1 ? std::string("the variant") : "the " + text::group_digits(missing) + " variants") +
               " without a row: " + keep;
    }
    if (found > recorded)
        return "the file has rows for " + text::counted(found, "variant", "variants") + " under it, but it has " +
               text::group_digits(recorded) + counted +
               " \u2014 a variant row of another product stands under it: keep each product's variant rows directly "
               "under it, or export again and make your edit again in the new file";
    return std::nullopt;
}

}  // namespace

// ---- fingerprints ----------------------------------------------------------

void Fingerprints::items(Row row, std::vector<std::string_view>& out) const {
    // The order of the items is part of the digest: the exported columns as c_.exported lists
    // them, then ORDER. StoreState::verdict turns item numbers back into header positions by the
    // same order, so the two must change together.
    out.clear();
    if (c_.exported)
        for (std::size_t k : *c_.exported) out.push_back(cell(row, c_.known[k]));
    out.push_back(cell(row, c_.order));
}

bool Fingerprints::untouched(Row row) {
    // Recomputes the row's digest and compares it with its HASH cell. Without a HASH column, a
    // list of exported columns or a filled HASH cell the answer is false, meaning that the row
    // cannot be told and not that it was edited.
    if (!c_.hash || !c_.exported) return false;
    const std::string_view stored = trimmed(cell(row, *c_.hash));
    if (stored.empty()) return false;
    // A column the export did not write touches the rows it is filled on.
    for (std::size_t k = 0, e = 0; k < c_.known.size(); ++k) {
        // Walks known and exported side by side, which needs exported to be ascending. With four
        // known columns and exported {0, 2}, e moves on at k = 0 and k = 2, and k = 1 and k = 3
        // are the columns the export did not write.
        if (e < c_.exported->size() && (*c_.exported)[e] == k) {
            ++e;
            continue;
        }
        if (!trimmed(cell(row, c_.known[k])).empty()) return false;
    }
    items(row, items_);
    hasher_.begin();
    for (std::string_view s : items_) hasher_.add(s);
    return hasher_.finish() == stored;
}

// ---- the store -------------------------------------------------------------

// How one row stands against the export and the store.
struct StoreState::RowVerdict {
    // If this is false, nothing is known of the row's history and sending() passes it on as the
    // file has it, apart from cells it corrects or holds back.
    bool told = false;      // it has a HASH the file's columns tie to
    bool based = false;     // compared with the store's row
    // Speaks of the merchant's side only: the store may still have changed, which store_changed
    // tells.
    bool untouched = false;
    // The comparison could not tell which side changed a cell. edited then lists all the differing
    // columns, and sending() blocks on those that are the row's own.
    bool undecided = false;
    // Decided cell by cell against the kept export: only `conflicts` hold
    // an edit back, each with its words.
    bool from_base = false;
    // Based on another store's export: only the cells edited against it are
    // the merchant's, and no store cell holds an edit back.
    bool other_store = false;
    // Runs parallel to conflict_texts: entry i of both describes one cell.
    std::vector<std::size_t> conflicts;
    std::vector<std::string> conflict_texts;
    // Header positions (ORDER's for the ORDER item): what the merchant
    // edited, and what the store changed since the export.
    std::vector<std::size_t> edited, store_changed;
    // Text cells that differ from the kept or the store's text only as a
    // spreadsheet rewrites them (kept as they were, unless sent), each with
    // what the spreadsheet did.
    std::vector<std::pair<std::size_t, text::number_rewrite::Rewrite>> rewrites;
};

// Builds the lookups the other methods share. The maps hold pointers into products, so that array
// must outlive this object and stay where it is. records runs parallel to products. Where an id
// occurs twice, try_emplace keeps the first.
StoreState::StoreState(const Columns& columns, std::span<const LiveProduct> products,
                       std::span<const std::string_view> records,
                       std::span<const download::metaobject_cache::MetaobjectLabelRow> labels,
                       std::span<const std::uint64_t> row_numbers)
    : c_(columns),
      all_(products),
      records_(records),
      labels_([&] {
          download::metaobject_cache::MetaobjectLabelMap map;
          // A row for which choose_label gives nothing leaves its gid out of the map, and the
          // first label of a gid wins over later ones.
          for (const auto& l : labels)
              if (auto label = download::metaobject_cache::choose_label(
                      l.display_name, l.handle ? std::optional<std::string_view>(*l.handle) : std::nullopt))
                  map.try_emplace(l.gid, std::string(*label));
          return map;
      }()),
      store_rows_(columns.headers, columns.known, labels_),
      row_numbers_(row_numbers),
      fingerprints_(columns) {
    for (const LiveProduct& p : products) {
        products_.try_emplace(p.id, &p);
        if (p.variants)
            for (const LiveVariant& v : *p.variants) variants_.try_emplace(v.id, VariantRef{&p, &v});
    }
    // Marks, by header position, the columns that belong to a product row and those that belong to
    // a variant row. sending() counts edits and store changes only in a row's own columns, so a
    // difference in a column of the other kind neither blocks nor counts as a write.
    own_product_.assign(columns.headers.size(), 0);
    own_variant_.assign(columns.headers.size(), 0);
    const ProductLayout& l = columns.layout;
    for (const auto& col : l.columns) own_product_[col.pos] = 1;
    if (l.category) own_product_[*l.category] = 1;
    for (const auto& m : l.metafields) own_product_[m.pos] = 1;
    for (const auto& col : l.variant.columns) own_variant_[col.pos] = 1;
    if (l.variant.weight) own_variant_[*l.variant.weight] = 1;
    if (l.variant.weight_unit) own_variant_[*l.variant.weight_unit] = 1;
    for (const auto& m : l.variant.metafields) own_variant_[m.pos] = 1;
    // ORDER is counted with the variant's columns, so an edited ORDER on a variant row is a write,
    // while on a product row it is not.
    own_variant_[columns.order] = 1;
    // Maps a header position to its index in known, which is also the index of its cell in a store
    // row. npos marks a column that is not known.
    known_at_.assign(columns.headers.size(), std::string::npos);
    for (std::size_t k = 0; k < columns.known.size(); ++k) known_at_[columns.known[k]] = k;
    // Marks the text columns, where a spreadsheet's rewrite gets named and can be sent on request:
    // titles, SKUs, barcodes and option values. In other columns a rewrite passes as the same
    // value without a word.
    text_like_.assign(columns.headers.size(), 0);
    for (const auto& col : l.columns)
        if (col.field == ProductLayout::Field::Title) text_like_[col.pos] = 1;
    for (const auto& col : l.variant.columns)
        if (col.field == VariantLayout::Field::Sku || col.field == VariantLayout::Field::Barcode ||
            col.field == VariantLayout::Field::OptionValue)
            text_like_[col.pos] = 1;
    for (const auto& col : l.variant.columns)
        if (col.field == VariantLayout::Field::OptionName || col.field == VariantLayout::Field::OptionValue)
            option_columns_ = true;
}

const LiveProduct* StoreState::product(std::string_view gid) const {
    auto it = products_.find(gid);
    return it == products_.end() ? nullptr : it->second;
}

const StoreState::VariantRef* StoreState::variant(std::string_view vid) const {
    auto it = variants_.find(vid);
    return it == variants_.end() ? nullptr : &it->second;
}

const std::vector<export_rows::StoreRow>* StoreState::rows(const LiveProduct& p, bool with_variants) {
    // Keeps the rows of one product at a time, failures included: the same product and flag give
    // the same pointer again, or null with rows_error_ still set. Asking for another product or
    // flag replaces rows_, so pointers into the earlier rows must no longer be used.
    if (rows_of_ == &p && rows_with_variants_ == with_variants) return rows_ ? &*rows_ : nullptr;
    rows_of_ = &p;
    rows_with_variants_ = with_variants;
    rows_.reset();
    rows_error_.clear();
    // The record the product holds, or the literal it stood in the call's text.
    std::optional<std::string> unescaped;
    const std::string* record = p.exportRecord ? &*p.exportRecord : nullptr;
    // The record is found by the product's place in all_, worked out from its address, so p must
    // be an element of that array and not a copy.
    const auto at = static_cast<std::size_t>(&p - all_.data());
    if (!record && at < records_.size() && !records_[at].empty()) {
        unescaped = record_text(records_[at]);
        if (!unescaped) {
            rows_error_ = "the store's record of a product is not a text";
            return nullptr;
        }
        record = &*unescaped;
    }
    // Having no record is not an error: null comes back with rows_error_ empty, which is how
    // sending() tells it from a record that could not be read.
    if (!record) return nullptr;
    auto made = store_rows_.rows(*record, with_variants);
    if (!made) {
        rows_error_ = std::move(made.error());
        return nullptr;
    }
    rows_ = std::move(*made);
    return &*rows_;
}

const export_rows::StoreRow* StoreState::store_row(const std::vector<export_rows::StoreRow>* rows, Row row,
                                                   bool variant) const {
    if (!rows) return nullptr;
    // The product's row is expected at the front of the store's rows, while a variant's row is
    // found by id. A new variant row, whose id is blank, therefore has no counterpart here.
    if (!variant) return !rows->empty() && !rows->front().variant ? &rows->front() : nullptr;
    const std::string_view vid = trimmed(cell(row, c_.id));
    if (vid.empty()) return nullptr;
    for (const auto& r : *rows)
        if (r.variant && r.id == vid) return &r;
    return nullptr;
}

// Each cell against its base row's cell of its column: untouched, the
// merchant's edit, already the store's, or an edit over the store's change.
std::optional<StoreState::RowVerdict> StoreState::base_verdict(Row row, std::size_t index,
                                                              const export_rows::StoreRow* store) {
    // Returning nothing means that the row has no kept base, and verdict() then goes by its HASH.
    if (!c_.based(index)) return std::nullopt;
    base_arena_.clear();
    // base_cells_ is indexed by header position like the file's row, and an entry may be empty,
    // which judge treats apart from a blank text.
    c_.bases->base_cells(index, row, base_cells_, base_arena_);
    RowVerdict v;
    v.told = v.based = v.from_base = true;
    v.other_store = c_.other_store(index);
    // A text a spreadsheet could have made of `was`: named, and an edit only when asked to be sent.
    auto kept_rewrite = [&](std::size_t pos, std::string_view was, std::string_view f) {
        // True means that the cell counts as unchanged. A difference in surrounding blanks is not
        // named as a rewrite. With send_rewritten the rewrite is named and false is returned, so
        // judge goes on and weighs the cell as an edit.
        if (!text_like_[pos] || trimmed(f) == trimmed(was)) return true;
        v.rewrites.emplace_back(pos, rewrite_kind(was, f));
        return !c_.send_rewritten;
    };
    // Take a base of 10. Store 12 and file 10 is a change of the store's, left alone. Store 10 and
    // file 11 is an edit. Store 12 and file 12 needs nothing. Store 12 and file 11 is a conflict,
    // unless the base is another store's or the column never refuses, when it is an edit.
    auto judge = [&](std::size_t pos, const std::string* stored) {
        const std::string_view f = cell(row, pos);
        const std::string_view name = c_.headers[pos];
        const std::optional<std::string_view> b = base_cells_[pos];
        if (!b) {
            // Without a base cell nobody knows what the column held before, so a filled cell is an
            // edit unless the store has the same value, and a blank one says nothing.
            if (trimmed(f).empty()) return;
            if (stored && (f == *stored || (rewritten(*stored, f) && kept_rewrite(pos, *stored, f)))) return;
            v.edited.push_back(pos);
            return;
        }
        if (f == *b || (rewritten(*b, f) && kept_rewrite(pos, *b, f))) {
            if (!v.other_store && stored && *stored != *b && !rewritten(*b, *stored)) v.store_changed.push_back(pos);
            return;
        }
        // With no store row, or one that still equals the base, the difference can only come from
        // the file. A verdict made with a null store thus has no conflicts.
        if (!stored || *stored == *b) {
            v.edited.push_back(pos);
            return;
        }
        // Both sides arrived at the same value, so there is nothing to send and nothing to refuse.
        if (base_export::same_as_stored(name, f, *stored)) return;
        if (v.other_store || base_export::never_refuses(name)) {
            v.edited.push_back(pos);
            return;
        }
        v.conflicts.push_back(pos);
        v.conflict_texts.push_back(base_export::conflict(name, *b, *stored, f));
    };
    // A store row's cells follow the order of known, with ORDER added at the end, hence
    // cells.back() for it.
    for (std::size_t k = 0; k < c_.known.size(); ++k) judge(c_.known[k], store ? &store->cells[k] : nullptr);
    judge(c_.order, store ? &store->cells.back() : nullptr);
    // judge runs in the order of known, so the positions are put into header order here. conflicts
    // stays as it is, because its entries are tied by index to conflict_texts.
    std::sort(v.edited.begin(), v.edited.end());
    std::sort(v.store_changed.begin(), v.store_changed.end());
    v.untouched = v.edited.empty() && v.conflicts.empty();
    return v;
}

// Without a base there are three ways out. If no HASH can be used, the verdict stays empty and
// told is false. If the digest ties, only filled columns the export did not write can be edits. If
// it does not tie, three_way::compare divides the differences between the merchant and the store,
// which needs a store row.
StoreState::RowVerdict StoreState::verdict(Row row, std::size_t index, const export_rows::StoreRow* store) {
    if (auto v = base_verdict(row, index, store)) return std::move(*v);
    RowVerdict v;
    if (!c_.hash || !c_.exported) return v;
    const std::string_view hash = trimmed(cell(row, *c_.hash));
    if (hash.empty()) return v;
    v.told = true;
    const std::vector<std::size_t>& exported = *c_.exported;
    // Item i is the export column exported[i], the last one ORDER.
    auto position = [&](std::size_t i) { return i < exported.size() ? c_.known[exported[i]] : c_.order; };
    fingerprints_.items(row, items_);
    // Filled in the same order as items_, exported columns and then ORDER, because the two lists
    // are compared item by item.
    store_items_.clear();
    if (store) {
        for (std::size_t k : exported) store_items_.push_back(store->cells[k]);
        store_items_.push_back(store->cells.back());
    }
    // Under send_rewritten a rewritten text cell is not the same as the stored one, so the
    // comparison reports it as a difference; otherwise a rewrite stands for the stored value.
    const auto same = [&](std::size_t i, std::string_view stored, std::string_view cell_text) {
        return !(c_.send_rewritten && text_like_[position(i)]) && rewritten(stored, cell_text);
    };
    // Text cells the store's value stands for (a spreadsheet's rewrite of it), named.
    const auto note_rewrites = [&] {
        if (!store) return;
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (text_like_[position(i)] && trimmed(items_[i]) != trimmed(store_items_[i]) &&
                rewritten(store_items_[i], items_[i]))
                v.rewrites.emplace_back(position(i), rewrite_kind(store_items_[i], items_[i]));
    };
    // A row is untouched if its cells give the HASH as they stand or, with a store row at hand, if
    // three_way::untouched accepts them under same, which lets a spreadsheet's rewrites through.
    bool x_untouched = three_way::fingerprint(items_, hasher_) == hash ||
                       (store && three_way::untouched(items_, store_items_, hash, same, &hasher_));
    // A column the export did not write is the merchant's where it is filled
    // (and differs from the store's).
    std::vector<std::size_t> added;
    for (std::size_t k = 0, e = 0; k < c_.known.size(); ++k) {
        if (e < exported.size() && exported[e] == k) {
            ++e;
            continue;
        }
        const std::string_view t = cell(row, c_.known[k]);
        if (trimmed(t).empty()) continue;
        // The HASH does not cover these columns, so a change made by the store cannot be told from
        // an edit: a filled cell that differs from the store's counts as the merchant's.
        if (store && t == store->cells[k]) continue;
        if (store && rewritten(store->cells[k], t) && !(c_.send_rewritten && text_like_[c_.known[k]])) {
            if (text_like_[c_.known[k]] && trimmed(t) != trimmed(store->cells[k])) 
                v.rewrites.emplace_back(c_.known[k], rewrite_kind(store->cells[k], t));
            continue;
        }
        added.push_back(c_.known[k]);
    }
    v.based = store != nullptr;
    if (!c_.send_rewritten) note_rewrites();
    // The file still has what the export wrote, so an item in which the store's row now differs
    // was changed by the store.
    if (x_untouched) {
        v.edited = std::move(added);
        v.untouched = v.edited.empty();
        if (store)
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (items_[i] != store_items_[i] && !rewritten(store_items_[i], items_[i]))
                    v.store_changed.push_back(position(i));
        return v;
    }
    // The digest does not tie, so some cell was changed, but without a store row there is no
    // telling which. based stays false, and sending() does not cut the row down to its edits.
    if (!store) {
        v.edited = std::move(added);
        return v;
    }
    const auto cmp = three_way::compare(items_, store_items_, hash, same, &hasher_);
    v.undecided = cmp.outcome == three_way::Comparison::Outcome::Undecided;
    // When the comparison is undecided, all differing items go in as edited, so none the merchant
    // may have changed is passed over before sending() refuses.
    for (std::size_t i : v.undecided ? cmp.differing : cmp.edited()) v.edited.push_back(position(i));
    for (std::size_t i : cmp.store_changed) v.store_changed.push_back(position(i));
    v.edited.insert(v.edited.end(), added.begin(), added.end());
    std::sort(v.edited.begin(), v.edited.end());
    return v;
}

// True when the whole group can be left alone: the product row and each variant row must be
// confirmed. A row marked DELETE is a change in itself, whatever its cells hold. A text that a
// spreadsheet rewrote also makes the group count as touched, even if nothing of it is sent.
bool StoreState::untouched(const Group& g, std::string_view gid) {
    const LiveProduct* live = gid.empty() ? nullptr : product(gid);
    // The store's rows are made only for a row its own cells do not settle.
    const std::vector<export_rows::StoreRow>* rows = nullptr;
    bool made = false;
    auto made_rows = [&] {
        // made is kept apart from rows because null is an answer too and should not be asked for
        // again. *live is reached only after the callers have tested live.
        if (!made) {
            rows = this->rows(*live, !g.variants.empty());
            made = true;
        }
        return rows;
    };
    auto confirmed = [&](Row r, std::size_t index, bool variant) {
        // A row's base decides it; the store only for cells that differ
        // from it. A text a spreadsheet may have rewritten is planned, to be named.
        if (c_.based(index)) {
            // The first verdict leaves the store out, so untouched means that the file agrees with
            // its base. If it does not, the second verdict brings in the store's row, since a cell
            // the store holds with the same value is no longer an edit.
            const RowVerdict v = verdict(r, index, nullptr);
            if (!v.rewrites.empty()) return false;
            if (v.untouched) return true;
            if (!live || !made_rows()) return false;
            const RowVerdict s = verdict(r, index, store_row(rows, r, variant));
            return s.untouched && s.rewrites.empty();
        }
        if (fingerprints_.untouched(r)) return true;
        if (!live || !made_rows()) return false;
        const RowVerdict v = verdict(r, index, store_row(rows, r, variant));
        return v.untouched && v.rewrites.empty();
    };
    for (const Row r : g.variants)
        if (ascii_iequals(trimmed(cell(r, c_.command)), "DELETE")) return false;
    if (!confirmed(g.product, g.product_index, false)) return false;
    // variants and variant_index run in parallel: entry k of both is the same row.
    for (std::size_t k = 0; k < g.variants.size(); ++k)
        if (!confirmed(g.variants[k], g.variant_index[k], true)) return false;
    return true;
}

std::string StoreState::sheet_rows(std::span<const std::size_t> indices) const {
    return import::sheet_rows(row_numbers_, indices);
}

Row StoreState::copy_of(Row row) {
    // The copy is at least as long as the headers, so a cell can be set at any header position
    // even if the file's row was short. Callers write to it through copies_.back(), which is right
    // only until the next copy. sending() clears copies_ at its start, which ends the rows handed
    // out before.
    auto& copy = copies_.emplace_back(row.begin(), row.end());
    copy.resize(std::max(copy.size(), c_.headers.size()));
    return Row(copy.data(), copy.size());
}

// True when cell_text is what the store's PRODUCT row holds in the column at pos, or a
// spreadsheet's rewrite of it. Without a store row, or for a column that is not known, the answer
// is false.
bool StoreState::lowest_price_is(const Sending& s, std::size_t pos, std::string_view cell_text) const {
    if (!s.store_product) return false;
    for (std::size_t k = 0; k < c_.known.size(); ++k)
        if (c_.known[k] == pos) {
            const std::string_view stored = s.store_product->cells[k];
            return cell_text == stored || rewritten(stored, cell_text);
        }
    return false;
}

// ---- rows the store has already ---------------------------------------------

bool StoreState::holds(Row row, const export_rows::StoreRow& store) const {
    // Blank cells are passed over, so a row in which nothing was compared must not count as held:
    // it would match whatever store row it was put beside.
    bool any = false;
    for (std::size_t k = 0; k < c_.known.size(); ++k) {
        const std::size_t pos = c_.known[k];
        const std::string_view f = trimmed(cell(row, pos));
        // An empty optional equals no position, so in a file without a variantsCount column this
        // skips blank cells only.
        if (f.empty() || pos == c_.variants_count) continue;
        if (!base_export::same_as_stored(c_.headers[pos], f, store.cells[k])) return false;
        any = true;
    }
    return any;
}

// Asks for a full match between the group and the store's product: no variant row outside g.kept,
// as many store variants as kept rows, no kept row with an id, and a store variant for each kept
// row.
bool StoreState::landed(const Group& g, const LiveProduct& live) {
    if (g.kept.size() != g.variants.size()) return false;
    const auto* rows = this->rows(live, !g.variants.empty());
    if (!rows) return false;
    const export_rows::StoreRow* product = store_row(rows, g.product, false);
    if (!product || !holds(g.product, *product)) return false;
    std::vector<const export_rows::StoreRow*> variants;
    for (const auto& r : *rows)
        if (r.variant) variants.push_back(&r);
    if (variants.size() != g.kept.size()) return false;
    std::vector<char> used(variants.size(), 0);
    for (const Row r : g.kept) {
        if (!trimmed(cell(r, c_.id)).empty()) return false;
        bool found = false;
        // used lets one store variant answer for one row only, so two equal rows of the file need
        // two variants on the store.
        for (std::size_t k = 0; k < variants.size() && !found; ++k)
            if (!used[k] && holds(r, *variants[k])) used[k] = found = true;
        if (!found) return false;
    }
    return true;
}

// row is an index as in g.kept_index, not a place within the group. The answer comes from the last
// variant_refusal() call.
const LiveVariant* StoreState::landed_variant(std::size_t row) const {
    for (const auto& [at, v] : landed_)
        if (at == row) return v;
    return nullptr;
}

// ---- the variants ----------------------------------------------------------

std::optional<std::string> StoreState::variant_refusal(const Group& g, const LiveProduct* live, bool found_by_handle,
                                                       bool rows_marked_delete_elsewhere) {
    // Returns the words of the first check that fails, or nothing. The checks go from a product
    // found by handle without variant ids, to the count, to ids that are not this product's, to
    // store variants the file lacks. landed_ is a side result and is emptied first, so that an
    // early return leaves no pairs of another product behind.
    landed_.clear();
    std::unordered_set<std::string_view> ids;
    for (const Row r : g.variants) {
        const std::string_view vid = trimmed(cell(r, c_.id));
        // A set, so a variant listed on two rows counts once against variantsCount. Cells without
        // the variant prefix are not counted.
        if (vid.starts_with(kVariantGidPrefix)) ids.insert(vid);
    }
    // A product whose variants were not given differs from one with an empty list: the store
    // cannot be asked then, and the file's own count is the only check of completeness.
    const bool store_knows = live && live->variants;
    std::vector<const LiveVariant*> unlisted;
    if (store_knows)
        for (const LiveVariant& v : *live->variants)
            if (!ids.contains(v.id)) unlisted.push_back(&v);
    // Found by its handle, with rows that name no variant: productSet would
    // replace every variant with a new one, its stock lost.
    if (found_by_handle && ids.empty()) {
        std::string theirs = "its variants";
        if (store_knows)
            theirs = "its " + text::counted(live->variants->size(), "variant", "variants") + " (" + variant_names(unlisted) + ")";
        return "the store has this product (its handle), but its variant rows carry no variant ids, so productSet "
               "would replace " + theirs + " with new ones and lose their stock \u2014 keep the variant ids from an "
               "export, or export again and make your edit again in the new file";
    }
    // The store's variants stand in for a count the file does not have.
    if (c_.variants_count || !store_knows)
        if (auto refusal = variant_count_refusal(c_, g.product, ids.size(), rows_marked_delete_elsewhere))
            return refusal;
    if (!store_knows) return std::nullopt;
    for (std::size_t k = 0; k < g.variants.size(); ++k) {
        const std::string_view vid = trimmed(cell(g.variants[k], c_.id));
        if (!vid.starts_with(kVariantGidPrefix)) continue;
        const VariantRef* ref = variant(vid);
        // The lookup covers the variants of all products given to the constructor, so an id may be
        // found under another product. Comparing addresses works because live points into the same
        // array.
        if (ref && ref->product == live) continue;
        // Deleted already: nothing to do.
        if (!ref && ascii_iequals(trimmed(cell(g.variants[k], c_.command)), "DELETE")) continue;
        const std::string where =
            "variant " + sheet_rows(std::span(&g.variant_index[k], 1)) + " names " + excerpt(vid);
        if (!ref)
            return where + ", which is not a variant of this product on the store (deleted since the export, or a "
                           "variant of another product) \u2014 export again and make your edit again in the new file";
        return where + ", which the store gives to product " + q(excerpt(ref->product->handle)) +
               " \u2014 a row of another product stands under it: keep each product's variant rows directly under "
               "it, or export again and make your edit again in the new file";
    }
    // New rows of the file that the store has since, as the variants it lists beside them.
    landed_.clear();
    if (!unlisted.empty() && !found_by_handle)
        if (const auto* rows = this->rows(*live, true)) {
            // Pairs new rows, those without an id, with store variants the file does not list. If
            // the store has A, B and C and the file has A, B and a new row with the same cells as
            // C, that row is paired with C and nothing is left to refuse.
            for (std::size_t k = 0; k < g.kept.size(); ++k) {
                const Row r = g.kept[k];
                if (!trimmed(cell(r, c_.id)).empty()) continue;
                for (auto it = unlisted.begin(); it != unlisted.end(); ++it) {
                    const export_rows::StoreRow* sr = nullptr;
                    for (const auto& row : *rows)
                        if (row.variant && row.id == (*it)->id) sr = &row;
                    if (!sr || !holds(r, *sr)) continue;
                    landed_.emplace_back(g.kept_index[k], *it);
                    // Removing the variant keeps a second row from claiming it. The iterator is
                    // invalid after erase, so the break must follow before the loop advances it.
                    unlisted.erase(it);
                    break;
                }
            }
        }
    // What is left here matched no row of the file. If the store's rows could not be made, nothing
    // was paired and each unlisted variant remains.
    if (!unlisted.empty())
        return "the store has " + text::counted(unlisted.size(), "variant", "variants") + " the file does not list (" +
               variant_names(unlisted) + ") \u2014 added since the export? export again and make your edit again in "
               "the new file";
    return std::nullopt;
}

// ---- what is sent ----------------------------------------------------------

const std::string* StoreState::stored_cell(const export_rows::StoreRow* store, std::size_t pos) const {
    // Null stands both for a missing store row and for a column that is neither known nor ORDER,
    // so callers must test before they read.
    if (!store) return nullptr;
    if (pos == c_.order) return &store->cells.back();
    const std::size_t k = pos < known_at_.size() ? known_at_[pos] : std::string::npos;
    return k == std::string::npos ? nullptr : &store->cells[k];
}

// Blanks in sent the cells that old_values picks for this row, and lists each in s.old_values with
// the file's text and the store's. A row with a base of its own is skipped, as its verdict has
// already weighed each cell. row is only read, and the changes go to sent, which must be a copy.
void StoreState::hold_old_values(Row row, std::size_t index, const export_rows::StoreRow* store,
                                 std::vector<std::string_view>& sent, Sending& s) {
    if (!c_.bases || c_.based(index) || !store) return;
    const auto differs = [&](std::size_t pos) {
        const std::string* stored = stored_cell(store, pos);
        const std::string_view f = cell(row, pos);
        return stored && !trimmed(f).empty() && f != *stored && !base_export::same_as_stored(c_.headers[pos], f, *stored);
    };
    base_arena_.clear();
    for (std::size_t pos : c_.bases->old_values(index, row, differs, base_arena_)) {
        // Meta columns are left in place, as keep_edits leaves them, and the size test protects
        // the write to sent below.
        if (is_meta_column(c_.headers[pos]) || pos >= sent.size()) continue;
        s.old_values.push_back({pos, index, std::string(trimmed(cell(row, pos))), *stored_cell(store, pos)});
        sent[pos] = {};
    }
}

// Tells whether a row would change the store. A blank cell does not count as a difference, and a
// filled one for which the store has no cell does. Columns outside own are passed over.
bool StoreState::differs_from_store(Row sent, const std::vector<char>& own, const export_rows::StoreRow* store) const {
    for (std::size_t pos = 0; pos < c_.headers.size(); ++pos) {
        if (!own[pos]) continue;
        const std::string_view f = cell(sent, pos);
        if (trimmed(f).empty()) continue;
        const std::string* stored = stored_cell(store, pos);
        if (!stored || (f != *stored && !base_export::same_as_stored(c_.headers[pos], f, *stored))) return true;
    }
    return false;
}

// Works out what goes to the store for a group whose product is there. A row told from the export
// is cut down to its edits; another goes as the file has it, with rewrites set back and old values
// held. s.writes turns true once something would change the store. Rows in the result may view
// copies_ and texts_, so they hold until the next call. s may be filled although refusal is set,
// so refusal has to be looked at first.
Sending StoreState::sending(const Group& g, const LiveProduct& live, bool own_id, std::string_view label) {
    using F = VariantLayout::Field;
    Sending s;
    copies_.clear();
    texts_.clear();
    const ProductLayout& l = c_.layout;
    // Another store's row is compared with this store's product of its handle too.
    const bool other_store = c_.other_store(g.product_index);
    // Without an id of its own or a base from another store, rows stays null. The verdicts then
    // have no store row, and a row that is not told counts as a write.
    const auto* rows = own_id || other_store ? this->rows(live, !g.variants.empty()) : nullptr;
    // An unreadable store record refuses the product only under own_id. For another store's row
    // the same failure merely leaves rows null.
    if (own_id && !rows_error_.empty()) {
        s.refusal = "product " + q(label) + ": " + rows_error_ + "; product skipped";
        return s;
    }
    std::vector<std::size_t> blocking;
    std::vector<std::string> conflicts;
    const auto& own = [&](bool variant_row) -> const std::vector<char>& { return variant_row ? own_variant_ : own_product_; };
    auto block = [&](const RowVerdict& v, bool variant_row) {
        // A verdict from a kept base refuses by its own conflicts alone. One from the HASH blocks
        // when the row has an edit and a store change in its own columns, even in different ones:
        // a title edited in the file and a vendor changed on the store block under a HASH, but
        // pass with a kept base.
        if (!v.based || v.untouched) return;
        const auto& mine = own(variant_row);
        if (v.from_base) {
            for (std::size_t i = 0; i < v.conflicts.size(); ++i)
                if (mine[v.conflicts[i]]) conflicts.push_back(v.conflict_texts[i]);
            return;
        }
        const bool edits_own = std::any_of(v.edited.begin(), v.edited.end(), [&](std::size_t p) { return mine[p]; });
        if (!edits_own) return;
        for (std::size_t p : v.undecided ? v.edited : v.store_changed)
            if (mine[p] && !contains(blocking, p)) blocking.push_back(p);
    };
    auto store_changed_own = [&](const RowVerdict& v, bool variant_row) {
        const auto& mine = own(variant_row);
        return std::any_of(v.store_changed.begin(), v.store_changed.end(), [&](std::size_t p) { return mine[p]; });
    };
    auto edits_own = [&](const RowVerdict& v, bool variant_row) {
        const auto& mine = own(variant_row);
        return std::any_of(v.edited.begin(), v.edited.end(), [&](std::size_t p) { return mine[p]; });
    };
    auto note_rewrite = [&](std::size_t pos, std::size_t index, text::number_rewrite::Rewrite kind) {
        // A cell can be reported by its verdict and again by the checks against the store's values
        // further down. Column and row together identify it, and the first kind reported stays.
        const auto same = [&](const RewrittenCell& c) { return c.column == pos && c.row == index; };
        if (std::none_of(s.rewrites.begin(), s.rewrites.end(), same)) s.rewrites.push_back({pos, index, kind});
    };
    // A row told from the export keeps only the merchant's edits.
    auto keep_edits = [&](Row row, const RowVerdict& v) {
        // Called with an empty verdict, this leaves only the meta columns. The copy made here is
        // copies_.back(), and code after a call relies on that to fill in further cells.
        Row copy = copy_of(row);
        auto& cells = copies_.back();
        for (std::size_t pos = 0; pos < c_.headers.size(); ++pos)
            if (!is_meta_column(c_.headers[pos]) && !contains(v.edited, pos)) cells[pos] = {};
        return copy;
    };
    // The PRODUCT row.
    s.store_product = store_row(rows, g.product, false);
    const RowVerdict pv = verdict(g.product, g.product_index, s.store_product);
    block(pv, false);
    for (const auto& [pos, kind] : pv.rewrites) note_rewrite(pos, g.product_index, kind);
    s.kept_store_values = pv.based && !pv.other_store && store_changed_own(pv, false);
    const std::string_view handle = c_.handle ? trimmed(cell(g.product, *c_.handle)) : std::string_view{};
    const bool handle_edited = c_.handle && contains(pv.edited, *c_.handle);
    // A row can be told by its HASH and still be neither untouched nor based, when there was no
    // store row to find the edits with. It then goes on as the file has it.
    const bool told_product = pv.told && (pv.untouched || pv.based);
    s.product = g.product;
    if (told_product) {
        s.product_told = true;
        s.product = pv.untouched ? keep_edits(g.product, RowVerdict{}) : keep_edits(g.product, pv);
        s.writes = edits_own(pv, false);
    }
    // productSet goes to the product of the handle, the metafields to the
    // product of the id: both must be one product. A handle the store
    // renamed stays the store's; so does one a spreadsheet rewrote.
    if (own_id && !handle.empty() && handle != live.handle && (!told_product || handle_edited)) {
        // On a row that is not told, a handle that is a spreadsheet's rewrite of the store's is
        // set back and named. Other mismatches refuse, since the two writes would reach different
        // products.
        if (!told_product && rewritten(live.handle, handle)) {
            s.product = copy_of(s.product);
            copies_.back()[*c_.handle] = live.handle;
            note_rewrite(*c_.handle, g.product_index, rewrite_kind(live.handle, handle));
        } else {
            s.refusal = sheet_rows(std::span(&g.product_index, 1)) + ": the handle " + q(excerpt(handle)) +
                        " and the id name different products (the id is the product with handle " +
                        q(excerpt(live.handle)) +
                        ") \u2014 keep the export's handle with its id, or clear the id on every row of the new "
                        "product; product skipped";
            return s;
        }
    }
    if (!told_product) {
        for (const auto& col : l.columns)
            if (col.field == ProductLayout::Field::Title) {
                const std::string_view t = trimmed(cell(s.product, col.pos));
                if (!t.empty() && t != live.title && rewritten(live.title, t)) {
                    note_rewrite(col.pos, g.product_index, rewrite_kind(live.title, t));
                    // Under send_rewritten the title is named but stays as the file has it.
                    if (c_.send_rewritten) continue;
                    s.product = copy_of(s.product);
                    copies_.back()[col.pos] = live.title;
                }
            }
        // Equal data pointers mean that no copy was made yet. hold_old_values writes to
        // copies_.back(), so this row needs a copy even if neither its handle nor its title was
        // corrected.
        if (s.product.data() == g.product.data()) s.product = copy_of(g.product);
        hold_old_values(g.product, g.product_index, s.store_product, copies_.back(), s);
        // With no store rows there is nothing to compare with, so the row counts as a write.
        s.writes = !rows || differs_from_store(s.product, own_product_, s.store_product);
    }

    // The kept variant rows.
    s.kept.reserve(g.kept.size());
    // options, codes and kept_told are indexed like g.kept, and s.kept must stay in step with
    // them: each pass of the loop below adds one row to it, also on the paths that continue early.
    s.options.assign(g.kept.size(), std::nullopt);
    s.codes.assign(g.kept.size(), StoreCodes{});
    s.kept_told.assign(g.kept.size(), 0);
    // A variant marked DELETE that the store still has is deleted by leaving it out.
    for (const Row r : g.variants) {
        const std::string_view vid = trimmed(cell(r, c_.id));
        if (!ascii_iequals(trimmed(cell(r, c_.command)), "DELETE") || vid.empty()) continue;
        const VariantRef* ref = variant(vid);
        // A variant that the store no longer has brings no write, as its deletion is already done.
        if (ref && ref->product == &live) s.writes = true;
    }
    for (std::size_t k = 0; k < g.kept.size(); ++k) {
        const Row r = g.kept[k];
        const std::string_view vid = trimmed(cell(r, c_.id));
        const VariantRef* ref = vid.empty() ? nullptr : variant(vid);
        // sv is null for a blank id, an unknown id and an id of another product; only then are the
        // pairs from variant_refusal() looked at.
        const LiveVariant* sv = ref && ref->product == &live ? ref->variant : nullptr;
        if (const LiveVariant* landed = sv ? nullptr : landed_variant(g.kept_index[k])) {
            // A new row the store has since: named as that variant, nothing of it sent.
            Row sent = keep_edits(r, RowVerdict{});
            copies_.back()[c_.id] = landed->id;
            // The place comes from the address, so landed must point into live.variants. For the
            // third variant at is 2 and ORDER becomes "3". texts_ holds the digits because cells
            // are only views.
            const auto at = static_cast<std::size_t>(landed - live.variants->data());
            copies_.back()[c_.order] = texts_.emplace_back(std::to_string(at + 1));
            s.kept_told[k] = 1;
            auto& pairs = s.options[k].emplace();
            for (const auto& o : landed->selectedOptions) pairs.emplace_back(o.name, o.value);
            if (landed->sku) s.codes[k].sku = *landed->sku;
            if (landed->barcode) s.codes[k].barcode = *landed->barcode;
            s.kept.push_back(sent);
            continue;
        }
        // The store has no variant of this product for the row, so there is nothing to compare
        // with: it goes out unchanged and counts as a write.
        if (!sv) {
            s.kept.push_back(r);
            s.writes = true;
            continue;
        }
        if (sv->sku) s.codes[k].sku = *sv->sku;
        if (sv->barcode) s.codes[k].barcode = *sv->barcode;
        const export_rows::StoreRow* store = store_row(rows, r, true);
        const RowVerdict v = verdict(r, g.kept_index[k], store);
        block(v, true);
        for (const auto& [pos, kind] : v.rewrites) note_rewrite(pos, g.kept_index[k], kind);
        s.kept_store_values = s.kept_store_values || (v.based && !v.other_store && store_changed_own(v, true));
        const bool told = v.told && (v.untouched || v.based);
        bool options_edited = false;
        Row sent = r;
        if (told) {
            s.kept_told[k] = 1;
            sent = v.untouched ? keep_edits(r, RowVerdict{}) : keep_edits(r, v);
            for (const auto& col : l.variant.columns)
                if ((col.field == F::OptionName || col.field == F::OptionValue) && contains(v.edited, col.pos))
                    options_edited = true;
            // An edited option sends the row's whole set of options, as the platform needs them.
            if (options_edited)
                for (const auto& col : l.variant.columns)
                    if (col.field == F::OptionName || col.field == F::OptionValue)
                        copies_.back()[col.pos] = cell(r, col.pos);
            // The variant keeps its place on the store unless its ORDER was edited.
            if (!contains(v.edited, c_.order)) {
                const auto at = static_cast<std::size_t>(sv - live.variants->data());
                copies_.back()[c_.order] = texts_.emplace_back(std::to_string(at + 1));
            }
            s.writes = s.writes || edits_own(v, true);
        }
        // Cells the store can vouch for: a spreadsheet's rewrite of a code or
        // option value is the store's value (a told row does not send it).
        for (const auto& col : l.variant.columns) {
            // SKU and barcode come straight from the store's variant. An option value is found
            // through the name cell of the same slot: if that cell says "Size", the store's value
            // of its option Size is taken. A name the store does not have finds nothing, and the
            // cell stays as it is.
            std::optional<std::string_view> stored;
            if (col.field == F::Sku && sv->sku) stored = *sv->sku;
            if (col.field == F::Barcode && sv->barcode) stored = *sv->barcode;
            if (col.field == F::OptionValue)
                for (const auto& n : l.variant.columns)
                    if (n.field == F::OptionName && n.slot == col.slot)
                        for (const auto& o : sv->selectedOptions)
                            if (o.name == trimmed(cell(r, n.pos))) stored = o.value;
            const std::string_view t = trimmed(cell(r, col.pos));
            if (!stored || t.empty() || t == *stored || !rewritten(*stored, t)) continue;
            note_rewrite(col.pos, g.kept_index[k], rewrite_kind(*stored, t));
            // On a told row this cell is blank unless it was edited, and writing the stored text
            // would put it back among the values sent.
            if (told || c_.send_rewritten) continue;
            // The first correction of the row makes the copy and later ones write to it. No other
            // row is copied in between, so copies_.back() stays this one.
            if (sent.data() == r.data()) sent = copy_of(r);
            copies_.back()[col.pos] = *stored;
        }
        if (!told) {
            if (sent.data() == r.data()) sent = copy_of(r);
            hold_old_values(r, g.kept_index[k], store, copies_.back(), s);
            s.writes = s.writes || !rows || differs_from_store(sent, own_variant_, store);
        }
        // A file without option columns, or a row whose options were not
        // edited, keeps the store's options.
        if (!option_columns_ || (told && !options_edited)) {
            // A told row whose options were not edited has had its option cells blanked, so the
            // names and values are given from the store's variant instead.
            auto& pairs = s.options[k].emplace();
            for (const auto& o : sv->selectedOptions) pairs.emplace_back(o.name, o.value);
        }
        s.kept.push_back(sent);
    }
    // A group can have both kinds of reason when some rows have a kept base and others only a
    // HASH. The conflicts, which name cells with their values, are then the ones told.
    if (!conflicts.empty()) {
        std::string named;
        for (const auto& c : conflicts) named.append(named.empty() ? "" : "; ").append(c);
        s.refusal = "product " + q(label) + " changed in the store since the export and in your file (" + named +
                    ") \u2014 export again and make your edit again in the new file; product skipped";
    } else if (!blocking.empty()) {
        // Positions were collected row by row; sorting names the columns in the file's order.
        // block() has already kept each position from being added twice.
        std::sort(blocking.begin(), blocking.end());
        std::string names;
        for (std::size_t p : blocking) {
            if (!names.empty()) names.append(", ");
            names.append(excerpt(c_.headers[p]));
        }
        s.refusal = "product " + q(label) + " changed in the store since the export (" + names +
                    ") and in your file \u2014 export again and make your edit again in the new file; product skipped";
    }
    return s;
}

}  // namespace quillnest::import::store_state
