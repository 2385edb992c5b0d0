#include "import/export_rows.hpp"

#include "download/bulk_jsonl.hpp"
#include "download/row_fingerprint.hpp"
#include "import/cells.hpp"
#include "json/json.hpp"
#include "json/member.hpp"

namespace quillnest::import::export_rows {

std::vector<std::size_t> known_columns(std::span<const std::string> headers) {
    std::vector<std::size_t> out;
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        if (is_meta_column(headers[pos])) continue;
        if (!download::column_plan::plan_product_columns({headers[pos]}, true).empty()) out.push_back(pos);
    }
    return out;
}

StoreRows::StoreRows(std::span<const std::string> headers, std::span<const std::size_t> known,
                     const download::metaobject_cache::MetaobjectLabelMap& labels)
    : labels_(labels) {
    std::vector<std::string> names;
    names.reserve(known.size());
    for (std::size_t pos : known) names.push_back(headers[pos]);
    plan_ = download::column_plan::plan_product_columns(names, true);
}

std::expected<std::vector<StoreRow>, std::string> StoreRows::rows(std::string_view record, bool with_variants) const {
    auto parsed = json::parse(record);
    if (!parsed) return std::unexpected("the store's record of a product is not JSON: " + parsed.error().display());
    std::vector<StoreRow> out;
    auto made = download::bulk_jsonl::product_rows(
        std::move(*parsed), with_variants,
        [&](const json::Value& row, std::string_view type, std::optional<std::uint32_t> order)
            -> std::expected<void, core::error::ChainedError> {
            StoreRow r;
            r.variant = type == "PRODUCT_VARIANT";
            if (const json::Value* id = json::member(row, "id"); id && id->is_string()) r.id = id->get<std::string>();
            download::column_plan::product_row_cells(row, plan_, labels_, r.cells);
            r.cells.push_back(order ? std::to_string(*order) : std::string());
            out.push_back(std::move(r));
            return {};
        });
    if (!made) return std::unexpected("the store's record of a product could not be read: " + made.error().display());
    return out;
}

namespace {

// Whether the cells of the chosen columns, then ORDER, give the HASH.
template <class Cells>
bool confirms(download::row_fingerprint::Hasher& hasher, const Cells& cells, const std::vector<char>& chosen,
              std::string_view hash) {
    hasher.begin();
    for (std::size_t k = 0; k < chosen.size(); ++k)
        if (chosen[k]) hasher.add(cells[k]);
    hasher.add(cells[chosen.size()]);
    return hasher.finish() == hash;
}

}  // namespace

std::optional<std::vector<std::size_t>> export_columns(std::size_t known, std::span<const Sample> samples) {
    download::row_fingerprint::Hasher hasher;
    // Only a sample with a HASH can tie a choice; without one the search
    // below would try every pair of columns for nothing.
    std::vector<const Sample*> told;
    for (const Sample& s : samples)
        if (!s.hash.empty() && s.file.size() == known + 1) told.push_back(&s);
    if (told.empty()) return std::nullopt;
    std::vector<char> chosen(known, 1);
    auto any = [&] {
        for (const Sample* sample : told) {
            const Sample& s = *sample;
            if (confirms(hasher, s.file, chosen, s.hash)) return true;
            if (s.store && s.store->cells.size() == known + 1 && confirms(hasher, s.store->cells, chosen, s.hash))
                return true;
        }
        return false;
    };
    auto result = [&] {
        std::vector<std::size_t> out;
        for (std::size_t k = 0; k < known; ++k)
            if (chosen[k]) out.push_back(k);
        return out;
    };
    if (any()) return result();
    for (std::size_t a = 0; a < known; ++a) {
        chosen[a] = 0;
        if (any()) return result();
        chosen[a] = 1;
    }
    for (std::size_t a = 0; a < known; ++a)
        for (std::size_t b = a + 1; b < known; ++b) {
            chosen[a] = chosen[b] = 0;
            if (any()) return result();
            chosen[a] = chosen[b] = 1;
        }
    return std::nullopt;
}

}  // namespace quillnest::import::export_rows
