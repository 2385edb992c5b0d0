// The round trip that shows the planners are safe, against the fake Admin
// API: export, download, plan, submit every phase as a bulk import, let the
// fake run it, export again and compare the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/graphql.hpp"
#include "json/json.hpp"
#include "support/command_fixture.hpp"
#include "kept_base.hpp"
#include "planner.hpp"
#include "product_store.hpp"
#include "unit/download/csv_reader.hpp"

namespace quillnest {
namespace {

namespace fs = std::filesystem;
using test::lines;
using test::read_file;
using Rows = std::vector<std::vector<std::string>>;

// Product exports are held here as rows of strings, edited in memory, planned and applied to a
// store that SetUp seeds. A plan is made by one of two routes: product_plan sends a few lookups,
// while plan_against_store also reads the named products as they are now and can compare the file
// with a kept export. Columns are found by header name, so a case may drop or move them. The
// result is judged by a second export, compared as text, by key or with its money cells
// normalised. Planner services, kept exports and labels are shared through the fixture, so a case
// that resets the fake must seed again before it exports.
std::string products_query(bool variants) {
    std::string mfs;
    // These four keys and f01 to f26 below each have a metafields.custom column in
    // product_columns. The two lists are kept in step by hand: a key in one alone would ask for a
    // value without a column, or name a column whose value is not asked for.
    for (const char* k : {"material", "season", "colors", "rating"})
        mfs += std::string(" mf_custom_") + k + ": metafield(namespace: \"custom\", key: \"" + k + "\") { value type }";
    // The %02d gives f01, f02 up to f26, the same spelling that seed uses for the definitions and
    // product_columns for the headers. Changing the width or the bound here means changing it in
    // those two places too.
    for (int i = 1; i <= 26; ++i) {
        char k[8];
        std::snprintf(k, sizeof k, "f%02d", i);
        mfs += std::string(" mf_custom_") + k + ": metafield(namespace: \"custom\", key: \"" + k + "\") { value type }";
    }
    // The product's own price and compare-at price are asked as the minimum over its variants, so
    // a repriced variant can also change its PRODUCT row. Two images are asked because there are
    // columns for two. The variants part is appended on request, and with it the query has one
    // more nested connection to export.
    return "{ products { edges { node { id hasOnlyDefaultVariant handle title vendor productType status tags "
           "description: descriptionHtml category { fullName } variantsCount { count } "
           "priceRangeV2 { minVariantPrice { amount currencyCode } } "
           "compareAtPriceRange { minVariantCompareAtPrice { amount } }" +
           mfs +
           " media(query: \"media_type:IMAGE\", sortKey: POSITION, first: 2) { edges { node { __typename ... on "
           "MediaImage { image { url altText } } } } }" +
           (variants ? std::string(" variants { edges { node { id sku price compareAtPrice barcode taxable selectedOptions { name value } "
           "inventoryItem { tracked unitCost { amount } measurement { weight { value unit } } } "
           "mf_custom_size_note: metafield(namespace: \"custom\", key: \"size_note\") { value type } } } }") : std::string()) + " } } } }";
}

// The order given here reaches the file's header. The LibreOffice case compares that header with
// the one of a stored CSV fixture, so adding, removing or moving a column here also needs that
// fixture saved anew.
std::vector<std::string> product_columns() {
    std::vector<std::string> c = {"handle", "title", "vendor", "productType", "status", "tags", "description",
                                  "category", "variantsCount", "option1Name", "option1Value", "option2Name",
                                  "option2Value", "option3Name", "option3Value", "sku", "barcode", "price",
                                  "compareAtPrice", "taxable", "cost", "weight", "weightUnit", "inventoryTracked",
                                  "metafields.custom.material", "metafields.custom.season", "metafields.custom.colors",
                                  "metafields.custom.rating"};
    for (int i = 1; i <= 26; ++i) {
        // The text is longer than in the query: "metafields.custom.f26" has 21 characters and a
        // terminator, so the 8 bytes used for the bare key would cut it short. snprintf truncates
        // without an error, and the wrong header would only show later.
        char k[32];
        std::snprintf(k, sizeof k, "metafields.custom.f%02d", i);
        c.emplace_back(k);
    }
    for (const char* k : {"variantMetafields.custom.size_note", "image1Src", "image1Alt", "image2Src", "image2Alt"})
        c.emplace_back(k);
    return c;
}

// The headers that are not meta columns, as the page hands them to the store check.
std::vector<std::string> data_columns(const std::vector<std::string>& headers) {
    // The five names are dropped wherever they stand and the rest keep their order. A file that
    // has already lost HASH or another of them goes through unchanged, which the cases with
    // deleted columns rely on.
    std::vector<std::string> out;
    for (const auto& h : headers)
        if (h != "TYPE" && h != "ORDER" && h != "id" && h != "HASH" && h != "COMMAND") out.push_back(h);
    return out;
}

// Expects at least a header row and returns the first match. A missing name records a failure
// without stopping, and the 0 returned then points at the first column, so the test goes on but is
// already failed. Code for which a column is optional must look with std::find first, as
// plan_against_store does for variantsCount and category.
std::size_t product_col(const Rows& rows, std::string_view name) {
    for (std::size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// Holds what a case shares between its export, its plan and its apply. The planner has its own
// services, apart from the commands' services, so kept exports must be connected to both;
// keep_exports and forget_exports do that.
class RoundTrip : public test::FakeAdminCommands {
protected:
    void SetUp() override {
        FakeAdminCommands::SetUp();
        // A fatal failure or a skip inside the base SetUp returns from that function alone.
        // Without this check seed would go on to use a fake that may not have started.
        if (IsSkipped() || HasFatalFailure()) return;
        seed();
    }
    // The test store as every case starts from.
    void seed() {
        // seed runs again after each fake.reset inside a test. Starting from an empty array keeps
        // the labels of the earlier run from being listed a second time.
        labels = json::Value::array();
        // A list metafield, 26 more definitions and a product to hold them, a collection to delete.
        json::Value defs = json::Value::array(
            {{{"ownerType", "PRODUCT"}, {"namespace", "custom"}, {"key", "colors"}, {"name", "Colors"},
              {"type", "list.single_line_text_field"}}});
        // Twenty-six definitions allow one product to carry more metafields than a single line of
        // 25 holds. ProductEditsAppearExactly fills them all and expects lines of 25 and 1.
        for (int i = 1; i <= 26; ++i) {
            char k[8];
            std::snprintf(k, sizeof k, "f%02d", i);
            defs.push_back({{"ownerType", "PRODUCT"}, {"namespace", "custom"}, {"key", k}, {"name", k},
                            {"type", "single_line_text_field"}});
        }
        // big-box has a value for f01 alone, so its other 25 metafield cells export blank and can
        // later be filled by an edit. red-shirt and blue-mug are not in this data: they belong to
        // what the fake already holds, and the request asks for a merge.
        json::Value data{
            {"metafieldDefinitions", defs},
            {"products",
             {{{"title", "Big Box"}, {"handle", "big-box"}, {"vendor", "Acme"}, {"productType", "Boxes"},
               {"tags", json::Value::array()},
               {"variants", {{{"options", {{"Title", "Default Title"}}}, {"sku", "BB-1"}, {"price", "3.00"}}}},
               {"metafields", {{{"namespace", "custom"}, {"key", "f01"}, {"type", "single_line_text_field"},
                                {"value", "one"}}}}}}},
            {"collections", {{{"title", "Old Stuff"}, {"handle", "old-stuff"}, {"products", {"draft-lamp"}}}}}};
        fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true}, {"data", data}});

        // Red shirt: a metaobject reference and a list.
        auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
        // The labels collected from this answer go into both kinds of plan as metaobjectLabels,
        // pairing each gid with its handle and display name. The query asks for five entries, so a
        // sixth season would have no label.
        auto mos = client.execute("{ metaobjects(type: \"season\", first: 5) { nodes { id handle displayName } } }",
                                  nullptr);
        // An ASSERT here leaves seed, not its caller. When SetUp called seed, gtest then skips the
        // test body; when a test called it after a reset, the body goes on with a store that is
        // only partly seeded.
        ASSERT_TRUE(mos) << mos.error().display();
        for (const auto& n : (*mos)["metaobjects"]["nodes"]) {
            labels.push_back({{"gid", n["id"]}, {"handle", n["handle"]}, {"displayName", n["displayName"]}});
            if (n["handle"] == "summer") summer = n["id"];
        }
        auto red = client.execute("{ productByHandle(handle: \"red-shirt\") { id } }", nullptr);
        ASSERT_TRUE(red) << red.error().display();
        const json::Value owner = (*red)["productByHandle"]["id"];
        // The list metafield's value is itself JSON text inside a string, the form the Admin API
        // takes for list types. The season value is the gid kept in summer, so the loop above has
        // to run first.
        auto set = client.execute(
            "mutation Set($m: [MetafieldsSetInput!]!) { metafieldsSet(metafields: $m) { userErrors { message } } }",
            {{"m",
              {{{"ownerId", owner}, {"namespace", "custom"}, {"key", "season"}, {"type", "metaobject_reference"},
                {"value", summer}},
               {{"ownerId", owner}, {"namespace", "custom"}, {"key", "colors"}, {"type", "list.single_line_text_field"},
                {"value", R"(["red","white"])"}}}}});
        ASSERT_TRUE(set) << set.error().display();
        // A mutation can be answered without a transport or GraphQL error and still have refused
        // its input. Such refusals come back in userErrors, so both results are checked.
        ASSERT_TRUE((*set)["metafieldsSet"]["userErrors"].empty()) << json::write(*set);
    }
    // Exports, downloads and reads back the file; also keeps its text.
    Rows download(const json::Value& op, std::string* text = nullptr) {
        // The raw text is handed out before it is parsed. Comparing it shows differences of
        // quoting and line order that equal parsed rows could hide, and plan_against_store takes
        // this same text as its base.
        const std::string csv = download_export(op);
        if (text) *text = csv;
        return test::read_csv(csv);
    }
    // The flag is used twice, once to put variants in the query and once as includeVariants, and
    // the two have to agree. Row hashes are always asked for; a case that wants a file without
    // HASH deletes the column afterwards.
    Rows export_products(bool variants, std::string* text = nullptr) {
        return download(ok("start_bulk_export", {{"shopifyQuery", products_query(variants)},
                                                 {"columns", product_columns()},
                                                 {"includeVariants", variants},
                                                 {"includeRowHash", true}}),
                        text);
    }
    // The page's lookups for a product file, then the plan.
    json::Value product_plan(const Rows& file) {
        // Sets are used so that a category or handle repeated over many rows is asked once. Row 0
        // is the header, so the loop starts at 1.
        std::set<std::string> names, created;
        const std::size_t category = product_col(file, "category"), handle = product_col(file, "handle"), type = product_col(file, "TYPE"),
                          command = product_col(file, "COMMAND");
        for (std::size_t r = 1; r < file.size(); ++r) {
            if (category < file[r].size() && !file[r][category].empty()) names.insert(file[r][category]);
            // Only handles of PRODUCT rows marked CREATE are looked up. Through this lookup the
            // plan learns that a new product's handle is taken; without it, a CREATE row for
            // red-shirt could not be refused by name.
            if (file[r][type] == "PRODUCT" && file[r][command] == "CREATE" && !file[r][handle].empty())
                created.insert(file[r][handle]);
        }
        const json::Value categories = ok("resolve_taxonomy_categories", {{"names", names}});
        // No liveProducts are sent on this route, so the plan can't compare cells with the store.
        // Unchanged rows are then known by their HASH: with that column the whole file is skipped,
        // and without it every product is planned, as the first test shows.
        json::Value args{{"headers", file[0]},
                         {"rows", Rows(file.begin() + 1, file.end())},
                         {"productMetafieldDefs", ok("get_product_metafield_definitions")},
                         {"variantMetafieldDefs", ok("get_variant_metafield_definitions")},
                         {"metaobjectLabels", labels},
                         {"categoryLabels", categories},
                         {"variantProducts", json::Value::array()},
                         {"handleProducts", ok("resolve_product_handles", {{"handles", created}})}};
        return planner.plan("build_import_plan", args);
    }
    // The page's lookups for a product file against the store's current
    // state: the handles of PRODUCT rows without a Product gid, the store's
    // products the file names (in the file's own columns), the handles of
    // rows whose id the store lacks and the products of those taken; then
    // the plan.
    // With `base`, the export's own text kept, the plan compares the file with it.
    json::Value plan_against_store(const Rows& file, const std::string* base = nullptr,
                                   const json::Value& extra = json::Value::object()) {
        const std::size_t handle = product_col(file, "handle"), type = product_col(file, "TYPE"), id = product_col(file, "id");
        // product_col would record a failure for a missing column, and a file may lack this one.
        // The index is therefore optional, and a missing count is sent as null.
        const std::optional<std::size_t> count =
            std::find(file[0].begin(), file[0].end(), "variantsCount") == file[0].end()
                ? std::nullopt
                : std::optional(product_col(file, "variantsCount"));
        json::Value resolved = json::Value::array();
        std::map<std::string, std::string> gid_of;
        // Adds to both resolved, which the plan gets as it is, and gid_of, which serves the
        // requests below. A handle the store lacks comes back without a string gid: it stays in
        // resolved as an answer but has no entry in gid_of. An empty set makes no call.
        auto resolve = [&](const std::set<std::string>& handles) {
            if (handles.empty()) return;
            for (const auto& h : ok("resolve_product_handles", {{"handles", handles}})) {
                resolved.push_back(h);
                if (h["gid"].is_string()) gid_of[h["handle"].get<std::string>()] = h["gid"].get<std::string>();
            }
        };
        // One request per product, its variants asked where variant rows follow it.
        auto requests_for = [&](const std::set<std::string>& gone) {
            // Called twice. The first call, with an empty set, believes the ids in the file; the
            // second passes the ids the store did not return, so that those rows fall back to
            // their handle.
            json::Value requests = json::Value::array();
            for (std::size_t r = 1; r < file.size(); ++r) {
                if (file[r][type] != "PRODUCT") continue;
                std::string gid = file[r][id];
                // A row's own Product gid is used unless it is known to be gone. Otherwise the
                // handle decides, and a row whose handle was not found gets no request. With
                // red-shirt deleted and its handle taken by a new product, the first call asks for
                // the old gid and the second for the new one.
                if (!gid.starts_with("gid://shopify/Product/") || gone.contains(gid)) {
                    auto found = gid_of.find(file[r][handle]);
                    if (found == gid_of.end()) continue;
                    gid = found->second;
                }
                // One look at the next row is enough, because an exported product's variant rows
                // stand directly below it. The bound check covers a PRODUCT row at the end of the
                // file, and a products-only file gives false throughout.
                const bool variants = r + 1 < file.size() && file[r + 1][type] == "PRODUCT_VARIANT";
                json::Value request{{"id", gid}, {"variants", variants}, {"variantsCount", nullptr}};
                // The count the file claims travels with the request. std::stoll throws on a cell
                // that does not start with a number, so a case that spoils variantsCount with text
                // would end here and not in the plan.
                if (count && !file[r][*count].empty()) request["variantsCount"] = std::stoll(file[r][*count]);
                requests.push_back(request);
            }
            return requests;
        };
        std::set<std::string> handles;
        for (std::size_t r = 1; r < file.size(); ++r)
            if (file[r][type] == "PRODUCT" && !file[r][id].starts_with("gid://shopify/Product/") &&
                !file[r][handle].empty())
                handles.insert(file[r][handle]);
        // These handles have to be resolved before requests_for runs, because it reads gid_of. In
        // the other order a row without an id would be dropped from the request without any sign.
        resolve(handles);
        const json::Value asked = requests_for({});
        json::Value live = ok("read_live_products", {{"products", asked}, {"columns", data_columns(file[0])}});
        std::set<std::string> found, gone, gone_handles;
        for (const auto& p : live) found.insert(p["id"].get<std::string>());
        // An id counts as gone when it was asked for and the answer does not have it. The read
        // does not report missing products in any other way that is used here, so asked and found
        // must come from the same request.
        for (const auto& a : asked)
            if (!found.contains(a["id"].get<std::string>())) gone.insert(a["id"].get<std::string>());
        // The handle of a row whose id is gone was not looked up in the first pass, because the
        // row did have a Product gid. It is resolved now to learn whether another product has
        // taken the handle since.
        for (std::size_t r = 1; r < file.size(); ++r)
            if (file[r][type] == "PRODUCT" && gone.contains(file[r][id]) && !file[r][handle].empty())
                gone_handles.insert(file[r][handle]);
        resolve(gone_handles);
        json::Value more = json::Value::array();
        // The second list repeats the products already read, since requests_for walks the whole
        // file again. Filtering by found and gone leaves the ones reached just now through a
        // handle, so no product appears twice in live.
        for (const auto& a : requests_for(gone))
            if (!found.contains(a["id"].get<std::string>()) && !gone.contains(a["id"].get<std::string>())) more.push_back(a);
        if (!more.empty())
            for (const auto& p : ok("read_live_products", {{"products", more}, {"columns", data_columns(file[0])}}))
                live.push_back(p);
        std::set<std::string> names;
        // As with variantsCount, a file may come without this column. The names then stay empty,
        // and the lookup below is still made with an empty list.
        if (std::find(file[0].begin(), file[0].end(), "category") != file[0].end()) {
            const std::size_t category = product_col(file, "category");
            for (std::size_t r = 1; r < file.size(); ++r)
                if (!file[r][category].empty()) names.insert(file[r][category]);
        }
        // handleProducts holds the answers of both passes and liveProducts the products of both
        // reads. With them the plan can tell an edit from a change made in the store, which
        // product_plan's arguments don't allow.
        json::Value args{{"headers", file[0]},
                         {"rows", Rows(file.begin() + 1, file.end())},
                         {"productMetafieldDefs", ok("get_product_metafield_definitions")},
                         {"variantMetafieldDefs", ok("get_variant_metafield_definitions")},
                         {"metaobjectLabels", labels},
                         {"categoryLabels", ok("resolve_taxonomy_categories", {{"names", names}})},
                         {"variantProducts", json::Value::array()},
                         {"handleProducts", resolved},
                         {"liveProducts", live}};
        // The base is registered in the planner's services before the plan is built, under the
        // test store's name. A null base leaves the comparison to exports kept through
        // keep_exports, if there are some, and otherwise to the store alone.
        if (base) test::keep_as_base(planner.services, args, test::kTestStore, kept::exports::Kind::Products, *base);
        // The store the exports were kept for: the commands' own domain.
        if (kept) args["domain"] = "test-store";
        // Merged in last, so a key in extra replaces the one set above. The default is an empty
        // object, which changes nothing.
        args.update(extra);
        return planner.plan("build_import_plan", args);
    }
    // From now on every export downloaded is kept, as the program keeps
    // them, and the plans compare the file's rows with them.
    void keep_exports() { kept = test::keep_exports(*services, planner.services); }
    // Clearing kept also stops plan_against_store from sending a domain. seed does not touch the
    // kept exports, so a loop that needs a case without them calls this after its reset.
    void forget_exports() {
        kept.reset();
        test::forget_exports(*services, planner.services);
    }
    // Phases run in this fixed order and a null phase is passed on too, so a plan that was refused
    // or found nothing to do can be applied without a check at the call. Cases depend on that when
    // they apply such a plan to show that the store stays as it was.
    void apply_all(const json::Value& plan) {
        for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"}) apply(plan[phase]);
    }

    // Its services are the ones that kept exports and bases are registered with, so two plans made
    // in one test see the same kept exports.
    test::Planner planner;
    // Null until keep_exports is called. Besides deciding whether a domain is sent, it lets a test
    // place an export of another store beside this store's own.
    std::shared_ptr<kept::fake_exports::FakeStore> kept;
    // Filled by seed with one object per season entry, each with gid, handle and displayName, and
    // sent unchanged in both kinds of plan.
    json::Value labels = json::Value::array();
    // The gid of the season entry with the handle "summer", null until seed has found it. seed
    // writes it as red-shirt's season reference.
    json::Value summer;
};

// Rows keyed by (handle, ORDER), without the meta cells that an edit changes.
std::map<std::pair<std::string, std::string>, std::vector<std::string>> by_key(const Rows& file) {
    // A product's rows share a handle and differ in ORDER, so the pair names one row; a second row
    // with the same pair would replace the first. The map is sorted, so two files compare equal
    // whatever their row order. Ids stay in the cells, and a recreated variant therefore shows as
    // a difference.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> out;
    const std::size_t handle = product_col(file, "handle"), order = product_col(file, "ORDER"), hash = product_col(file, "HASH");
    for (std::size_t r = 1; r < file.size(); ++r) {
        std::vector<std::string> cells = file[r];
        cells[hash].clear();
        out[{file[r][handle], file[r][order]}] = cells;
    }
    return out;
}

// An untouched file can come out right in two ways: its hashes show that nothing changed and
// nothing is planned, or the hashes are missing, everything is sent, and the store ends with the
// same values.
TEST_F(RoundTrip, ProductsUnchangedPlanNothingOrChangeNothing) {
    // Without variants every product row is unchanged.
    const Rows merged = export_products(false);
    // The counts below are taken from this file, so an export that came back empty would satisfy
    // them. More than four rows means a header and at least four products.
    ASSERT_GT(merged.size(), 4u);
    json::Value plan = product_plan(merged);
    for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"})
        EXPECT_TRUE(plan[phase].is_null()) << phase << ": " << json::write(plan);
    EXPECT_EQ(plan["skippedUnchangedRows"], merged.size() - 1);
    EXPECT_EQ(plan["coercionErrors"], json::Value::array());

    // With variants every group is unchanged too; without the HASH column
    // every group is planned, and applying the plan changes nothing.
    std::string before;
    Rows file = export_products(true, &before);
    plan = product_plan(file);
    EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
    // The file now has variant rows as well, yet the expected number is still that of the
    // products-only file. The count is per product group and not per row.
    EXPECT_EQ(plan["skippedUnchangedRows"], merged.size() - 1);
    const std::size_t hash = product_col(file, "HASH");
    // The index is taken once, before the erasing, and every row including the header loses the
    // same cell, so headers and cells stay aligned. Columns to the right of HASH move one place
    // left, and an index found earlier no longer fits them.
    for (auto& r : file) r.erase(r.begin() + static_cast<std::ptrdiff_t>(hash));
    plan = product_plan(file);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    // Images of existing products are never re-sent, so the file's image cells are reported as not applied.
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"image cells of 2 existing products were not applied (\"red-shirt\", \"blue-mug\"): "
                                  "productSet would replace their media. Edit the images of existing products in "
                                  "Shopify admin."}))
        << json::write(plan);
    // With no HASH to go by, each product in the file is planned, which is what makes the
    // comparison after applying meaningful: the values really were written.
    EXPECT_EQ(plan["upsertProductCount"], merged.size() - 1);
    for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"}) apply(plan[phase]);
    std::string after;
    export_products(true, &after);
    // This compares the raw text, so ids, hashes and the order of the rows must also be the same
    // as before.
    EXPECT_EQ(after, before);
}

// Each edit is made twice, once in the file and once in a map of what the next export should hold.
// Anything the import changes beyond the edits then shows up as a cell that differs from the map.
TEST_F(RoundTrip, ProductEditsAppearExactly) {
    const Rows file = export_products(true);
    const std::size_t handle = product_col(file, "handle"), title = product_col(file, "title"), sku = product_col(file, "sku"),
                      price = product_col(file, "price"), material = product_col(file, "metafields.custom.material"),
                      command = product_col(file, "COMMAND"), type = product_col(file, "TYPE"), order = product_col(file, "ORDER"),
                      id = product_col(file, "id"), count = product_col(file, "variantsCount"), opt_name = product_col(file, "option1Name"),
                      opt_value = product_col(file, "option1Value"), hash = product_col(file, "HASH");
    Rows edited = file;
    auto expected = by_key(file);
    for (std::size_t r = 1; r < edited.size(); ++r) {
        auto& row = edited[r];
        auto& want = expected[{row[handle], row[order]}];
        // The title is set on every row of the product, variant rows too, because the export
        // repeats it there. The expected cells need the same value on each of those rows.
        if (row[handle] == "blue-mug") row[title] = want[title] = "Blue Mug XL";
        if (row[sku] == "RS-M") row[price] = want[price] = "20.99";
        if (row[handle] == "red-shirt" && row[type] == "PRODUCT") row[material] = want[material] = "Linen";
        // RS-L is deleted below, so red-shirt goes from three variants to two. The file keeps its
        // old count of 3; only the expectation changes.
        if (row[handle] == "red-shirt") want[count] = "2";
        if (row[sku] == "RS-L") {
            row[command] = "DELETE";
            // The erase ends the entry that want refers to, so want must not be used for this row
            // afterwards. The block below doesn't use it, as it applies to big-box alone.
            expected.erase({row[handle], row[order]});
        }
        if (row[handle] == "big-box" && row[type] == "PRODUCT")
            for (int i = 1; i <= 26; ++i) {
                char k[32];
                std::snprintf(k, sizeof k, "metafields.custom.f%02d", i);
                // All 26 cells are filled, f01 included, whose seeded "one" becomes "value 1". Had
                // f01 been left as it was, only 25 metafields would change and one line would hold
                // them.
                row[product_col(file, k)] = want[product_col(file, k)] = "value " + std::to_string(i);
            }
    }
    // A new product with two variants.
    std::vector<std::string> blank(file[0].size());
    // The indices come from the original file and blank has the header's width, so an added row
    // lines up with the others. Cells not named stay empty, ids among them, which marks the rows
    // as new.
    auto add = [&](std::initializer_list<std::pair<std::size_t, std::string>> cells) {
        auto row = blank;
        for (const auto& [k, v] : cells) row[k] = v;
        edited.push_back(row);
    };
    // The two variant rows carry no handle and no id. They belong to green-cap only because they
    // stand directly below its PRODUCT row, so the three calls must keep this order.
    add({{handle, "green-cap"}, {title, "Green Cap"}, {type, "PRODUCT"}, {command, "CREATE"}});
    add({{opt_name, "Size"}, {opt_value, "S"}, {sku, "GC-S"}, {price, "12.00"}, {type, "PRODUCT_VARIANT"}, {order, "1"}});
    add({{opt_name, "Size"}, {opt_value, "M"}, {sku, "GC-M"}, {price, "13.00"}, {type, "PRODUCT_VARIANT"}, {order, "2"}});

    const json::Value plan = product_plan(edited);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    // The variant marked DELETE still counts among red-shirt's three: it is planned.
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"image cells of 2 existing products were not applied (\"red-shirt\", \"blue-mug\"): "
                                  "productSet would replace their media. Edit the images of existing products in "
                                  "Shopify admin."}))
        << json::write(plan);
    // 26 metafields of one product travel in two lines of 25 and 1.
    std::string big_box;
    // The metafield lines name their product by gid, and that gid differs from store to store, so
    // it is read from the file rather than written here.
    for (std::size_t r = 1; r < file.size(); ++r)
        if (file[r][handle] == "big-box" && file[r][type] == "PRODUCT") big_box = file[r][id];
    std::vector<std::size_t> sizes;
    const std::string mf = plan["metafields"]["jsonl"];
    // Walks the JSONL text line by line and relies on each line, the last one too, ending in a
    // newline. The first entry's owner decides whether a line is counted, which leaves out the
    // line for red-shirt's material.
    for (std::size_t start = 0; start < mf.size();) {
        const auto lf = mf.find('\n', start);
        const json::Value line = *json::parse(mf.substr(start, lf - start));
        if (line["metafields"][0]["ownerId"] == big_box) sizes.push_back(line["metafields"].size());
        start = lf + 1;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 1}));
    for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"}) apply(plan[phase]);

    const Rows again = export_products(true);
    auto got = by_key(again);
    // The new product's rows: compare the cells the file gave, then drop them.
    std::vector<std::vector<std::string>> cap;
    // erase returns the next iterator, so the loop steps forward itself only when nothing was
    // removed. The three rows are collected in the map's order, sorted by ORDER, and the checks
    // below expect the PRODUCT row first and then S and M.
    for (auto it = got.begin(); it != got.end();)
        if (it->first.first == "green-cap") {
            cap.push_back(it->second);
            it = got.erase(it);
        } else {
            ++it;
        }
    ASSERT_EQ(cap.size(), 3u);
    EXPECT_EQ(cap[0][title], "Green Cap");
    EXPECT_EQ(cap[0][count], "2");
    EXPECT_EQ(cap[1][sku], "GC-S");
    EXPECT_EQ(cap[1][price], "12.00");
    EXPECT_EQ(cap[1][opt_value], "S");
    EXPECT_EQ(cap[2][sku], "GC-M");
    EXPECT_EQ(cap[2][opt_value], "M");
    // Everything else is the edited file, ids included: no variant was recreated.
    for (auto& [k, cells] : expected) cells[hash].clear();
    // Equal sizes together with every expected key being found mean that the two sets of rows are
    // the same. The lookup alone would miss an extra row.
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [k, cells] : expected) {
        auto it = got.find(k);
        ASSERT_NE(it, got.end()) << k.first << " " << k.second;
        for (std::size_t c = 0; c < cells.size(); ++c)
            EXPECT_EQ(it->second[c], cells[c]) << k.first << " " << k.second << " " << file[0][c];
    }
}

// Files as a spreadsheet or a slip of the hand leaves them: refused where
// they would damage the store, and the store keeps what it had.
TEST_F(RoundTrip, SpoiledProductFilesLeaveTheStoreAsItWas) {
    // The cases share one export and one store without a reset between them. That works because
    // the first two must leave the store untouched, and the last one, which does change a title,
    // compares with the export taken here.
    std::string before;
    const Rows file = export_products(true, &before);
    const std::size_t handle = product_col(file, "handle"), title = product_col(file, "title"), sku = product_col(file, "sku"),
                      price = product_col(file, "price"), command = product_col(file, "COMMAND"), type = product_col(file, "TYPE");
    auto apply_all = [&](const json::Value& plan) {
        for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"}) apply(plan[phase]);
    };

    {
        SCOPED_TRACE("sorted: a red-shirt variant row, its price edited, below blue-mug's rows");
        Rows sorted = file;
        auto moved = std::find_if(sorted.begin(), sorted.end(), [&](const auto& r) { return r[sku] == "RS-M"; });
        ASSERT_NE(moved, sorted.end());
        // The row is copied before the erase, which would leave the iterator pointing at nothing
        // usable. Its price is edited so that the product can't be passed over as unchanged.
        std::vector<std::string> row = *moved;
        row[price] = "99.00";
        sorted.erase(moved);
        // The search runs after the erase, so the index is right for the shortened file. Inserting
        // at last + 1 puts the shirt's variant directly under blue-mug's rows, where it would be
        // read as one of the mug's variants.
        std::size_t last = 0;
        for (std::size_t r = 1; r < sorted.size(); ++r)
            if (sorted[r][handle] == "blue-mug") last = r;
        ASSERT_GT(last, 0u);
        sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(last + 1), row);
        const json::Value plan = product_plan(sorted);
        ASSERT_EQ(test::product_messages(plan).size(), 1u) << json::write(plan);
        const std::string error = test::product_messages(plan)[0];
        EXPECT_NE(error.find("\"red-shirt\" but stands under product \"blue-mug\""), std::string::npos) << error;
        // Both products have to stay out of the plan: the mug because a foreign row stands under
        // it, and the shirt because it is one variant short. Sending the shirt with two variants
        // would delete the third.
        for (const auto& l : lines(plan["upsert"])) {
            const std::string h = l["identifier"].value("handle", "");
            EXPECT_NE(h, "red-shirt");
            EXPECT_NE(h, "blue-mug");
        }
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);
    }
    {
        // All the rows are present, so the variant count is right and does not cause the refusal.
        // What is refused is a product that would be left with no variant at all.
        SCOPED_TRACE("every variant row of red-shirt marked DELETE");
        Rows edited = file;
        for (std::size_t r = 1; r < edited.size(); ++r)
            if (edited[r][handle] == "red-shirt" && edited[r][type] == "PRODUCT_VARIANT") edited[r][command] = "DELETE";
        const json::Value plan = product_plan(edited);
        EXPECT_EQ(test::product_messages(plan),
                  json::Value::array({"product \"red-shirt\": every variant row is marked DELETE, and a product keeps "
                                      "at least one variant \u2014 delete the product instead; product skipped"}));
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);
    }
    {
        SCOPED_TRACE("blue-mug with its handle cells blanked and its title edited");
        Rows edited = file;
        // Handles are blanked on the variant rows too, while the ids stay, so the product has to
        // be recognised by its id. The edit is expected to go through and the store to keep the
        // handle.
        for (std::size_t r = 1; r < edited.size(); ++r)
            if (edited[r][handle] == "blue-mug") {
                edited[r][handle].clear();
                edited[r][title] = "Blue Mug XL";
            }
        const json::Value plan = product_plan(edited);
        EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
        apply_all(plan);
        const Rows again = export_products(true);
        // The comparison is reduced to handle and title of PRODUCT rows. An import that had taken
        // the blank handle for a new product would add an entry here.
        auto products = [&](const Rows& rows) {
            std::map<std::string, std::string> out;  // handle -> title
            for (std::size_t r = 1; r < rows.size(); ++r)
                if (rows[r][type] == "PRODUCT") out[rows[r][handle]] = rows[r][title];
            return out;
        };
        auto want = products(file);
        want["blue-mug"] = "Blue Mug XL";
        EXPECT_EQ(products(again), want);
    }
}

// What a spreadsheet makes easy: each case starts from a fresh export, is
// planned as the page plans it, applied, and must leave the store as the
// export found it, with the plan saying why.
TEST_F(RoundTrip, SortsSlipsAndCopiesLeaveTheStoreAsItWas) {
    struct Case {
        const char* what;
        // Edits the file; the texts the plan must carry (errors, then warnings).
        std::function<void(Rows&)> edit;
        std::vector<std::string> errors, warnings;
    };
    const auto col_of = [](const Rows& f, std::string_view n) { return product_col(f, n); };
    // Throws instead of asserting because a gtest ASSERT can't be used in a function that returns
    // a value. The edits run inside ASSERT_NO_THROW, so a missing SKU fails the case with its
    // text.
    auto row_of = [&](Rows& f, std::string_view sku_value) {
        const std::size_t sku = col_of(f, "sku");
        auto it = std::find_if(f.begin(), f.end(), [&](const auto& r) { return r[sku] == sku_value; });
        if (it == f.end()) throw std::runtime_error("no row with sku " + std::string(sku_value));
        return it;
    };
    // Used by three cases that each lose RS-M in another way: sorted away, removed, or given a
    // mistyped TYPE. In all of them the file claims 3 variants and has rows for 2 under the
    // product.
    const std::string red_shirt_short =
        "product \"red-shirt\": the file has rows for 2 of its 3 variants (variantsCount 3) \u2014 productSet would "
        "delete the variant without a row: keep every variant row directly under its product (mark a variant DELETE "
        "to delete it), or export again and make your edit again in the new file; product skipped";
    // Messages count file rows with the header as row 1. red-shirt's PRODUCT row is therefore row
    // 2, RS-S row 3 and RS-M row 4, the number expected for the mistyped TYPE; a different seed
    // order would change these texts.
    const Case cases[] = {
        {"sorted by COMMAND: the edited variant row, marked UPDATE among blanks, goes above every product",
         [&](Rows& f) {
             const std::size_t command = col_of(f, "COMMAND"), price = col_of(f, "price");
             // All commands are blanked first so that RS-M's UPDATE is the only one left, and the
             // sort then moves that single row.
             for (std::size_t r = 1; r < f.size(); ++r) f[r][command].clear();
             auto edited = row_of(f, "RS-M");
             (*edited)[price] = "24.00";
             (*edited)[command] = "UPDATE";
             // Starts below the header, and a stable sort keeps the rows with a blank command in
             // their order. RS-M alone moves, to row 2, above the first PRODUCT row, so it has no
             // product and the shirt is a variant short: one warning and one error.
             std::stable_sort(f.begin() + 1, f.end(), [&](const auto& a, const auto& b) {
                 return !a[command].empty() && b[command].empty();
             });
         },
         {red_shirt_short},
         {"1 row could not be placed and was skipped: a variant row above the first PRODUCT row (row 2) \u2014 a "
          "sort, a typo or a comma outside quotes moves rows and cells: fix those rows, or export again"}},
        {"a variant row removed by hand", [&](Rows& f) { f.erase(row_of(f, "RS-M")); }, {red_shirt_short}, {}},
        {"a TYPE typo",
         [&](Rows& f) { (*row_of(f, "RS-M"))[col_of(f, "TYPE")] = "Product_variant"; },
         {red_shirt_short},
         {"1 row could not be placed and was skipped: a TYPE that is not PRODUCT or PRODUCT_VARIANT (row 4) \u2014 a "
          "sort, a typo or a comma outside quotes moves rows and cells: fix those rows, or export again"}},
        {"CREATE with the handle of a product of the store, in a sheet without that product's rows",
         [&](Rows& f) {
             const std::size_t handle = col_of(f, "handle");
             // All of the shirt's rows go, its variants too, so nothing in the sheet shows that
             // the product exists. Only the handle lookup made for CREATE rows can find that out.
             std::erase_if(f, [&](const auto& r) { return r[handle] == "red-shirt"; });
             std::vector<std::string> blank(f[0].size());
             auto product = blank, variant = blank;
             product[col_of(f, "handle")] = "red-shirt";
             product[col_of(f, "title")] = "Red Shirt";
             product[col_of(f, "TYPE")] = "PRODUCT";
             product[col_of(f, "COMMAND")] = "CREATE";
             variant[col_of(f, "option1Name")] = "Size";
             variant[col_of(f, "option1Value")] = "M";
             variant[col_of(f, "price")] = "19.99";
             variant[col_of(f, "TYPE")] = "PRODUCT_VARIANT";
             variant[col_of(f, "ORDER")] = "1";
             f.push_back(product);
             f.push_back(variant);
         },
         {"handle \"red-shirt\" is taken by a product of the store \u2014 use UPDATE with its id, or another handle; "
          "product skipped"},
         {}},
        {"a product row copied to make a new product, its id kept",
         [&](Rows& f) {
             const std::size_t handle = col_of(f, "handle"), type = col_of(f, "TYPE");
             auto original = std::find_if(f.begin(), f.end(),
                                          [&](const auto& r) { return r[handle] == "red-shirt" && r[type] == "PRODUCT"; });
             // A copy by value, because push_back may move the rows and leave the iterator
             // invalid. The copied row keeps the id and gets a new handle, title and material, so
             // two PRODUCT rows now claim one product.
             auto copy = *original;
             copy[handle] = "red-shirt-copy";
             copy[col_of(f, "title")] = "Red Shirt Copy";
             copy[col_of(f, "metafields.custom.material")] = "Wool";
             f.push_back(copy);
         },
         {},  // checked below: the message names the id
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets the same starting store. The reset also removes what seed had added, so
        // seed has to follow it before the export.
        fake.reset();
        seed();
        std::string before;
        Rows file = export_products(true, &before);
        ASSERT_NO_THROW(c.edit(file));
        const json::Value plan = product_plan(file);
        // An empty list marks the copied-row case, whose message contains an id that isn't known
        // in advance. The parts around the id are checked instead of the whole text.
        if (c.errors.empty()) {
            EXPECT_EQ(test::product_messages(plan).size(), 1u) << json::write(plan);
            const std::string error = test::product_messages(plan).empty() ? "" : test::product_messages(plan)[0];
            EXPECT_TRUE(error.starts_with("id \"gid://shopify/Product/")) << error;
            EXPECT_NE(error.find("opens 2 products"), std::string::npos) << error;
        } else {
            EXPECT_EQ(test::product_messages(plan), json::Value(c.errors)) << json::write(plan);
        }
        // The image cells of the other existing products are reported as ever.
        json::Value warnings = plan["guardWarnings"];
        // Filters the array in place and needs guardWarnings to be an array, since get_ref throws
        // for another type. What remains must equal the case's list, so an unexpected warning
        // fails as well.
        std::erase_if(warnings.get_ref<json::Value::array_t&>(),
                      [](const json::Value& w) { return w.get<std::string>().starts_with("image cells"); });
        EXPECT_EQ(warnings, json::Value(c.warnings)) << json::write(plan);
        for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"}) apply(plan[phase]);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);
    }
}

// Each variant's id and stock, by SKU.
std::map<std::string, std::pair<std::string, int>> stock(core::graphql::ShopifyClient& client) {
    // The export has no stock column, so tests that must show variants were kept compare this map.
    // A variant that was replaced would have another id even if its SKU, price and options were
    // the same. Entries are keyed by SKU, so two variants sharing one would leave only the later.
    std::map<std::string, std::pair<std::string, int>> out;
    auto page = client.execute(
        "{ products(first: 25) { edges { node { variants(first: 10) { edges { node { id sku inventoryQuantity } } } } "
        "} } }",
        nullptr);
    // The function returns a value, so the check can't be a fatal one. On failure it returns an
    // empty map, and the test is already marked as failed.
    EXPECT_TRUE(page) << page.error().display();
    if (!page) return out;
    for (const auto& e : (*page)["products"]["edges"])
        for (const auto& v : e["node"]["variants"]["edges"])
            out[v["node"].value("sku", "")] = {v["node"]["id"].get<std::string>(), v["node"]["inventoryQuantity"].get<int>()};
    return out;
}

// An export with its money cells as amounts and without HASH: the test
// store keeps a price as the text it was sent ("9.5"), where the platform
// keeps the amount (9.50).
Rows amounts(const std::string& csv) {
    // Brings two exports to one form before they are compared: "9.5" and "9.50" both become
    // "9.50". HASH is emptied because it covers the text of the cells and would differ where only
    // the writing of a price does.
    Rows rows = test::read_csv(csv);
    const std::size_t hash = product_col(rows, "HASH");
    std::vector<std::size_t> money = {product_col(rows, "price"), product_col(rows, "compareAtPrice"), product_col(rows, "cost")};
    for (std::size_t r = 1; r < rows.size(); ++r) {
        rows[r][hash].clear();
        // Blank money cells are left blank. Turning them into "0.00" would make a missing
        // compare-at price equal to a price of zero.
        for (std::size_t c : money)
            if (!rows[r][c].empty()) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.2f", std::strtod(rows[r][c].c_str(), nullptr));
                rows[r][c] = buf;
            }
    }
    return rows;
}

// What the store holds now decides: an old file, a sheet without ids, a
// spreadsheet's re-save and a copy's id each leave the store as it was, or
// change exactly what the file changed.
TEST_F(RoundTrip, TheStoresOwnStateDecides) {
    fake.still_clock();  // the export and the plan's reads wait on the bucket
    // This client talks to the same fake directly. It plays the part of changes made in the store
    // after the file was exported, and reads what the export does not show.
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    // The page's lookups: handles of PRODUCT rows without a Product gid, then
    // the store's products the file names.
    auto store_plan = [&](const Rows& file) { return plan_against_store(file); };
    auto apply_all = [&](const json::Value& plan) { RoundTrip::apply_all(plan); };
    auto errors_of = [](const json::Value& plan) { return test::product_messages(plan); };
    // Returns an iterator, which is invalid after a row is inserted or appended, and throws when
    // nothing matches. The column is looked up at each call, so it also works on files that have
    // lost columns.
    auto row_where = [](Rows& f, std::string_view column, std::string_view value) {
        const std::size_t c = product_col(f, column);
        auto it = std::find_if(f.begin(), f.end(), [&](const auto& r) { return r[c] == value; });
        if (it == f.end()) throw std::runtime_error("no row with " + std::string(column) + " " + std::string(value));
        return it;
    };

    {
        SCOPED_TRACE("an old file after a variant was added in the store");
        const Rows old = export_products(true);
        // The store adds RS-XL to red-shirt.
        auto red = client.execute(
            "{ productByHandle(handle: \"red-shirt\") { id variants(first: 10) { edges { node { id selectedOptions { "
            "name value } } } } } }",
            nullptr);
        ASSERT_TRUE(red) << red.error().display();
        // productSet takes the variants as the whole list, so the existing ones are read and sent
        // back with their ids. A variant left out would be deleted, and one without an id is
        // created, which is how RS-XL is added.
        json::Value variants = json::Value::array();
        for (const auto& e : (*red)["productByHandle"]["variants"]["edges"]) {
            json::Value values = json::Value::array();
            for (const auto& o : e["node"]["selectedOptions"]) values.push_back({{"optionName", o["name"]}, {"name", o["value"]}});
            variants.push_back({{"id", e["node"]["id"]}, {"optionValues", values}});
        }
        variants.push_back({{"optionValues", {{{"optionName", "Size"}, {"name", "XL"}}, {{"optionName", "Color"}, {"name", "Red"}}}},
                            {"sku", "RS-XL"}, {"price", "22.00"}});
        auto set = client.execute(
            "mutation S($i: ProductSetInput!, $h: ProductSetIdentifiers) { productSet(input: $i, identifier: $h, "
            "synchronous: true) { userErrors { message } } }",
            {{"h", {{"handle", "red-shirt"}}},
             {"i", {{"productOptions", {{{"name", "Size"}, {"values", {{{"name", "S"}}, {{"name", "M"}}, {{"name", "L"}}, {{"name", "XL"}}}}},
                                        {{"name", "Color"}, {"values", {{{"name", "Red"}}}}}}},
                    {"variants", variants}}}});
        ASSERT_TRUE(set) << set.error().display();
        ASSERT_TRUE((*set)["productSet"]["userErrors"].empty()) << json::write(*set);
        // Taken after RS-XL was added and not with the old file, because the store as it is now
        // has to survive the import.
        std::string before;
        export_products(true, &before);

        // Untouched, the old file plans nothing; with one price edited it is refused.
        json::Value plan = store_plan(old);
        EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
        Rows edited = old;
        (*row_where(edited, "sku", "RS-M"))[product_col(edited, "price")] = "20.99";
        plan = store_plan(edited);
        // The old file lists S, M and L. Sending those three would delete RS-XL from the store, so
        // the edited product is refused and the message names the variant that would be lost.
        EXPECT_EQ(errors_of(plan),
                  json::Value::array({"product \"red-shirt\": the store has 1 variant the file does not list (SKU "
                                      "\"RS-XL\") \u2014 added since the export? export again and make your edit again in the new file; product skipped"}));
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);
    }
    {
        SCOPED_TRACE("a sheet without ids");
        fake.reset();
        fake.still_clock();  // a reset puts the store and the pacers back on real time
        seed();
        const auto stock_before = stock(client);
        std::string before;
        Rows file = export_products(true, &before);
        const std::size_t id = product_col(file, "id"), hash = product_col(file, "HASH"), title = product_col(file, "title"),
                          handle = product_col(file, "handle");
        for (auto& r : file) {
            // HASH goes first and the id is then cleared by an index found earlier, which holds
            // because the id column stands left of HASH. The header is recognised by its address,
            // so its "id" text stays.
            r.erase(r.begin() + static_cast<std::ptrdiff_t>(hash));
            if (&r != &file[0]) r[id].clear();
        }
        // With variant rows an edited product is refused: its variants would be
        // replaced. The others hold the store's cells: nothing to do.
        (*row_where(file, "sku", "RS-M"))[product_col(file, "price")] = "20.99";
        json::Value plan = store_plan(file);
        EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
        ASSERT_FALSE(errors_of(plan).empty());
        // The handle leads to the product, but without variant ids productSet would create new
        // variants in place of the old ones. The refusal lists the three SKUs at risk.
        EXPECT_EQ(errors_of(plan)[0],
                  "product \"red-shirt\": the store has this product (its handle), but its variant rows carry no "
                  "variant ids, so productSet would replace its 3 variants (SKU \"RS-S\", SKU \"RS-M\", SKU "
                  "\"RS-L\") with new ones and lose their stock \u2014 keep the variant ids from an export, or export "
                  "again and make your edit again in the new file; product skipped");
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);

        // Without variant rows the handle finds the product: its title changes,
        // its variants stay; the products whose rows hold the store's cells are unchanged.
        Rows merged = export_products(false);
        const std::size_t mid = product_col(merged, "id"), mhash = product_col(merged, "HASH"), material = product_col(merged, "metafields.custom.material");
        for (auto& r : merged) {
            // The header is the first row to lose HASH, so the lookups made in later turns of the
            // loop read a header that already matches the shortened rows. mid and material were
            // found earlier and hold because they stand left of HASH.
            r.erase(r.begin() + static_cast<std::ptrdiff_t>(mhash));
            if (&r == &merged[0]) continue;
            r[mid].clear();
            if (r[product_col(merged, "handle")] == "red-shirt") {
                r[product_col(merged, "title")] = "Red Shirt XL";
                r[material] = "Linen";
            }
        }
        plan = store_plan(merged);
        EXPECT_EQ(errors_of(plan), json::Value::array()) << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 1);
        // From the row count, one is taken off for the header and one for red-shirt, the product
        // that was edited. The rest must be skipped although they have neither id nor HASH, which
        // only the comparison with the store can show.
        EXPECT_EQ(plan["skippedUnchangedRows"], merged.size() - 2);
        apply_all(plan);
        const Rows again = export_products(true);
        for (std::size_t r = 1; r < again.size(); ++r)
            if (again[r][handle] == "red-shirt") {
                EXPECT_EQ(again[r][title], "Red Shirt XL");
                // The new title is expected on each of the product's rows, but the metafield is
                // checked on the PRODUCT row alone.
                if (again[r][product_col(again, "TYPE")] == "PRODUCT") {
                    EXPECT_EQ(again[r][product_col(again, "metafields.custom.material")], "Linen");
                }
            }
        // The same ids and quantities as before show that the product was updated without its
        // variants being replaced.
        EXPECT_EQ(stock(client), stock_before);
    }
    {
        SCOPED_TRACE("a LibreOffice re-save with its default options");
        fake.reset();
        fake.still_clock();  // a reset puts the store and the pacers back on real time
        seed();
        // The codes and sizes are chosen to be text that looks like numbers. A spreadsheet turns
        // SKU "00123" into 123, "1.10" into 1.1 and "1E5" into 100000, and drops the leading zeros
        // of the barcodes.
        json::Value data{{"products",
                          {{{"title", "Num Tee"}, {"handle", "num-tee"}, {"vendor", "Acme"}, {"productType", "Shirts"},
                            {"tags", json::Value::array()},
                            {"variants",
                             {{{"options", {{"Size", "8.0"}}}, {"sku", "00123"}, {"barcode", "0012345678905"},
                               {"price", "10.00"}, {"inventoryQuantity", 3}},
                              {{"options", {{"Size", "9.5"}}}, {"sku", "1.10"}, {"barcode", "012345678905"},
                               {"price", "10.50"}, {"inventoryQuantity", 4}},
                              {{"options", {{"Size", "10"}}}, {"sku", "1E5"}, {"price", "11.00"},
                               {"inventoryQuantity", 5}}}}}}}};
        fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true}, {"data", data}});
        std::string before;
        const Rows exported = export_products(true, &before);
        const auto stock_before = stock(client);
        // The fixture is that export opened and saved again by LibreOffice
        // Calc with its default options; its ids are those of this store.
        Rows resaved = test::read_csv(read_file(fs::path(QUILLNEST_SOURCE_DIR) / "ui/src/fixtures/libreoffice_products_resave.csv"));
        // The fixture is matched to the export by position. The same number of rows and the same
        // header are needed before the ids can be copied row by row, so a change to the seed or
        // the columns shows here first.
        ASSERT_EQ(resaved.size(), exported.size());
        ASSERT_EQ(resaved[0], exported[0]);
        const std::size_t id = product_col(exported, "id");
        for (std::size_t r = 1; r < resaved.size(); ++r) resaved[r][id] = exported[r][id];
        const std::size_t sku = product_col(exported, "sku");
        // Checks that the fixture really has the rewritten numbers. If it held the original texts,
        // the plan below would be empty for the wrong reason.
        EXPECT_EQ((*row_where(resaved, "sku", "123"))[product_col(resaved, "barcode")], "12345678905");
        EXPECT_EQ((*row_where(resaved, "sku", "1.1"))[product_col(resaved, "option1Value")], "9.5");
        EXPECT_NE(std::find_if(resaved.begin(), resaved.end(), [&](const auto& r) { return r[sku] == "100000"; }),
                  resaved.end());

        // The store confirms every number the re-save rewrote: nothing is planned.
        json::Value plan = store_plan(resaved);
        EXPECT_EQ(errors_of(plan), json::Value::array()) << json::write(plan);
        EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
        // Five counts products and not rows: num-tee alone fills a PRODUCT row and three variant
        // rows.
        EXPECT_EQ(plan["skippedUnchangedRows"], 5) << json::write(plan);
        // The store renames the product since; one price edited in the old
        // re-save: only it is sent; the product's other rows keep the
        // store's title, codes and options, said once.
        auto tee = client.execute("{ productByHandle(handle: \"num-tee\") { id } }", nullptr);
        ASSERT_TRUE(tee) << tee.error().display();
        // The input names the title alone, so the product's variants and options stay as they are.
        // The file still has the old title afterwards, and the plan must not write it back.
        auto renamed = client.execute(
            "mutation S($i: ProductSetInput!, $h: ProductSetIdentifiers) { productSet(input: $i, identifier: $h, "
            "synchronous: true) { userErrors { message } } }",
            {{"h", {{"id", (*tee)["productByHandle"]["id"]}}}, {"i", {{"title", "Num Tee Pro"}}}});
        ASSERT_TRUE(renamed) << renamed.error().display();
        ASSERT_TRUE((*renamed)["productSet"]["userErrors"].empty()) << json::write(*renamed);
        // The baseline is replaced after the rename. With the earlier text, the comparison at the
        // end would expect the old title.
        export_products(true, &before);
        // The re-saved file knows this variant as "1.1", while the store and its exports keep
        // "1.10". That is why the row is found by one SKU here and by the other in the checks
        // after the import.
        auto edited_row = row_where(resaved, "sku", "1.1");
        (*edited_row)[product_col(resaved, "price")] = "12.25";
        plan = store_plan(resaved);
        EXPECT_EQ(errors_of(plan), json::Value::array()) << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 1) << json::write(plan);
        // Exactly two warnings are expected, in this order: one for the title the store changed
        // and one for the cells the spreadsheet rewrote.
        ASSERT_EQ(plan["guardWarnings"].size(), 2u) << json::write(plan);
        EXPECT_EQ(plan["guardWarnings"][0],
                  "1 product changed in the store since the export keeps the store's values on the rows you did not "
                  "edit");
        const std::string warning = plan["guardWarnings"][1];
        EXPECT_TRUE(warning.starts_with("cells a spreadsheet rewrote kept the store's values, where it rewrites numbers: ")) << warning;
        for (const char* column : {"sku (rows ", "barcode (row", "option1Value (row"})
            EXPECT_NE(warning.find(column), std::string::npos) << warning;
        apply_all(plan);
        std::string after;
        Rows again = export_products(true, &after);
        EXPECT_EQ((*row_where(again, "sku", "1.10"))[product_col(again, "price")], "12.25");
        // Both sides are normalised because the fake returns a price as the text it was sent. One
        // cell differs from the store before the import, so codes, options and the new title are
        // all checked to have stayed.
        Rows want = amounts(before), got = amounts(after);
        (*row_where(want, "sku", "1.10"))[product_col(want, "price")] = "12.25";
        EXPECT_EQ(got, want);
        EXPECT_EQ(stock(client), stock_before);
    }
    {
        SCOPED_TRACE("the copy advice followed on the original's row");
        fake.reset();
        fake.still_clock();  // a reset puts the store and the pacers back on real time
        seed();
        std::string before;
        Rows file = export_products(true, &before);
        const std::size_t handle = product_col(file, "handle"), type = product_col(file, "TYPE"), id = product_col(file, "id");
        auto original = std::find_if(file.begin(), file.end(),
                                     [&](const auto& r) { return r[handle] == "red-shirt" && r[type] == "PRODUCT"; });
        ASSERT_NE(original, file.end());
        // Copied before the original's id is cleared, so the copy keeps it. The row left as the
        // original then has a handle and no id.
        auto copy = *original;
        const std::string red_id = copy[id];
        copy[handle] = "red-shirt-copy";
        copy[product_col(file, "title")] = "Red Shirt Copy";
        copy[product_col(file, "metafields.custom.material")] = "Wool";
        (*original)[id].clear();
        file.push_back(copy);
        // The original's handle resolves to the gid that the copy still carries, so both rows lead
        // to one product. The plan has to notice this although only one row names the id.
        const json::Value plan = store_plan(file);
        ASSERT_EQ(errors_of(plan).size(), 1u) << json::write(plan);
        const std::string error = errors_of(plan)[0];
        // Rows are numbered with the header as 1, so the appended row has the number file.size().
        // The original is still row 2.
        EXPECT_TRUE(error.starts_with("id \"" + red_id + "\" opens 2 products (PRODUCT rows 2, " +
                                      std::to_string(file.size()) + ")"))
            << error;
        EXPECT_NE(error.find("row 2 is the original (its handle is the id's handle on the store), row " +
                             std::to_string(file.size()) + " the copy"),
                  std::string::npos)
            << error;
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);
    }
}

// Changes the store's product of a handle since an export: its title, one
// variant's option value, SKU or price (by the variant's SKU).
struct StoreEdit {
    // The tests fill this struct by position: title, sku, size, new_sku, price. A field left at
    // nullopt keeps the store's value, and for an edit of the title alone the SKU is empty.
    std::optional<std::string> title;
    std::string sku;  // the variant changed
    // These apply to the variant whose SKU equals sku at the time of the call. After new_sku has
    // been applied, a later edit has to use the new one.
    std::optional<std::string> size, new_sku, price;
};
// Reads the product and sends its full option and variant lists back with the changes worked in,
// because productSet replaces both lists. Ids are kept, so stock stays with its variant. A failed
// ASSERT returns from here alone and lets the calling test go on.
void edit_store(core::graphql::ShopifyClient& client, std::string_view handle, const StoreEdit& e) {
    auto product = client.execute(
        "query P($h: String!) { productByHandle(handle: $h) { id options { name optionValues { name } } variants(first: "
        "50) { nodes { id sku selectedOptions { name value } } } } }",
        {{"h", handle}});
    ASSERT_TRUE(product) << product.error().display();
    const json::Value& p = (*product)["productByHandle"];
    json::Value variants = json::Value::array();
    std::map<std::string, std::vector<std::string>> values;
    // Keeps the options in the order they are first met. The map beside it sorts by name, which
    // would put Color before Size and change which option is the first.
    std::vector<std::string> names;
    for (const auto& v : p["variants"]["nodes"]) {
        json::Value ov = json::Value::array();
        for (const auto& o : v["selectedOptions"]) {
            std::string value = o["value"];
            if (v["sku"] == e.sku && e.size && o["name"] == "Size") value = *e.size;
            const std::string name = o["name"];
            // The check has to come before values[name], which creates the entry. In the other
            // order the name would always be found and names would stay empty.
            if (!values.contains(name)) names.push_back(name);
            auto& list = values[name];
            // A value shared by several variants is listed once: three red shirts give a single
            // "Red". When L is renamed to Large, no variant uses L any more, so it also drops out
            // of the option's values.
            if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
            ov.push_back({{"optionName", name}, {"name", value}});
        }
        // The id and the option values are always sent, while SKU and price are added only for the
        // variant being changed. Fields not sent are left as the store has them.
        json::Value variant{{"id", v["id"]}, {"optionValues", ov}};
        if (v["sku"] == e.sku && e.new_sku) variant["sku"] = *e.new_sku;
        if (v["sku"] == e.sku && e.price) variant["price"] = *e.price;
        variants.push_back(variant);
    }
    json::Value options = json::Value::array();
    for (const auto& n : names) {
        json::Value vals = json::Value::array();
        for (const auto& v : values[n]) vals.push_back({{"name", v}});
        options.push_back({{"name", n}, {"values", vals}});
    }
    json::Value input{{"productOptions", options}, {"variants", variants}};
    if (e.title) input["title"] = *e.title;
    auto set = client.execute(
        "mutation S($i: ProductSetInput!, $h: ProductSetIdentifiers) { productSet(input: $i, identifier: $h, "
        "synchronous: true) { userErrors { message } } }",
        {{"h", {{"id", p["id"]}}}, {"i", input}});
    ASSERT_TRUE(set) << set.error().display();
    ASSERT_TRUE((*set)["productSet"]["userErrors"].empty()) << json::write(*set);
}

// Returns the first match as a reference into f, which is invalid once rows are added or removed.
// Looked up by handle, it gives the PRODUCT row, since that stands above its variants. It takes a
// mutable table, so tests that only read from a const one cast the const away.
std::vector<std::string>& row_with(Rows& f, std::string_view column, std::string_view value) {
    const std::size_t c = product_col(f, column);
    for (auto& r : f)
        if (r[c] == value) return r;
    throw std::runtime_error("no row with " + std::string(column) + " " + std::string(value));
}

// An old file: the store changed the shirt's title, a size, a SKU and a
// price since the export; the merchant edited one price. Only that price
// changes on the store; an edit of the row whose SKU the store changed is
// held back and names the SKU.
TEST_F(RoundTrip, AnOldFileChangesOnlyTheMerchantsEdit) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    const Rows old = export_products(true);
    // One StoreEdit reaches one variant, so the store's changes take two calls. Together they
    // change the title, RS-S's SKU, and RS-L's size and price, while RS-M stays as exported.
    edit_store(client, "red-shirt", {"Red Shirt Pro", "RS-S", std::nullopt, "RS-S2", std::nullopt});
    edit_store(client, "red-shirt", {std::nullopt, "RS-L", "Large", std::nullopt, "17.77"});
    std::string changed;
    // This export, with the store's changes in it, is what the result is compared with. One price
    // is added to it below, so an old title or size written back from the file would show.
    export_products(true, &changed);
    const auto stock_before = stock(client);

    Rows edited = old;
    row_with(edited, "sku", "RS-M")[product_col(edited, "price")] = "20.99";
    json::Value plan = plan_against_store(edited);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    EXPECT_EQ(plan["upsertProductCount"], 1);
    // Untouched metafields are not sent along with the edited price.
    EXPECT_EQ(plan["metafieldsCount"], 0);
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"1 product changed in the store since the export keeps the store's values on the rows "
                                  "you did not edit"}));
    apply_all(plan);
    std::string after;
    const Rows again = export_products(true, &after);
    Rows want = amounts(changed), got = amounts(after);
    row_with(want, "sku", "RS-M")[product_col(want, "price")] = "20.99";
    EXPECT_EQ(got, want);
    EXPECT_EQ(stock(client), stock_before);

    // The row whose SKU the store changed, edited in the old file too.
    edited = old;
    row_with(edited, "sku", "RS-S")[product_col(edited, "price")] = "18.50";
    // blue-mug did not change in the store, so its edit goes through while red-shirt is refused.
    // The counts of one refused and one planned show that a refusal holds back its own product and
    // no other.
    row_with(edited, "handle", "blue-mug")[product_col(edited, "title")] = "Blue Mug XL";
    plan = plan_against_store(edited);
    EXPECT_EQ(plan["refusals"],
              json::Value::array({"product \"red-shirt\" changed in the store since the export (sku) and in your file "
                                  "\u2014 export again and make your edit again in the new file; product skipped"}))
        << json::write(plan);
    EXPECT_EQ(plan["refusedProductCount"], 1);
    EXPECT_EQ(plan["upsertProductCount"], 1);
    apply_all(plan);
    const Rows last = export_products(true);
    // The expected price comes from the export made after the first import. 18.50 from the refused
    // edit must not have reached the renamed variant.
    EXPECT_EQ(row_with(const_cast<Rows&>(last), "sku", "RS-S2")[product_col(last, "price")],
              row_with(got, "sku", "RS-S2")[product_col(got, "price")]);
    EXPECT_EQ(row_with(const_cast<Rows&>(last), "handle", "blue-mug")[product_col(last, "title")], "Blue Mug XL");
}

// A products-only file kept after the product was deleted in the store:
// edited, or only re-saved with a number rewritten, it recreates nothing and
// the plan names the product.
TEST_F(RoundTrip, ADeletedProductIsNotRecreated) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    const Rows old = export_products(false);
    // The id is read before the deletion, as the mutation needs it; the file keeps pointing at a
    // product that no longer exists.
    const std::string red = row_with(const_cast<Rows&>(old), "handle", "red-shirt")[product_col(old, "id")];
    auto deleted = client.execute(
        "mutation D($i: ProductDeleteInput!) { productDelete(input: $i) { userErrors { message } } }",
        {{"i", {{"id", red}}}});
    ASSERT_TRUE(deleted) << deleted.error().display();
    std::string before;
    export_products(true, &before);
    const std::string refusal =
        "product \"red-shirt\": its id is not on this store (deleted since the export, or a file of another store?) "
        "\u2014 to create it again, clear its ids and set COMMAND to CREATE; product skipped";
    // The second pass uses the same store without a reset, because the first must not have changed
    // anything. A product recreated by the first pass would also fail the second.
    for (const bool title_edited : {true, false}) {
        SCOPED_TRACE(title_edited ? "its title edited" : "its price rewritten by a re-save");
        Rows file = old;
        auto& row = row_with(file, "handle", "red-shirt");
        if (title_edited) {
            row[product_col(file, "title")] = "Red Shirt Deluxe";
        } else {
            // As a spreadsheet in a decimal-comma language saves it.
            std::string& price = row[product_col(file, "price")];
            ASSERT_NE(price.find('.'), std::string::npos) << price;
            // Turns a price such as "19.99" into "19,99". The merchant has edited nothing here,
            // yet the cell's text and so the row's hash no longer match the export.
            price[price.find('.')] = ',';
        }
        const json::Value plan = plan_against_store(file);
        EXPECT_EQ(plan["refusals"], json::Value::array({refusal})) << json::write(plan);
        EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(after, before);
    }
}

// A file whose option columns the merchant removed: every variant keeps the
// store's options, and the edits are made.
TEST_F(RoundTrip, AFileWithoutOptionColumnsKeepsTheOptions) {
    std::string before;
    Rows file = export_products(true, &before);
    for (const char* name : {"option1Name", "option1Value", "option2Name", "option2Value", "option3Name", "option3Value"}) {
        // The position is looked up for each name after the previous column has gone, since every
        // removal moves the later columns left. Within one name it is fixed before the loop, which
        // takes the header's cell first.
        const auto c = static_cast<std::ptrdiff_t>(product_col(file, name));
        for (auto& r : file) r.erase(r.begin() + c);
    }
    row_with(file, "sku", "RS-M")[product_col(file, "price")] = "20.99";
    // Two products are edited, one with several variants and one with a single variant, because
    // both would lose their option values if the missing columns were read as blanks.
    row_with(file, "sku", "BM-1")[product_col(file, "price")] = "10.50";
    const json::Value plan = plan_against_store(file);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    apply_all(plan);
    std::string after;
    export_products(true, &after);
    Rows got = amounts(after), want = amounts(before);
    row_with(want, "sku", "RS-M")[product_col(want, "price")] = "20.99";
    row_with(want, "sku", "BM-1")[product_col(want, "price")] = "10.50";
    // The mug's PRODUCT row shows its lowest price, now its variant's.
    for (auto& r : want)
        if (r[product_col(want, "handle")] == "blue-mug" && r[product_col(want, "TYPE")] == "PRODUCT") r[product_col(want, "price")] = "10.50";
    // The loop below indexes want by got's positions, so the number of rows has to be equal first.
    // Comparing cell by cell names the column that differs.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < got.size(); ++r)
        for (std::size_t c = 0; c < got[r].size(); ++c)
            EXPECT_EQ(got[r][c], want[r][c]) << "row " << r << " " << got[0][c];
}

// The files merchants bring back, compared with the export they came from:
// only the merchant's edit changes on the store, read back.
TEST_F(RoundTrip, WithItsExportKeptOnlyTheMerchantsEditChanges) {
    fake.still_clock();  // the export and the plan's reads wait on the bucket
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    std::string base;
    const Rows old = export_products(true, &base);
    // The store changed the shirt's title and repriced another variant since.
    edit_store(client, "red-shirt", {"Red Shirt Pro", "RS-L", std::nullopt, std::nullopt, "17.77"});
    std::string changed;
    export_products(true, &changed);
    struct Case {
        const char* name;
        std::function<void(Rows&)> resave;
        const char* sku;  // the variant the merchant repriced
        const char* price;
    };
    const auto drop = [](Rows& f, std::string_view name) {
        // The index is taken before the loop. Looked up inside it, the name would be missing as
        // soon as the header had lost its cell.
        const auto c = static_cast<std::ptrdiff_t>(product_col(f, name));
        for (auto& r : f) r.erase(r.begin() + c);
    };
    // What LibreOffice's defaults make of numbers: trailing and leading
    // zeros go, a HASH of digits and one "e" becomes a number; fr_FR writes a
    // decimal comma.
    const auto libreoffice = [](Rows& f, bool comma) {
        for (std::size_t r = 1; r < f.size(); ++r)
            for (const char* name : {"price", "compareAtPrice", "cost", "weight", "barcode", "HASH"}) {
                std::string& cell = f[r][product_col(f, name)];
                if (cell.empty()) continue;
                // A hash made of digits and an "e" reads as a number in scientific notation, and
                // the spreadsheet then saves a different text that matches no row. Other hashes
                // stay. The continue keeps this column out of the number formatting below.
                if (std::string_view(name) == "HASH") {
                    if (cell.find_first_not_of("0123456789e") == std::string::npos && cell.find('e') != std::string::npos)
                        cell = std::string(comma ? "9,02270306352E+053" : "9.02270306352E+053");
                    continue;
                }
                if (cell.find_first_not_of("0123456789.") != std::string::npos) continue;
                char buf[40];
                // With %.15g, "10.00" becomes "10", "9.50" becomes "9.5" and "0012345678905"
                // becomes "12345678905". Cells with other characters were passed over before this.
                // The comma is put in afterwards, because strtod and the check above work with a
                // point.
                std::snprintf(buf, sizeof buf, "%.15g", std::strtod(cell.c_str(), nullptr));
                cell = buf;
                if (comma && cell.find('.') != std::string::npos) cell[cell.find('.')] = ',';
            }
    };
    const std::vector<Case> cases = {
        {"the export's columns", [](Rows&) {}, "RS-M", "20.99"},
        {"a column deleted, two moved",
         [&](Rows& f) {
             // After the header has been swapped, the two lookups give each other's positions.
             // Swapping the same two cells either way has the same result, so the rows below are
             // still moved correctly.
             drop(f, "description");
             for (auto& r : f) std::swap(r[product_col(f, "title")], r[product_col(f, "vendor")]);
         },
         "RS-S", "18.99"},
        {"HASH deleted", [&](Rows& f) { drop(f, "HASH"); }, "BM-1", "10.50"},
        {"a LibreOffice re-save, en_US", [&](Rows& f) { libreoffice(f, false); }, "DL-1", "44.50"},
        {"a LibreOffice re-save, fr_FR", [&](Rows& f) { libreoffice(f, true); }, "BB-1", "3.50"},
    };
    // The store is not reset between the cases, so each one starts from the result of the last.
    // Every file comes from the first export and lacks the earlier repricings, which the plan
    // therefore has to leave alone as changes of the store.
    std::string before = changed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rows file = old;
        c.resave(file);
        auto& edited = row_with(file, "sku", c.sku);
        const std::string handle = edited[product_col(file, "handle")];
        // Its price as the export wrote it (a re-save may have rewritten it).
        char was[32];
        // Written with two decimals because want goes through amounts, which writes prices in that
        // form. It is read from the old export, since the re-saved cell may hold "44.5" or a
        // comma.
        std::snprintf(was, sizeof was, "%.2f",
                      std::strtod(row_with(const_cast<Rows&>(old), "sku", c.sku)[product_col(old, "price")].c_str(), nullptr));
        edited[product_col(file, "price")] = c.price;
        const json::Value plan = plan_against_store(file, &base);
        EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 1) << json::write(plan);
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        Rows want = amounts(before), got = amounts(after);
        // The variant's price, and its product's lowest where it was that price.
        for (auto& r : want)
            if (r[product_col(want, "handle")] == handle && r[product_col(want, "price")] == was &&
                (r[product_col(want, "sku")] == c.sku || r[product_col(want, "TYPE")] == "PRODUCT"))
                r[product_col(want, "price")] = c.price;
        EXPECT_EQ(got, want);
        before = after;
    }
}

// The same file imported again once the store holds its edits in its own
// form: nothing is sent, nothing is refused.
TEST_F(RoundTrip, TheSameFileTwiceAfterTheStoreNormalisedIt) {
    std::string base;
    const Rows old = export_products(true, &base);
    Rows file = old;
    // The three values are ones the store may keep in another form: tags out of order, a status in
    // lower case and a title with a trailing space.
    auto& shirt = row_with(file, "handle", "red-shirt");
    shirt[product_col(file, "tags")] = "zeta, alpha";
    shirt[product_col(file, "status")] = "draft";
    shirt[product_col(file, "title")] = "Red Shirt XL ";
    json::Value plan = plan_against_store(file, &base);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    apply_all(plan);
    std::string landed;
    export_products(true, &landed);
    const Rows stored = test::read_csv(landed);
    // Shows that the store holds "DRAFT" where the file says "draft". The second plan therefore
    // can't be empty through plain equality of text.
    EXPECT_EQ(row_with(const_cast<Rows&>(stored), "handle", "red-shirt")[product_col(stored, "status")], "DRAFT");
    // Compared with the same old base, the file still has its edits. They count as done only
    // because the store already holds the same values in its own form.
    plan = plan_against_store(file, &base);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
    apply_all(plan);
    std::string again;
    export_products(true, &again);
    EXPECT_EQ(amounts(again), amounts(landed));
}

// An untouched file as LibreOffice saves it in English with its default
// options: numbers lose their trailing zeros and true/false become
// TRUE/FALSE. Compared with its kept export or with the store alone,
// nothing is sent.
TEST_F(RoundTrip, AnUntouchedFileResavedInLibreOfficeSendsNothing) {
    std::string base;
    Rows file = export_products(true, &base);
    for (std::size_t r = 1; r < file.size(); ++r)
        for (std::size_t c = 0; c < file[0].size(); ++c) {
            std::string& cell = file[r][c];
            if (cell == "true" || cell == "false") {
                // The cast to unsigned char is needed because toupper is undefined for negative
                // values, which a plain char can have.
                for (auto& ch : cell) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            } else if (file[0][c] != "HASH" && !cell.empty() && cell.find_first_not_of("0123456789.") == std::string::npos) {
                // HASH was left out by the condition above, so in this test the hashes still have
                // their exported text. Fifteen significant digits are enough for a 13-digit
                // barcode to keep all its digits apart from leading zeros.
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.15g", std::strtod(cell.c_str(), nullptr));
                cell = buf;
            }
        }
    // The two passes use one file. With its export the rewritten cells can be traced to the
    // original text; without it, only the store's values can show that "10" and "10.00" are the
    // same price.
    for (const bool with_export : {true, false}) {
        SCOPED_TRACE(with_export ? "compared with its export" : "compared with the store");
        const json::Value plan = plan_against_store(file, with_export ? &base : nullptr);
        EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
        for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"})
            EXPECT_TRUE(plan[phase].is_null()) << phase << ": " << json::write(plan[phase]);
        EXPECT_EQ(plan["upsertProductCount"], 0);
    }
}

// A product deleted since the export whose handle a new product took: the
// old row, edited or only re-saved, writes nothing onto the new product.
TEST_F(RoundTrip, ADeletedProductsHandleTakenSinceIsNeverWritten) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    std::string base;
    const Rows old = export_products(true, &base);
    const std::string red = row_with(const_cast<Rows&>(old), "handle", "red-shirt")[product_col(old, "id")];
    auto deleted = client.execute(
        "mutation D($i: ProductDeleteInput!) { productDelete(input: $i) { userErrors { message } } }",
        {{"i", {{"id", red}}}});
    ASSERT_TRUE(deleted) << deleted.error().display();
    // Sent without an identifier, so a new product is created, and after the deletion the handle
    // is free for it. Its title, vendor and price differ from the old shirt's, so a write from the
    // old row would be visible.
    auto created = client.execute(
        "mutation S($i: ProductSetInput!) { productSet(input: $i, synchronous: true) { product { id } userErrors { "
        "message } } }",
        {{"i", {{"title", "New Shirt"}, {"handle", "red-shirt"}, {"vendor", "Globex"},
                {"productOptions", {{{"name", "Title"}, {"values", {{{"name", "Default Title"}}}}}}},
                {"variants", {{{"optionValues", {{{"optionName", "Title"}, {"name", "Default Title"}}}}, {"price", "5.00"}}}}}}});
    ASSERT_TRUE(created) << created.error().display();
    ASSERT_TRUE((*created)["productSet"]["userErrors"].empty()) << json::write(*created);
    const std::string taken = (*created)["productSet"]["product"]["id"];
    std::string before;
    export_products(true, &before);
    for (const bool title_edited : {true, false}) {
        SCOPED_TRACE(title_edited ? "its title edited" : "only re-saved");
        Rows file = old;
        auto& row = row_with(file, "handle", "red-shirt");
        if (title_edited) row[product_col(file, "title")] = "Red Shirt Deluxe";
        // The first read does not return the deleted id, and the handle then leads to the new
        // product, which is read second. The plan thus sees both an id that is gone and a
        // different product under the same handle.
        const json::Value plan = plan_against_store(file, &base);
        ASSERT_EQ(plan["refusals"].size(), 1u) << json::write(plan);
        const std::string refusal = plan["refusals"][0];
        // The refusal has to name both ids, the one in the file and the one that holds the handle
        // now, so that the two products can be told apart.
        EXPECT_NE(refusal.find(red), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(taken), std::string::npos) << refusal;
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(amounts(after), amounts(before));
    }
}

// A file older than the newest export, its rows compared with their own
// export (without HASH) or, its own export gone, row by row with the export
// that has their HASH or with the store alone: only the merchant's edit
// changes on the store, whatever the store changed between the two exports.
TEST_F(RoundTrip, AnOlderFileAfterANewerExportChangesOnlyItsEdit) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    struct Case {
        const char* name;
        bool hash, own_export_kept;
    };
    for (const Case& c : {Case{"without HASH", false, true}, Case{"with HASH, its own export gone", true, false}}) {
        SCOPED_TRACE(c.name);
        fake.reset();
        seed();
        // Kept exports outlast a reset of the fake, so they are dropped here. Otherwise the second
        // case would still find the first case's exports.
        forget_exports();
        // When keeping starts decides what the plan can compare with. Started here, both the old
        // and the newer export are kept; started after the store's change, only the newer one is.
        if (c.own_export_kept) keep_exports();
        const Rows old = export_products(true);
        edit_store(client, "red-shirt", {"Red Shirt Pro", "RS-L", std::nullopt, std::nullopt, "17.77"});
        if (!c.own_export_kept) keep_exports();
        std::string newer;
        export_products(true, &newer);
        const auto stock_before = stock(client);

        Rows file = old;
        row_with(file, "sku", "RS-M")[product_col(file, "price")] = "20.99";
        // Without HASH a row can't be matched to an export by its hash, so the file's own export
        // has to be recognised among the two that are kept.
        if (!c.hash) test::drop_column(file, "HASH");
        const json::Value plan = plan_against_store(file);
        EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 1) << json::write(plan);
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        // Compared with the newer export plus the one edit. RS-L's 17.77 and the new title exist
        // only there, so writing the old file's values back would fail the comparison.
        Rows want = amounts(newer), got = amounts(after);
        row_with(want, "sku", "RS-M")[product_col(want, "price")] = "20.99";
        EXPECT_EQ(got, want);
        EXPECT_EQ(stock(client), stock_before);
    }
}

// Without HASH, an edit over the store's change of the same cell is held
// back with its three values, never written over the store's.
TEST_F(RoundTrip, AnEditOverTheStoresChangeIsHeldBackWithoutHash) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    struct Case {
        const char* name;
        StoreEdit store;
        const char* row_sku;  // the row edited, by its SKU ("" for the PRODUCT row)
        const char* column;
        const char* file;
        const char* now;
    };
    // The first case has a variant's cell in conflict and the second a cell of the product itself.
    // In each the store and the file changed the same cell to different values.
    const std::vector<Case> cases = {
        {"price", {std::nullopt, "RS-L", std::nullopt, std::nullopt, "17.77"}, "RS-L", "price", "18.50", "17.77"},
        {"title", {"Red Shirt Pro", "", std::nullopt, std::nullopt, std::nullopt}, "", "title", "Red Shirt XL",
         "Red Shirt Pro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        seed();
        keep_exports();
        const Rows old = export_products(true);
        edit_store(client, "red-shirt", c.store);
        Rows file = old;
        test::drop_column(file, "HASH");
        // An empty SKU picks the PRODUCT row, which is the first row with the shirt's handle.
        auto& row = *c.row_sku ? row_with(file, "sku", c.row_sku) : row_with(file, "handle", "red-shirt");
        // Copied before the cell is overwritten below. The message has to quote this exported
        // value besides the store's and the file's.
        const std::string exported = row[product_col(file, c.column)];
        const auto q = [](std::string_view v) { return "\"" + std::string(v) + "\""; };
        row[product_col(file, c.column)] = c.file;
        // Planned while its own export is the only one kept: a newer one
        // would leave the edited cell's row without a proven base.
        const json::Value plan = plan_against_store(file);
        std::string before;
        export_products(true, &before);
        EXPECT_EQ(plan["refusals"],
                  json::Value::array({"product \"red-shirt\" changed in the store since the export and in your file (" +
                                      std::string(c.column) + ": exported " + q(exported) + ", now " + q(c.now) +
                                      " in the store, " + q(c.file) + " in your file) \u2014 export again and make your edit again in the new file; "
                                      "product skipped"}))
            << json::write(plan);
        EXPECT_TRUE(plan["upsert"].is_null()) << json::write(plan);
        // The plan has nothing to upsert, and it is applied all the same: the export afterwards
        // must still show the store's own value in the disputed cell.
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(amounts(after), amounts(before));
    }
}

// The working file imported again once its new product, its new variant
// and its DELETE row landed: nothing is sent, nothing is refused.
TEST_F(RoundTrip, AWorkingFileImportedAgainAfterItsNewRowsLanded) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    keep_exports();
    Rows file = export_products(true);
    const std::size_t id = product_col(file, "id"), hash = product_col(file, "HASH"), sku = product_col(file, "sku"),
                      order = product_col(file, "ORDER"), command = product_col(file, "COMMAND"), type = product_col(file, "TYPE"),
                      handle = product_col(file, "handle"), title = product_col(file, "title"), price = product_col(file, "price"),
                      size = product_col(file, "option1Value"), note = product_col(file, "variantMetafields.custom.size_note");
    // The DELETE stays in the file for both imports. In the second one it names a variant that is
    // already gone, and that must not be refused or planned again.
    row_with(file, "sku", "RS-S")[command] = "DELETE";
    // A new size under the shirt, made from its last row.
    const auto last = std::find_if(file.begin(), file.end(), [&](const auto& r) { return r[sku] == "RS-L"; });
    // A copy by value, because the insert below may move the rows. It is put directly after RS-L
    // so that it stands under the shirt.
    std::vector<std::string> xl = *last;
    // With the id and HASH blank the row is a new variant and not a second RS-L. The note is
    // cleared so that the original's metafield isn't copied with it.
    xl[id] = xl[hash] = xl[note] = "";
    xl[sku] = "RS-XL";
    xl[size] = "XL";
    xl[order] = "4";
    file.insert(last + 1, xl);
    // A new product of one variant.
    std::vector<std::string> lamp(file[0].size()), lamp_variant(file[0].size());
    lamp[handle] = "new-lamp";
    lamp[title] = "New Lamp";
    lamp[type] = "PRODUCT";
    lamp[command] = "CREATE";
    lamp_variant[sku] = "NL-1";
    lamp_variant[price] = "12.00";
    lamp_variant[type] = "PRODUCT_VARIANT";
    lamp_variant[order] = "1";
    file.push_back(lamp);
    file.push_back(lamp_variant);

    json::Value plan = plan_against_store(file);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    // Two products are sent: red-shirt, with the new size and the removed one together, and
    // new-lamp. The deletion of one variant is part of the shirt's own change.
    EXPECT_EQ(plan["upsertProductCount"], 2) << json::write(plan);
    apply_all(plan);
    std::string landed;
    export_products(true, &landed);
    const Rows stored = test::read_csv(landed);
    EXPECT_EQ(row_with(const_cast<Rows&>(stored), "sku", "RS-XL")[size], "XL");
    EXPECT_EQ(row_with(const_cast<Rows&>(stored), "handle", "new-lamp")[title], "New Lamp");
    const auto stock_landed = stock(client);

    // The file is the one already imported, so its new rows still have no ids and new-lamp still
    // says CREATE. The plan has to recognise them by what the store now holds; otherwise the
    // handle would be reported as taken.
    plan = plan_against_store(file);
    EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
    for (const char* phase : {"upsert", "delete", "variantDelete", "metafields"})
        EXPECT_TRUE(plan[phase].is_null()) << phase << ": " << json::write(plan);
    apply_all(plan);
    std::string again;
    export_products(true, &again);
    EXPECT_EQ(amounts(again), amounts(landed));
    // Ids and quantities are compared as well, which would show a variant that was deleted and
    // created again with the same cells.
    EXPECT_EQ(stock(client), stock_landed);
}

// One variant's option value renamed, with or without its export kept, and
// all three renamed: the new values are written, the other option stays,
// and no variant is replaced.
TEST_F(RoundTrip, AnOptionValueRenamedOnOneVariantPlansLikeAnyEdit) {
    auto client = *core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    struct Case {
        const char* name;
        bool kept;
        // Variants are picked by SKU, which is not edited here, so the same pair finds the row in
        // both the file and the expected export.
        std::vector<std::pair<const char*, const char*>> renamed;  // SKU, new Size
    };
    const std::vector<Case> cases = {
        {"one renamed, its export kept", true, {{"RS-S", "8.0"}}},
        {"one renamed, no export kept", false, {{"RS-S", "8.0"}}},
        {"all three renamed", false, {{"RS-S", "8.0"}, {"RS-M", "9.0"}, {"RS-L", "10.0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        seed();
        forget_exports();
        if (c.kept) keep_exports();
        std::string before;
        Rows file = export_products(true, &before);
        const auto stock_before = stock(client);
        Rows want = amounts(before);
        for (const auto& [sku, size] : c.renamed) {
            // The same change is made to the file and to the expectation. "8.0" must be written as
            // text: amounts formats the money columns alone, so a store value of "8" would not
            // compare equal.
            row_with(file, "sku", sku)[product_col(file, "option1Value")] = size;
            row_with(want, "sku", sku)[product_col(want, "option1Value")] = size;
        }
        const json::Value plan = plan_against_store(file);
        EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 1);
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        EXPECT_EQ(amounts(after), want);
        // An option value helps to identify a variant, so a rename could be carried out as a
        // deletion and a creation. Unchanged ids and stock rule that out, also when none of the
        // old sizes is left.
        EXPECT_EQ(stock(client), stock_before);
    }
}

// Rows of another store's export, a whole products file or one row pasted
// into this store's file: only the cells edited in them are written, to this
// store's product of the same handle; the other store's cells stay there.
// Another store's export of its own products of the same handles as
// `mine`, kept beside this store's; `rename` gives a handle of theirs
// another name first.
Rows keep_other_stores_export(kept::fake_exports::FakeStore& kept, const Rows& mine,
                              std::pair<std::string_view, std::string_view> rename = {}) {
    Rows theirs = mine;
    // The hashes cover this store's cells and would not fit after the changes below. The column
    // positions are looked up afterwards, as the removal may move them.
    test::drop_column(theirs, "HASH");
    const std::size_t id = product_col(theirs, "id"), vendor = product_col(theirs, "vendor"), handle = product_col(theirs, "handle");
    for (std::size_t r = 1; r < theirs.size(); ++r) {
        // The row number makes each id different: rows 1 and 2 end in 91 and 92. Every row gets a
        // Product gid, so mine has to be an export without variant rows.
        theirs[r][id] = "gid://shopify/Product/9" + std::to_string(r);
        theirs[r][vendor] = "Other Co";
        // With the default rename both names are empty, so a row with a blank handle would get a
        // blank handle again and nothing changes.
        if (theirs[r][handle] == rename.first) theirs[r][handle] = rename.second;
    }
    kept::exports::Record record;
    record.id = "other-1";
    record.kind = kept::exports::Kind::Products;
    record.created = "2026-12-01T10:00:00.000Z";
    record.store = "other-store.myshopify.com";
    // The header is not counted. The record and the text placed with it have to describe the same
    // rows, and the returned table is what the tests then edit as that store's file.
    record.rows = theirs.size() - 1;
    kept.place(record.store, record, test::csv_text(theirs));
    return theirs;
}

TEST_F(RoundTrip, AnotherStoresRowsWriteOnlyTheirEdits) {
    // This has to come before the first export. It sets kept, which the next helper dereferences,
    // and it makes this store's own export one of those the plan can compare with.
    keep_exports();
    const Rows mine = export_products(false);
    const Rows theirs = keep_other_stores_export(*kept, mine);
    const std::size_t title = product_col(theirs, "title");

    const auto edited = [&](const char* new_title) {
        Rows f = theirs;
        row_with(f, "handle", "blue-mug")[title] = new_title;
        return f;
    };
    struct Case {
        const char* name;
        const char* title;
        std::function<Rows(const char*)> file;
    };
    const std::vector<Case> cases = {
        {"their whole file", "Blue Mug Deluxe", edited},
        {"their row pasted into this store's file", "Blue Mug XL",
         [&](const char* new_title) {
             // Their rows have no HASH, so the column is dropped from this store's file as well.
             // Only then do the two have the same columns, and a whole row can be assigned from
             // one to the other.
             Rows f = mine, e = edited(new_title);
             test::drop_column(f, "HASH");
             row_with(f, "handle", "blue-mug") = row_with(e, "handle", "blue-mug");
             return f;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken again for each case, because the first case's title stays in the store. The second
        // case then has to change that title once more, with all else equal.
        std::string before;
        export_products(true, &before);
        const json::Value plan = plan_against_store(c.file(c.title));
        EXPECT_EQ(test::product_messages(plan), json::Value::array()) << json::write(plan);
        EXPECT_EQ(plan["upsertProductCount"], 1) << json::write(plan);
        bool other = false;
        // One of the exports the file was compared with must be marked as another store's. Without
        // this check the case could pass through a comparison with the store alone.
        for (const auto& s : plan["comparedWith"]) other = other || s["otherStore"].get<bool>();
        EXPECT_TRUE(other) << json::write(plan);
        apply_all(plan);
        std::string after;
        export_products(true, &after);
        Rows want = amounts(before);
        // The title is the only difference allowed. Their rows also say "Other Co" as vendor, so a
        // plan that wrote whole rows would fail here.
        for (auto& r : want)
            if (r[product_col(want, "handle")] == "blue-mug") r[product_col(want, "title")] = c.title;
        EXPECT_EQ(amounts(after), want);
    }
}

// A row of another store's export whose handle this store lacks is refused
// as that store's, not as a product deleted since the export.
TEST_F(RoundTrip, AnotherStoresRowOfAHandleThisStoreLacksIsRefusedAsTheirs) {
    keep_exports();
    // The handle is renamed in the kept export and in the returned file alike, so the row counts
    // as unedited there. The refusal is therefore due to the missing product and not to an edit.
    const Rows theirs = keep_other_stores_export(*kept, export_products(false), {"blue-mug", "green-hat"});
    std::string before;
    export_products(true, &before);
    const json::Value plan = plan_against_store(theirs);
    // The other rows have foreign ids too, but their handles exist on this store and nothing in
    // them was edited. They are passed over, and one refusal is all that is expected.
    EXPECT_EQ(plan["refusals"],
              json::Value::array({"product \"green-hat\": it is of another store's export, and this store has no "
                                  "product of its handle \u2014 to create it here, clear its ids and set COMMAND to "
                                  "CREATE; product skipped"}))
        << json::write(plan);
    apply_all(plan);
    std::string after;
    export_products(true, &after);
    EXPECT_EQ(amounts(after), amounts(before));
}

}  // namespace
}  // namespace quillnest
