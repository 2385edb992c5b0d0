#include "import/import_plan.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "download/row_fingerprint.hpp"
#include "import/cells.hpp"
#include "import/metafield_coerce.hpp"
#include "import/product_set_input.hpp"
#include "log/log.hpp"

namespace quillnest::import {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::import_plan";
constexpr std::string_view kMissingColumns =
    "CSV is missing the TYPE/ORDER/id/COMMAND meta columns \u2014 not a typed-row export from this app; nothing "
    "imported.";
// How many row labels a summary warning names.
constexpr std::size_t kLabelsShown = 3;
// The platform's limit of variants of one product.
constexpr std::size_t kMaxVariants = 2048;

// Rows of one kind of problem, summed up in one warning.
struct LabelSummary {
    std::size_t count = 0;
    std::string labels;
    void add(std::string_view label) {
        if (count < kLabelsShown) {
            if (count) labels.append(", ");
            labels.append(q(label));
        } else if (count == kLabelsShown) {
            labels.append(", \u2026");
        }
        ++count;
    }
};

class Planner {
public:
    explicit Planner(const ProductPlanArgs& a)
        : a_(a), product_types_(index_definition_types(a.product_defs)),
          variant_types_(index_definition_types(a.variant_defs)) {}

    std::string run() {
        // Reserved room that is never written costs no memory; growing the
        // answer instead would hold it twice while it is copied.
        std::string out;
        out.reserve(2 * a_.rows.bytes_hint() + 4096);
        out.append("{\"upsert\":");
        const auto type = find_header(a_.headers, "TYPE");
        const auto order = find_header(a_.headers, "ORDER");
        const auto id = find_header(a_.headers, "id");
        const auto hash = find_header(a_.headers, "HASH");
        const auto command = find_header(a_.headers, "COMMAND");
        const auto variants_count = find_header(a_.headers, "variantsCount");
        auto repeated = repeated_headers(a_.headers);
        if (!repeated.empty()) {
            skipped_ = a_.rows.size();
            findings_.guard_warnings = std::move(repeated);
            out.append("null,\"delete\":null,\"variantDelete\":null,\"metafields\":null");
            finish(out);
            return out;
        }
        if (!type || !order || !id || !command) {
            skipped_ = a_.rows.size();
            findings_.guard_warnings.emplace_back(kMissingColumns);
            out.append("null,\"delete\":null,\"variantDelete\":null,\"metafields\":null");
            finish(out);
            return out;
        }
        type_ = *type;
        order_ = *order;
        id_ = *id;
        hash_ = hash;
        command_ = *command;
        variants_count_ = variants_count;
        for (std::size_t i = 0; i < a_.headers.size(); ++i)
            if (!is_meta_column(a_.headers[i])) data_columns_.push_back(i);

        resolver_ = build_metaobject_resolver(a_.labels);
        for (const auto& c : a_.categories) {
            if (!c.gid) continue;
            const std::string_view name = trimmed(c.fullName);
            if (name.empty()) continue;
            categories_.exact.try_emplace(std::string(name), *c.gid);
            categories_.lower.try_emplace(lower(name), *c.gid);
        }
        for (const auto& v : a_.variant_products)
            if (v.productId) owners_.insert_or_assign(v.variantId, *v.productId);
        for (const auto& h : a_.handle_products)
            if (h.gid) taken_handles_.try_emplace(h.handle, *h.gid);
        handle_ = find_header(a_.headers, "handle");
        layout_.emplace(a_.headers, order_, id_, product_types_, variant_types_);

        // The upsert lines go straight into the answer; the other phases
        // wait in their own buffers until it is complete.
        metafields_text_.reserve(a_.rows.bytes_hint() + 64);
        PhaseText upsert(out);
        PhaseText deletes(delete_text_);
        PhaseText metafields(metafields_text_);
        upsert_ = &upsert;
        deletes_ = &deletes;
        metafields_ = &metafields;

        screen();
        group_rows();
        unplaced_warning();
        summary_warnings();
        orphans();

        upsert.finish(kProductSetMutation, upsert_count_);
        deletes.finish(kProductDeleteMutation, delete_count_);
        metafields.finish(kMetafieldsSetMutation, metafields_count_);
        std::string variant_delete;
        PhaseText vdel(variant_delete);
        for (const auto& [product, ids] : variant_deletes_) {
            line_.clear();
            line_.append("{\"productId\":");
            put_str(line_, product);
            line_.append(",\"variantsIds\":");
            put_strs(line_, ids);
            line_.push_back('}');
            vdel.add_line(line_);
        }
        vdel.finish(kVariantsDeleteMutation, variant_delete_count_);

        out.append(",\"delete\":");
        out.append(delete_text_);
        std::string().swap(delete_text_);
        out.append(",\"variantDelete\":");
        out.append(variant_delete);
        out.append(",\"metafields\":");
        out.append(metafields_text_);
        std::string().swap(metafields_text_);
        finish(out);
        return out;
    }

    std::uint64_t upsert_count() const { return upsert_count_; }
    std::uint64_t delete_count() const { return delete_count_; }
    std::uint64_t variant_delete_count() const { return variant_delete_count_; }
    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t unchanged() const { return unchanged_; }
    std::size_t error_count() const { return error_count_; }

private:
    // What a row is to the grouping. A row whose cells run past the header
    // is not read: a comma outside quotes has shifted its cells, TYPE too.
    enum class Kind { Skip, Product, Variant, UnknownType, BeyondHeader };
    Kind kind_of(Row r) const {
        if (type_ >= r.size()) return Kind::Skip;
        for (std::size_t k = a_.headers.size(); k < r.size(); ++k)
            if (!trimmed(r[k]).empty()) return Kind::BeyondHeader;
        const std::string_view type = trimmed(r[type_]);
        if (type == "PRODUCT") return Kind::Product;
        if (type == "PRODUCT_VARIANT") return Kind::Variant;
        return type.empty() ? Kind::Skip : Kind::UnknownType;
    }

    struct GroupRow {
        std::size_t index;
        std::size_t begin;
        std::size_t size;
    };
    struct Orphan {
        std::size_t index;
        std::string id;
    };

    Row view(const GroupRow& g) const { return Row(cells_.data() + g.begin, g.size); }

    // Rows named by the page's numbers.
    std::string sheet_rows(std::span<const std::size_t> indices) const {
        return import::sheet_rows(a_.row_numbers, indices);
    }

    // The label of the product row at `head`, read again for a message.
    std::string label_at(std::size_t head) const {
        std::vector<std::string_view> cells;
        Arena arena;
        a_.rows.append_row(head, cells, arena);
        return row_label(Row(cells.data(), cells.size()), id_);
    }

    // A pass before planning over the cells that tie rows to products: a
    // handle or a product id that opens two groups, a variant id in two
    // rows, and a variant row that stands under another product than its
    // handle or id names (a sorted sheet) refuse the groups they touch, so
    // that no productSet drops the variants the file put elsewhere and no
    // copied row writes onto its original. It keeps views of the handle and
    // id cells only (copies of the rare escaped ones), so that a large file
    // costs little beside its own text.
    void screen() {
        struct GroupKey {
            std::size_t head;
            std::string_view handle, id;
            // The first handle of its variant rows that is not its own, and
            // whether a variant row carries its own or yet another one.
            std::string_view other;
            bool mixed = false;
        };
        struct Misplaced {
            std::size_t row, group;
            std::string_view named;  // the handle the row carries, or its owner's gid
            bool by_handle;
        };
        static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
        using Place = std::pair<std::size_t, std::size_t>;  // row, group
        std::vector<GroupKey> groups;
        std::vector<Misplaced> misplaced;
        std::unordered_map<std::string_view, std::size_t> first_handle, first_id;
        std::unordered_map<std::string_view, Place> first_variant;
        std::unordered_map<std::string_view, std::vector<std::size_t>> twice_handle, twice_id;
        std::unordered_map<std::string_view, std::vector<Place>> twice_variant;
        std::vector<std::string_view> handle_order, id_order, variant_order;
        std::deque<std::string> kept;
        std::vector<std::string_view> cells;
        Arena arena;
        // A view that outlives the row: escaped cells sit in the row's arena.
        auto keep = [&](std::string_view v) -> std::string_view {
            for (const auto& s : arena)
                if (!v.empty() && v.data() >= s.data() && v.data() <= s.data() + s.size()) return kept.emplace_back(v);
            return v;
        };
        // Records a second group for a key; the first one joins it then.
        auto twice = [](auto& first, auto& repeats, auto& order, std::string_view key, auto place) {
            auto [at, fresh] = first.try_emplace(key, place);
            if (fresh) return;
            auto& rows = repeats[key];
            if (rows.empty()) {
                rows.push_back(at->second);
                order.push_back(key);
            }
            rows.push_back(place);
        };
        for (std::size_t i = 0; i < a_.rows.size(); ++i) {
            cells.clear();
            arena.clear();
            a_.rows.append_row(i, cells, arena);
            const Row r(cells.data(), cells.size());
            const Kind kind = kind_of(r);
            if (kind != Kind::Product && kind != Kind::Variant) continue;
            const std::string_view handle = keep(handle_ ? trimmed(cell(r, *handle_)) : std::string_view{});
            const std::string_view id = keep(trimmed(cell(r, id_)));
            if (kind == Kind::Product) {
                const std::size_t g = groups.size();
                groups.push_back(GroupKey{i, handle, id, {}, false});
                if (id.starts_with(kProductGidPrefix))
                    twice(first_id, twice_id, id_order, id, g);
                else if (!id.empty())
                    first_id.try_emplace(id, g);
                if (!handle.empty()) twice(first_handle, twice_handle, handle_order, handle, g);
                continue;
            }
            const std::size_t g = groups.empty() ? kNoGroup : groups.size() - 1;
            if (!id.empty()) twice(first_variant, twice_variant, variant_order, id, Place{i, g});
            if (g == kNoGroup) continue;
            GroupKey& group = groups[g];
            if (!handle.empty()) {
                if (handle == group.handle || (!group.other.empty() && handle != group.other))
                    group.mixed = true;
                else
                    group.other = handle;
            }
            if (!handle.empty() && handle != group.handle)
                misplaced.push_back(Misplaced{i, g, handle, true});
            else if (auto o = owners_.find(id); !id.empty() && o != owners_.end() && o->second != group.id)
                misplaced.push_back(Misplaced{i, g, o->second, false});
        }

        std::vector<char> refused(groups.size(), 0);
        const auto name = [&](std::size_t g) {
            return q(groups[g].handle.empty() ? label_at(groups[g].head) : excerpt(groups[g].handle));
        };
        std::vector<std::size_t> rows;
        // Refuses the groups; "opens N products (PRODUCT rows …)".
        const auto refuse_groups = [&](const std::vector<std::size_t>& same) {
            rows.clear();
            for (std::size_t g : same) {
                rows.push_back(groups[g].head);
                refused[g] = 1;
            }
            return " opens " + std::to_string(same.size()) + " products (PRODUCT " + sheet_rows(rows) + ")";
        };
        for (const auto handle : handle_order)
            error("handle " + q(excerpt(handle)) + refuse_groups(twice_handle[handle]) +
                  " \u2014 each product needs exactly one PRODUCT row with its variant rows under it; these products "
                  "are skipped");
        for (const auto id : id_order) {
            const auto& same = twice_id[id];
            // Rows that repeat a handle as well are told once.
            if (std::all_of(same.begin(), same.end(), [&](std::size_t g) { return refused[g]; })) continue;
            error("id " + q(excerpt(id)) + refuse_groups(same) +
                  " \u2014 each product needs exactly one PRODUCT row, and a copied row keeps the id of its "
                  "original: clear the id on the copy; these products are skipped");
        }
        for (const auto id : variant_order) {
            const auto& same = twice_variant[id];
            rows.clear();
            for (const auto& [row, g] : same) {
                rows.push_back(row);
                if (g == kNoGroup)
                    refused_orphans_.insert(row);
                else
                    refused[g] = 1;
            }
            error("variant " + q(excerpt(id)) + " appears in " + sheet_rows(rows) +
                  " \u2014 each variant needs exactly one row; the products of those rows are skipped");
        }
        // A handle edited (or blanked) on the product row alone: every
        // variant row carries one other handle, which no product row opens.
        const auto renamed = [&](std::size_t g) {
            const GroupKey& k = groups[g];
            return !k.mixed && !k.other.empty() && !first_handle.contains(k.other);
        };
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (!renamed(g)) continue;
            refused[g] = 1;
            error("product " + q(label_at(groups[g].head)) + " (" + sheet_rows(std::span(&groups[g].head, 1)) +
                  "): the PRODUCT row and its variant rows carry different handles (" + q(excerpt(groups[g].handle)) +
                  " and " + q(excerpt(groups[g].other)) +
                  ") \u2014 edit the handle on every row of the product; product skipped");
        }
        for (const auto& m : misplaced) {
            if (m.by_handle && renamed(m.group)) continue;
            std::vector<std::size_t> others;
            std::string named;
            if (m.by_handle) {
                named = q(excerpt(m.named));
                if (auto it = first_handle.find(m.named); it != first_handle.end()) {
                    others.push_back(it->second);
                    if (auto t = twice_handle.find(m.named); t != twice_handle.end()) others = t->second;
                }
            } else if (auto it = first_id.find(m.named); it != first_id.end()) {
                others.push_back(it->second);
                named = name(it->second);
            } else {
                named = q(excerpt(m.named));
            }
            refused[m.group] = 1;
            for (std::size_t g : others) refused[g] = 1;
            error("variant " + sheet_rows(std::span(&m.row, 1)) + " belongs to product " + named +
                  " but stands under product " + name(m.group) +
                  ": the rows are out of export order: keep each product's variant rows directly under it, or export "
                  "again; " + (others.empty() ? "that product is skipped" : "both products are skipped"));
        }
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (refused[g]) refused_heads_.insert(groups[g].head);
    }

    // One pass: a PRODUCT row closes the group before it and opens its own.
    void group_rows() {
        const std::size_t n = a_.rows.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t begin = cells_.size();
            const std::size_t arena_mark = arena_.size();
            a_.rows.append_row(i, cells_, arena_);
            const GroupRow row{i, begin, cells_.size() - begin};
            const Row cells = view(row);
            const Kind kind = kind_of(cells);
            if (kind == Kind::Product) {
                if (!group_.empty()) {
                    plan_group();
                    // Keep only the new row: its cells move to the front.
                    cells_.erase(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(begin));
                    for (std::size_t k = 0; k < arena_mark; ++k) arena_.pop_front();
                    group_.clear();
                }
                group_.push_back(GroupRow{i, cells_.size() - row.size, row.size});
            } else if (kind == Kind::Variant && !group_.empty()) {
                group_.push_back(row);
            } else {
                if (kind == Kind::Variant)
                    orphan(i, cells);
                else
                    skip(i, kind);
                drop_last(begin);
            }
        }
        if (!group_.empty()) plan_group();
        group_.clear();
        cells_.clear();
        arena_.clear();
    }

    void drop_last(std::size_t begin) {
        cells_.resize(begin);
        if (group_.empty()) arena_.clear();
    }

    void orphan(std::size_t i, Row cells) {
        const std::string command = upper(trimmed(cell(cells, command_)));
        if (command != "DELETE") {
            ++skipped_;
            above_first_.push_back(i);
            return;
        }
        orphans_.push_back(Orphan{i, std::string(trimmed(cell(cells, id_)))});
    }

    // A row the grouping leaves out; the ones that hold something are named.
    void skip(std::size_t i, Kind kind) {
        ++skipped_;
        if (kind == Kind::UnknownType) unknown_type_.push_back(i);
        if (kind == Kind::BeyondHeader) beyond_header_.push_back(i);
    }

    // One warning for the rows that held something but belong to no product:
    // each would otherwise be missing from its product without a word.
    void unplaced_warning() {
        const std::size_t n = above_first_.size() + unknown_type_.size() + beyond_header_.size();
        if (n == 0) return;
        std::string w = std::to_string(n) + (n == 1 ? " row could not be placed and was skipped: "
                                                    : " rows could not be placed and were skipped: ");
        bool first = true;
        auto part = [&](const std::vector<std::size_t>& rows, std::string_view one, std::string_view many) {
            if (rows.empty()) return;
            if (!first) w.append("; ");
            first = false;
            w.append(rows.size() == 1 ? one : many).append(" (").append(sheet_rows(rows)).append(")");
        };
        part(above_first_, "a variant row above the first PRODUCT row", "variant rows above the first PRODUCT row");
        part(unknown_type_, "a TYPE that is not PRODUCT or PRODUCT_VARIANT", "TYPEs that are not PRODUCT or PRODUCT_VARIANT");
        part(beyond_header_, "cells beyond the last column", "cells beyond the last column");
        w.append(
            " \u2014 a sort, a typo or a comma outside quotes moves rows and cells: fix those rows, or export again");
        findings_.guard_warnings.push_back(std::move(w));
    }

    void error(std::string message) {
        findings_.coercion_errors.push_back(std::move(message));
    }

    void plan_group() {
        const GroupRow& head = group_.front();
        if (refused_heads_.contains(head.index)) return;
        const Row product = view(head);
        const std::size_t variant_rows = group_.size() - 1;
        std::string command = upper(trimmed(cell(product, command_)));
        if (command.empty()) command = "UPDATE";
        const std::string_view id = trimmed(cell(product, id_));

        if (command != "DELETE" && command != "CREATE" && command != "UPDATE") {
            error("unknown COMMAND " + q(excerpt(command)) + " on product row (expected CREATE/UPDATE/DELETE); group skipped");
            skipped_ += 1 + variant_rows;
            return;
        }
        if (command == "DELETE") {
            if (id.starts_with(kProductGidPrefix)) {
                line_.assign("{\"input\":{\"id\":");
                put_str(line_, id);
                line_.append("}}");
                deletes_->add_line(line_);
                acted_.push_back(head.index);
                ++delete_count_;
            } else {
                error("DELETE: product row needs a Product GID in `id` to delete (got " +
                      q(id.empty() ? std::string_view("<empty>") : std::string_view(excerpt(id))) + "); skipped");
            }
            return;
        }
        const bool new_product = command == "CREATE" || id.empty();

        if (hash_ && variant_rows == 0 && command == "UPDATE") {
            const std::string_view stored = trimmed(cell(product, *hash_));
            if (!stored.empty()) {
                hasher_.begin();
                for (std::size_t pos : data_columns_) hasher_.add(cell(product, pos));
                hasher_.add(cell(product, order_));
                if (hasher_.finish() == stored) {
                    ++unchanged_;
                    return;
                }
            }
        }

        const std::string_view handle = handle_ ? trimmed(cell(product, *handle_)) : std::string_view{};
        // Without a handle only a Product gid finds the product; productSet
        // without an identifier would create another one.
        if (!new_product && handle.empty() && !id.starts_with(kProductGidPrefix)) {
            error("product " + q(row_label(product, id_)) + ": id " + q(excerpt(id)) +
                  " is not a Product gid and the row has no handle, so no product can be found to update \u2014 "
                  "restore its id from the export, or clear the id to create a new product; product skipped");
            return;
        }
        // productSet would take the store's product of that handle and
        // replace its variants with the new ones.
        if (command == "CREATE" && !handle.empty() && taken_handles_.contains(handle)) {
            error("handle " + q(excerpt(handle)) +
                  " is taken by a product of the store \u2014 use UPDATE with its id, or another handle; product "
                  "skipped");
            return;
        }

        kept_.clear();
        kept_index_.clear();
        for (std::size_t k = 1; k < group_.size(); ++k) {
            const Row r = view(group_[k]);
            if (ascii_iequals(trimmed(cell(r, command_)), "DELETE")) continue;
            kept_.push_back(r);
            kept_index_.push_back(group_[k].index);
        }

        if (kept_.size() > kMaxVariants) {
            error("product " + q(row_label(product, id_)) + ": " + std::to_string(kept_.size()) +
                  " variant rows, but a product can have at most " + std::to_string(kMaxVariants) +
                  " variants \u2014 split it into several products; product skipped");
            return;
        }
        if (!new_product && variant_rows > 0 && kept_.empty()) {
            error("product " + q(row_label(product, id_)) +
                  ": every variant row is marked DELETE, and a product keeps at least one variant \u2014 delete the "
                  "product instead; product skipped");
            return;
        }

        if (!new_product && variant_rows > 0) {
            if (auto refusal = variant_count_refusal(product)) {
                error("product " + q(row_label(product, id_)) + ": " + *refusal + "; product skipped");
                return;
            }
        }

        const MetaobjectResolver* resolver = resolver_.exact.empty() ? nullptr : &resolver_;
        if (!product_set_input(*layout_, product, std::span<const Row>(kept_.data(), kept_.size()), variant_rows > 0,
                               new_product, resolver, categories_, findings_, entry_))
            return;
        if (entry_.variant_cells_left_out) variant_cells_.add(row_label(product, id_));
        if (entry_.image_cells_left_out) image_cells_.add(row_label(product, id_));

        upsert_->add_line(entry_.line);

        if (!entry_.product_metafields.empty()) metafield_lines(id, entry_.product_metafields);
        for (const auto& [owner, inputs] : entry_.variant_metafields)
            if (!inputs.empty()) metafield_lines(owner, inputs);

        acted_.push_back(head.index);
        for (std::size_t k : kept_index_) acted_.push_back(k);
        ++upsert_count_;
    }

    // productSet keeps only the variants it is sent, so an existing product
    // is planned only when its group holds a row for every variant the
    // export counted, and for no other: a row moved away by a sort, removed
    // by hand or given a mistyped TYPE would otherwise delete its variant.
    std::optional<std::string> variant_count_refusal(Row product) {
        const std::string deletes =
            ", and productSet deletes every variant the file leaves out \u2014 export again with variants";
        const std::string unchecked = ", so its variant rows cannot be checked" + deletes;
        if (!variants_count_) return "the file has no variantsCount column to check its variant rows against" + deletes;
        const std::string_view cell_text = trimmed(cell(product, *variants_count_));
        std::uint64_t recorded = 0;
        if (cell_text.empty()) return "its variantsCount cell is blank" + unchecked;
        if (!read_unsigned(cell_text, recorded))
            return "variantsCount " + q(excerpt(cell_text)) + " is not a count" + unchecked;
        variant_ids_.clear();
        for (std::size_t k = 1; k < group_.size(); ++k) {
            const std::string_view id = trimmed(cell(view(group_[k]), id_));
            if (id.starts_with(kVariantGidPrefix)) variant_ids_.insert(id);
        }
        const std::uint64_t found = variant_ids_.size();
        const std::string counted = " (variantsCount " + std::to_string(recorded) + ")";
        if (found < recorded) {
            const std::uint64_t missing = recorded - found;
            return "the file has rows for " + std::to_string(found) + " of its " + std::to_string(recorded) +
                   " variants" + counted + " \u2014 productSet would delete " +
                   (missing == 1 ? std::string("the variant") : "the " + std::to_string(missing) + " variants") +
                   " without a row: keep every variant row directly under its product (mark a variant DELETE to "
                   "delete it), or export again";
        }
        if (found > recorded)
            return "the file has rows for " + std::to_string(found) + " variants under it, but it has " +
                   std::to_string(recorded) + counted +
                   " \u2014 a variant row of another product stands under it: keep each product's variant rows "
                   "directly under it, or export again";
        return std::nullopt;
    }

    // One line per 25 metafields of one owner.
    void metafield_lines(std::string_view owner, const std::vector<MetafieldInput>& inputs) {
        for (std::size_t from = 0; from < inputs.size(); from += kMetafieldsPerLine) {
            const std::size_t n = std::min(kMetafieldsPerLine, inputs.size() - from);
            line_.assign("{\"metafields\":");
            write_metafield_inputs(line_, std::span(inputs).subspan(from, n), owner);
            line_.push_back('}');
            metafields_->add_line(line_);
            ++metafields_count_;
        }
    }

    void summary_warnings() {
        if (variant_cells_.count)
            findings_.guard_warnings.push_back(
                "variant cells of " + std::to_string(variant_cells_.count) +
                " existing product(s) without variant rows were not applied (" + variant_cells_.labels +
                "): productSet would replace their variants. Export with variants to edit variants.");
        if (image_cells_.count)
            findings_.guard_warnings.push_back(
                "image cells of " + std::to_string(image_cells_.count) + " existing product(s) were not applied (" +
                image_cells_.labels +
                "): productSet would replace their media. Edit the images of existing products in Shopify admin.");
    }

    void orphans() {
        for (const auto& o : orphans_) {
            if (refused_orphans_.contains(o.index)) continue;
            if (!o.id.starts_with(kVariantGidPrefix)) {
                error("orphan variant DELETE needs a ProductVariant GID in `id` (got " +
                      q(o.id.empty() ? std::string_view("<empty>") : std::string_view(excerpt(o.id))) + "); skipped");
                continue;
            }
            auto it = owners_.find(o.id);
            if (it == owners_.end()) {
                findings_.guard_warnings.push_back("variant " + excerpt(o.id) +
                                                   " has no parent PRODUCT row and could not be resolved to a product "
                                                   "(deleted, or a different store); skipped.");
                continue;
            }
            variant_deletes_[it->second].push_back(o.id);
            acted_.push_back(o.index);
            ++variant_delete_count_;
        }
    }

    void finish(std::string& out) {
        put_count(out, "upsertProductCount", upsert_count_);
        put_count(out, "deleteProductCount", delete_count_);
        put_count(out, "variantDeleteCount", variant_delete_count_);
        put_count(out, "metafieldsCount", metafields_count_);
        put_count(out, "skippedRows", skipped_);
        put_count(out, "skippedUnchangedRows", unchanged_);
        error_count_ = findings_.coercion_errors.size();
        put_findings(out, std::move(findings_), acted_);
    }

    const ProductPlanArgs& a_;
    DefinitionTypes product_types_, variant_types_;
    MetaobjectResolver resolver_;
    CategoryLookup categories_;
    TextMap<std::string> owners_, taken_handles_;
    std::optional<ProductLayout> layout_;
    std::size_t type_ = 0, order_ = 0, id_ = 0, command_ = 0;
    std::optional<std::size_t> hash_, variants_count_, handle_;
    std::vector<std::size_t> data_columns_;

    Findings findings_;
    std::vector<std::uint64_t> acted_;
    std::map<std::string, std::vector<std::string>> variant_deletes_;
    std::vector<Orphan> orphans_;
    std::unordered_set<std::size_t> refused_heads_, refused_orphans_;
    std::vector<std::size_t> above_first_, unknown_type_, beyond_header_;
    std::unordered_set<std::string_view> variant_ids_;
    LabelSummary variant_cells_, image_cells_;
    std::uint64_t upsert_count_ = 0, delete_count_ = 0, variant_delete_count_ = 0, metafields_count_ = 0;
    std::uint64_t skipped_ = 0, unchanged_ = 0;
    std::size_t error_count_ = 0;

    std::vector<std::string_view> cells_;
    Arena arena_;
    std::vector<GroupRow> group_;
    std::vector<Row> kept_;
    std::vector<std::size_t> kept_index_;
    ProductSetEntry entry_;
    std::string line_;
    download::row_fingerprint::Hasher hasher_;

    std::string delete_text_, metafields_text_;
    PhaseText* upsert_ = nullptr;
    PhaseText* deletes_ = nullptr;
    PhaseText* metafields_ = nullptr;
};

}  // namespace

std::string build_import_plan(const ProductPlanArgs& args) {
    log::Span span(log::Level::Info, kTarget, "build_import_plan",
                   {log::field("rows", args.rows.size()), log::field("cols", args.headers.size())});
    Planner planner(args);
    std::string plan = planner.run();
    log::info(kTarget, "import plan built",
              {log::field("upsert", planner.upsert_count()), log::field("delete", planner.delete_count()),
               log::field("variant_delete", planner.variant_delete_count()), log::field("skipped", planner.skipped()),
               log::field("unchanged", planner.unchanged()), log::field("coercion_errors", planner.error_count())});
    return plan;
}

}  // namespace quillnest::import
