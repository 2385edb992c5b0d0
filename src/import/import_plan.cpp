#include "import/import_plan.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "download/row_fingerprint.hpp"
#include "import/cells.hpp"
#include "import/export_rows.hpp"
#include "import/field_limits.hpp"
#include "import/line_origins.hpp"
#include "import/metafield_coerce.hpp"
#include "import/product_set_input.hpp"
#include "import/row_bases.hpp"
#include "import/store_state.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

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
        planned_ = true;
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
        columns_.emplace(store_state::Columns{*layout_, a_.headers, id_, order_, command_, hash_, variants_count_,
                                              handle_, export_rows::known_columns(a_.headers), std::nullopt,
                                              a_.bases, a_.send_rewritten});
        any_based_ = a_.bases && !a_.bases->sources().empty();
        store_read_ = a_.live_products.has_value();
        store_.emplace(*columns_,
                       a_.live_products ? *a_.live_products : std::span<const catalogue::live_products::LiveProduct>{},
                       a_.live_records, a_.labels, a_.row_numbers);
        prints_.emplace(*columns_);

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
        find_export_columns();
        group_rows();
        unplaced_warning();
        summary_warnings();
        orphans();

        upsert.finish(kProductSetMutation, upsert_count_);
        upsert_sources_.attach(out);
        deletes.finish(kProductDeleteMutation, delete_count_);
        delete_sources_.attach(delete_text_);
        metafields.finish(kMetafieldsSetMutation, metafields_count_);
        metafields_sources_.attach(metafields_text_);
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
            variant_delete_sources_.add(product, variant_delete_rows_[product]);
        }
        vdel.finish(kVariantsDeleteMutation, variant_delete_count_);
        variant_delete_sources_.attach(variant_delete);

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
    // A row with fewer cells than the header is a line broken in two, or
    // the part a quote left of it: its cells stand in the wrong columns.
    enum class Kind { Skip, Product, Variant, UnknownType, BeyondHeader, Short };
    Kind kind_of(Row r) const {
        for (std::size_t k = a_.headers.size(); k < r.size(); ++k)
            if (!trimmed(r[k]).empty()) return Kind::BeyondHeader;
        if (r.size() < a_.headers.size()) {
            for (std::string_view c : r)
                if (!trimmed(c).empty()) return Kind::Short;
            return Kind::Skip;
        }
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
            // The product the group addresses: its Product gid, or the store's
            // product of its handle; resolved when found by the handle.
            std::string_view gid;
            bool resolved = false;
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
            if (kind != Kind::Product && kind != Kind::Variant) {
                if (kind == Kind::UnknownType && ascii_iequals(trimmed(cell(r, command_)), "DELETE"))
                    delete_rows_elsewhere_ = true;
                continue;
            }
            const std::string_view handle = keep(handle_ ? trimmed(cell(r, *handle_)) : std::string_view{});
            const std::string_view id = keep(trimmed(cell(r, id_)));
            if (kind == Kind::Product) {
                const std::size_t g = groups.size();
                GroupKey key{i, handle, id, {}, false, {}, false};
                // An id the store lacks is the store's product of its handle, if any.
                const bool id_gone = id.starts_with(kProductGidPrefix) && store_read_ && !store_->product(id);
                if (id.starts_with(kProductGidPrefix) && !id_gone) {
                    key.gid = id;
                } else if (auto found = resolution(handle, trimmed(cell(r, command_)))) {
                    key.gid = *found;
                    key.resolved = true;
                } else if (id_gone) {
                    key.gid = id;
                }
                groups.push_back(key);
                heads_.push_back(i);
                if (!key.gid.empty())
                    twice(first_id, twice_id, id_order, key.gid, g);
                else if (!id.empty())
                    first_id.try_emplace(id, g);
                if (!handle.empty()) twice(first_handle, twice_handle, handle_order, handle, g);
                continue;
            }
            const std::size_t g = groups.empty() ? kNoGroup : groups.size() - 1;
            if (g == kNoGroup && ascii_iequals(trimmed(cell(r, command_)), "DELETE")) delete_rows_elsewhere_ = true;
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
            else if (auto o = owners_.find(id); !id.empty() && o != owners_.end() && o->second != group.gid)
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
            return " opens " + text::group_digits(same.size()) + " products (PRODUCT " + sheet_rows(rows) + ")";
        };
        for (const auto handle : handle_order)
            hold_back("handle " + q(excerpt(handle)) + refuse_groups(twice_handle[handle]) +
                  " \u2014 each product needs exactly one PRODUCT row with its variant rows under it; these products "
                  "are skipped");
        for (const auto id : id_order) {
            const auto& same = twice_id[id];
            // Rows that repeat a handle as well are told once.
            if (std::all_of(same.begin(), same.end(), [&](std::size_t g) { return refused[g]; })) continue;
            // The original is the row whose handle the store gives the id.
            const catalogue::live_products::LiveProduct* live = store_->product(id);
            std::vector<std::size_t> originals, copies;
            for (std::size_t g : same) {
                const GroupKey& k = groups[g];
                const bool original = k.resolved || (live && !k.handle.empty() && k.handle == live->handle);
                (original ? originals : copies).push_back(k.head);
            }
            std::string which = "a copied row keeps the id of its original: clear the id on the copy";
            if (originals.size() == 1)
                which = sheet_rows(originals) + " is the original (its handle is the id's handle on the store), " +
                        sheet_rows(copies) + (copies.size() == 1 ? " the copy" : " the copies") +
                        ": clear the id on every row of " + (copies.size() == 1 ? "the copy" : "the copies");
            hold_back("id " + q(excerpt(id)) + refuse_groups(same) +
                  " \u2014 each product needs exactly one PRODUCT row, and " + which + "; these products are skipped");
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
            hold_back("variant " + q(excerpt(id)) + " appears in " + sheet_rows(rows) +
                  " \u2014 each variant needs exactly one row, and a copied row keeps the id of its original: clear "
                  "the id on the copy; the products of those rows are skipped");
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
            hold_back("product " + q(label_at(groups[g].head)) + " (" + sheet_rows(std::span(&groups[g].head, 1)) +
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
            // No PRODUCT row opens the handle: it was removed or broken, not sorted.
            if (m.by_handle && others.empty()) {
                hold_back("variant " + sheet_rows(std::span(&m.row, 1)) + " carries the handle " + named +
                      ", which no PRODUCT row of the file opens, and stands under product " + name(m.group) +
                      " \u2014 the PRODUCT row of " + named +
                      " is missing or broken (removed, or its TYPE or cells edited): restore it, or export again"
                      " and make your edit again in the new file; that product is skipped");
                continue;
            }
            hold_back("variant " + sheet_rows(std::span(&m.row, 1)) + " belongs to product " + named +
                  " but stands under product " + name(m.group) +
                  ": the rows are out of export order: keep each product's variant rows directly under it, or export "
                  "again and make your edit again in the new file; " + (others.empty() ? "that product is skipped" : "both products are skipped"));
        }
        // A message may name several products: they are counted here.
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (refused[g]) {
                refused_heads_.insert(groups[g].head);
                ++refused_products_;
            }
    }

    // Which columns the export wrote, from groups spread over the file whose
    // rows, or whose store rows, give their HASH: a column added to the file
    // must not make every row look edited. Without a HASH that ties to
    // them, no row is told untouched.
    void find_export_columns() {
        if (!hash_) return;
        constexpr std::size_t kSampleGroups = 64;
        const auto& known = columns_->known;
        std::vector<export_rows::Sample> samples;
        std::deque<std::vector<std::string_view>> kept_cells;
        std::vector<std::vector<export_rows::StoreRow>> kept_rows;
        kept_rows.reserve(kSampleGroups);
        std::deque<Arena> arenas;
        bool any_hash = false, store_rows_seen = false;
        const std::size_t step = std::max<std::size_t>(1, heads_.size() / kSampleGroups);
        for (std::size_t g = 0; g < heads_.size() && kept_rows.size() < kSampleGroups; g += step) {
            const std::size_t end = g + 1 < heads_.size() ? heads_[g + 1] : a_.rows.size();
            std::vector<std::pair<std::vector<std::string_view>, bool>> rows;
            Arena& arena = arenas.emplace_back();
            bool with_variants = false;
            std::string_view gid;
            for (std::size_t i = heads_[g]; i < end; ++i) {
                std::vector<std::string_view> cells;
                a_.rows.append_row(i, cells, arena);
                const Kind kind = kind_of(Row(cells.data(), cells.size()));
                if (kind != Kind::Product && kind != Kind::Variant) continue;
                if (kind == Kind::Variant) with_variants = true;
                if (kind == Kind::Product) gid = trimmed(cell(Row(cells.data(), cells.size()), id_));
                rows.emplace_back(std::move(cells), kind == Kind::Variant);
            }
            const catalogue::live_products::LiveProduct* live = store_->product(gid);
            const auto* store_rows = live ? store_->rows(*live, with_variants) : nullptr;
            kept_rows.push_back(store_rows ? *store_rows : std::vector<export_rows::StoreRow>{});
            store_rows_seen = store_rows_seen || store_rows;
            for (auto& [cells, variant] : rows) {
                const Row r(cells.data(), cells.size());
                export_rows::Sample sample;
                sample.hash = trimmed(cell(r, *hash_));
                any_hash = any_hash || !sample.hash.empty();
                auto& items = kept_cells.emplace_back();
                for (std::size_t pos : known) items.push_back(cell(r, pos));
                items.push_back(cell(r, order_));
                sample.file = items;
                const std::string_view id = trimmed(cell(r, id_));
                for (const auto& sr : kept_rows.back())
                    if (sr.variant == variant && (!variant || sr.id == id)) {
                        sample.store = &sr;
                        break;
                    }
                samples.push_back(sample);
            }
        }
        if (auto found = export_rows::export_columns(known.size(), samples)) {
            columns_->exported = std::move(*found);
            return;
        }
        // Every sampled row edited: any row of the file that ties the known
        // columns to its HASH settles them.
        columns_->exported.emplace();
        for (std::size_t k = 0; k < known.size(); ++k) columns_->exported->push_back(k);
        bool tied = false;
        each_row(a_.rows, [&](std::size_t, Row r) {
            if (tied) return;
            const Kind kind = kind_of(r);
            if ((kind == Kind::Product || kind == Kind::Variant) && prints_->untouched(r)) tied = true;
            any_hash = any_hash || !trimmed(cell(r, *hash_)).empty();
        });
        // Without the store's rows nothing tells a file of edited rows from
        // one whose columns changed: every row is then edited.
        if (tied || !store_rows_seen) return;
        columns_->exported.reset();
        if (any_hash && !any_based_)
            findings_.guard_warnings.emplace_back(
                "the HASH cells do not match the file's columns (a column of the export removed, renamed or moved?), "
                "so no row can be told unchanged: every row is planned as the file has it");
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
        if (kind == Kind::Short) short_.push_back(i);
    }

    // One warning for the rows that held something but belong to no product:
    // each would otherwise be missing from its product without a word.
    void unplaced_warning() {
        const std::size_t n = above_first_.size() + unknown_type_.size() + beyond_header_.size() + short_.size();
        if (n == 0) return;
        std::string w = text::group_digits(n) + (n == 1 ? " row could not be placed and was skipped: "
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
        part(short_, "fewer cells than the header (a line broken in two)",
             "fewer cells than the header (lines broken in two)");
        w.append(
            " \u2014 a sort, a typo or a comma outside quotes moves rows and cells: fix those rows, or export again");
        findings_.guard_warnings.push_back(std::move(w));
    }

    void error(std::string message) {
        findings_.coercion_errors.push_back(std::move(message));
    }
    // A whole product held back: nothing of it is sent.
    void refuse(std::string message) {
        refusals_.push_back(std::move(message));
        ++refused_products_;
    }
    // The message of products held back that the caller counts.
    void hold_back(std::string message) { refusals_.push_back(std::move(message)); }

    void plan_group() {
        const GroupRow& head = group_.front();
        if (refused_heads_.contains(head.index)) return;
        const Row product = view(head);
        const std::size_t variant_rows = group_.size() - 1;
        std::string command = upper(trimmed(cell(product, command_)));
        if (command.empty()) command = "UPDATE";
        const std::string_view id = trimmed(cell(product, id_));

        if (command != "DELETE" && command != "CREATE" && command != "UPDATE") {
            refuse("unknown COMMAND " + q(excerpt(command)) + " on product row (expected CREATE/UPDATE/DELETE); group skipped");
            skipped_ += 1 + variant_rows;
            return;
        }
        if (command == "DELETE") {
            if (id.starts_with(kProductGidPrefix) && store_read_ && !store_->product(id)) {
                findings_.guard_warnings.push_back("product " + q(row_label(product, id_)) +
                                                   ": its id is not on this store (deleted already, or a file of "
                                                   "another store?) \u2014 nothing to delete");
            } else if (id.starts_with(kProductGidPrefix)) {
                line_.assign("{\"input\":{\"id\":");
                put_str(line_, id);
                line_.append("}}");
                deletes_->add_line(line_);
                const std::uint64_t row = sheet_row(head.index);
                const std::string_view handle = handle_ ? trimmed(cell(product, *handle_)) : std::string_view{};
                delete_sources_.add(handle.empty() ? id : handle, std::span(&row, 1));
                acted_.push_back(head.index);
                ++delete_count_;
            } else {
                error("DELETE: product row needs a Product GID in `id` to delete (got " +
                      q(id.empty() ? std::string_view("<empty>") : std::string_view(excerpt(id))) + "); skipped");
            }
            return;
        }
        bool new_product = command == "CREATE" || id.empty();
        const std::string_view id_gid = id.starts_with(kProductGidPrefix) ? id : std::string_view{};

        kept_.clear();
        kept_index_.clear();
        variant_views_.clear();
        variant_index_.clear();
        for (std::size_t k = 1; k < group_.size(); ++k) {
            const Row r = view(group_[k]);
            variant_views_.push_back(r);
            variant_index_.push_back(group_[k].index);
            if (ascii_iequals(trimmed(cell(r, command_)), "DELETE")) continue;
            kept_.push_back(r);
            kept_index_.push_back(group_[k].index);
        }
        const store_state::Group group{product,       head.index,  variant_views_, variant_index_,
                                       kept_,         kept_index_};

        // A product deleted since the export whose handle another product
        // took: the old row is never written onto the new one.
        if (kept_id(head.index) && store_read_ && !id_gid.empty() && !store_->product(id_gid) && command == "UPDATE") {
            const std::string_view old_handle = handle_ ? trimmed(cell(product, *handle_)) : std::string_view{};
            if (auto taken = resolution(old_handle, command)) {
                refuse("product " + q(row_label(product, id_)) + ": " + excerpt(id_gid) +
                       " is no longer on the store (deleted since the export), and its handle " + q(excerpt(old_handle)) +
                       " is now product " + excerpt(*taken) +
                       "'s \u2014 nothing of the old product is written onto the new one; to create it again, clear its "
                       "ids and give it another handle with COMMAND CREATE; product skipped");
                return;
            }
        }
        // Unchanged is said only of a product the store has.
        if ((hash_ || any_based_) && command == "UPDATE" && (!store_read_ || store_->product(id_gid)) &&
            unchanged_group(group, id_gid)) {
            ++unchanged_;
            return;
        }

        const std::string_view handle = handle_ ? trimmed(cell(product, *handle_)) : std::string_view{};
        const std::string label = row_label(product, id_);
        const std::string named = "product " + q(label) + ": ";
        // The product the group addresses: its id, or the store's product of
        // its handle, which it then is (productSet takes the product of the
        // handle whatever the file says).
        std::string_view gid = id_gid;
        bool resolved = false;
        if (gid.empty()) {
            if (auto found = resolution(handle, command)) {
                gid = *found;
                resolved = true;
                new_product = false;
            }
        } else if (store_read_ && !new_product && !store_->product(gid)) {
            // An id the store does not have is never created silently: the
            // product of its handle is the one meant, or there is none.
            if (auto found = resolution(handle, command)) {
                gid = *found;
                resolved = true;
            } else {
                refuse(named + (known_other_store(head.index)
                                    ? "it is of another store's export, and this store has no product of its handle "
                                      "— to create it here, clear its ids and set COMMAND to CREATE; product skipped"
                                    : "its id is not on this store (deleted since the export, or a file of another "
                                      "store?) — to create it again, clear its ids and set COMMAND to CREATE; "
                                      "product skipped"));
                return;
            }
        }
        // Without a handle only a Product gid finds the product; productSet
        // without an identifier would create another one.
        if (!new_product && handle.empty() && gid.empty()) {
            refuse(named + "id " + q(excerpt(id)) +
                   " is not a Product gid and the row has no handle, so no product can be found to update — "
                   "restore its id from the export, or clear the id to create a new product; product skipped");
            return;
        }
        // productSet would take the store's product of that handle and
        // replace its variants with the new ones.
        // A new product whose rows the store has, by its handle: created by
        // an earlier import of this file.
        if (new_product || (resolved && id_gid.empty())) {
            const std::string_view taken = resolved ? gid : lookup(taken_handles_, handle);
            const catalogue::live_products::LiveProduct* had = taken.empty() ? nullptr : store_->product(taken);
            if (had && store_->landed(group, *had)) {
                ++unchanged_;
                return;
            }
        }
        if (command == "CREATE" && !handle.empty() && taken_handles_.contains(handle)) {
            refuse("handle " + q(excerpt(handle)) +
                   " is taken by a product of the store — use UPDATE with its id, or another handle; product "
                   "skipped");
            return;
        }
        const catalogue::live_products::LiveProduct* live =
            gid.empty() || new_product ? nullptr : store_->product(gid);

        if (kept_.size() > kMaxVariants) {
            refuse(named + text::group_digits(kept_.size()) + " variant rows, but a product can have at most " +
                   text::group_digits(kMaxVariants) + " variants — split it into several products; product skipped");
            return;
        }
        // Variant ids on a new product's rows belong to another product.
        if (new_product && variant_rows > 0) {
            rows_.clear();
            for (std::size_t k = 1; k < group_.size(); ++k)
                if (trimmed(cell(view(group_[k]), id_)).starts_with(kVariantGidPrefix)) rows_.push_back(group_[k].index);
            if (!rows_.empty()) {
                refuse(named + "it is a new product, but variant ids of a product of the store stand on its variant " +
                       sheet_rows(rows_) + " — clear the variant ids on the rows of the new product; product skipped");
                return;
            }
        }
        if (!new_product && variant_rows > 0 && kept_.empty()) {
            refuse(named +
                   "every variant row is marked DELETE, and a product keeps at least one variant — delete the "
                   "product instead; product skipped");
            return;
        }
        if (!new_product && variant_rows > 0)
            if (auto refusal = store_->variant_refusal(group, live, resolved, delete_rows_elsewhere_)) {
                refuse(named + *refusal + "; product skipped");
                return;
            }

        if (auto over = limits_.product_refusal(product, head.index, kept_, kept_index_, a_.row_numbers)) {
            refuse(named + *over + "; product skipped");
            return;
        }

        // What the store's state lets the rows send: the merchant's edits,
        // the store's values where a spreadsheet rewrote them.
        std::optional<store_state::Sending> sending;
        if (live) {
            sending.emplace(store_->sending(group, *live, !resolved, label));
            if (sending->refusal) {
                refuse(std::move(*sending->refusal));
                return;
            }
        }
        const Row sent_product = sending ? sending->product : product;
        const std::span<const Row> sent_kept = sending ? std::span<const Row>(sending->kept) : std::span<const Row>(kept_);

        const MetaobjectResolver* resolver = resolver_.exact.empty() ? nullptr : &resolver_;
        const std::size_t errors_before = findings_.coercion_errors.size();
        if (!product_set_input(*layout_, sent_product, sent_kept, variant_rows > 0, new_product, resolver, categories_,
                               findings_, entry_,
                               sending ? std::span<const StoreCodes>(sending->codes) : std::span<const StoreCodes>{},
                               resolved ? gid : std::string_view{},
                               sending ? std::span<const std::optional<OptionPairs>>(sending->options)
                                       : std::span<const std::optional<OptionPairs>>{})) {
            // The last message is why the product is held back.
            if (findings_.coercion_errors.size() > errors_before) {
                refusals_.push_back(std::move(findings_.coercion_errors.back()));
                findings_.coercion_errors.pop_back();
                ++refused_products_;
            }
            return;
        }
        if (entry_.variant_cells_left_out) variant_cells_.add(label);
        if (entry_.image_cells_left_out) image_cells_.add(label);
        const std::size_t elsewhere = product_cells_on_variants_.size() + variant_cells_on_product_.size();
        cells_elsewhere(product, sent_product, head.index, live, sent_kept, sending ? &*sending : nullptr);
        if (sending) {
            for (const auto& c : sending->rewrites) rewritten_[{c.kind, c.column}].push_back(c.row);
            for (auto& o : sending->old_values) old_values_.push_back(std::move(o));
            // Nothing of it changes the store: no line, and no upsert counted.
            // It is unchanged unless a cell of it was left out, which a warning
            // names, or it is another store's row, compared with that store's export.
            if (!sending->writes) {
                const bool left_out = entry_.variant_cells_left_out || entry_.image_cells_left_out ||
                                      product_cells_on_variants_.size() + variant_cells_on_product_.size() != elsewhere;
                if (!left_out && !columns_->other_store(head.index)) ++unchanged_;
                return;
            }
            if (sending->kept_store_values) ++kept_store_values_;
        }

        upsert_->add_line(entry_.line);
        group_sheet_rows_.clear();
        for (const GroupRow& r : group_) group_sheet_rows_.push_back(sheet_row(r.index));
        group_target_ = handle.empty() ? std::string_view(label) : handle;
        upsert_sources_.add(group_target_, group_sheet_rows_);

        if (!entry_.product_metafields.empty()) metafield_lines(gid.empty() ? id : gid, entry_.product_metafields);
        for (const auto& [owner, inputs] : entry_.variant_metafields)
            if (!inputs.empty()) metafield_lines(owner, inputs);

        acted_.push_back(head.index);
        for (std::size_t k : kept_index_) acted_.push_back(k);
        ++upsert_count_;
        if (!new_product) ++updated_count_;
    }

    // The export writes a PRODUCT row's price and compare-at price as the
    // lowest of its variants' and leaves its other variant cells blank.
    // Told from the export, the row holds only the merchant's edits: a price
    // there differs from the lowest the store has.
    // Otherwise its prices are the export's when the store's lowest (or a
    // variant row's) is the same.
    bool variant_cells_on(Row product, bool told, const store_state::Sending* sending) const {
        using F = VariantLayout::Field;
        const VariantLayout& v = layout_->variant;
        for (const auto& c : v.columns) {
            const std::string_view t = trimmed(cell(product, c.pos));
            if (t.empty()) continue;
            if (told || (c.field != F::Price && c.field != F::CompareAtPrice)) return true;
            if (sending && store_->lowest_price_is(*sending, c.pos, t)) continue;
            bool a_variants = false;
            for (std::size_t k = 1; k < group_.size() && !a_variants; ++k)
                a_variants = trimmed(cell(view(group_[k]), c.pos)) == t;
            if (!a_variants) return true;
        }
        auto filled = [&](std::size_t pos) { return !trimmed(cell(product, pos)).empty(); };
        if ((v.weight && filled(*v.weight)) || (v.weight_unit && filled(*v.weight_unit))) return true;
        for (const auto& m : v.metafields)
            if (filled(m.pos)) return true;
        return false;
    }

    // The store's product of a handle, for a PRODUCT row without a Product
    // gid that updates (CREATE rows with such a handle are refused).
    std::optional<std::string_view> resolution(std::string_view handle, std::string_view command) const {
        if (handle.empty() || (!command.empty() && upper(command) != "UPDATE")) return std::nullopt;
        auto it = taken_handles_.find(handle);
        if (it == taken_handles_.end()) return std::nullopt;
        return std::string_view(it->second);
    }

    // With the HASH column: every row of the group, the variant rows too, is
    // as the export wrote it, and none is marked DELETE. A group whose rows
    // do not add up to its variant count lost or gained a row: it is told,
    // not passed over as unchanged.
    static std::string_view lookup(const TextMap<std::string>& map, std::string_view key) {
        if (key.empty()) return {};
        auto it = map.find(key);
        return it == map.end() ? std::string_view{} : std::string_view(it->second);
    }

    // The row's id is kept only in another store's exports, or its base is one of them.
    bool known_other_store(std::size_t index) const {
        if (!a_.bases || index >= a_.bases->size()) return false;
        const auto& b = a_.bases->of(index);
        return b.other_store || (b.proven() && a_.bases->sources()[static_cast<std::size_t>(b.source)].other_store);
    }

    // A kept export of this store has the row's id.
    bool kept_id(std::size_t index) const {
        if (!a_.bases || index >= a_.bases->size()) return false;
        const auto& b = a_.bases->of(index);
        return b.why != kept::row_base::Why::NotKept && !b.other_store;
    }

    bool unchanged_group(const store_state::Group& g, std::string_view gid) {
        if (!g.variants.empty() && variants_count_) {
            std::uint64_t recorded = 0;
            if (read_unsigned(trimmed(cell(g.product, *variants_count_)), recorded)) {
                std::unordered_set<std::string_view> ids;
                for (const Row r : g.variants)
                    if (const std::string_view vid = trimmed(cell(r, id_)); vid.starts_with(kVariantGidPrefix))
                        ids.insert(vid);
                if (ids.size() != recorded) return false;
            }
        }
        return store_->untouched(g, gid);
    }

    // Cells that stand on rows which do not carry them: a product's cell
    // edited on one of its variant rows, a variant cell on the PRODUCT row
    // of a group with variant rows. Neither is sent. A row told from the
    // export holds only the merchant's edits. Otherwise: the export writes
    // the product's cells on every variant row too, so an edit of the
    // PRODUCT row leaves the variant rows with the old text: a variant row
    // as the export wrote it (its HASH), a cell that every variant row
    // carries alike, or the title the store has, is that old copy, not an
    // edit.
    void cells_elsewhere(Row product, Row sent_product, std::size_t product_index,
                         const catalogue::live_products::LiveProduct* live, std::span<const Row> sent_kept,
                         const store_state::Sending* sending) {
        if (kept_.empty()) return;
        const bool product_told = sending && sending->product_told;
        if (variant_cells_on(product_told ? sent_product : product, product_told, sending))
            variant_cells_on_product_.push_back(product_index);
        const auto old_copy = [&](std::size_t pos, std::string_view t, bool title) {
            if (title && live && t == trimmed(live->title)) return true;
            if (kept_.size() < 2) return false;
            for (const Row other : kept_)
                if (trimmed(cell(other, pos)) != t) return false;
            return true;
        };
        for (std::size_t k = 0; k < kept_.size(); ++k) {
            const bool told = sending && sending->kept_told[k];
            const Row r = told ? sent_kept[k] : kept_[k];
            if (!told && prints_->untouched(r)) continue;
            // On a told row every filled cell is the merchant's.
            const auto edit = [&](std::size_t pos, bool title) {
                const std::string_view t = trimmed(cell(r, pos));
                // A fill-down or a find-and-replace over the product's rows.
                if (t.empty() || t == trimmed(cell(product, pos))) return false;
                return told || !old_copy(pos, t, title);
            };
            bool edited = false;
            for (const auto& c : layout_->columns)
                if (c.field != ProductLayout::Field::Handle && edit(c.pos, c.field == ProductLayout::Field::Title))
                    edited = true;
            if (layout_->category && edit(*layout_->category, false)) edited = true;
            for (const auto& c : layout_->images)
                if (!trimmed(cell(r, c.pos)).empty()) edited = true;
            for (const auto& c : layout_->metafields)
                if (!trimmed(cell(r, c.pos)).empty()) edited = true;
            if (edited) product_cells_on_variants_.push_back(kept_index_[k]);
        }
    }

    // One line per 25 metafields of one owner.
    void metafield_lines(std::string_view owner, const std::vector<MetafieldInput>& inputs) {
        for (std::size_t from = 0; from < inputs.size(); from += kMetafieldsPerLine) {
            const std::size_t n = std::min(kMetafieldsPerLine, inputs.size() - from);
            line_.assign("{\"metafields\":");
            write_metafield_inputs(line_, std::span(inputs).subspan(from, n), owner);
            line_.push_back('}');
            metafields_->add_line(line_);
            metafields_sources_.add(group_target_, group_sheet_rows_);
            ++metafields_count_;
        }
    }

    void summary_warnings() {
        if (kept_store_values_)
            findings_.guard_warnings.push_back(
                kept_store_values_ == 1
                    ? std::string("1 product changed in the store since the export keeps the store's values on the "
                                  "rows you did not edit")
                    : text::group_digits(kept_store_values_) +
                          " products changed in the store since the export keep the store's values on the rows you "
                          "did not edit");
        if (!rewritten_.empty())
            findings_.guard_warnings.push_back(
                number_rewrite_warning(a_.headers, rewritten_, a_.row_numbers, a_.send_rewritten));
        if (!old_values_.empty())
            findings_.guard_warnings.push_back(old_values_warning(old_values_, a_.headers, a_.row_numbers));
        if (!product_cells_on_variants_.empty() || !variant_cells_on_product_.empty()) {
            std::string w = "cells on rows that do not carry them were not applied: ";
            if (!product_cells_on_variants_.empty())
                w.append("product cells on variant ").append(sheet_rows(product_cells_on_variants_));
            if (!variant_cells_on_product_.empty())
                w.append(product_cells_on_variants_.empty() ? "" : "; ")
                    .append("variant cells on PRODUCT ")
                    .append(sheet_rows(variant_cells_on_product_));
            w.append(" \u2014 edit a product's cells on its PRODUCT row, and a variant's cells on its variant row");
            findings_.guard_warnings.push_back(std::move(w));
        }
        if (variant_cells_.count)
            findings_.guard_warnings.push_back(
                "variant cells of " + text::counted(variant_cells_.count, "existing product", "existing products") +
                " without variant rows were not applied (" + variant_cells_.labels +
                "): productSet would replace " + std::string(text::for_count(variant_cells_.count, "its", "their")) +
                " variants. Export with variants to edit variants.");
        if (image_cells_.count)
            findings_.guard_warnings.push_back(
                "image cells of " + text::counted(image_cells_.count, "existing product", "existing products") +
                " were not applied (" +
                image_cells_.labels +
                "): productSet would replace " + std::string(text::for_count(image_cells_.count, "its", "their")) +
                " media. Edit the images of existing products in Shopify admin.");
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
            variant_delete_rows_[it->second].push_back(sheet_row(o.index));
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
        put_count(out, "refusedProductCount", refused_products_);
        error_count_ = findings_.coercion_errors.size() + refusals_.size();
        std::uint64_t rewritten = 0;
        for (const auto& [column, rows] : rewritten_) rewritten += rows.size();
        put_count(out, "rewrittenCells", rewritten);
        const kept::file_bases::Bases none = kept::file_bases::Bases::none(0);
        const kept::file_bases::Bases& bases = a_.bases ? *a_.bases : none;
        row_bases::put_bases(out, bases);
        // A file that is not planned has nothing to tell of its base.
        const std::string notice = row_bases::notice(bases, updated_count_, "product");
        put_findings(out, std::move(findings_), acted_, &refusals_, planned_ ? &notice : nullptr);
    }

    const ProductPlanArgs& a_;
    const FieldLimits limits_ = FieldLimits::products(a_.headers);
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
    // Where each phase's lines came from, for the result inspection.
    std::map<std::string, std::vector<std::uint64_t>> variant_delete_rows_;
    PhaseSources upsert_sources_, delete_sources_, metafields_sources_, variant_delete_sources_;
    std::vector<std::uint64_t> group_sheet_rows_;
    std::string group_target_;
    std::uint64_t sheet_row(std::size_t index) const {
        return index < a_.row_numbers.size() ? a_.row_numbers[index] : index + 2;
    }
    std::vector<Orphan> orphans_;
    std::unordered_set<std::size_t> refused_heads_, refused_orphans_;
    std::vector<std::size_t> above_first_, unknown_type_, beyond_header_;
    // The file's columns and the store's current products (none when the
    // caller did not read them: then no check against the store is made).
    std::optional<store_state::Columns> columns_;
    std::optional<store_state::StoreState> store_;
    std::optional<store_state::Fingerprints> prints_;
    bool store_read_ = false, planned_ = false;
    std::vector<std::size_t> heads_;  // each group's PRODUCT row
    std::vector<std::string> refusals_;
    std::uint64_t refused_products_ = 0, kept_store_values_ = 0;
    bool delete_rows_elsewhere_ = false;
    std::vector<std::size_t> short_, rows_, product_cells_on_variants_, variant_cells_on_product_;
    // Column position to the rows whose cell there was a spreadsheet's rewrite.
    RewrittenCells rewritten_;
    std::vector<OldValue> old_values_;
    bool any_based_ = false;
    LabelSummary variant_cells_, image_cells_;
    std::uint64_t upsert_count_ = 0, updated_count_ = 0, delete_count_ = 0, variant_delete_count_ = 0, metafields_count_ = 0;
    std::uint64_t skipped_ = 0, unchanged_ = 0;
    std::size_t error_count_ = 0;

    std::vector<std::string_view> cells_;
    Arena arena_;
    std::vector<GroupRow> group_;
    std::vector<Row> kept_, variant_views_;
    std::vector<std::size_t> kept_index_, variant_index_;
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
