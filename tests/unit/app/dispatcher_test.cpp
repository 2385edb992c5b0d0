/*
 * Checks how the command dispatcher accepts, refuses and answers calls, with fakes in place of the
 * credential store, folders, notifier and opener. A test passes a command name with its arguments,
 * as parsed JSON or as raw text, and gets the answer through a callback that fulfils a promise,
 * because some commands answer from another thread. Repeated members are tested through the raw
 * text, where both namings are still present. Some tests walk app::command_specs() and so take in
 * a new command by themselves, but the command count and the set of commands that take records are
 * written out here and must be kept in step.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "app/dispatcher.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"

namespace app = quillnest::app;
namespace core = quillnest::core;
namespace json = quillnest::json;

namespace {

struct Fixture {
    quillnest::platform::FakeCredentialStore credentials;
    quillnest::platform::FakeFolders folders{std::nullopt};
    quillnest::platform::FakeNotifier notifier;
    quillnest::platform::FakeOpener opener;
    // Built from the four fakes above, so it has to stay declared after them.
    core::call::Services services{credentials, folders, notifier, opener};

    // Calls and waits for the one answer; nullopt when the name was not handled.
    std::optional<core::call::Answer> call(std::string_view name, const json::Value& args) {
        // Shared with the callback, because a task may still answer after the wait below has given
        // up and this function has returned.
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto answered = std::make_shared<std::atomic<int>>(0);
        auto future = promise->get_future();
        const bool handled = app::invoke_handler(services, name, args, [promise, answered](core::call::Answer a) {
            // Only the first answer fulfils the promise; a second set_value would throw on
            // whichever thread delivered it.
            if (answered->fetch_add(1) == 0) promise->set_value(std::move(a));
        });
        if (!handled) return std::nullopt;
        // A late answer becomes a failed one whose json is the bare word timeout, without the
        // quotes a JSON string would have, so a test can tell it from a real refusal.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return core::call::Answer{false, "timeout"};
        return future.get();
    }
    // The same with the arguments as the window hands them on: their text.
    std::optional<core::call::Answer> call_text(std::string_view name, std::string_view args) {
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        // An unhandled name returns at once, since waiting for an answer to it would only run into
        // the timeout.
        if (!app::invoke_handler_text(services, name, args, [promise](core::call::Answer a) { promise->set_value(std::move(a)); }))
            return std::nullopt;
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return core::call::Answer{false, "timeout"};
        return future.get();
    }
};

// The result is dereferenced unchecked, so the text must be valid JSON; malformed arguments are
// tested through call_text instead.
json::Value obj(std::string_view text) { return *json::parse(text); }

TEST(Dispatcher, OnlyExactNamesAreHandled) {
    // The names differ from verify_store by case, a trailing space or a missing ending, which
    // shows that lookup neither folds, trims nor matches prefixes.
    Fixture f;
    for (std::string_view name : {"Verify_store", "verify_store ", "verify", "", "no_such_command", "VERIFY_STORE"})
        EXPECT_FALSE(f.call(name, obj("{}")).has_value()) << name;
    EXPECT_EQ(app::not_found_text("no_such_command"), "Command no_such_command not found");
    // Pins the size of the command table: adding or removing a command means changing this number
    // too.
    EXPECT_EQ(app::command_specs().size(), 43u);
}

TEST(Dispatcher, ArgumentRejectionsNameTheFirstBadKey) {
    Fixture f;
    struct Case {
        const char* name;
        const char* args;
        const char* rejection;
    };
    // Keys are judged in order, so {} names domain although token is missing as well. A null
    // counts as a value of the wrong type, not as a missing key. The expected texts are JSON
    // strings, which is why they hold their own outer quotes and a quoted value inside them is
    // escaped twice.
    const Case cases[] = {
        {"verify_store", "{}", "\"command verify_store missing required key domain\""},
        {"verify_store", R"({"domain":"x"})", "\"command verify_store missing required key token\""},
        {"verify_store", R"({"domain":5,"token":"t"})",
         "\"invalid args `domain` for command `verify_store`: invalid type: integer `5`, expected a string\""},
        {"verify_store", R"({"domain":null,"token":"t"})",
         "\"invalid args `domain` for command `verify_store`: invalid type: null, expected a string\""},
        {"verify_store", R"({"domain":"x","token":["t"]})",
         "\"invalid args `token` for command `verify_store`: invalid type: sequence, expected a string\""},
        {"save_token", R"({"storeId":"s"})", "\"command save_token missing required key token\""},
        {"start_bulk_export",
         R"({"domain":"d","token":"t","shopifyQuery":"q","columns":"title","includeVariants":true,"includeRowHash":false})",
         "\"invalid args `columns` for command `start_bulk_export`: invalid type: string \\\"title\\\", expected a "
         "sequence\""},
    };
    for (const auto& c : cases) {
        auto a = f.call(c.name, obj(c.args));
        // Stops the test when the name was not handled, before the empty optional is dereferenced
        // below.
        ASSERT_TRUE(a) << c.name;
        EXPECT_FALSE(a->ok) << c.name << " " << c.args;
        EXPECT_EQ(a->json, c.rejection) << c.name << " " << c.args;
    }
}

TEST(Dispatcher, AMemberNamedTwiceIsRefusedForEveryCommand) {
    // Whatever the command's shape (a task, one that runs at once, a planner read from its text, a record
    // argument, an optional one), the second naming is refused where it stands, before anything runs.
    Fixture f;
    const std::string filter = R"({"fields":[],"statuses":[],"markets":[]})";
    // The position counts from 1 and the line and column are part of the expected text, so editing
    // an args string means working them out again. In {"x":1,"x":2} the second "x" takes columns 8
    // to 10, and the answer gives 10, its closing quote. The rowNumbers case names the key first
    // with null, which still counts as the first naming.
    const struct {
        const char* name;
        std::string args;
        const char* rejection;
    } cases[] = {
        {"write_translations_csv_filtered",
         R"({"opId":"o","destPath":"/tmp/x.csv","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr",)"
         R"("filter":)" + filter + R"(,"filter":)" + filter + "}",
         "invalid args `filter` for command `write_translations_csv_filtered`: duplicate field `filter` at line 1 column 164"},
        {"download_bulk_result", R"({"url":"https://x/r.jsonl","destPath":"/tmp/a.jsonl","destPath":"/etc/b"})",
         "invalid args `destPath` for command `download_bulk_result`: duplicate field `destPath` at line 1 column 63"},
        {"fetch_translatable_resources",
         "{\"domain\":\"d\",\"token\":\"t\",\"resourceType\":\"PRODUCT\",\n  \"resourceType\" : \"COLLECTION\",\"targetLocale\":\"fr\"}",
         "invalid args `resourceType` for command `fetch_translatable_resources`: duplicate field `resourceType` at line 2 "
         "column 17"},
        {"save_token", R"({"storeId":"a","token":"t","storeId":"b"})",
         "invalid args `storeId` for command `save_token`: duplicate field `storeId` at line 1 column 36"},
        {"build_import_plan", R"({"headers":["TYPE"],"rows":[],"rows":[["PRODUCT"]]})",
         "invalid args `rows` for command `build_import_plan`: duplicate field `rows` at line 1 column 36"},
        {"build_translation_import_plan",
         R"({"domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr","headers":[],"rows":[],"rowNumbers":null,"rowNumbers":[2]})",
         "invalid args `rowNumbers` for command `build_translation_import_plan`: duplicate field `rowNumbers` at line 1 "
         "column 124"},
        {"load_all_tokens", R"({"x":1,"x":2})", "invalid args `x` for command `load_all_tokens`: duplicate field `x` at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto a = f.call_text(c.name, c.args);
        ASSERT_TRUE(a) << c.name;
        EXPECT_FALSE(a->ok) << c.name;
        // The table holds the plain message; quote turns it into the JSON string that the answer
        // carries.
        EXPECT_EQ(a->json, json::quote(c.rejection)) << c.name;
    }
    EXPECT_TRUE(f.credentials.items.empty());  // nothing ran

    // So is a key repeated inside a member the command does not read.
    auto a = f.call_text("verify_store", R"({"domain":"","token":"t","extra":{"k":1,"k":2}})");
    // The rejection names the outer member, extra, as the argument and the inner key, k, as the
    // repeated field.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->json, json::quote("invalid args `extra` for command `verify_store`: duplicate field `k` at line 1 column "
                                   "43"));
    // Text that is not an object of members still gets the reader's own rejection.
    a = f.call_text("verify_store", R"({"domain":"","token":"t",})");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    // Only the start is compared, which leaves the wording of the JSON reader's own error free to
    // change.
    EXPECT_TRUE(a->json.starts_with("\"invalid args for command verify_store: ")) << a->json;
    // An unknown name stays unhandled even with a repeated member, so the name decides before the
    // arguments can be refused.
    EXPECT_FALSE(f.call_text("no_such_command", R"({"a":1,"a":2})"));
}

TEST(Dispatcher, TasksReadTheirArgumentTextOffTheCallersThread) {
    // The window's thread hands the text on and goes back to drawing: a task's
    // megabytes of arguments are scanned and parsed where it runs, its
    // refusals the same; a command that runs at once answers inside the call.
    Fixture f;
    // The first two cases hold text that must be refused, so an answer from another thread shows
    // that even the scan and the parse happen in the task. load_all_tokens is the opposite case:
    // its refusal must come on the calling thread.
    const struct {
        const char* name;
        const char* args;
        bool on_caller;
        const char* answer_start;
    } cases[] = {
        {"verify_store", R"({"domain":"","token":"t",})", false, "\"invalid args for command verify_store: "},
        {"verify_store", R"({"domain":"","token":"t","token":"u"})", false, "\"invalid args `token`"},
        {"find_kept_rows", R"({"domain":"a.myshopify.com","kind":"products","ids":[]})", false, ""},
        {"load_all_tokens", R"({"x":1,"x":2})", true, "\"invalid args `x`"},
    };
    for (const auto& c : cases) {
        auto promise = std::make_shared<std::promise<std::pair<core::call::Answer, std::thread::id>>>();
        auto future = promise->get_future();
        ASSERT_TRUE(app::invoke_handler_text(f.services, c.name, c.args, [promise](core::call::Answer a) {
            // The thread id is taken inside the callback, the one place that runs on the answering
            // thread.
            promise->set_value({std::move(a), std::this_thread::get_id()});
        }));
        // Waiting here also keeps the fixture alive until the task has answered, since the task
        // works on its services.
        auto [answer, thread] = future.get();
        // Compares two truths, so a case fails both when a task answers on the caller and when an
        // immediate command moves to another thread.
        EXPECT_EQ(thread == std::this_thread::get_id(), c.on_caller) << c.name << " " << c.args;
        EXPECT_TRUE(answer.json.starts_with(c.answer_start)) << c.name << " " << answer.json;
    }
}

// Whether an argument's type holds records (a record, a list of them, or either or null).
bool holds_records(std::string_view ts_type) { return !ts_type.empty() && std::isupper(static_cast<unsigned char>(ts_type[0])); }

TEST(Dispatcher, AMemberNamedTwiceInsideARecordIsRefusedForEveryCommand) {
    // Each argument of every command that holds records, given a record that names `id` twice (in a list of
    // them where it takes a list): the argument is named, the repeat placed, nothing runs.
    Fixture f;
    // Holds views, so the text of the spec names must outlive the loop that fills it.
    std::set<std::string_view> named;
    for (const auto& spec : app::command_specs()) {
        for (const auto& arg : spec.args) {
            if (!holds_records(arg.ts_type)) continue;
            const std::string record = R"({"id":"a","kind":"k","id":"b"})";
            // A list gets an empty record first and the repeating one on a second line. This shows
            // that later elements are scanned, that lines are counted, and that the repeat is
            // reported ahead of anything the empty record lacks.
            const std::string value = arg.ts_type.find("[]") != std::string_view::npos ? "[{},\n" + record + "]" : record;
            // No other key is given, and the repeat is still what the answer must report.
            const std::string args = "{\"" + std::string(arg.key) + "\":" + value + "}";
            auto a = f.call_text(spec.name, args);
            ASSERT_TRUE(a) << spec.name;
            EXPECT_FALSE(a->ok) << spec.name << " " << arg.key;
            const std::string line = value.starts_with("[") ? "2" : "1";
            const std::size_t col = value.starts_with("[") ? record.rfind(R"("id")") + 4 : args.rfind(R"("id")") + 4;
            EXPECT_EQ(a->json, json::quote("invalid args `" + std::string(arg.key) + "` for command `" +
                                           std::string(spec.name) + "`: duplicate field `id` at line " + line +
                                           " column " + std::to_string(col)))
                << spec.name << " " << arg.key;
            named.insert(spec.name);
        }
    }
    // Guards the type filter above: if it skipped too much, the loop would pass while checking
    // little. A command that gains or loses a record argument must be changed here as well.
    EXPECT_EQ(named, (std::set<std::string_view>{"start_bulk_import", "inspect_bulk_result", "build_import_plan",
                                                 "build_collection_import_plan", "read_live_products", "read_live_collections",
                                                 "register_translations", "write_translations_csv_filtered", "phase_store_cells"}));
    EXPECT_TRUE(f.credentials.items.empty());

    // Deeper, and as the page would send them: a product asked twice in one entry, the job's market.
    const struct {
        const char* name;
        const char* args;
        const char* rejection;
    } cases[] = {
        {"read_live_products",
         R"({"domain":"d","token":"t","products":[{"id":"gid://shopify/Product/1","variants":true,"id":"gid://shopify/Product/2"}]})",
         "invalid args `products` for command `read_live_products`: duplicate field `id` at line 1 column 90"},
        {"start_bulk_import",
         R"({"domain":"d","token":"t","mutationString":"m","jsonlContent":"","meta":{"kind":"products_import","kind":"delete"}})",
         "invalid args `meta` for command `start_bulk_import`: duplicate field `kind` at line 1 column 104"},
        {"start_bulk_import",
         R"({"domain":"d","token":"t","mutationString":"m","jsonlContent":"","meta":{"kind":"k","market":{"id":"a","name":"n","id":"b"}}})",
         "invalid args `meta` for command `start_bulk_import`: duplicate field `id` at line 1 column 118"},
    };
    for (const auto& c : cases) {
        auto a = f.call_text(c.name, c.args);
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->json, json::quote(c.rejection)) << c.args;
    }
}

TEST(Dispatcher, EveryCommandReadsItsFirstDeclaredKeyFirst) {
    Fixture f;
    std::set<std::string_view> names;
    for (const auto& spec : app::command_specs()) {
        // insert reports false in second when the name is already there, so this catches two specs
        // sharing a name.
        EXPECT_TRUE(names.insert(spec.name).second) << "repeated " << spec.name;
        auto a = f.call(spec.name, obj("{}"));
        ASSERT_TRUE(a) << spec.name;
        // The first required key is named; commands with no required key run their body.
        for (const auto& arg : spec.args) {
            // A type ending in "| null" marks an argument that may be left out, so its absence
            // must not be what the answer names. The loop checks the first argument without that
            // ending and then stops, which ties the order of spec.args to the order in which the
            // handler reads its keys.
            if (arg.ts_type.ends_with("| null")) continue;
            EXPECT_EQ(a->json, json::quote("command " + std::string(spec.name) + " missing required key " +
                                           std::string(arg.key)))
                << spec.name;
            break;
        }
    }
}

TEST(Dispatcher, PlannerArgumentsAreReadAsTypedLists) {
    Fixture f;
    // Holds the four leading arguments in valid form and ends in a comma, so each case that uses
    // it can append the arguments under test.
    const std::string good_prefix = R"("headers":["TYPE","id"],"rows":[["PRODUCT","gid://shopify/Product/1"]],)"
                                    R"("productMetafieldDefs":[],"variantMetafieldDefs":[],)";
    struct Case {
        std::string args;
        std::string named;  // the argument the rejection names; empty: accepted
    };
    // The first fault in reading order wins: the case with a null gid also lacks handleProducts,
    // yet categoryLabels is named. In the last case the variant leaves out members that the
    // accepted case before it has, and the rejection names liveProducts, the outer argument.
    const Case cases[] = {
        {"{" + good_prefix + R"("metaobjectLabels":[{"displayName":"x"}],"categoryLabels":[],"variantProducts":[]})",
         "metaobjectLabels"},
        {R"({"headers":["TYPE"],"rows":[["PRODUCT",5]]})", "rows"},
        {"{" + good_prefix + R"("metaobjectLabels":[],"categoryLabels":[]})", "variantProducts"},
        {"{" + good_prefix + R"("metaobjectLabels":[],"categoryLabels":[{"gid":null}],"variantProducts":[]})",
         "categoryLabels"},
        {"{" + good_prefix + R"("metaobjectLabels":[],"categoryLabels":[],"variantProducts":[]})", "handleProducts"},
        {"{" + good_prefix + R"("metaobjectLabels":[],"categoryLabels":[],"variantProducts":[],"handleProducts":[]})",
         ""},
        // The store's current products: absent or null when not read, else a list of whole records.
        {"{" + good_prefix +
             R"("metaobjectLabels":[],"categoryLabels":[],"variantProducts":[],"handleProducts":[],"liveProducts":null})",
         ""},
        {"{" + good_prefix +
             R"("metaobjectLabels":[],"categoryLabels":[],"variantProducts":[],"handleProducts":[],"liveProducts":[{"id":"gid://shopify/Product/1","handle":"a","title":"A","variants":[{"id":"v","sku":null,"barcode":"1","selectedOptions":[{"name":"Size","value":"S"}]}]}]})",
         ""},
        {"{" + good_prefix +
             R"("metaobjectLabels":[],"categoryLabels":[],"variantProducts":[],"handleProducts":[],"liveProducts":[{"id":"gid://shopify/Product/1","handle":"a","title":"A","variants":[{"id":"v","selectedOptions":[{"name":"Size"}]}]}]})",
         "liveProducts"},
    };
    for (const auto& c : cases) {
        auto a = f.call("build_import_plan", obj(c.args));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->ok, c.named.empty()) << a->json;
        if (c.named.empty()) {
            EXPECT_TRUE(a->json.starts_with(R"({"upsert":)")) << a->json;
        } else {
            // A refusal comes in one of two wordings, one for a value of the wrong type and one
            // for a missing key; either will do as long as it names the expected argument.
            EXPECT_TRUE(a->json.find("`" + c.named + "` for command `build_import_plan`") != std::string::npos ||
                        a->json.find("missing required key " + c.named) != std::string::npos)
                << c.named << ": " << a->json;
        }
    }
}

TEST(Dispatcher, TasksRunConcurrentlyAndEachCallGetsOneAnswer) {
    Fixture f;
    const auto args = obj(R"({"domain":"","token":"t"})");
    // Declared after f and args, so it is destroyed before them. A future from std::async waits
    // for its thread on destruction, so even an early exit through ASSERT_TRUE leaves no call
    // using a dead fixture.
    std::vector<std::future<std::optional<core::call::Answer>>> calls;
    // std::launch::async forces real threads; a deferred call would run only inside get(), one
    // after another.
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return f.call("get_bulk_operations", args); }));
    for (auto& c : calls) {
        auto a = c.get();
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->ok);
        // A timed-out call is also not ok, so the check above cannot tell it from a proper
        // refusal.
        EXPECT_NE(a->json, "timeout");
    }
}

}  // namespace
