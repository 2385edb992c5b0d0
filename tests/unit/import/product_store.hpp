// A small store of two products (a shirt of three sizes, a mug of one
// variant) as the lookup hands them over, the file the export writes of it,
// and the column helpers the planners' tests edit such a file with.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "download/bulk_jsonl.hpp"
#include "download/column_plan.hpp"
#include "download/row_fingerprint.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

namespace quillnest::test {

using Rows = std::vector<std::vector<std::string>>;

// Each product in the shape the export's re-nesting makes.
struct ProductStore {
    // Order matters: live() and product_export() walk this vector front to back, so the shirt's
    // rows come first in the file, and the row numbers in the tests' expected messages rest on
    // that.
    std::vector<json::Value> products;

    // The barcode stays null unless given. In standard() size S alone has one, "00123", whose
    // leading zeros a spreadsheet would drop.
    static json::Value variant(std::string_view id, std::string_view size, std::string_view sku,
                               std::string_view price, json::Value barcode = nullptr) {
        return {{"id", "gid://shopify/ProductVariant/" + std::string(id)},
                {"sku", sku},
                {"barcode", barcode},
                {"price", price},
                {"selectedOptions", {{{"name", "Size"}, {"value", size}}}}};
    }
    static ProductStore standard() {
        ProductStore s;
        // variantsCount and minVariantPrice are typed in, not derived: 3 is the number of variants
        // below and 19.90 the lowest of their prices, so a change to the variants has to be
        // repeated here.
        s.products.push_back({{"id", "gid://shopify/Product/1"},
                              {"hasOnlyDefaultVariant", false},
                              {"handle", "shirt"},
                              {"title", "Shirt"},
                              {"vendor", "Acme"},
                              {"status", "ACTIVE"},
                              {"tags", {"cotton"}},
                              {"variantsCount", {{"count", 3}}},
                              {"priceRangeV2", {{"minVariantPrice", {{"amount", "19.90"}, {"currencyCode", "USD"}}}}},
                              {"_children",
                               {{"ProductVariant",
                                 {variant("11", "S", "RS-S", "19.90", "00123"), variant("12", "M", "RS-M", "19.90"),
                                  variant("13", "L", "RS-L", "21.00")}}}}});
        json::Value mug = variant("21", "Default Title", "M-1", "9.50");
        // variant() always names the option "Size", so the mug's is renamed afterwards to go with
        // its "Default Title" value.
        mug["selectedOptions"][0]["name"] = "Title";
        s.products.push_back({{"id", "gid://shopify/Product/2"},
                              {"hasOnlyDefaultVariant", true},
                              {"handle", "mug"},
                              {"title", "Mug"},
                              {"vendor", "Acme"},
                              {"status", "ACTIVE"},
                              {"tags", json::Value::array()},
                              {"variantsCount", {{"count", 1}}},
                              {"priceRangeV2", {{"minVariantPrice", {{"amount", "9.50"}, {"currencyCode", "USD"}}}}},
                              {"_children", {{"ProductVariant", {mug}}}}});
        return s;
    }
    // Searches by the handle the product has now: once a test renames it, the old handle throws.
    // The reference points into the store, so writing through it changes what live() answers
    // later.
    json::Value& product(std::string_view handle) {
        for (auto& p : products)
            if (p["handle"] == handle) return p;
        throw std::runtime_error("no product " + std::string(handle));
    }
    // Returns the first match over all products, so a SKU must be unique in the store to be found
    // reliably.
    json::Value& variant_of(std::string_view sku) {
        for (auto& p : products)
            for (auto& v : p["_children"]["ProductVariant"])
                if (v["sku"] == sku) return v;
        throw std::runtime_error("no variant " + std::string(sku));
    }
    // As read_live_products answers (without variants for a file that has no variant rows).
    json::Value live(bool with_variants = true) const {
        json::Value out = json::Value::array();
        for (const auto& p : products) {
            json::Value variants = json::Value::array();
            // The price is left out of this list; a changed variant price reaches the planner
            // through exportRecord alone.
            for (const auto& v : p["_children"]["ProductVariant"])
                variants.push_back({{"id", v["id"]}, {"sku", v["sku"]}, {"barcode", v["barcode"]},
                                    {"selectedOptions", v["selectedOptions"]}});
            json::Value record = p;
            if (!with_variants) record.erase("_children");
            out.push_back({{"id", p["id"]}, {"handle", p["handle"]}, {"title", p["title"]},
                           {"variants", with_variants ? variants : json::Value()}, {"exportRecord", json::write(record)}});
        }
        return out;
    }
};

// The file the export writes of the store with those data columns and row
// hashes; without variants only the PRODUCT rows.
inline Rows product_export(const ProductStore& store, const std::vector<std::string>& data_columns,
                           bool with_variants = true) {
    // One plan gives both the header names and the cells of each row, which keeps the two aligned.
    const auto plan = download::column_plan::writable_column_specs(
        download::column_plan::plan_product_columns(data_columns, with_variants));
    Rows rows = {{}};
    for (const auto& spec : plan) rows[0].push_back(spec.name);
    // The same order as the five values appended to each row below; change one and the other must
    // follow.
    for (const char* meta : {"TYPE", "ORDER", "id", "HASH", "COMMAND"}) rows[0].emplace_back(meta);
    // Taken by value because the variants may be erased and the product is then moved from; the
    // store itself stays const.
    for (json::Value p : store.products) {
        // Without variants the export's query reads none.
        if (!with_variants) p.erase("_children");
        auto made = download::bulk_jsonl::product_rows(
            std::move(p), with_variants,
            [&](const json::Value& row, std::string_view type, std::optional<std::uint32_t> order)
                -> std::expected<void, core::error::ChainedError> {
                auto cells = download::column_plan::product_row_cells(row, plan, {});
                const std::string order_text = order ? std::to_string(*order) : "";
                // The hash covers the data cells and the ORDER text, copied before the meta cells
                // are appended. TYPE, id and COMMAND are not part of it, and a row without an
                // order adds an empty string.
                std::vector<std::string> items = cells;
                items.push_back(order_text);
                const std::string hash = download::row_fingerprint::row_fingerprint(items);
                cells.insert(cells.end(), {std::string(type), order_text, row["id"].get<std::string>(), hash, "UPDATE"});
                rows.push_back(std::move(cells));
                return {};
            });
        EXPECT_TRUE(made);
    }
    return rows;
}

inline std::size_t col(const Rows& f, std::string_view name) {
    for (std::size_t i = 0; i < f[0].size(); ++i)
        if (f[0][i] == name) return i;
    throw std::runtime_error("no column " + std::string(name));
}

inline void drop_column(Rows& f, std::string_view name) {
    // Looked up once before the loop, since the header is the first row to lose the name. HASH
    // cells keep the value made with the column still there.
    const auto c = static_cast<std::ptrdiff_t>(col(f, name));
    for (auto& r : f) r.erase(r.begin() + c);
}

}  // namespace quillnest::test
