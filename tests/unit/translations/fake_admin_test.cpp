// The translations round trip against the fake Admin API, which validates
// every document against the real 2026-04 schema: export the French
// translations of products, prepare and summarise the download, write the
// missing rows, fill them in as a translator would, plan, import through a
// bulk mutation and read the resources back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "catalogue/live_products.hpp"
#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "kept/exports.hpp"
#include "json/json.hpp"
#include "kept/disk_exports.hpp"
#include "kept/fake_exports.hpp"
#include "support/command_fixture.hpp"
#include "text/text.hpp"
#include "translations/buffer_files.hpp"
#include "translations/import_plan.hpp"
#include "unit/download/csv_reader.hpp"

namespace quillnest::translations {
namespace {

namespace fs = std::filesystem;
using test::read_file;

class FakeTranslations : public test::FakeAdminCommands {
protected:
    FakeTranslations() : FakeAdminCommands(/*private_folder=*/true) {}

    // The plan's or the store check's command (the bulk query as theirs),
    // its reads on the store's still clock: a first page that a loaded
    // machine answers slowly does not make the rest look sooner by one bulk
    // query, and the bucket refills as the reads think.
    core::call::Answer on_still_clock(std::string_view command, const json::Value& args) {
        core::read_choice::LookupOptions options = plan_reads_by_bulk();
        options.pacer = std::make_shared<core::pacing::Pacer>(fake.still_clock());
        const auto domain = args["domain"].get<std::string>();
        const auto token = args["token"].get<std::string>();
        if (command == "read_live_products") {
            std::vector<catalogue::live_products::LiveProductRequest> asked;
            for (const auto& p : args["products"])
                asked.push_back({p["id"].get<std::string>(), p.value("variants", false),
                                 p.contains("variantsCount") ? std::optional(p["variantsCount"].get<std::int64_t>()) : std::nullopt});
            return core::call::answer(
                catalogue::live_products::read_live_products(domain, token, asked, fake.routing(), {options}));
        }
        EXPECT_EQ(command, "build_translation_import_plan");
        const ImportPlanRequest request{domain, token, args["resourceType"].get<std::string>(),
                                        args["targetLocale"].get<std::string>(),
                                        args["headers"].get<std::vector<std::string>>(),
                                        args["rows"].get<std::vector<std::vector<std::string>>>(), {}, {}};
        return core::call::answer(build_translation_import_plan(request, fake.routing(), options));
    }

    // Every resource of the store with its French translations, by resource id.
    std::map<std::string, json::Value> resources(int first = 2) {
        std::map<std::string, json::Value> out;
        json::Value cursor = nullptr;
        while (true) {
            const json::Value page = ok("fetch_translatable_resources", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                                                         {"first", first}, {"afterCursor", cursor}});
            for (const auto& node : page["nodes"]) out[node["resourceId"].get<std::string>()] = node;
            if (!page["hasNextPage"].get<bool>()) return out;
            cursor = page["endCursor"];
        }
    }
    // Every row of a finished French export of products, header first: all markets, or the one named.
    std::vector<std::vector<std::string>> exported_rows(const json::Value& market_id = nullptr,
                                                        const json::Value& market_name = nullptr) {
        const json::Value op = ok("start_translations_bulk_export", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                                                     {"marketId", market_id}, {"marketName", market_name}});
        const std::string id = op.value("id", "");
        const json::Value done = finished(id);
        EXPECT_EQ(done["status"], "Completed");
        const json::Value common{{"opId", id}, {"domain", test::kTestStore}, {"token", test::kTestToken}, {"resourceType", "PRODUCT"},
                                 {"targetLocale", "fr"}, {"marketName", market_name}};
        json::Value prepare = common;
        prepare["url"] = done["resultUrl"];
        EXPECT_TRUE(call("prepare_translations_download", prepare).ok);
        const fs::path csv = dir / "translations-PRODUCT-fr.csv";
        json::Value write = common;
        write["destPath"] = csv.string();
        write["filter"] = {{"fields", json::Value::array()}, {"statuses", json::Value::array()}, {"markets", json::Value::array()}};
        EXPECT_TRUE(call("write_translations_csv_filtered", write).ok);
        return test::read_csv(read_file(csv));
    }
    // Runs a plan as the page does and waits for the bulk import to complete without error lines.
    void import_plan(const json::Value& plan) {
        const json::Value import = ok("start_bulk_import", {{"mutationString", plan["mutation"]}, {"jsonlContent", plan["jsonl"]},
                                                             {"meta", {{"kind", "translations_import"}, {"resourceType", "PRODUCT"}, {"targetLocale", "fr"}}}});
        const json::Value imported = finished(import.value("id", ""));
        ASSERT_EQ(imported["status"], "Completed");
        const json::Value result = ok("inspect_bulk_result", {{"url", imported["resultUrl"]}});
        EXPECT_EQ(result["errorCount"], 0) << result;
    }
    // Every translation as it was (value, outdated flag and date) but the one registered, now current.
    static void expect_only_registered(const std::map<std::string, json::Value>& before,
                                       const std::map<std::string, json::Value>& after, const std::string& resource,
                                       const std::string& key, const std::string& value) {
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [rid, r] : after) {
            std::map<std::string, json::Value> was;
            for (const auto& t : before.at(rid)["translations"]) was[t["key"].get<std::string>()] = t;
            ASSERT_EQ(r["translations"].size(), was.size()) << rid;
            for (const auto& t : r["translations"]) {
                const std::string k = t["key"].get<std::string>();
                if (rid == resource && k == key) {
                    EXPECT_EQ(t["value"], value);
                    EXPECT_EQ(t["outdated"], false);
                } else {
                    EXPECT_EQ(t, was[k]) << rid << " " << k;
                }
            }
        }
    }
    // The plan as the window asks for it: the call's arguments as text; the file's header first.
    json::Value plan_file(std::vector<std::vector<std::string>> rows) {
        const std::vector<std::string> headers = rows.front();
        rows.erase(rows.begin());
        const json::Value args{{"domain", "test-store"}, {"token", test::kTestToken}, {"resourceType", "PRODUCT"},
                               {"targetLocale", "fr"}, {"headers", headers}, {"rows", rows}};
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(app::invoke_handler_text(*services, "build_translation_import_plan", json::write(args),
                                             [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return nullptr;
        const auto a = future.get();
        EXPECT_TRUE(a.ok) << a.json;
        return json::parse(a.json).value_or(json::Value());
    }
    std::string product_gid(const std::string& handle) {
        return "gid://shopify/Product/" + std::to_string(fake.control("GET", "product?handle=" + handle)["num"].get<long long>());
    }
};

TEST_F(FakeTranslations, ExportMissingRowsTranslateAndImportThemBack) {
    // One French title up to date, one body whose source changed since it was translated.
    fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true},
                                  {"data", {{"translations", json::Value::array({
                                      {{"resource", "red-shirt"}, {"key", "title"}, {"locale", "fr"}, {"value", "Chemise rouge"}},
                                      {{"resource", "red-shirt"}, {"key", "body_html"}, {"locale", "fr"}, {"value", "<p>Une chemise.</p>"},
                                       {"digest", "stale"}}})}}}});
    const auto before = resources();
    std::map<std::string, std::uint64_t> expected;  // status -> rows, from the store itself
    for (const auto& [id, r] : before)
        for (const auto& c : r["translatableContent"]) {
            const json::Value* t = nullptr;
            for (const auto& x : r["translations"])
                if (x["key"] == c["key"]) t = &x;
            const bool has_value = c["value"].is_string() && !c["value"].get<std::string>().empty();
            ++expected[t ? ((*t)["outdated"].get<bool>() ? "outdated" : "up_to_date") : has_value ? "missing" : "n/a"];
        }
    ASSERT_EQ(expected["up_to_date"], 1u);
    ASSERT_EQ(expected["outdated"], 1u);
    ASSERT_GT(expected["missing"], 4u);

    const json::Value op = ok("start_translations_bulk_export", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                                                 {"marketId", nullptr}, {"marketName", nullptr}});
    const std::string id = op.value("id", "");
    const json::Value done = finished(id);
    ASSERT_EQ(done["status"], "Completed");
    EXPECT_EQ(done["meta"], json::parse(R"({"kind":"translations_export","resourceType":"PRODUCT","targetLocale":"fr"})").value());

    const json::Value prepare_args{{"url", done["resultUrl"]}, {"opId", id}, {"domain", "test-store"}, {"token", test::kTestToken},
                                   {"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"marketName", nullptr}};
    const json::Value summary = json::parse(call("prepare_translations_download", prepare_args).json).value();
    std::map<std::string, std::uint64_t> counted;
    for (const auto& c : summary["combos"]) counted[summary["statuses"][c["status"].get<std::size_t>()].get<std::string>()] += c["n"].get<std::uint64_t>();
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(summary["markets"], json::Value::array({"(all markets)"}));

    const fs::path csv = dir / "translations-PRODUCT-fr.csv";
    const json::Value written = ok("write_translations_csv_filtered",
                                   {{"opId", id}, {"destPath", csv.string()}, {"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                    {"marketName", nullptr}, {"filter", {{"fields", json::Value::array()}, {"statuses", {"missing"}}, {"markets", json::Value::array()}}}});
    EXPECT_EQ(written.get<std::uint64_t>(), expected["missing"]);
    EXPECT_FALSE(translations_buffer_ready(dir / "private" / buffer_file_name(id)));

    // The translator fills in every row.
    auto rows = test::read_csv(read_file(csv));
    ASSERT_EQ(rows.size(), expected["missing"] + 1);
    const std::vector<std::string> headers = rows.front();
    rows.erase(rows.begin());
    std::map<std::pair<std::string, std::string>, std::string> filled;  // (tail, key) -> value
    for (auto& r : rows) {
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[5], "missing");
        r[7] = "FR " + r[6];
        filled[{r[1].substr(1), r[2]}] = std::string(text::trim(r[7]));
    }
    const json::Value plan = ok("build_translation_import_plan", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                                                  {"headers", headers}, {"rows", rows}});
    EXPECT_EQ(plan["unmatchedResources"], json::Value::array());
    EXPECT_EQ(plan["missingDigestKeys"], json::Value::array());
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["lineCount"], 3);

    import_plan(plan);

    // Exactly the filled fields are registered; the earlier translations are as they were.
    const auto after = resources();
    for (const auto& [rid, r] : after) {
        std::map<std::string, json::Value> was, now;
        for (const auto& t : before.at(rid)["translations"]) was[t["key"].get<std::string>()] = t;
        for (const auto& t : r["translations"]) now[t["key"].get<std::string>()] = t;
        for (const auto& [key, t] : now) {
            const auto f = filled.find({rid.substr(rid.rfind('/') + 1), key});
            if (f != filled.end()) {
                EXPECT_FALSE(was.contains(key)) << rid << " " << key;
                EXPECT_EQ(t["value"], f->second) << rid << " " << key;
                EXPECT_EQ(t["outdated"], false);
            } else {
                ASSERT_TRUE(was.contains(key)) << "unexpected translation " << rid << " " << key;
                EXPECT_EQ(t, was[key]);
            }
        }
        for (const auto& [key, t] : was) EXPECT_TRUE(now.contains(key)) << rid << " " << key;
    }
    std::size_t registered = 0;
    for (const auto& [rid, r] : after) registered += r["translations"].size();
    EXPECT_EQ(registered, filled.size() + 2);
}

// The translations CSV written from an export is kept under its store, with its locale and market.
TEST_F(FakeTranslations, TheWrittenCsvIsKept) {
    auto kept = std::make_shared<kept::disk_exports::DiskStore>(dir / "cache" / "exports");
    services->kept_exports = kept;
    const auto rows = exported_rows();
    const auto listed = kept->list(test::kTestStore);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].kind, kept::exports::Kind::Translations);
    EXPECT_EQ(listed[0].resource_type, "PRODUCT");
    EXPECT_EQ(listed[0].locale, "fr");
    EXPECT_EQ(listed[0].market, "");
    EXPECT_EQ(listed[0].rows, rows.size() - 1);
    EXPECT_EQ(kept->read(test::kTestStore, listed[0].id).value_or(""), read_file(dir / "translations-PRODUCT-fr.csv"));
}

TEST_F(FakeTranslations, ReimportingAnEditedExportRegistersOnlyTheEdits) {
    // More products than one page of the planner's read, an up-to-date title and an outdated body.
    json::Value products = json::Value::array();
    for (int i = 1; i <= 250; ++i)
        products.push_back({{"title", "Item " + std::to_string(i)}, {"handle", "item-" + std::to_string(i)}});
    fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true},
                                  {"data", {{"products", products}, {"translations", json::Value::array({
                                      {{"resource", "red-shirt"}, {"key", "title"}, {"locale", "fr"}, {"value", "Chemise rouge"}},
                                      {{"resource", "red-shirt"}, {"key", "body_html"}, {"locale", "fr"}, {"value", "<p>Une chemise.</p>"},
                                       {"digest", "stale"}}})}}}});
    const auto before = resources(250);
    ASSERT_GT(before.size(), 250u);
    const std::string shirt = product_gid("red-shirt"), last = product_gid("item-250");

    // Two cells edited: the shirt's current title and a missing title on the planner's second page.
    auto rows = exported_rows();
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> headers = rows.front();
    rows.erase(rows.begin());
    auto tail = [](const std::string& gid) { return "'" + gid.substr(gid.rfind('/') + 1); };
    int edited = 0;
    for (auto& r : rows) {
        ASSERT_EQ(r.size(), 8u);
        if (r[1] == tail(shirt) && r[2] == "body_html") {
            EXPECT_EQ(r[5], "outdated");
        }
        if (r[1] == tail(shirt) && r[2] == "title") r[7] = "Chemise rouge vif", ++edited;
        if (r[1] == tail(last) && r[2] == "title") r[7] = "Article 250", ++edited;
    }
    ASSERT_EQ(edited, 2);
    auto plan_for = [&](const char* locale) {
        return ok("build_translation_import_plan",
                  {{"resourceType", "PRODUCT"}, {"targetLocale", locale}, {"headers", headers}, {"rows", rows}});
    };

    // Under another locale the file plans nothing and says why.
    const json::Value refused = plan_for("de");
    EXPECT_EQ(refused["guardWarnings"],
              json::Value::array({"CSV Locale 'fr' does not match the chosen target locale 'de' — nothing imported"}));
    EXPECT_EQ(refused["lineCount"], 0);
    EXPECT_EQ(refused["jsonl"], "");

    const json::Value plan = plan_for("fr");
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["lineCount"], 2);
    EXPECT_EQ(plan["skippedUnchanged"], 1);  // the outdated body, exported and left as it was
    import_plan(plan);

    const auto after = resources(250);
    std::size_t registered = 0;
    for (const auto& [rid, r] : after) {
        registered += r["translations"].size();
        if (rid != shirt && rid != last) {
            EXPECT_EQ(r["translations"], before.at(rid)["translations"]) << rid;
        }
    }
    EXPECT_EQ(registered, 3u);
    std::map<std::string, json::Value> now;
    for (const auto& t : after.at(shirt)["translations"]) now[t["key"].get<std::string>()] = t;
    EXPECT_EQ(now["title"]["value"], "Chemise rouge vif");
    EXPECT_EQ(now["body_html"]["value"], "<p>Une chemise.</p>");
    EXPECT_EQ(now["body_html"]["outdated"], true);
    ASSERT_EQ(after.at(last)["translations"].size(), 1u);
    EXPECT_EQ(after.at(last)["translations"][0]["value"], "Article 250");
}

// The test store answers from the platform's cost bucket (2,000 points,
// 100 a second back) as a real store does: a page of 250 resources costs
// 753 points, so paging through a store of 3,000 products would wait about
// 70 s for the bucket. After its first page the plan reads the rest, and a
// named market's translations, by one bulk query each, under the header of
// the program's own lookups; their lines are bounded and a failed one is
// named.
TEST_F(FakeTranslations, ThePlanOfALargeStoreReadsByBulkQuery) {
    fake.control("POST", "seed",
                 {{"domain", test::kTestStore}, {"merge", true}, {"data", {{"generate", {{"products", 3000}}}}}});
    std::string europe;
    for (const auto& m : ok("list_markets"))
        if (m["name"] == "Europe") europe = m["id"].get<std::string>();
    const std::string shirt = "'" + product_gid("red-shirt").substr(22);
    const json::Value args{{"domain", "test-store"},
                           {"token", test::kTestToken},
                           {"resourceType", "PRODUCT"},
                           {"targetLocale", "fr"},
                           {"headers", {"Identification", "Field", "Market", "Default content", "Translated content"}},
                           {"rows", json::Value::array({json::Value::array({shirt, "title", "", "Red Shirt", "Chemise rouge"}),
                                                        json::Value::array({shirt, "title", "Europe", "Red Shirt", "Chemise"})})}};
    const json::Value plan = ok("build_translation_import_plan", args);
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["lineCount"], 1);
    EXPECT_EQ(plan["resourceCount"], 1);
    EXPECT_EQ(plan["unmatchedResources"], json::Value::array());
    EXPECT_NE(plan["jsonl"].get<std::string>().find(europe), std::string::npos);
    int pages = 0, market_pages = 0, bulk = 0, counts = 0;
    for (const auto& r : fake.control("GET", "requests")) {
        const std::string body = r.value("body", "");
        if (body.find("query Resources(") != std::string::npos) ++pages;
        if (body.find("query MarketTranslations(") != std::string::npos) ++market_pages;
        if (body.find("productsCount") != std::string::npos) ++counts;
        if (body.find("bulkOperationRunQuery") != std::string::npos) {
            ++bulk;
            EXPECT_NE(body.find("store_lookup"), std::string::npos);
            EXPECT_NE(body.find("translatableResources(resourceType: PRODUCT)"), std::string::npos);
        }
    }
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(market_pages, 1);
    EXPECT_EQ(counts, 1);  // asked once for both reads
    EXPECT_EQ(bulk, 2);

    // A result line that is not a resource or not readable as the one it
    // names, and a bulk query the store failed: each fails the plan with
    // its own text, which the page shows beside Retry, and nothing is planned.
    auto line = [&](std::string_view type) {
        return json::write(json::Value{
            {"resourceId", "gid://shopify/" + std::string(type) + "/" + shirt.substr(1)},
            {"translatableContent", {{{"key", "title"}, {"value", "Red Shirt"}, {"digest", "d"}, {"locale", "en"}}}},
            {"translations", json::Value::array()}});
    };
    const struct {
        json::Value rule;
        std::string text;
    } faults[] = {
        {{{"match", {{"kind", "file"}}}, {"times", 1},
          {"action", {{"type", "streamFile"}, {"head", json::Value::array({R"({"resourceId":"gid://shopify/Product/1"})"})},
                      {"lines", json::Value::array({"[1,2,3]"})}, {"repeat", 1}}}},
         "The store's bulk lookup of translatable resources gave a line that is not a resource"},
        // A collection whose id ends in the shirt's number, and the shirt twice: neither stands for the shirt.
        {{{"match", {{"kind", "file"}}}, {"times", 1},
          {"action", {{"type", "streamFile"}, {"lines", json::Value::array({line("Collection")})}, {"repeat", 1}}}},
         "The store's bulk lookup of translatable resources is not readable: resource gid://shopify/Collection/" +
             shirt.substr(1) + " is not of type PRODUCT"},
        {{{"match", {{"kind", "file"}}}, {"times", 1},
          {"action", {{"type", "streamFile"}, {"lines", json::Value::array({line("Product"), line("Product")})}, {"repeat", 1}}}},
         "The store's bulk lookup of translatable resources is not readable: resource gid://shopify/Product/" +
             shirt.substr(1) + " is listed twice"},
        {{{"match", {{"operation", "BulkQueryStatus"}}}, {"times", 0},
          {"action", {{"type", "graphqlErrors"}, {"errors", json::Value::array({{{"message", "Internal error"}}})}}}},
         "Internal error"},
    };
    for (const auto& f : faults) {
        fake.control("DELETE", "faults");
        fake.control("POST", "faults", f.rule);
        const auto failed = call("build_translation_import_plan", args);
        EXPECT_FALSE(failed.ok);
        EXPECT_NE(failed.json.find(f.text), std::string::npos) << failed.json;
        EXPECT_EQ(failed.json.find("\"jsonl\""), std::string::npos) << failed.json;
    }
    fake.control("DELETE", "faults");
}

TEST_F(FakeTranslations, AMarketExportComesBackRowByRow) {
    std::string europe;
    for (const auto& m : ok("list_markets"))
        if (m["name"] == "Europe") europe = m["id"].get<std::string>();
    ASSERT_FALSE(europe.empty());
    // Europe's French: a title, an HTML body with CR LF that turned outdated, a mug title; and one for all markets.
    fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true},
                                  {"data", {{"translations", json::Value::array({
                                      {{"resource", "red-shirt"}, {"key", "title"}, {"locale", "fr"}, {"value", "Chemise rouge (UE)"}, {"marketId", europe}},
                                      {{"resource", "red-shirt"}, {"key", "body_html"}, {"locale", "fr"}, {"value", "<p>Une chemise.</p>\r\n<p>Rouge.</p>"},
                                       {"marketId", europe}, {"digest", "stale"}},
                                      {{"resource", "blue-mug"}, {"key", "title"}, {"locale", "fr"}, {"value", "Tasse bleue (UE)"}, {"marketId", europe}},
                                      {{"resource", "red-shirt"}, {"key", "title"}, {"locale", "fr"}, {"value", "Chemise rouge"}}})}}}});
    auto stored = [&] {
        std::map<std::string, json::Value> out;  // "resource|market|key" -> the store's record
        const json::Value dump = fake.control("GET", "store");
        for (const auto& t : dump["translations"])
            out[t["resourceId"].get<std::string>() + "|" + (t["marketId"].is_string() ? t["marketId"].get<std::string>() : "") + "|" + t["key"].get<std::string>()] = t;
        return out;
    };
    const auto before = stored();

    auto rows = exported_rows(europe, "Europe");
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> headers = rows.front();
    rows.erase(rows.begin());
    // Saved again by a spreadsheet, which writes line breaks inside a cell as LF.
    for (auto& r : rows) {
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[4], "Europe");
        for (std::string& cell : r)
            for (std::size_t at; (at = cell.find("\r\n")) != std::string::npos;) cell.erase(at, 1);
    }
    const std::string shirt = "'" + product_gid("red-shirt").substr(22), mug = "'" + product_gid("blue-mug").substr(22);
    auto plan_of = [&] {
        return ok("build_translation_import_plan",
                  {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"headers", headers}, {"rows", rows}});
    };
    auto cell = [&](const std::string& resource, const std::string& key) -> std::vector<std::string>& {
        for (auto& r : rows)
            if (r[1] == resource && r[2] == key) return r;
        ADD_FAILURE() << "no row " << resource << " " << key;
        return rows.front();
    };

    // Untouched: nothing registered, so the outdated body stays outdated.
    json::Value plan = plan_of();
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["skippedUnchanged"], 3);
    EXPECT_EQ(plan["lineCount"], 0);
    EXPECT_EQ(plan["jsonl"], "");

    // One market row edited: exactly that one is registered, for that market.
    cell(mug, "title")[7] = "Tasse bleue UE";
    plan = plan_of();
    EXPECT_EQ(plan["skippedUnchanged"], 2);
    ASSERT_EQ(plan["lineCount"], 1);
    EXPECT_NE(plan["jsonl"].get<std::string>().find(R"("marketId":")" + europe + "\""), std::string::npos) << plan["jsonl"];
    import_plan(plan);
    auto after = stored();
    for (const auto& [k, t] : before) {
        if (k.ends_with("|" + europe + "|title") && k.starts_with(product_gid("blue-mug") + "|")) {
            EXPECT_EQ(after[k]["value"], "Tasse bleue UE");
            EXPECT_NE(after[k]["updatedAt"], t["updatedAt"]);
        } else {
            EXPECT_EQ(after[k], t) << k;
        }
    }
    EXPECT_EQ(after.size(), before.size());

    // The shirt's title changes in the store after the export; its edited row is not registered, and the
    // warning refuses the file.
    auto client = core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    ASSERT_TRUE(client);
    auto set = client->execute("mutation S($input: ProductSetInput!) { productSet(input: $input, synchronous: true) { userErrors { message } } }",
                               {{"input", {{"id", product_gid("red-shirt")}, {"title", "Red Shirt XL"}}}});
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_EQ((*set)["productSet"]["userErrors"], json::Value::array());
    cell(shirt, "title")[7] = "Chemise rouge XL (UE)";
    plan = plan_of();
    EXPECT_EQ(plan["lineCount"], 0);
    EXPECT_EQ(plan["jsonl"], "");
    std::size_t row = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i][1] == shirt && rows[i][2] == "title") row = i + 2;
    EXPECT_EQ(plan["guardWarnings"],
              json::Value::array({"Default content of 1 row differs from the store's source text (row " + std::to_string(row) +
                                  ") — export again to translate the current text; nothing imported"}));
    EXPECT_EQ(stored(), after);
}

// The committed re-save fixtures, read as the page reads a chosen file.
std::vector<std::vector<std::string>> fixture_rows(const std::string& name) {
    return test::read_csv(read_file(std::string(QUILLNEST_SOURCE_DIR) + "/tests/unit/translations/data/" + name));
}

TEST_F(FakeTranslations, ADefaultSpreadsheetResaveRegistersOnlyTheEditedRow) {
    // Translations a spreadsheet rewrites when it opens the file with its default options, outdated so that a
    // registration would show; and a product whose source text is itself such a number.
    fake.control("POST", "seed", {{"domain", test::kTestStore},
                                  {"data", {{"locales", json::Value::array({{{"locale", "en"}, {"primary", true}}, {{"locale", "fr"}}})},
                                            {"products", json::Value::array({
                                                {{"num", 201}, {"title", "Desk lamp"}, {"handle", "desk-lamp"}, {"productType", "Lamps"},
                                                 {"descriptionHtml", "<p>Bright.</p>"}, {"seo", {{"title", "Lamp"}, {"description", "A bright lamp"}}}},
                                                {{"num", 202}, {"title", "08"}, {"handle", "mug-08"}, {"productType", "Mugs"}}})},
                                            {"translations", json::Value::array({
                                                {{"resource", "desk-lamp"}, {"key", "title"}, {"locale", "fr"}, {"value", "08"}, {"digest", "stale"}},
                                                {{"resource", "desk-lamp"}, {"key", "body_html"}, {"locale", "fr"}, {"value", "<p>Lumineuse.</p>"}},
                                                {{"resource", "desk-lamp"}, {"key", "product_type"}, {"locale", "fr"}, {"value", "=1+2"}, {"digest", "stale"}},
                                                {{"resource", "desk-lamp"}, {"key", "meta_title"}, {"locale", "fr"}, {"value", "007"}, {"digest", "stale"}},
                                                {{"resource", "desk-lamp"}, {"key", "meta_description"}, {"locale", "fr"}, {"value", "1234567890123456789"},
                                                 {"digest", "stale"}},
                                                {{"resource", "mug-08"}, {"key", "title"}, {"locale", "fr"}, {"value", "Tasse 08"}},
                                                {{"resource", "mug-08"}, {"key", "product_type"}, {"locale", "fr"}, {"value", "Tasses"}}})}}}});
    const auto before = resources();

    // The fixtures were made from this export: the committed one is what the store gives now.
    auto exported = exported_rows();
    EXPECT_EQ(exported, fixture_rows("resave_export.csv"));
    const auto plan_of = [&](const std::string& name) {
        auto rows = fixture_rows(name);
        const std::vector<std::string> headers = rows.front();
        rows.erase(rows.begin());
        return ok("build_translation_import_plan", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"headers", headers}, {"rows", rows}});
    };
    const std::string kept = "Translated content of 4 rows differs from the store's translation only as a spreadsheet rewrites numbers "
                             "(rows 2, 6, 7) and computes formulas (row 5) — those rows keep the store's text; to change them, open the file "
                             "with the Default content and Translated content columns as Text (in LibreOffice's Text Import dialog, or "
                             "Excel's Data > From Text/CSV, set their column type to Text) and choose it again";

    // Saved again untouched: 8, 7, 3 and 1.23456789012346E+018 are the store's texts, and the mug's source 8 is its 08.
    json::Value plan = plan_of("resave_export_libreoffice.csv");
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["notices"], json::Value::array({kept}));
    EXPECT_EQ(plan["lineCount"], 0);
    EXPECT_EQ(plan["skippedUnchanged"], 7);

    // The same with the mug's title edited in the spreadsheet: that row alone is registered.
    plan = plan_of("resave_edited_libreoffice.csv");
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["notices"], json::Value::array({kept}));
    EXPECT_EQ(plan["skippedUnchanged"], 6);
    ASSERT_EQ(plan["lineCount"], 1);
    import_plan(plan);

    expect_only_registered(before, resources(), "gid://shopify/Product/202", "title", "Tasse numéro huit");
}

TEST_F(FakeTranslations, AFrenchOrEnglishResaveRegistersOnlyTheEditedRow) {
    // Translations a French or English spreadsheet writes back otherwise, outdated so that a registration
    // would show; a product whose source text is such a number.
    fake.control("POST", "seed", {{"domain", test::kTestStore},
                                  {"data", {{"locales", json::Value::array({{{"locale", "en"}, {"primary", true}}, {{"locale", "fr"}}})},
                                            {"products", json::Value::array({
                                                {{"num", 301}, {"title", "Scale"}, {"handle", "scale"}, {"productType", "Scales"},
                                                 {"descriptionHtml", "<p>Weighs.</p>"}, {"seo", {{"title", "Scale"}, {"description", "A scale"}}}},
                                                {{"num", 302}, {"title", "1,500"}, {"handle", "weight-1500"}, {"productType", "Weights"}}})},
                                            {"translations", json::Value::array({
                                                {{"resource", "scale"}, {"key", "title"}, {"locale", "fr"}, {"value", "1,500"}, {"digest", "stale"}},
                                                {{"resource", "scale"}, {"key", "body_html"}, {"locale", "fr"}, {"value", "<p>Pèse.</p>"}},
                                                {{"resource", "scale"}, {"key", "product_type"}, {"locale", "fr"}, {"value", "12,50"}, {"digest", "stale"}},
                                                {{"resource", "scale"}, {"key", "meta_title"}, {"locale", "fr"}, {"value", "1234567890123456789"},
                                                 {"digest", "stale"}},
                                                {{"resource", "scale"}, {"key", "meta_description"}, {"locale", "fr"}, {"value", "1 500"}, {"digest", "stale"}},
                                                {{"resource", "weight-1500"}, {"key", "title"}, {"locale", "fr"}, {"value", "1,500 g"}},
                                                {{"resource", "weight-1500"}, {"key", "product_type"}, {"locale", "fr"}, {"value", "Poids"}}})}}}});
    const auto before = resources();
    EXPECT_EQ(exported_rows(), fixture_rows("locale_export.csv"));
    const auto plan_of = [&](const std::string& name) {
        auto rows = fixture_rows(name);
        const std::vector<std::string> headers = rows.front();
        rows.erase(rows.begin());
        return ok("build_translation_import_plan", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"headers", headers}, {"rows", rows}});
    };

    // Saved again untouched, in French and in English: nothing is planned, and the rows kept are named, every one.
    const struct {
        const char* file;
        json::Value kept;
    } untouched[] = {
        {"locale_export_libreoffice_fr.csv", {2, 5, 6, 7}},  // 1,5 · 12,5 · 1,23456789012346E+018 · 1500
        {"locale_export_libreoffice_en.csv", {2, 6}},        // 1500 · 1.23456789012346E+018
    };
    for (const auto& u : untouched) {
        const json::Value plan = plan_of(u.file);
        EXPECT_EQ(plan["guardWarnings"], json::Value::array()) << u.file;
        EXPECT_EQ(plan["lineCount"], 0) << u.file;
        EXPECT_EQ(plan["keptRows"], u.kept) << u.file;
        EXPECT_EQ(plan["notices"].size(), 1u) << u.file;
    }

    // The French re-save with one price band typed anew, "12,75" over the store's "12,50": that row alone is registered.
    const json::Value plan = plan_of("locale_edited_libreoffice_fr.csv");
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    ASSERT_EQ(plan["lineCount"], 1);
    EXPECT_EQ(plan["lineSources"], json::Value::array({{{"target", "gid://shopify/Product/301"}, {"rows", {5}}, {"fields", {"product_type"}}}}));
    import_plan(plan);

    expect_only_registered(before, resources(), "gid://shopify/Product/301", "product_type", "12,75");
}

// A Swiss re-save drops the apostrophe grouping of numbers as every
// spreadsheet writes numbers back, and keeps them the store's; a number the
// translator put in another local form ("7,5" for "7.5") is theirs in a file
// whose numbers stand as exported, and the spreadsheet's in a French re-save
// whose other numbers it wrote with a decimal comma.
TEST_F(FakeTranslations, ASwissResaveKeepsItsNumbersAndATranslatorsLocalNumberRegisters) {
    fake.control("POST", "seed", {{"domain", test::kTestStore},
                                  {"data", {{"locales", json::Value::array({{{"locale", "en"}, {"primary", true}}, {{"locale", "fr"}}})},
                                            {"products", json::Value::array({
                                                {{"num", 401}, {"title", "Balance"}, {"handle", "balance"}, {"productType", "Scales"},
                                                 {"descriptionHtml", "<p>Weighs.</p>"}},
                                                {{"num", 402}, {"title", "Weight"}, {"handle", "weight"}, {"productType", "Weights"},
                                                 {"seo", {{"title", "Weight"}}}}})},
                                            {"translations", json::Value::array({
                                                {{"resource", "balance"}, {"key", "title"}, {"locale", "fr"}, {"value", "1'500"}, {"digest", "stale"}},
                                                {{"resource", "balance"}, {"key", "product_type"}, {"locale", "fr"}, {"value", "1'234'567"},
                                                 {"digest", "stale"}},
                                                {{"resource", "weight"}, {"key", "title"}, {"locale", "fr"}, {"value", "7.5"}, {"digest", "stale"}},
                                                {{"resource", "weight"}, {"key", "meta_title"}, {"locale", "fr"}, {"value", "12,50"}, {"digest", "stale"}},
                                                {{"resource", "weight"}, {"key", "product_type"}, {"locale", "fr"}, {"value", "Poids"}}})}}}});
    const auto before = resources();
    const auto plan_rows = [&](std::vector<std::vector<std::string>> rows) {
        const std::vector<std::string> headers = rows.front();
        rows.erase(rows.begin());
        return ok("build_translation_import_plan", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"headers", headers}, {"rows", rows}});
    };

    // de_CH LibreOffice, untouched: 1500 and 1234567 are the store's 1'500 and 1'234'567.
    const json::Value swiss = plan_rows(fixture_rows("locale_export_libreoffice_de_ch.csv"));
    EXPECT_EQ(swiss["guardWarnings"], json::Value::array());
    EXPECT_EQ(swiss["lineCount"], 0);
    EXPECT_EQ(swiss["keptRows"], json::Value::array({2, 5}));

    // The export with one cell typed "7,5", and the same in a French re-save that wrote "12,50" as "12,5".
    auto exported = exported_rows();
    auto typed = [&](bool french) {
        auto rows = exported;
        for (auto& r : rows) {
            if (r[1] == "'402" && r[2] == "title") r[7] = "7,5";
            if (french && r[1] == "'402" && r[2] == "meta_title") r[7] = "12,5";
        }
        return rows;
    };
    // A French re-save keeps the store's decimal comma ("12,5"): the translator's "7,5" is still theirs.
    const json::Value resaved = plan_rows(typed(true));
    EXPECT_EQ(resaved["guardWarnings"], json::Value::array());
    ASSERT_EQ(resaved["lineCount"], 1);
    EXPECT_EQ(resaved["lineSources"][0]["fields"], json::Value::array({"title"}));
    EXPECT_EQ(resaved["keptRows"].size(), 1u);
    const json::Value plan = plan_rows(typed(false));
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    ASSERT_EQ(plan["lineCount"], 1);
    EXPECT_EQ(plan["keptRows"], json::Value::array());
    EXPECT_EQ(plan["lineSources"][0]["fields"], json::Value::array({"title"}));
    import_plan(plan);
    expect_only_registered(before, resources(), "gid://shopify/Product/402", "title", "7,5");
}

// The downloaded export, kept as the download keeps it under the store:
// the French translations of products, of one market or of all.
std::shared_ptr<kept::fake_exports::FakeStore> kept_export(const std::string& csv, const std::string& market) {
    auto kept = std::make_shared<kept::fake_exports::FakeStore>();
    auto writer = kept->begin(test::kTestStore);
    EXPECT_TRUE(writer && (*writer)->append(csv));
    kept::exports::Record r;
    r.kind = kept::exports::Kind::Translations;
    r.resource_type = "PRODUCT";
    r.locale = "fr";
    r.market = market;
    EXPECT_TRUE(writer && (*writer)->finish(std::move(r)));
    return kept;
}

// The file's export kept: a row left as exported keeps the admin's later
// change, an edit over an unchanged translation registers, and an edit over
// a translation the admin changed since is refused with the three values.
// Without the file's export among the kept ones the page is told so.
TEST_F(FakeTranslations, TheKeptExportIsTheBaseOfTheTranslatorsFile) {
    fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true},
                                  {"data", {{"translations", json::Value::array({
                                      {{"resource", "red-shirt"}, {"key", "title"}, {"locale", "fr"}, {"value", "1.50"}},
                                      {{"resource", "blue-mug"}, {"key", "title"}, {"locale", "fr"}, {"value", "Tasse"}}})}}}});
    const std::string shirt = "'" + product_gid("red-shirt").substr(22), mug = "'" + product_gid("blue-mug").substr(22);
    auto exported = exported_rows();
    std::string csv;
    for (const auto& r : exported) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            std::string c = r[i];
            for (std::size_t at = 0; (at = c.find('"', at)) != std::string::npos; at += 2) c.insert(at, "\"");
            csv += (i ? ",\"" : "\"") + c + "\"";
        }
        csv += "\r\n";
    }
    // Changed in the admin after the export.
    json::Value digest;
    const auto exported_state = resources();
    for (const auto& c : exported_state.at(product_gid("red-shirt"))["translatableContent"])
        if (c["key"] == "title") digest = c["digest"];
    ok("register_translations", {{"resourceId", product_gid("red-shirt")},
                                 {"translations", json::Value::array({{{"key", "title"}, {"value", "Changé dans l'admin"}, {"locale", "fr"},
                                                                        {"translatableContentDigest", digest}}})}});
    const auto before = resources();
    // Kept under the store the plan reads: found there, the plan tells no missing export.
    services->kept_exports = kept_export(csv, "");
    const std::vector<std::string> headers = exported.front();
    auto edited = [&](const std::string& shirt_title, const std::string& mug_title) {
        auto rows = exported;
        rows.erase(rows.begin());
        for (auto& r : rows) {
            if (r[1] == shirt && r[2] == "title") r[7] = shirt_title;
            if (r[1] == mug && r[2] == "title") r[7] = mug_title;
        }
        return ok("build_translation_import_plan", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"headers", headers}, {"rows", rows}});
    };

    // The shirt's row untouched, the mug's edited.
    const json::Value plan = edited("1.50", "Tasse bleue");
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    EXPECT_EQ(plan["notices"], json::Value::array());
    ASSERT_EQ(plan["lineCount"], 1);
    EXPECT_EQ(plan["lineSources"][0]["target"], product_gid("blue-mug"));
    import_plan(plan);
    expect_only_registered(before, resources(), product_gid("blue-mug"), "title", "Tasse bleue");

    // The admin's change and the file's edit on one row: refused, named.
    const json::Value refused = edited("1.75", "Tasse");
    ASSERT_EQ(refused["guardWarnings"].size(), 1u) << refused;
    EXPECT_NE(refused["guardWarnings"][0].get<std::string>().find(
                  shirt.substr(1) + " title (exported \"1.50\", now \"Changé dans l'admin\" in the admin, \"1.75\" in the file)"),
              std::string::npos)
        << refused;

    // Another market's export is not this file's: every row is compared with the store alone, and the
    // rows that would write the old texts over the store's are counted apart for the page to ask about.
    services->kept_exports = kept_export(csv, "Europe");
    const json::Value unbased = edited("1.50", "Tasse");
    EXPECT_EQ(unbased["notices"], json::Value::array());
    EXPECT_EQ(unbased["comparedWith"], json::Value::array());
    EXPECT_EQ(unbased["storeOnlyRows"], 2);
    EXPECT_EQ(unbased["lineCount"], 2);  // the old texts over the store's
    EXPECT_EQ(unbased["basedLineCount"], 0);
    EXPECT_EQ(unbased["unbasedRows"], 2);
}

// Two exports of one locale with the admin's change between them, both kept
// as the download keeps them: each row of the older file finds its own, so
// the translator's edit is all that changes, the admin's later text stays;
// the same file again sends nothing and refuses nothing; an edit of the very
// row the admin changed has no proven base (it agrees with neither export's
// text) and is counted apart, for the page to ask about.
TEST_F(FakeTranslations, EachRowOfTheOlderFileIsComparedWithItsOwnExport) {
    fake.control("POST", "seed", {{"domain", test::kTestStore}, {"merge", true},
                                  {"data", {{"translations", json::Value::array({
                                      {{"resource", "red-shirt"}, {"key", "title"}, {"locale", "fr"}, {"value", "Chemise"}},
                                      {{"resource", "blue-mug"}, {"key", "title"}, {"locale", "fr"}, {"value", "Tasse"}}})}}}});
    services->kept_exports = std::make_shared<kept::disk_exports::DiskStore>(dir / "cache" / "exports");
    const std::string shirt = "'" + product_gid("red-shirt").substr(22), mug = "'" + product_gid("blue-mug").substr(22);
    const auto older = exported_rows();
    json::Value digest;
    const auto seeded = resources();
    for (const auto& c : seeded.at(product_gid("red-shirt"))["translatableContent"])
        if (c["key"] == "title") digest = c["digest"];
    ok("register_translations", {{"resourceId", product_gid("red-shirt")},
                                 {"translations", json::Value::array({{{"key", "title"}, {"value", "Chemise rouge"}, {"locale", "fr"},
                                                                        {"translatableContentDigest", digest}}})}});
    const auto newer = exported_rows();
    ASSERT_EQ(services->kept_exports->list(test::kTestStore).size(), 2u);
    const std::string newer_id = services->kept_exports->list(test::kTestStore)[0].id;
    const std::string older_id = services->kept_exports->list(test::kTestStore)[1].id;
    auto edited = [&](std::string shirt_title, std::string mug_title) {
        auto rows = older;
        for (auto& r : rows) {
            if (r[1] == shirt && r[2] == "title") r[7] = shirt_title;
            if (r[1] == mug && r[2] == "title") r[7] = mug_title;
        }
        return rows;
    };
    const auto before = resources();

    // The older file, the mug retitled: the shirt's row is the older export's, as it wrote it.
    const json::Value plan = plan_file(edited("Chemise", "Tasse bleue"));
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    ASSERT_EQ(plan["lineCount"], 1);
    EXPECT_EQ(plan["basedLineCount"], 1);
    EXPECT_EQ(plan["unbasedRows"], 0);
    EXPECT_EQ(plan["lineSources"][0]["target"], product_gid("blue-mug"));
    // Rows alike in both count with the newer; the shirt's title with the older.
    ASSERT_EQ(plan["comparedWith"].size(), 2u) << plan["comparedWith"];
    EXPECT_EQ(plan["comparedWith"][0]["id"], newer_id);
    EXPECT_EQ(plan["comparedWith"][1]["id"], older_id);
    EXPECT_EQ(plan["comparedWith"][1]["rows"], 1);
    // Both this store's, named so for the page.
    for (const auto& e : plan["comparedWith"]) {
        EXPECT_EQ(e["store"], test::kTestStore);
        EXPECT_EQ(e["otherStore"], false);
    }
    EXPECT_EQ(plan["storeOnlyRows"], 0);
    import_plan(plan);
    expect_only_registered(before, resources(), product_gid("blue-mug"), "title", "Tasse bleue");

    // The same file again: the store holds the edit.
    const json::Value again = plan_file(edited("Chemise", "Tasse bleue"));
    EXPECT_EQ(again["guardWarnings"], json::Value::array());
    EXPECT_EQ(again["lineCount"], 0);

    // The row the admin changed, edited in the older file: neither export proves it the translator's.
    const json::Value unproven = plan_file(edited("Chemise verte", "Tasse bleue"));
    EXPECT_EQ(unproven["guardWarnings"], json::Value::array());
    EXPECT_EQ(unproven["lineCount"], 1);
    EXPECT_EQ(unproven["basedLineCount"], 0);
    EXPECT_EQ(unproven["unbasedRows"], 1);
    EXPECT_EQ(unproven["storeOnlyRows"], 1);
}

TEST_F(FakeTranslations, AFailedRegistrationIsNamedByItsResourceFieldAndRow) {
    fake.control("POST", "seed", {{"domain", test::kTestStore},
                                  {"data", {{"locales", json::Value::array({{{"locale", "en"}, {"primary", true}}, {{"locale", "fr"}}})},
                                            {"products", json::Value::array({
                                                {{"num", 401}, {"title", "Lamp"}, {"handle", "lamp"}, {"productType", "Lamps"}},
                                                {{"num", 402}, {"title", "Mug"}, {"handle", "mug"}, {"productType", "Mugs"}}})}}}});
    const std::vector<std::string> headers = {"Type", "Identification", "Field", "Locale", "Market", "Status", "Default content",
                                              "Translated content"};
    const std::vector<std::vector<std::string>> rows = {
        {"PRODUCT", "'401", "title", "fr", "(all markets)", "missing", "Lamp", "Lampe"},
        {"PRODUCT", "'401", "product_type", "fr", "(all markets)", "missing", "Lamps", "Lampes"},
        {"PRODUCT", "'402", "title", "fr", "(all markets)", "missing", "Mug", "Tasse"},
    };
    const json::Value plan = ok("build_translation_import_plan", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr"}, {"headers", headers},
                                                                  {"rows", rows}, {"rowNumbers", {2u, 3u, 5u}}});
    ASSERT_EQ(plan["lineCount"], 2);
    // The lamp's type changes in the store after the plan was made: its digest no longer holds.
    auto client = core::graphql::ShopifyClient::create("test-store", test::kTestToken, fake.routing());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->execute("mutation S($input: ProductSetInput!) { productSet(input: $input, synchronous: true) { userErrors { message } } }",
                                {{"input", {{"id", product_gid("lamp")}, {"productType", "Lights"}}}}));
    const json::Value import = ok("start_bulk_import", {{"mutationString", plan["mutation"]}, {"jsonlContent", plan["jsonl"]},
                                                         {"meta", {{"kind", "translations_import"}, {"resourceType", "PRODUCT"}, {"targetLocale", "fr"}}}});
    const json::Value imported = finished(import.value("id", ""));
    ASSERT_EQ(imported["status"], "Completed");
    const json::Value named = ok("inspect_bulk_result", {{"url", imported["resultUrl"]}, {"lineSources", plan["lineSources"]}});
    EXPECT_EQ(named["errorCount"], 1);
    EXPECT_EQ(named["firstErrors"], json::Value::array({{{"line", 1}, {"targetId", ""}, {"message", "Translatable content hash is invalid"},
                                                         {"target", "Product/401 · product_type"}, {"rows", {3}}}}));
    // Without the plan's record the line is listed as before.
    const json::Value plain = ok("inspect_bulk_result", {{"url", imported["resultUrl"]}, {"lineSources", nullptr}});
    EXPECT_EQ(plain["firstErrors"], json::Value::array({{{"line", 1}, {"targetId", ""}, {"message", "Translatable content hash is invalid"}}}));
}

TEST_F(FakeTranslations, PagingThatNeverEndsFailsEveryPagedRead) {
    // A store whose paging would never end: a cursor that does not move (the one asked with, or none), cursors
    // that come round again (A, B, A and A, B, C, A; every page with items of its own), or a new cursor on every
    // page that gives the first page's items again. Every paged read stops at the first page that shows it.
    const std::string parse = "Failed to parse GraphQL response: pageInfo says hasNextPage ";
    const json::Value plan_args{{"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                {"headers", {"Identification", "Field", "Market", "Default content", "Translated content"}},
                                {"rows", json::Value::array({json::Value::array({"'1", "title", "Europe", "Red Shirt", "Chemise"})})}};
    const struct {
        const char* what;
        const char* operation;  // the read the store answers so
        const char* command;
        json::Value args;
        bool stuck;  // a cursor that stays fails it (the search ends at the empty page past its products)
        int short_from = 0;  // the page from which the store's pages are shorter than asked (0: not known)
    } reads[] = {
        {"the plan's page read", "Resources", "build_translation_import_plan", plan_args, true, 1},
        {"the plan's market read", "MarketTranslations", "build_translation_import_plan", plan_args, true, 1},
        {"the image probe", "ProbeImages", "probe_max_image_count", {{"filter", ""}}, true, 1},
        {"the metaobjects", "FetchMetaobjects", "fetch_metaobjects", {{"typeName", "season"}}, true, 1},
        {"the category search", "CatSearch", "resolve_taxonomy_categories", {{"names", {"Shirts"}}}, true, 1},
        {"the product search", "SearchProducts", "search_products", {{"query", ""}, {"first", 50}}, false},
        // Its first page is asked for the file's count; the later ones for a full page.
        {"the store check's variants", "LiveProducts", "read_live_products",
         {{"products", {{{"id", product_gid("red-shirt")}, {"variants", true}, {"variantsCount", 3}}}}}, true, 2},
    };
    const struct {
        const char* what;
        json::Value action;
        std::string error;
        int requests;  // of that read, the one that shows it included
    } faults[] = {
        {"the cursor it was asked with", {{"type", "stuckCursor"}}, parse + "but gives the endCursor it was asked with", 2},
        {"no cursor", {{"type", "stuckCursor"}, {"missing", true}}, parse + "but gives no endCursor", 1},
        {"A, B, A", {{"type", "cycleCursor"}, {"period", 2}}, parse + "but gives the endCursor of an earlier page again", 3},
        {"A, B, C, A", {{"type", "cycleCursor"}, {"period", 3}}, parse + "but gives the endCursor of an earlier page again", 4},
        {"a fresh cursor, the same items", {{"type", "freshCursor"}}, parse + "but page 2 gives the same items as page 1", 2},
    };
    for (const auto& read : reads) {
        for (const auto& f : faults) {
            if (!read.stuck && f.action["type"] == "stuckCursor" && !f.action.contains("missing")) continue;
            SCOPED_TRACE(std::string(read.what) + ", " + f.what);
            fake.reset();
            fake.still_clock();
            fake.control("POST", "faults", {{"match", {{"operation", read.operation}}}, {"times", 0}, {"action", f.action}});
            json::Value args{{"domain", "test-store"}, {"token", test::kTestToken}};
            args.update(read.args);
            const std::string_view command = read.command;
            const bool measured = command == "build_translation_import_plan" || command == "read_live_products";
            const auto a = measured ? on_still_clock(command, args) : call(read.command, args);
            EXPECT_FALSE(a.ok);
            // Cursors that come round again, each page with items of its own: where the pages are shorter
            // than asked, the second short one in a row ends the read first.
            const int short_end = read.short_from + 1;
            const bool ended_short = read.short_from && f.action["type"] == "cycleCursor" && short_end < f.requests;
            if (ended_short) {
                const std::string text = json::parse(a.json).value_or(json::Value("")).get<std::string>();
                EXPECT_TRUE(text.starts_with(parse + "but pages " + std::to_string(short_end - 1) + " and " +
                                             std::to_string(short_end) + " each give fewer items than asked ("))
                    << text;
            } else {
                EXPECT_EQ(a.json, json::quote(f.error));
            }
            int asked = 0;
            for (const auto& r : fake.control("GET", "requests"))
                if (r.value("body", "").find(std::string("query ") + read.operation + "(") != std::string::npos) ++asked;
            EXPECT_EQ(asked, ended_short ? short_end : f.requests);
        }
    }
}

TEST_F(FakeTranslations, PagingUnderFreshIdsEndsThePlansReads) {
    // Every page says there is more, under a cursor never given before, with the first page's resources under
    // new ids: neither a cursor nor a page comes round again, and the plan's reads end at the second short page.
    const json::Value plan_args{{"resourceType", "PRODUCT"}, {"targetLocale", "fr"},
                                {"headers", {"Identification", "Field", "Market", "Default content", "Translated content"}},
                                {"rows", json::Value::array({json::Value::array({"'1", "title", "Europe", "Red Shirt", "Chemise"})})}};
    const struct {
        const char* what;
        const char* operation;
        const char* asked;  // the page size the read asks for
    } reads[] = {
        {"the plan's page read", "Resources", " of 250)"},
        {"the plan's market read", "MarketTranslations", " of 250)"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.what);
        fake.reset();
        fake.control("POST", "faults", {{"match", {{"operation", read.operation}}}, {"times", 0},
                                        {"action", {{"type", "freshCursor"}, {"freshIds", true}}}});
        json::Value args{{"domain", "test-store"}, {"token", test::kTestToken}};
        args.update(plan_args);
        const auto a = on_still_clock("build_translation_import_plan", args);
        ASSERT_FALSE(a.ok);
        const std::string text = json::parse(a.json).value_or(json::Value("")).get<std::string>();
        EXPECT_TRUE(text.starts_with("Failed to parse GraphQL response: pageInfo says hasNextPage but pages 1 and 2 "
                                     "each give fewer items than asked ("))
            << text;
        EXPECT_TRUE(text.ends_with(read.asked)) << text;
        int asked = 0;
        for (const auto& r : fake.control("GET", "requests"))
            if (r.value("body", "").find(std::string("query ") + read.operation + "(") != std::string::npos) ++asked;
        EXPECT_EQ(asked, 2);
    }
}

TEST_F(FakeTranslations, PlaceholderTextsInArgumentsStayInsideTheirLiterals) {
    // The store checks the filled document against its schema; the odd locale simply has no translations.
    const json::Value op = ok("start_translations_bulk_export", {{"resourceType", "PRODUCT"}, {"targetLocale", "fr\"__MARKET__"},
                                                                 {"marketId", "gid://shopify/Market/1\"__LOCALE__"},
                                                                 {"marketName", nullptr}});
    const json::Value done = finished(op.value("id", ""));
    EXPECT_EQ(done["status"], "Completed") << done;
}

}  // namespace
}  // namespace quillnest::translations
