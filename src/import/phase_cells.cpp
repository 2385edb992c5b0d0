// Each line is read for what it writes: a metafield set its owners' metafield
// columns, a delete every cell of what it removes (but those that move by
// themselves: stock, counts, dates, places, members), a collection update
// the columns of the fields it sends.
#include "import/phase_cells.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/export_fields.hpp"
#include "import/export_rows.hpp"
#include "json/json.hpp"
#include "json/member.hpp"
#include "log/log.hpp"

namespace quillnest::import::phase_cells {

namespace {

using catalogue::live_products::LiveProduct;
using download::live_collections::LiveCollection;

constexpr std::string_view kProductGid = "gid://shopify/Product/";
constexpr std::string_view kVariantGid = "gid://shopify/ProductVariant/";
constexpr std::string_view kCollectionGid = "gid://shopify/Collection/";
// A delete compares the product's variants by their ids under this name.
constexpr std::string_view kVariantsColumn = "variants";

// Cells that change without anyone editing them never hold a line back.
bool moves_by_itself(std::string_view column) {
    static constexpr std::string_view kMoving[] = {"totalInventory", "inventoryQuantity", "createdAt", "updatedAt",
                                                   "publishedAt",    "variantsCount",     "position",  "products"};
    return std::find(std::begin(kMoving), std::end(kMoving), column) != std::end(kMoving);
}

// A missing member and one that is not a string both give an empty view, so callers can chain
// lookups and test the result by its prefix. The view points into the parsed value, which must
// stay alive while the view is used.
std::string_view text_of(const json::Value* v) {
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view{};
}

// The JSON object of one line; none when the line is not one.
std::optional<json::Value> object_of(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

template <class Each>
void each_line(std::string_view jsonl, Each&& each) {
    // Empty lines are skipped without a call, so the results are numbered by the lines that hold
    // text. A last line without a newline is still handled.
    while (!jsonl.empty()) {
        const auto nl = jsonl.find('\n');
        const std::string_view line = jsonl.substr(0, nl);
        if (!line.empty()) each(line);
        if (nl == std::string_view::npos) break;
        jsonl.remove_prefix(nl + 1);
    }
}

// The store's products, their rows made from their records as asked for.
class Products {
public:
    // rows_ is built from known_ and labels_, so it must stay declared after them, as members are
    // initialised in the order of declaration. Where an id occurs twice the first product is kept.
    // The map holds pointers into the caller's products, which must outlive this object.
    Products(std::span<const std::string> columns, std::span<const LiveProduct> products)
        : columns_(columns), known_(export_rows::known_columns(columns)), rows_(columns, known_, labels_) {
        for (const LiveProduct& p : products) {
            by_id_.try_emplace(p.id, &p);
            if (p.variants)
                for (const auto& v : *p.variants) product_of_.try_emplace(v.id, p.id);
        }
    }

    // The product an owner belongs to; empty when it is not known.
    std::string_view product_of(std::string_view owner) const {
        // A product gid is its own answer, even when the store list does not hold it; rows then
        // notes that product as unread. Another owner is looked up among the variants that were
        // given.
        if (owner.starts_with(kProductGid)) return owner;
        auto it = product_of_.find(std::string(owner));
        return it == product_of_.end() ? std::string_view{} : std::string_view(it->second);
    }

    const LiveProduct* product(std::string_view id) const {
        auto it = by_id_.find(std::string(id));
        return it == by_id_.end() ? nullptr : it->second;
    }

    // The rows of a product as the export would write them; none without its record.
    const std::vector<export_rows::StoreRow>* rows(std::string_view id, PhaseCells& out) {
        // Null means that the product or its record is not at hand, and the id is then noted in
        // out. An empty vector means that the record was there but gave no rows.
        const LiveProduct* p = product(id);
        if (!p) {
            ask(id, false, out);
            return nullptr;
        }
        if (!p->exportRecord) {
            ask(id, p->variants.has_value(), out);
            return nullptr;
        }
        // Rows are made once for a product and shared by the lines that name it. A record that
        // could not be turned into rows leaves an empty entry, so it is not tried again. Pointers
        // into the map stay valid when later products are added.
        auto [it, fresh] = made_.try_emplace(p->id);
        if (fresh) {
            auto made = rows_.rows(*p->exportRecord, p->variants.has_value());
            if (made) it->second = std::move(*made);
        }
        return &it->second;
    }

    // The index among the known columns of a column name.
    std::optional<std::size_t> known(std::string_view column) const {
        // The result counts among the known columns, not among the file's columns, because the
        // cells of a StoreRow are indexed that way.
        for (std::size_t k = 0; k < known_.size(); ++k)
            if (columns_[known_[k]] == column) return k;
        return std::nullopt;
    }
    std::size_t known_count() const { return known_.size(); }
    std::string_view known_name(std::size_t k) const { return columns_[known_[k]]; }

private:
    void ask(std::string_view id, bool variants, PhaseCells& out) {
        // An id is noted once however many lines name it, and the variants flag of the first
        // request stands. Text that is not a product gid is left out, such as a variant id whose
        // product is unknown.
        if (!id.starts_with(kProductGid) || !asked_.emplace(std::string(id)).second) return;
        out.unread.push_back({std::string(id), variants, std::nullopt});
    }

    std::span<const std::string> columns_;
    std::vector<std::size_t> known_;
    download::metaobject_cache::MetaobjectLabelMap labels_;
    export_rows::StoreRows rows_;
    std::unordered_map<std::string, const LiveProduct*> by_id_;
    std::unordered_map<std::string, std::string> product_of_;
    std::unordered_map<std::string, std::vector<export_rows::StoreRow>> made_;
    std::unordered_set<std::string> asked_;
};

const export_rows::StoreRow* row_of(const std::vector<export_rows::StoreRow>* rows, std::string_view owner) {
    if (!rows) return nullptr;
    for (const auto& r : *rows)
        if (r.id == owner) return &r;
    return nullptr;
}

void start_line(LineCells& line, Products& products, std::string_view target) {
    line.target = std::string(target);
    const LiveProduct* p = products.product(target);
    // The handle is easier for a reader to recognise, so the id serves as the label only when the
    // product is unknown or has no handle.
    line.label = p && !p->handle.empty() ? p->handle : std::string(target);
    line.variants = p && p->variants.has_value();
}

// Every compared cell of one row, as the store has it now; of a variant's
// row only the variant's own.
void all_cells(LineCells& line, const export_rows::StoreRow* row, std::string_view owner, Products& products) {
    // A null row still lists the columns, with no value in their cells, so the line shows what
    // would be compared although the store's side is missing. No value is different from an empty
    // text, which is a cell that was read and is blank.
    const bool variant = owner.starts_with(kVariantGid);
    for (std::size_t k = 0; k < products.known_count(); ++k) {
        const std::string_view column = products.known_name(k);
        if (moves_by_itself(column) || (variant && !catalogue::export_fields::variant_column(column))) continue;
        StoreCell c{std::string(owner), std::string(column), std::nullopt};
        if (row && k < row->cells.size()) c.value = row->cells[k];
        line.cells.push_back(std::move(c));
    }
}

void metafield_line(const json::Value& list, LineCells& line, Products& products, PhaseCells& out) {
    bool first = true;
    for (const json::Value& m : list) {
        const std::string_view owner = text_of(json::member(m, "ownerId"));
        const std::string_view ns = text_of(json::member(m, "namespace"));
        const std::string_view key = text_of(json::member(m, "key"));
        // The first entry names the line. When its product is unknown the owner's own id becomes
        // the target, so the line still has something to be called by.
        const std::string_view product = products.product_of(owner);
        if (first) {
            start_line(line, products, product.empty() ? owner : product);
            first = false;
        }
        // An owner that is a variant, with namespace custom and key size, gives
        // "variantMetafields.custom.size"; the same key on a product gives
        // "metafields.custom.size".
        std::string column = std::string(owner.starts_with(kVariantGid) ? "variantMetafields." : "metafields.");
        column.append(ns).append(".").append(key);
        const auto k = products.known(column);
        // Without the column there is nothing to compare with, so the whole line is marked unknown
        // and its remaining entries are not read. Cells gathered before this point stay on the
        // line.
        if (!k) {
            line.unknown = "its column " + column + " was not read";
            return;
        }
        if (owner.starts_with(kVariantGid)) line.variants = true;
        // The cell starts without a value and is pushed in that state when the product is unknown,
        // its rows are not at hand or the owner has no row among them.
        StoreCell c{std::string(owner), std::move(column), std::nullopt};
        if (!product.empty())
            if (const auto* row = row_of(products.rows(product, out), owner); row && *k < row->cells.size())
                c.value = row->cells[*k];
        line.cells.push_back(std::move(c));
    }
    // Still set only if the loop had no entry to work on, which means the list was empty.
    if (first) line.unknown = "it sets no metafield";
}

void product_delete_line(std::string_view id, LineCells& line, Products& products, PhaseCells& out) {
    start_line(line, products, id);
    const auto* rows = products.rows(id, out);
    // Without rows the variants cannot be listed, so the product's own id stands for the whole
    // delete and its cells carry no values.
    if (!rows) {
        all_cells(line, nullptr, id, products);
        return;
    }
    // The ids are joined by blanks in row order, so a variant added or removed changes this one
    // text even when the cells of the others are equal. It is added only when the product came
    // with its variants; otherwise the list would say nothing about them.
    std::string variants;
    for (const auto& r : *rows) {
        all_cells(line, &r, r.id, products);
        if (r.variant) variants.append(variants.empty() ? "" : " ").append(r.id);
    }
    if (line.variants) line.cells.push_back({std::string(id), std::string(kVariantsColumn), std::move(variants)});
}

void variant_delete_line(const json::Value& o, LineCells& line, Products& products, PhaseCells& out) {
    const std::string_view product = text_of(json::member(o, "productId"));
    start_line(line, products, product);
    line.variants = true;
    // Asked for before the ids are looked at, so a product that is not at hand is noted as unread
    // even if the line turns out to name no variant.
    const auto* rows = products.rows(product, out);
    const json::Value* ids = json::member(o, "variantsIds");
    if (!ids || !ids->is_array()) {
        line.unknown = "it names no variant";
        return;
    }
    // A variant that has no row, or an entry that is not a string, still gets its cells, without
    // values.
    for (const json::Value& v : *ids) all_cells(line, row_of(rows, text_of(&v)), text_of(&v), products);
}

LineCells product_line(std::string_view text, Products& products, PhaseCells& out) {
    LineCells line;
    auto o = object_of(text);
    if (!o) {
        line.unknown = "the line is not a JSON object";
        return line;
    }
    // The shape of the object tells the kinds apart. A top-level metafields array without an input
    // is a metafield set, and a productId marks a variant delete. An input counts as a product
    // delete only when a product gid is its single member, so an update with more fields ends as
    // unknown and is not taken for a delete.
    if (const json::Value* list = json::member(*o, "metafields"); list && list->is_array() && !json::member(*o, "input")) {
        metafield_line(*list, line, products, out);
    } else if (json::member(*o, "productId")) {
        variant_delete_line(*o, line, products, out);
    } else if (const json::Value* input = json::member(*o, "input");
               input && input->is_object() && input->size() == 1 && text_of(json::member(*input, "id")).starts_with(kProductGid)) {
        product_delete_line(text_of(json::member(*input, "id")), line, products, out);
    } else {
        line.unknown = "it is not a metafield set or a delete";
    }
    return line;
}

// ---- collections ---------------------------------------------------------

// The columns a collection update's member writes.
std::vector<std::string> columns_of(std::string_view key, const json::Value& v) {
    // An empty result tells the caller that the member has no column to compare. This includes an
    // image without src and altText, a seo object without title and description, and an empty
    // metafields array.
    if (key == "title" || key == "handle" || key == "descriptionHtml" || key == "sortOrder" || key == "templateSuffix")
        return {std::string(key)};
    if (key == "ruleSet") return {"rules"};
    if (key == "image") {
        std::vector<std::string> out;
        // Only the parts present in the update are listed, so an image sent with just its altText
        // is compared by imageAlt and not by imageSrc.
        if (json::member(v, "src")) out.emplace_back("imageSrc");
        if (json::member(v, "altText")) out.emplace_back("imageAlt");
        return out;
    }
    if (key == "seo") {
        std::vector<std::string> out;
        if (json::member(v, "title")) out.emplace_back("seoTitle");
        if (json::member(v, "description")) out.emplace_back("seoDescription");
        return out;
    }
    if (key == "metafields" && v.is_array()) {
        std::vector<std::string> out;
        for (const json::Value& m : v)
            out.push_back("metafields." + std::string(text_of(json::member(m, "namespace"))) + "." +
                          std::string(text_of(json::member(m, "key"))));
        return out;
    }
    return {};
}

LineCells collection_line(std::string_view text, const download::live_collections::LiveCollections& live,
                          const std::unordered_map<std::string_view, const LiveCollection*>& by_id) {
    LineCells line;
    auto o = object_of(text);
    const json::Value* input = o ? json::member(*o, "input") : nullptr;
    // The id is a view into the parsed object o, which therefore has to live until the end of the
    // function.
    const std::string_view id = input ? text_of(json::member(*input, "id")) : std::string_view{};
    if (!input || !input->is_object() || !id.starts_with(kCollectionGid)) {
        line.unknown = "it is not an update or a delete of a collection";
        return line;
    }
    line.target = std::string(id);
    auto found = by_id.find(id);
    const LiveCollection* c = found == by_id.end() ? nullptr : found->second;
    line.label = c && !c->handle.empty() ? c->handle : std::string(id);
    // The outer optional says whether the column was read, the inner one whether this collection
    // has a value in it. A column that was read for a collection missing from the store gives a
    // present outer and an empty inner, which makes a cell without a value and not an unknown
    // line.
    const auto cell_of = [&](std::string_view column) -> std::optional<std::optional<std::string>> {
        for (std::size_t k = 0; k < live.columns.size(); ++k)
            if (live.columns[k] == column) {
                if (!c || k >= c->cells.size()) return std::optional<std::string>{};
                return std::optional<std::string>(c->cells[k]);
            }
        return std::nullopt;
    };
    const auto add = [&](std::string_view column) {
        auto value = cell_of(column);
        if (!value) {
            line.unknown = "its column " + std::string(column) + " was not read";
            return false;
        }
        line.cells.push_back({std::string(id), std::string(column), std::move(*value)});
        return true;
    };
    // An input with nothing but its id is a delete, which removes the whole collection, so the
    // columns that were read are compared except those that move by themselves.
    if (input->size() == 1) {
        for (const std::string& column : live.columns)
            if (!moves_by_itself(column) && !add(column)) return line;
        return line;
    }
    // An update is compared by the fields it sends, and a change in another column does not
    // concern it. The first field without a column marks the line unknown and stops, because a
    // partial comparison could not vouch for the rest.
    for (const auto& [key, value] : input->items()) {
        if (key == "id") continue;
        const auto columns = columns_of(key, value);
        if (columns.empty()) {
            line.unknown = "its field " + key + " is not one a file's column reads";
            return line;
        }
        for (const std::string& column : columns)
            if (!add(column)) return line;
    }
    return line;
}

}  // namespace

PhaseCells product_phase_cells(std::string_view jsonl, std::span<const std::string> columns,
                               std::span<const LiveProduct> products) {
    PhaseCells out;
    // One store serves the whole phase, so that rows made for one line are used again by the next
    // and an unread product is noted once.
    Products store(columns, products);
    each_line(jsonl, [&](std::string_view line) { out.lines.push_back(product_line(line, store, out)); });
    return out;
}

PhaseCells collection_phase_cells(std::string_view jsonl, const download::live_collections::LiveCollections& live) {
    PhaseCells out;
    // The keys are views of the ids inside live and the values point to its collections, so the
    // map is valid only while live is unchanged. A repeated id keeps its first collection.
    std::unordered_map<std::string_view, const LiveCollection*> by_id;
    for (const LiveCollection& c : live.collections) by_id.try_emplace(c.id, &c);
    each_line(jsonl, [&](std::string_view line) { out.lines.push_back(collection_line(line, live, by_id)); });
    return out;
}

core::call::Answer phase_store_cells_call(core::call::Call& c) {
    auto kind = c.arg<std::string>("kind");
    auto jsonl = c.arg<std::string>("jsonl");
    auto columns = c.arg<std::vector<std::string>>("columns");
    auto products = c.arg<std::optional<std::vector<LiveProduct>>>("products");
    auto collections = c.arg<std::optional<download::live_collections::LiveCollections>>("collections");
    // Has to come before the arguments are dereferenced, as they may hold no value once the call
    // is rejected.
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("kind", *kind), log::field("jsonl_len", static_cast<std::uint64_t>(jsonl->size()))});
    using Result = std::expected<PhaseCells, core::error::AppError>;
    // The kind and its own list must both be there. The kind "products" without products falls
    // through to the message below, which names the two accepted pairs.
    if (*kind == "products" && *products) return core::call::answer(Result(product_phase_cells(*jsonl, *columns, **products)));
    if (*kind == "collections" && *collections)
        return core::call::answer(Result(collection_phase_cells(*jsonl, **collections)));
    return core::call::answer(Result(std::unexpected(core::error::AppError::message(
        "kind must be \"products\" with products or \"collections\" with collections, not \"" + *kind + "\""))));
}

}  // namespace quillnest::import::phase_cells
