// Calls the two planners through the dispatcher, as the page does: JSON
// arguments in, the plan's JSON text out. Rows are written as "a|b|c".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "import/import_plan.hpp"
#include "import/rows.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "platform/fakes.hpp"

namespace quillnest::test {

// Splits at every bar with no way to escape one, so a cell cannot contain a bar. A line with n
// bars gives n + 1 cells: "a||b" gives three, a bar at the end adds an empty last cell, and an
// empty line gives one empty cell.
inline std::vector<std::string> cells(std::string_view line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto bar = line.find('|', start);
        out.emplace_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        // Checked only after the cell is stored, so the text behind the last bar is kept even when
        // it is empty.
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// One row for the given header line, cells named by their column.
inline std::string row(std::string_view headers, std::initializer_list<std::pair<std::string_view, std::string_view>> named) {
    const auto names = cells(headers);
    // Sized by the header, so columns that are not named stay empty and the line always has as
    // many cells as the header.
    std::vector<std::string> out(names.size());
    for (const auto& [k, v] : named) {
        bool found = false;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == k) {
                out[i] = v;
                found = true;
                // When a header repeats a name, the first such column takes the value.
                break;
            }
        // A name the header lacks fails the test instead of vanishing, which would leave a row
        // that tests something else.
        EXPECT_TRUE(found) << k;
    }
    std::string line;
    // Joined with bars because the callers' helpers split the line again with cells; a value with
    // a bar in it would shift the columns after it.
    for (std::size_t i = 0; i < out.size(); ++i) line += (i ? "|" : "") + out[i];
    return line;
}

// Makes every line a row, the first one included, unlike product_args and collection_args, which
// take the first as the header.
inline json::Value table(std::initializer_list<std::string_view> lines) {
    json::Value rows = json::Value::array();
    for (auto l : lines) rows.push_back(cells(l));
    return rows;
}

// Splits at the first dot, so "custom.size" gives namespace custom and key size, and later dots
// stay in the key. ns_key needs a dot. Without an id, one is made from ns_key, so different keys
// get different ids.
inline json::Value definition(std::string_view ns_key, std::string_view type, std::string_view id = "") {
    const auto dot = ns_key.find('.');
    return json::Value{{"id", id.empty() ? "gid://shopify/MetafieldDefinition/" + std::string(ns_key) : id},
                       {"namespace", ns_key.substr(0, dot)},
                       {"key", ns_key.substr(dot + 1)},
                       {"name", ns_key},
                       {"description", nullptr},
                       {"type", type}};
}

// A product plan's coercion errors, then the products it holds back.
inline json::Value product_messages(const json::Value& plan) {
    // A copy, so the refusals can be appended without changing the plan.
    json::Value all = plan["coercionErrors"];
    if (plan.contains("refusals"))
        for (const auto& r : plan["refusals"]) all.push_back(r);
    return all;
}

// Holds the fakes and the services built from them. Members are constructed in the order they are
// declared, so services has to stay after the four fakes it is given.
struct Planner {
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener};

    // Planners answer at once, inside the call.
    core::call::Answer call(std::string_view name, const json::Value& args) {
        // Starts as a failure, so a handler that never answers is seen as a rejection. The
        // callback writes to this local by reference and must therefore run before the call
        // returns.
        core::call::Answer out{false, "no answer"};
        EXPECT_TRUE(app::invoke_handler(services, name, args, [&](core::call::Answer a) { out = std::move(a); }));
        return out;
    }
    // The same call with the arguments as JSON text, through the dispatcher's other entry.
    core::call::Answer call_text(std::string_view name, std::string_view args) {
        core::call::Answer out{false, "no answer"};
        EXPECT_TRUE(app::invoke_handler_text(services, name, args, [&](core::call::Answer a) { out = std::move(a); }));
        return out;
    }

    // The plan as text; a rejection fails the test. The text path must give
    // the same plan byte for byte.
    std::string plan_text(std::string_view name, const json::Value& args) {
        core::call::Answer a = call(name, args);
        EXPECT_TRUE(a.ok) << a.json;
        // Sends the same arguments again as text, so each plan is made twice and must not depend
        // on how often it was asked for.
        core::call::Answer t = call_text(name, json::write(args));
        EXPECT_EQ(t.json, a.json);
        return a.json;
    }
    // Goes through plan_text, so every test that asks for a plan also compares the two paths.
    json::Value plan(std::string_view name, const json::Value& args) { return *json::parse(plan_text(name, args)); }
};

// Product planner arguments with empty lookups.
inline json::Value product_args(std::initializer_list<std::string_view> header_and_rows) {
    // The first string is the header and must be there; the rest are rows. A test that needs a
    // lookup replaces its empty array afterwards, as with productMetafieldDefs.
    auto it = header_and_rows.begin();
    json::Value args{{"headers", cells(*it)},
                     {"rows", json::Value::array()},
                     {"productMetafieldDefs", json::Value::array()},
                     {"variantMetafieldDefs", json::Value::array()},
                     {"metaobjectLabels", json::Value::array()},
                     {"categoryLabels", json::Value::array()},
                     {"variantProducts", json::Value::array()},
                     {"handleProducts", json::Value::array()}};
    for (++it; it != header_and_rows.end(); ++it) args["rows"].push_back(cells(*it));
    return args;
}

// Works like product_args but with the lookups of the collection planner, whose definition arrays
// have other names.
inline json::Value collection_args(std::initializer_list<std::string_view> header_and_rows) {
    auto it = header_and_rows.begin();
    json::Value args{{"headers", cells(*it)},
                     {"rows", json::Value::array()},
                     {"collectionMetafieldDefs", json::Value::array()},
                     {"productDefs", json::Value::array()},
                     {"variantDefs", json::Value::array()},
                     {"metaobjectLabels", json::Value::array()},
                     {"productHandles", json::Value::array()}};
    for (++it; it != header_and_rows.end(); ++it) args["rows"].push_back(cells(*it));
    return args;
}

// The JSONL lines of a phase, parsed.
inline std::vector<json::Value> lines(const json::Value& phase) {
    std::vector<json::Value> out;
    // A plan has null for a phase with nothing to send, which reads here as no lines.
    if (phase.is_null()) return out;
    const std::string& text = phase["jsonl"].get_ref<const std::string&>();
    std::size_t start = 0;
    while (start < text.size()) {
        const auto lf = text.find('\n', start);
        // The length lf - start leaves the line feed out of the parsed text, and the next start
        // steps over it.
        out.push_back(*json::parse(text.substr(start, lf - start)));
        start = lf + 1;
    }
    return out;
}

}  // namespace quillnest::test
