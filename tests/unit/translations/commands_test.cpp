// The translations commands through the dispatcher against a loopback
// store: the documents and variables sent, argument rejections, the
// replies' shapes and failures, and the download buffer's reuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "app/dispatcher.hpp"
#include "support/command_fixture.hpp"
#include "log/log.hpp"
#include "platform/fakes.hpp"
#include "store.hpp"
#include "translations/buffer_files.hpp"
#include "translations/bulk_export.hpp"
#include "translations/resources.hpp"
#include "unit/download/csv_reader.hpp"

namespace quillnest::translations {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::TranslationsStore;

// Gives each test its own loopback store, fake platform services and buffer folder. The services
// member is built from the members above it, and members are initialised in declaration order, so
// it has to stay last.
struct Fixture {
    TranslationsStore store;
    // The process id and the test's name keep test processes running side by side, and tests
    // within one process, from finding each other's buffers.
    fs::path dir = fs::temp_directory_path() / ("qn-trcmd-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    platform::FakeCredentialStore credentials;
    platform::FakeFolders folders{std::nullopt, dir};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    core::call::Services services{credentials, folders, notifier, opener, store.routing()};

    // Clearing before the test matters as much as clearing after it: a buffer left by a run that
    // ended early would be reused instead of downloaded. The folder is not created here.
    Fixture() { fs::remove_all(dir); }
    ~Fixture() { fs::remove_all(dir); }

    // Turns the callback style of the dispatcher into a blocking call. The promise is shared and
    // captured by value, so an answer that arrives after the wait has given up still has somewhere
    // to go.
    core::call::Answer call(std::string_view name, const std::string& args) {
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        // As the window hands a call over: its arguments' text.
        EXPECT_TRUE(app::invoke_handler_text(services, name, args, [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        // A handler that never answers becomes a failed answer after 30 seconds and does not hang
        // the whole run.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "timeout"};
        return future.get();
    }
    // The store arguments followed by the rest of an object's members.
    core::call::Answer store_call(std::string_view name, const std::string& rest) {
        // The rest is pasted in as raw text, which lets a test control how a number is spelled or
        // leave a member out. An empty rest must not add the comma, or the object would not parse.
        return call(name, R"({"domain":"test-store","token":"shpat_x")" + (rest.empty() ? "" : "," + rest) + "}");
    }
};

// Unwraps an answer whose JSON is a single string, as the error texts are. The result of the parse
// is used unchecked, so the answer has to be valid JSON of that kind.
std::string text_of(const core::call::Answer& a) { return json::parse(a.json)->get<std::string>(); }

TEST(TranslationsCommands, PageSizeAndVariables) {
    Fixture f;
    f.store.data("translatableResources(", R"({"translatableResources":{"edges":[],"pageInfo":{"endCursor":null,"hasNextPage":false}}})");
    // The page size defaults to 50 when absent or null and is otherwise clamped to 1..250: 0 and
    // -5 become 1, 251 becomes 250. The last two values are the ends of the signed 32-bit range,
    // which must clamp without wrapping round.
    const std::pair<const char*, int> sizes[] = {{"", 50},          {R"("first":null)", 50}, {R"("first":0)", 1},
                                                 {R"("first":-5)", 1}, {R"("first":250)", 250}, {R"("first":251)", 250},
                                                 {R"("first":1)", 1},  {R"("first":2147483647)", 250},
                                                 {R"("first":-2147483648)", 1}};
    for (const auto& [arg, sent] : sizes) {
        std::string rest = R"("resourceType":"PRODUCT","targetLocale":"fr")";
        // The first case is an empty string, meaning that the member is left out altogether, so no
        // comma may be added for it.
        if (*arg) rest += std::string(",") + arg;
        ASSERT_TRUE(f.store_call("fetch_translatable_resources", rest).ok) << arg;
        EXPECT_EQ(f.store.bodies().back()["variables"]["first"], sent) << arg;
    }
    // An empty cursor is sent as an empty string, while a null one further down is sent as null.
    // The lower-case resource type also reaches the store unchanged, since this command does not
    // normalise it.
    ASSERT_TRUE(f.store_call("fetch_translatable_resources", R"("resourceType":"product","targetLocale":"fr","afterCursor":"")").ok);
    const json::Value body = f.store.bodies().back();
    EXPECT_EQ(body["query"].get<std::string>(), kResourcesQuery);
    // Pins the length of the document, so an edit to it, even in its white space, has to be made
    // knowingly here as well.
    EXPECT_EQ(kResourcesQuery.size(), 734u);
    EXPECT_EQ(json::write(body["variables"]), R"({"after":"","first":50,"locale":"fr","type":"product"})");
    ASSERT_TRUE(f.store_call("fetch_translatable_resources", R"("resourceType":"PRODUCT","targetLocale":"fr","afterCursor":null)").ok);
    EXPECT_TRUE(f.store.bodies().back()["variables"]["after"].is_null());

    // Counted before the rejected calls, so that the comparison after the loop shows that none of
    // them reached the store.
    const std::size_t sent = f.store.bodies().size();
    // A fraction, a number inside a string, and 2147483648, which is one more than a signed 32-bit
    // integer holds. They are rejected, whereas out-of-range values that fit the type are clamped.
    for (const char* bad : {R"("first":10.5)", R"("first":"10")", R"("first":2147483648)"}) {
        const auto a = f.store_call("fetch_translatable_resources", std::string(R"("resourceType":"PRODUCT","targetLocale":"fr",)") + bad);
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(text_of(a).starts_with("invalid args `first` for command `fetch_translatable_resources`")) << a.json;
    }
    EXPECT_EQ(f.store.bodies().size(), sent);
}

TEST(TranslationsCommands, PagesAndLocalesAsReplied) {
    Fixture f;
    // Pairs a store reply with the exact answer. A null connection is an empty page, not an error.
    // A node without a resourceId is dropped, while one with just the id gets empty lists. A
    // hasNextPage that is the string "true" counts as false.
    const std::pair<const char*, const char*> pages[] = {
        {R"({"translatableResources":null})", R"({"nodes":[],"endCursor":null,"hasNextPage":false})"},
        {R"({"translatableResources":{"edges":[{"node":{"resourceId":"a"}},{"node":{}},{"node":{"resourceId":"b"}}],"pageInfo":{"endCursor":null,"hasNextPage":true}}})",
         R"({"nodes":[{"resourceId":"a","translatableContent":[],"translations":[]},{"resourceId":"b","translatableContent":[],"translations":[]}],"endCursor":null,"hasNextPage":true})"},
        {R"({"translatableResources":{"edges":[],"pageInfo":{"endCursor":"c1","hasNextPage":"true"}}})",
         R"({"nodes":[],"endCursor":"c1","hasNextPage":false})"},
    };
    for (const auto& [reply, page] : pages) {
        TranslationsStore& s = f.store;
        // Registering the same document text again replaces the previous round's reply. The text
        // is captured by value, so the handler owns what it returns.
        s.on("translatableResources(", [r = std::string(reply)](const json::Value&) { return TranslationsStore::json(R"({"data":)" + r + "}"); });
        const auto a = f.store_call("fetch_translatable_resources", R"("resourceType":"PRODUCT","targetLocale":"fr")");
        ASSERT_TRUE(a.ok) << a.json;
        // The whole text is compared, which also fixes the order of the members and the nulls that
        // are written out.
        EXPECT_EQ(a.json, page);
    }
}

TEST(TranslationsCommands, MissingTopFieldsAndGraphqlErrors) {
    Fixture f;
    // The capture has to exist before the calls, since it is read for their log events at the end.
    log::Capture cap;
    // A null top field here and absent ones in the next two replies lead to the same kind of error
    // text.
    f.store.data("shopLocales", R"({"shopLocales":null})");
    auto a = f.store_call("list_shop_locales", "");
    EXPECT_EQ(text_of(a), "Unexpected response from shopLocales");
    // This document takes no variables, and the member is left out of the request instead of being
    // sent empty or null.
    EXPECT_FALSE(f.store.bodies().back().contains("variables"));
    f.store.data("translatableResources(", R"({"other":1})");
    a = f.store_call("fetch_translatable_resources", R"("resourceType":"PRODUCT","targetLocale":"fr")");
    EXPECT_EQ(text_of(a), "Unexpected response from translatableResources");
    f.store.data("translationsRegister(", R"({})");
    a = f.store_call("register_translations", R"("resourceId":"r","translations":[])");
    EXPECT_EQ(text_of(a), "Unexpected response from translationsRegister");
    int errors = 0;
    // Each comparison adds 0 or 1, and the level and target must match too, so the same words
    // logged elsewhere or at a lower level do not count. The expected 3 is one event for each of
    // the three failed calls.
    for (const auto& e : cap.events())
        if (e.level == log::Level::Error && e.target == "quillnest_lib::commands::translations")
            errors += e.message == "missing shopLocales in response" || e.message == "missing translatableResources in response" ||
                      e.message == "missing translationsRegister in response";
    EXPECT_EQ(errors, 3);

    // The reply carries usable data next to a top-level error. The error wins, and the data is not
    // returned.
    f.store.on("translationsRemove(", [](const json::Value&) {
        return TranslationsStore::json(R"({"data":{"translationsRemove":{"translations":[]}},"errors":[{"message":"boom"}]})");
    });
    a = f.store_call("remove_translations", R"("resourceId":"r","translationKeys":[],"locales":[])");
    EXPECT_EQ(text_of(a), "Shopify GraphQL error: boom");
}

TEST(TranslationsCommands, RegisterAndRemove) {
    Fixture f;
    // The second translation has no outdated member and is missing from the answer below, so an
    // incomplete entry is dropped without failing the call. A missing updatedAt is tolerated and
    // becomes null.
    f.store.data("translationsRegister(",
                 R"({"translationsRegister":{"translations":[{"key":"title","value":"Rouge","locale":"fr","outdated":false},)"
                 R"({"key":"body","value":"x","locale":"fr"}],"userErrors":[]}})");
    // One translation in four forms: an unknown member with marketId absent, marketId null,
    // marketId empty, and an array giving key, value, locale, digest and market id by position.
    // The first, second and fourth are sent alike with a null marketId; the third keeps its empty
    // string.
    auto a = f.store_call("register_translations",
                          R"("resourceId":"gid://shopify/Product/1","translations":[)"
                          R"({"key":"title","value":"Rouge","locale":"fr","translatableContentDigest":"d","market":"ignored"},)"
                          R"({"key":"title","value":"Rouge","locale":"fr","translatableContentDigest":"d","marketId":null},)"
                          R"({"key":"title","value":"Rouge","locale":"fr","translatableContentDigest":"d","marketId":""},)"
                          R"(["title","Rouge","fr","d",null]])");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"key":"title","value":"Rouge","locale":"fr","outdated":false,"updatedAt":null}])");
    const json::Value body = f.store.bodies().back();
    EXPECT_EQ(body["query"].get<std::string>(), kRegisterMutation);
    // As with the resources query, the length pins the mutation's text.
    EXPECT_EQ(kRegisterMutation.size(), 361u);
    // The form in which a translation without a market is sent: marketId is written out as null,
    // not omitted.
    const std::string none = R"({"key":"title","locale":"fr","marketId":null,"translatableContentDigest":"d","value":"Rouge"})";
    EXPECT_EQ(json::write(body["variables"]),
              R"({"resourceId":"gid://shopify/Product/1","translations":[)" + none + "," + none +
                  R"(,{"key":"title","locale":"fr","marketId":"","translatableContentDigest":"d","value":"Rouge"},)" + none + "]}");

    const std::size_t sent = f.store.bodies().size();
    // An array that is one element short, a null where text is required, and a number in place of
    // an object. The array form needs its fifth element even when it is null, whereas the object
    // form may leave marketId out.
    for (const char* bad : {R"(["title","Rouge","fr","d"])", R"({"key":"title","value":null,"locale":"fr","translatableContentDigest":"d"})", "5"}) {
        a = f.store_call("register_translations", std::string(R"("resourceId":"r","translations":[)") + bad + "]");
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(text_of(a).starts_with("invalid args `translations` for command `register_translations`")) << a.json;
    }
    // Here the variable still holds the answer of the loop's last round, the one for the bare
    // number 5.
    EXPECT_TRUE(text_of(a).ends_with("expected struct TranslationInput")) << a.json;
    EXPECT_EQ(f.store.bodies().size(), sent);

    // A user error fails the call even though the reply also lists a removed translation. The
    // entry whose message is a number adds nothing to the text, so three entries give "A; B".
    f.store.data("translationsRemove(",
                 R"({"translationsRemove":{"translations":[{"key":"title","value":"x","locale":"fr","outdated":false}],)"
                 R"("userErrors":[{"field":["a"],"message":"A"},{"message":5},{"message":"B"}]}})");
    a = f.store_call("remove_translations", R"("resourceId":"r","translationKeys":["title","body"],"locales":["fr"])");
    EXPECT_EQ(text_of(a), "Remove rejected: A; B");
    // The lists are sent as given; the members appear in alphabetical order, not in the order of
    // the arguments.
    EXPECT_EQ(json::write(f.store.bodies().back()["variables"]),
              R"({"locales":["fr"],"resourceId":"r","translationKeys":["title","body"]})");
    // A null payload from this mutation counts as nothing removed and succeeds with an empty list,
    // unlike the null shopLocales above, which is an error.
    f.store.data("translationsRemove(", R"({"translationsRemove":null})");
    a = f.store_call("remove_translations", R"("resourceId":"r","translationKeys":[],"locales":[])");
    EXPECT_EQ(a.json, "[]");
    // A user error without a message still rejects the call. The text after the colon is then
    // empty, which is why the expected string ends in a space.
    f.store.data("translationsRegister(", R"({"translationsRegister":{"userErrors":[{"field":null}]}})");
    a = f.store_call("register_translations", R"("resourceId":"r","translations":[])");
    EXPECT_EQ(text_of(a), "Register rejected: ");
}

TEST(TranslationsCommands, BulkExportQueryAndHeader) {
    Fixture f;
    // The answer below reshapes this reply: QUERY becomes "Export", CREATED becomes "Created", the
    // name takes the 9 at the end of the id, and the count, which the reply does not give, is
    // shown as a dash.
    f.store.data("bulkOperationRunQuery(",
                 R"({"bulkOperationRunQuery":{"bulkOperation":{"id":"gid://shopify/BulkOperation/9","type":"QUERY",)"
                 R"("status":"CREATED","createdAt":"t","url":null},"userErrors":[]}})");
    log::Capture cap;
    auto a = f.store_call("start_translations_bulk_export", R"("resourceType":"PRODUCT","targetLocale":"fr","marketId":"gid://shopify/Market/1","marketName":"Europe")");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"({"id":"gid://shopify/BulkOperation/9","type":"Export","name":"Bulk Operation #9","status":"Created",)"
                      R"("count":"—","createdAt":"t","resultUrl":null})");
    json::Value body = f.store.bodies().back();
    EXPECT_EQ(body["query"].get<std::string>(), kRunBulkQueryMutation);
    // Checked apart from the comparison above, which would still pass if the constant itself lost
    // the groupObjects argument.
    EXPECT_NE(kRunBulkQueryMutation.find("bulkOperationRunQuery(query: $query, groupObjects: true)"), std::string::npos);
    std::string sent = body["variables"]["query"].get<std::string>();
    // The header is a GraphQL comment, so the store ignores it, yet it travels with the query text
    // and records the resource type, locale and market of the export.
    const std::string header = R"(# @meta: {"k":"translations_export","rt":"PRODUCT","tl":"fr","mk":{"id":"gid://shopify/Market/1","name":"Europe"}})";
    // The line break after the header is essential: a GraphQL comment runs to the end of its line,
    // so without it the opening brace would become part of the comment.
    ASSERT_TRUE(sent.starts_with(header + "\n{\n")) << sent;
    EXPECT_NE(sent.find(R"(translations(locale: "fr", marketId: "gid://shopify/Market/1") {)"), std::string::npos);
    EXPECT_NE(sent.find("translatableResources(resourceType: PRODUCT) {"), std::string::npos);
    bool logged = false;
    // The logged length must be that of the complete text sent, header included, and held as an
    // unsigned 64-bit value. The flag starts as false, so an event that is never logged fails the
    // check as well.
    for (const auto& e : cap.events())
        if (e.message == "submitting translations bulk query")
            logged = e.find("query_body_len") && *e.find("query_body_len") == log::Value(static_cast<std::uint64_t>(sent.size()));
    EXPECT_TRUE(logged);
    // The length of the template before its placeholders are filled in; the sent text differs from
    // it by the header and the inserted values.
    EXPECT_EQ(std::string(kBulkQueryTemplate).size(), 680u);

    // A market name alone names no market; an id alone only restricts the translations.
    a = f.store_call("start_translations_bulk_export", R"("resourceType":"PRODUCT","targetLocale":"fr","marketName":"Europe")");
    sent = f.store.bodies().back()["variables"]["query"].get<std::string>();
    // Without a market id the header has no "mk" member at all, and the market name is not carried
    // anywhere in it.
    EXPECT_TRUE(sent.starts_with(R"(# @meta: {"k":"translations_export","rt":"PRODUCT","tl":"fr"})" "\n"));
    EXPECT_NE(sent.find(R"(translations(locale: "fr") {)"), std::string::npos);
    a = f.store_call("start_translations_bulk_export", R"("resourceType":"PRODUCT","targetLocale":"fr\"){x}","marketId":"")");
    sent = f.store.bodies().back()["variables"]["query"].get<std::string>();
    // The locale's value is fr"){x} once the arguments are parsed. Its quote is escaped again for
    // the query, so the brace and bracket stay inside the string. An empty market id still yields
    // a marketId argument; an absent one does not.
    EXPECT_NE(sent.find(R"(translations(locale: "fr\"){x}", marketId: "") {)"), std::string::npos) << sent;
    // Inserted values are never searched for a later placeholder.
    a = f.store_call("start_translations_bulk_export",
                     R"("resourceType":"PRODUCT","targetLocale":"fr\"__MARKET__","marketId":"__TYPE__\"__LOCALE__")");
    // The locale contains __MARKET__ and the market id contains __TYPE__ and __LOCALE__. Replacing
    // the placeholders one after another over the whole text would put the market argument inside
    // the locale's string; all three must come through as plain text.
    sent = f.store.bodies().back()["variables"]["query"].get<std::string>();
    EXPECT_NE(sent.find(R"(translations(locale: "fr\"__MARKET__", marketId: "__TYPE__\"__LOCALE__") {)"), std::string::npos)
        << sent;
    EXPECT_NE(sent.find("translatableResources(resourceType: PRODUCT) {"), std::string::npos);

    // A resource type that could change the document is refused before anything is sent.
    const std::size_t count = f.store.bodies().size();
    // The resource type stands in the query as a bare enum name, where quoting cannot contain it.
    // This value would close the argument list, add a selection and comment out the rest of the
    // line, so it is refused, not escaped.
    a = f.store_call("start_translations_bulk_export", R"("resourceType":"PRODUCT) { x } #","targetLocale":"fr")");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(text_of(a).starts_with("The resource type ")) << a.json;
    EXPECT_EQ(f.store.bodies().size(), count);
}

TEST(TranslationsCommands, BulkExportFailures) {
    Fixture f;
    // User errors outrank an operation returned beside them, and one without a message leaves the
    // gap of two spaces in the second text. A null payload and one without an operation give the
    // same answer, while an absent top field is reported as an unexpected response.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"bulkOperationRunQuery":{"bulkOperation":{"id":"x"},"userErrors":[{"message":"A"},{"message":"B"}]}})",
         "Bulk query rejected: A; B (resource_type=PRODUCT)"},
        {R"({"bulkOperationRunQuery":{"userErrors":[{"field":["query"]}]}})", "Bulk query rejected:  (resource_type=PRODUCT)"},
        {R"({"bulkOperationRunQuery":null})", "Bulk query started but no operation returned"},
        {R"({"bulkOperationRunQuery":{"userErrors":[]}})", "Bulk query started but no operation returned"},
        {R"({})", "Unexpected response from bulkOperationRunQuery"},
    };
    for (const auto& [data, text] : cases) {
        f.store.data("bulkOperationRunQuery(", data);
        EXPECT_EQ(text_of(f.store_call("start_translations_bulk_export", R"("resourceType":"PRODUCT","targetLocale":"fr")")), text);
    }
    // Started after the loop, whose calls do submit queries, so that it holds the events of the
    // one call below and no earlier submission.
    log::Capture cap;
    // Goes through call, not store_call, because the latter always supplies its own domain. A
    // domain of one space counts as empty.
    EXPECT_EQ(text_of(f.call("start_translations_bulk_export", R"({"domain":" ","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})")),
              "Store domain cannot be empty.");
    // No submission event shows that the blank domain was caught before the query was about to be
    // sent.
    for (const auto& e : cap.events()) EXPECT_NE(e.message, "submitting translations bulk query");
}

TEST(TranslationsCommands, PrepareDownloadsOnceAndReusesTheBuffer) {
    Fixture f;
    // Two JSONL lines giving three rows: a translated title, a handle whose source text is empty,
    // and a title with no translation.
    const std::string body =
        R"({"resourceId":"gid://shopify/Product/1","translatableContent":[{"key":"title","value":"Red"},{"key":"handle","value":""}],)"
        R"("translations":[{"key":"title","value":"Rouge","outdated":false,"market":null}]})" "\n"
        R"({"resourceId":"gid://shopify/Product/2","translatableContent":[{"key":"title","value":"Blue"}],"translations":[]})" "\n";
    f.store.file("/result.jsonl", [&] { return Reply(200, body); });
    // The address has a query part, but the store serves it from the plain path registered above.
    const std::string args = R"({"url":")" + f.store.url("/result.jsonl?X-Goog-Signature=s") +
                             R"(","opId":"gid://shopify/BulkOperation/5","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})";
    // Each list is sorted, and the combos refer to it by index. The empty handle is field 0,
    // status 1 (n/a); the second product's title is field 1, status 0 (missing); the first
    // product's is field 1, status 2 (up_to_date). The J delimiter is needed because "(all
    // markets)" followed by a quote would end a plain raw string.
    const std::string summary =
        R"J({"fields":["handle","title"],"statuses":["missing","n/a","up_to_date"],"markets":["(all markets)"],"rowCount":3,)J"
        R"("combos":[{"field":0,"status":1,"market":0,"n":1},{"field":1,"status":0,"market":0,"n":1},{"field":1,"status":2,"market":0,"n":1}]})";
    auto a = f.call("prepare_translations_download", args);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, summary);
    // The same operation id with an address that the test store does not serve: success can only
    // come from the buffer, so the buffer is found by the id and not by the address. The market
    // label still follows this call's arguments, so the summary is not a stored copy of the first
    // one.
    a = f.call("prepare_translations_download", R"({"url":"https://127.0.0.1:1/elsewhere","opId":"gid://shopify/BulkOperation/5","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr","marketName":"Europe"})");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_NE(a.json.find(R"("markets":["Europe"])"), std::string::npos);
    // One download served both calls.
    EXPECT_EQ(f.store.file_requests(), 1u);
}

TEST(TranslationsCommands, PrepareFailuresLeaveNoReadyBuffer) {
    Fixture f;
    // Well beyond the 100000 at which the reply is dropped, so the failure falls in the middle of
    // the body, after a good status has been received.
    const std::string big(200000, 'x');
    f.store.file("/cut.jsonl", [&] { return Reply(200, "{\"resourceId\":\"a\",\"pad\":\"" + big + "\"}\n").drop(100000); });
    f.store.file("/500.jsonl", [] { return Reply(500, "oops"); });
    // The three calls share one operation id and so one buffer name; whatever a failed call left
    // ready would be picked up by the next.
    auto args = [&](const std::string& path) {
        return R"({"url":")" + f.store.url(path) + R"(","opId":"op-1","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})";
    };
    log::Capture cap;
    auto a = f.call("prepare_translations_download", args("/cut.jsonl"));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(text_of(a).starts_with("Stream read error: ")) << a.json;
    a = f.call("prepare_translations_download", args("/500.jsonl"));
    // The status is checked before the body is used: the reply's own text, "oops", does not appear
    // in the error.
    EXPECT_EQ(text_of(a), "HTTP 500 Internal Server Error fetching translations bulk URL");
    // Written out in full, because the helper would place the text behind the store's address and
    // make it a valid URL.
    a = f.call("prepare_translations_download", R"({"url":"not a url","opId":"op-1","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})");
    EXPECT_TRUE(text_of(a).starts_with("Could not fetch translations bulk URL: ")) << a.json;

    EXPECT_FALSE(translations_buffer_ready(f.dir / buffer_file_name("op-1")));
    // Stricter than the check above: the folder must be empty, so a partly written file counts as
    // a failure too. The iterator throws if the folder does not exist, so this relies on the calls
    // having created it.
    for (const auto& e : fs::directory_iterator(f.dir)) ADD_FAILURE() << "left behind: " << e.path();
    int chunk_errors = 0, fetch_errors = 0;
    for (const auto& e : cap.events()) {
        chunk_errors += e.message == "stream chunk error";
        fetch_errors += e.message == "bulk URL fetch failed";
    }
    // Three calls fail, but each of these two messages is logged just once, so the errors are not
    // all reported under one event.
    EXPECT_EQ(chunk_errors, 1);
    EXPECT_EQ(fetch_errors, 1);
}

TEST(TranslationsCommands, PrepareDropsABufferThatHoldsNoResource) {
    // Served with status 200, then the real result: the second opening fetches again.
    const struct {
        // The body served to the first request; later requests get the good one.
        const char* first;
        const char* answer;  // the first opening's error text, or its summary's row count
    } cases[] = {
        {"<!DOCTYPE html>\n<html>Sign in</html>\n", "Bad JSONL line 1: "},
        {"\n  \r\n\n", R"("rowCount":0)"},  // blank lines read like an empty body
    };
    // A fresh fixture for each case, so neither the buffer nor the request count of the first case
    // carries over to the second.
    for (const auto& c : cases) {
        Fixture f;
        int served = 0;
        const std::string good = R"({"resourceId":"gid://shopify/Product/1","translatableContent":[{"key":"title","value":"Red"}]})" "\n";
        // The comparison uses the counter's value before it is raised, so the first request sees 0
        // and gets the bad body, and the second sees 1 and gets the good one.
        f.store.file("/result.jsonl", [&] { return Reply(200, served++ == 0 ? c.first : good); });
        const std::string args = R"({"url":")" + f.store.url("/result.jsonl") +
                                 R"(","opId":"op-2","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})";
        auto a = f.call("prepare_translations_download", args);
        if (a.ok)
            EXPECT_NE(a.json.find(c.answer), std::string::npos) << a.json;
        else
            EXPECT_TRUE(text_of(a).starts_with(c.answer)) << a.json;
        // Checked before the second call, which would create the file again under the same name.
        EXPECT_FALSE(fs::exists(f.dir / buffer_file_name("op-2"))) << c.first;
        a = f.call("prepare_translations_download", args);
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_NE(a.json.find(R"("rowCount":1)"), std::string::npos) << a.json;
        // Two requests show that the second opening downloaded again. With the first buffer kept,
        // the operation id would have matched it and the bad content would have come back each
        // time.
        EXPECT_EQ(f.store.file_requests(), 2u);
    }
}

TEST(TranslationsCommands, WriteRefusesAFilterKeyGivenTwice) {
    Fixture f;
    f.store.file("/result.jsonl", [] {
        return Reply(200, R"({"resourceId":"gid://shopify/Product/1","translatableContent":[{"key":"title","value":"Red"}]})" "\n");
    });
    // The write command names just the operation id and no address, so the buffer has to be
    // prepared first.
    ASSERT_TRUE(f.call("prepare_translations_download",
                       R"({"url":")" + f.store.url("/result.jsonl") +
                           R"(","opId":"op-4","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})")
                    .ok);
    // The window hands the call's text on as it came.
    auto args_with = [&](const std::string& filter) {
        return R"({"opId":"op-4","destPath":")" + (f.dir / "out.csv").string() +
               R"(","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr","filter":)" + filter + "}";
    };
    // The filter stays text all the way to the dispatcher. Building it as a JSON value first would
    // merge the repeated keys, and the case under test would be gone.
    auto call_text = [&](const std::string& filter) {
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(app::invoke_handler_text(f.services, "write_translations_csv_filtered", args_with(filter),
                                             [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        // The type is spelled out because the lambda's return type is deduced and both return
        // statements must agree on it.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return core::call::Answer{false, "timeout"};
        return future.get();
    };
    // The two "fields" lists disagree, so keeping either one silently would mean guessing which
    // the caller meant.
    const std::string twice = R"({"fields":[],"statuses":["missing"],"markets":[],"fields":["title"]})";
    auto a = call_text(twice);
    ASSERT_FALSE(a.ok);
    // Placed at the repeated key's closing quote, as the planners place theirs.
    const std::size_t column = args_with(twice).find(R"("fields":["title"])") + 8;
    EXPECT_EQ(text_of(a), "invalid args `filter` for command `write_translations_csv_filtered`: duplicate field `fields` at line 1 column " +
                              std::to_string(column));
    // The arguments are rejected before the destination is created, so no empty or partial CSV
    // appears.
    EXPECT_FALSE(fs::exists(f.dir / "out.csv"));
    // A member the filter does not know is no more welcome twice.
    const std::string other = R"({"fields":["title"],"statuses":[],"markets":[],"other":1,"other":2})";
    a = call_text(other);
    ASSERT_FALSE(a.ok);
    // The search runs from the end to reach the repeated key. With its quotes it has 7 characters,
    // hence 7 where the check above adds 8.
    EXPECT_EQ(text_of(a), "invalid args `filter` for command `write_translations_csv_filtered`: duplicate field `other` at line 1 column " +
                              std::to_string(args_with(other).rfind(R"("other")") + 7));
    EXPECT_FALSE(fs::exists(f.dir / "out.csv"));
    // An unknown member given once is accepted, so the refusals above concern the repetition
    // alone. The answer is the number of rows written, here the one title.
    a = call_text(R"({"fields":["title"],"statuses":[],"markets":[],"other":1})");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "1");
}

// Two pages of live resources, as the store pages them for the planner.
void serve_two_pages(TranslationsStore& store, bool second_fails) {
    // The flag is captured by value because the handler outlives this function. The page is chosen
    // by the cursor in the request, not by counting requests, so several plans can be built
    // against one registration.
    store.on("translatableResources(", [second_fails](const json::Value& body) {
        const json::Value& vars = body["variables"];
        EXPECT_EQ(vars["first"], 250);
        // A null cursor asks for the first page; its endCursor "c1" must come back as the next
        // request's cursor, which the check below confirms.
        if (vars["after"].is_null())
            return TranslationsStore::json(
                R"({"data":{"translatableResources":{"edges":[{"node":{"resourceId":"gid://shopify/Product/1",)"
                R"("translatableContent":[{"key":"title","value":"Red","digest":"d1","locale":"en"}],"translations":[]}}],)"
                R"("pageInfo":{"endCursor":"c1","hasNextPage":true}}}})");
        EXPECT_EQ(vars["after"], "c1");
        if (second_fails) return TranslationsStore::json(R"({"errors":[{"message":"Internal error"}]})");
        return TranslationsStore::json(
            R"({"data":{"translatableResources":{"edges":[{"node":{"resourceId":"gid://shopify/Product/2",)"
            R"("translatableContent":[{"key":"title","value":"Blue","digest":"d2","locale":"en"}],)"
            R"("translations":[{"key":"title","value":"Bleu","locale":"fr","outdated":true}]}}],)"
            R"("pageInfo":{"endCursor":"c2","hasNextPage":false}}}})");
    });
}

TEST(TranslationsCommands, ImportPlanReadsEveryPageAndGoesOnWithoutMarkets) {
    Fixture f;
    serve_two_pages(f.store, false);
    // The market listing fails for the whole of this test, while the resources can be read.
    f.store.on("markets(", [](const json::Value&) { return TranslationsStore::json(R"({"errors":[{"message":"Access denied"}]})"); });
    // Three rows: one new translation, one equal to the store's, and one that names Europe but has
    // no translation. "(all markets)" and an empty market cell both mean no market. The apostrophe
    // before an id is not part of it: '1 is matched with Product/1.
    const std::string csv =
        R"("resourceType":"PRODUCT","targetLocale":"fr",)"
        R"("headers":["Type","Identification","Field","Locale","Market","Status","Default content","Translated content"],)"
        R"J("rows":[["PRODUCT","'1","title","fr","(all markets)","missing","Red","Rouge"],)J"
        R"(["PRODUCT","'2","title","fr","","outdated","Blue","Bleu"],)"
        R"(["PRODUCT","'2","title","fr","Europe","missing","Blue",""]])";
    log::Capture cap;
    auto a = f.store_call("build_translation_import_plan", csv);
    ASSERT_TRUE(a.ok) << a.json;
    const json::Value plan = *json::parse(a.json);
    // The first page's resource is planned; the second page's untouched row is not sent again.
    EXPECT_EQ(plan["jsonl"], R"({"resourceId":"gid://shopify/Product/1","translations":[{"key":"title","locale":"fr",)"
                             R"("translatableContentDigest":"d1","value":"Rouge"}]})");
    // The row for Product/2 holds "Bleu", just as the store does. That the store marks it as
    // outdated does not make the row a change.
    EXPECT_EQ(plan["skippedUnchanged"], 1);
    // The failed market listing goes unmentioned here, because the one row naming a market has
    // nothing to import.
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    // The events are kept in a local variable because the pointer below refers into it; looping
    // over the call's temporary result would leave that pointer dangling.
    const auto events = cap.events();
    const log::CapturedEvent* built = nullptr;
    for (const auto& e : events)
        if (e.message == "translation import plan built") built = &e;
    ASSERT_NE(built, nullptr);
    ASSERT_TRUE(built->find("skipped_unchanged"));
    EXPECT_EQ(*built->find("skipped_unchanged"), log::Value(std::uint64_t{1}));

    // Translations for a market are read only when a row needs them, and here none does.
    for (const auto& body : f.store.bodies()) EXPECT_FALSE(body["query"].get<std::string>().starts_with("query MarketTranslations("));

    // A row that names a market cannot be placed without the markets: the failed listing is said, not blamed
    // on the file, and nothing is planned.
    std::string named = csv;
    const std::string untranslated = R"("Blue",""]])";
    // Gives the Europe row a translation. The text searched for occurs once, at the end of the
    // last row, so the other two rows stay as they were.
    named.replace(named.find(untranslated), untranslated.size(), R"("Blue","Bleu UE"]])");
    a = f.store_call("build_translation_import_plan", named);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ((*json::parse(a.json))["guardWarnings"], json::Value::array({"the store's markets could not be read — try again"}));
    // The valid row for Product/1 is held back too: a plan with part of the file missing is not
    // offered.
    EXPECT_EQ((*json::parse(a.json))["jsonl"], "");

    // From here on the second page is an error. The first page has been read by then, yet the call
    // fails as a whole, since a plan made from half the resources would judge the remaining rows
    // wrongly.
    serve_two_pages(f.store, true);
    a = f.store_call("build_translation_import_plan", csv);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(text_of(a), "Shopify GraphQL error: Internal error");
}

TEST(TranslationsCommands, ImportPlanReadsTheMarketsTheFileNames) {
    Fixture f;
    // Registered first: the market read's document names translatableResources too.
    bool asia_fails = false;
    // Captures by reference, so setting asia_fails later in the test changes the replies without
    // registering the handler again.
    f.store.on("query MarketTranslations(", [&](const json::Value& body) {
        const json::Value& vars = body["variables"];
        EXPECT_EQ(body["query"].get<std::string>(), kMarketTranslationsQuery);
        const std::string market = vars["marketId"].get<std::string>();
        if (market == "gid://shopify/Market/4" && asia_fails)
            return TranslationsStore::json(R"({"errors":[{"message":"Internal error"}]})");
        const std::string value = market == "gid://shopify/Market/1" ? "Rouge UE" : "Rouge Asie";
        // Europe comes in two pages.
        if (market == "gid://shopify/Market/1" && vars["after"].is_null())
            return TranslationsStore::json(R"({"data":{"translatableResources":{"edges":[{"node":{"resourceId":"gid://shopify/Product/2","translations":[]}}],)"
                                           R"("pageInfo":{"endCursor":"e1","hasNextPage":true}}}})");
        // The last page for either market: Europe's text equals the file's, Asia's does not. A
        // null endCursor with hasNextPage false ends the reading.
        return TranslationsStore::json(R"({"data":{"translatableResources":{"edges":[{"node":{"resourceId":"gid://shopify/Product/1",)"
                                       R"("translations":[{"key":"title","value":")" + value +
                                       R"(","locale":"fr","outdated":true}]}}],"pageInfo":{"endCursor":null,"hasNextPage":false}}}})");
    });
    serve_two_pages(f.store, false);
    // The store has three markets and the file names all three, but the Africa row has no
    // translation, so just two of them need reading.
    f.store.data("markets(", R"({"markets":{"edges":[{"node":{"id":"gid://shopify/Market/1","name":"Europe"}},)"
                             R"({"node":{"id":"gid://shopify/Market/4","name":"Asia"}},{"node":{"id":"gid://shopify/Market/5","name":"Africa"}}]}})");
    // Europe's text matches the store's, Asia's was edited, Africa's is empty, and the last row
    // has no market and matches the general translation. That leaves one line to import, carrying
    // Asia's market id and the digest d1 of the source text.
    const std::string csv =
        R"("resourceType":"PRODUCT","targetLocale":"fr","headers":["Identification","Field","Market","Default content","Translated content"],)"
        R"("rows":[["'1","title","Europe","Red","Rouge UE"],["'1","title","Asia","Red","Rouge Asie modifié"],["'1","title","Africa","Red",""],)"
        R"(["'2","title","","Blue","Bleu"]])";
    auto a = f.store_call("build_translation_import_plan", csv);
    ASSERT_TRUE(a.ok) << a.json;
    json::Value plan = *json::parse(a.json);
    EXPECT_EQ(plan["jsonl"], R"({"resourceId":"gid://shopify/Product/1","translations":[{"key":"title","locale":"fr",)"
                             R"("marketId":"gid://shopify/Market/4","translatableContentDigest":"d1","value":"Rouge Asie modifié"}]})");
    // The Europe row and the row for Product/2; the empty Africa row is not counted as unchanged.
    EXPECT_EQ(plan["skippedUnchanged"], 2);
    std::vector<std::string> reads;
    for (const auto& body : f.store.bodies())
        if (body["query"].get<std::string>().starts_with("query MarketTranslations(")) {
            reads.push_back(json::write(body["variables"]));
        }
    // The order is fixed as well: Europe's two pages, the second with the cursor "e1", and then
    // Asia starting again from null. Nothing is asked for Market/5.
    EXPECT_EQ(reads, (std::vector<std::string>{
                         R"({"after":null,"first":250,"locale":"fr","marketId":"gid://shopify/Market/1","type":"PRODUCT"})",
                         R"({"after":"e1","first":250,"locale":"fr","marketId":"gid://shopify/Market/1","type":"PRODUCT"})",
                         R"({"after":null,"first":250,"locale":"fr","marketId":"gid://shopify/Market/4","type":"PRODUCT"})"}));

    // A market read that fails fails the plan, as a failing page read does.
    asia_fails = true;
    // The same file as before, so the market read is the sole difference between this failure and
    // the plan above.
    a = f.store_call("build_translation_import_plan", csv);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(text_of(a), "Shopify GraphQL error: Internal error");
}

TEST(TranslationsCommands, ASpreadsheetResaveOfAnUntouchedExportPlansNoLine) {
    Fixture f;
    // The store: one body with CR LF, one with a lone CR, an "08" and a formula-like text.
    const std::string nodes[] = {
        R"({"resourceId":"gid://shopify/Product/101","translatableContent":[)"
        R"({"key":"title","value":"Linen shirt","digest":"t101","locale":"en","type":"SINGLE_LINE_TEXT_FIELD"},)"
        R"({"key":"body_html","value":"<p>Soft linen.</p>\r\n<p>Machine wash.</p>","digest":"b101","locale":"en","type":"HTML"},)"
        R"({"key":"handle","value":"linen-shirt","digest":"h101","locale":"en","type":"URI"}],"translations":[)"
        R"({"key":"title","value":"Chemise en lin","locale":"fr","outdated":false,"updatedAt":"2024-06-01T00:00:00Z","market":null},)"
        R"({"key":"body_html","value":"<p>Lin doux.</p>\r\n<p>Lavable en machine.</p>","locale":"fr","outdated":true,"updatedAt":"2024-06-01T00:00:00Z","market":null}]})",
        R"({"resourceId":"gid://shopify/Product/102","translatableContent":[)"
        R"({"key":"title","value":"08","digest":"t102","locale":"en","type":"SINGLE_LINE_TEXT_FIELD"},)"
        R"({"key":"meta_title","value":"=== Sale ===","digest":"m102","locale":"en","type":"SINGLE_LINE_TEXT_FIELD"},)"
        R"({"key":"product_type","value":"Mugs","digest":"p102","locale":"en","type":"SINGLE_LINE_TEXT_FIELD"},)"
        R"({"key":"body_html","value":"<p>Holds coffee.</p>\r<p>Hot.</p>","digest":"b102","locale":"en","type":"HTML"}],"translations":[)"
        R"({"key":"title","value":"08","locale":"fr","outdated":false,"updatedAt":"2024-06-01T00:00:00Z","market":null},)"
        R"({"key":"meta_title","value":"=== Soldes ===","locale":"fr","outdated":false,"updatedAt":"2024-06-01T00:00:00Z","market":null},)"
        R"({"key":"product_type","value":"Tasses","locale":"fr","outdated":false,"updatedAt":"2024-06-01T00:00:00Z","market":null},)"
        R"({"key":"body_html","value":"<p>Contient du café.</p>\r<p>Chaud.</p>","locale":"fr","outdated":false,"updatedAt":"2024-06-01T00:00:00Z","market":null}]})"};
    // The same two resources are served as the bulk result and, below, as live pages. Export and
    // store therefore agree, and a planned line could only come from what happened to the file in
    // between.
    f.store.file("/result.jsonl", [&] { return Reply(200, nodes[0] + "\n" + nodes[1] + "\n"); });
    f.store.data("translatableResources(", R"({"translatableResources":{"edges":[{"node":)" + nodes[0] + R"(},{"node":)" + nodes[1] +
                                               R"(}],"pageInfo":{"endCursor":null,"hasNextPage":false}}})");
    f.store.data("markets(", R"({"markets":{"edges":[]}})");
    // The fixtures are read from the source tree, whose path the build passes in, so the test does
    // not depend on the working directory.
    const std::string data = std::string(QUILLNEST_SOURCE_DIR) + "/tests/unit/translations/data/";

    // The export the translator got is the committed fixture, byte for byte.
    ASSERT_TRUE(f.call("prepare_translations_download", R"({"url":")" + f.store.url("/result.jsonl") +
                                                            R"(","opId":"op-5","domain":"d","token":"t","resourceType":"PRODUCT","targetLocale":"fr"})")
                    .ok);
    const fs::path out = f.dir / "export.csv";
    // Empty filter lists restrict nothing, so the seven rows are all written: three for the first
    // product and four for the second.
    auto a = f.call("write_translations_csv_filtered",
                    R"({"opId":"op-5","destPath":")" + out.string() + R"(","domain":"d","token":"t","resourceType":"PRODUCT",)"
                    R"("targetLocale":"fr","filter":{"fields":[],"statuses":[],"markets":[]}})");
    ASSERT_TRUE(a.ok) << a.json;
    // Compared as raw text, because quoting and the CR and CR LF inside cells are exactly what a
    // looser comparison would hide.
    EXPECT_EQ(test::read_file(out), test::read_file(data + "untouched_export.csv"));

    // Sends a CSV file the way the command expects it: the header row apart from the data rows,
    // both as JSON. The headers are copied out before that row is erased.
    auto plan_of = [&](const std::string& file) {
        auto rows = test::read_csv(test::read_file(data + file));
        const json::Value headers = rows.front();
        rows.erase(rows.begin());
        auto answer = f.store_call("build_translation_import_plan",
                                   R"("resourceType":"PRODUCT","targetLocale":"fr","headers":)" + json::write(headers) +
                                       R"(,"rows":)" + json::write(json::Value(rows)));
        EXPECT_TRUE(answer.ok) << answer.json;
        // An answer that does not parse becomes null, so the checks that follow fail with a
        // message instead of reading an empty result.
        return json::parse(answer.json).value_or(json::Value());
    };
    json::Value plan = plan_of("untouched_export.csv");
    EXPECT_EQ(plan["lineCount"], 0) << plan["jsonl"];
    // Two translated fields of the first product and four of the second. The handle has a source
    // text but no translation, so it is not among them.
    EXPECT_EQ(plan["skippedUnchanged"], 6);
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());

    // untouched_export_libreoffice.csv is untouched_export.csv opened and saved again by LibreOffice 7.4
    // (soffice --headless --convert-to csv): line breaks inside cells as LF, "08" as 8, the "=" text as Err:510.
    // Every row is the store's text as the spreadsheet left it: nothing is planned, nothing refused, and the
    // rewritten translations are named.
    plan = plan_of("untouched_export_libreoffice.csv");
    EXPECT_EQ(plan["lineCount"], 0) << plan["jsonl"];
    EXPECT_EQ(plan["jsonl"], "");
    EXPECT_EQ(plan["skippedUnchanged"], 6);
    // The untranslated handle, counted apart from the six unchanged rows.
    EXPECT_EQ(plan["skippedEmpty"], 1);
    EXPECT_EQ(plan["guardWarnings"], json::Value::array());
    // Row numbers count the header as row 1. The first product takes rows 2 to 4, so the "08"
    // title is row 5 and the formula-like text row 6. The bodies whose line breaks changed are not
    // named, as that difference alone is not worth a notice.
    EXPECT_EQ(plan["notices"],
              json::Value::array({"Translated content of 2 rows differs from the store's translation only as a spreadsheet "
                                  "rewrites numbers (row 5) and computes formulas (row 6) — those rows keep the store's text; to "
                                  "change them, open the file with the Default content and Translated content columns as Text "
                                  "(in LibreOffice's Text Import dialog, or Excel's Data > From Text/CSV, set their column type "
                                  "to Text) and choose it again"}));
}

TEST(TranslationsCommands, ImportPlanNamesRowsByThePagesNumbers) {
    Fixture f;
    serve_two_pages(f.store, false);
    // An empty but readable market list, so no warning about unreadable markets joins the one
    // under test.
    f.store.data("markets(", R"({"markets":{"edges":[]}})");
    // The second row's source text changed since the export.
    const std::string csv =
        R"("resourceType":"PRODUCT","targetLocale":"fr","headers":["Identification","Field","Default content","Translated content"],)"
        R"("rows":[["'1","title","Red","Rouge"],["'2","title","Old blue","Bleu neuf"]])";
    // With numbers given, the second data row is named by the second number, 9. With null or no
    // numbers it is named by its position: the header is row 1, so the second data row is row 3.
    const std::pair<std::string, std::string> cases[] = {
        {R"(,"rowNumbers":[2,9])", "row 9"},  // a blank line the page dropped, counted
        {R"(,"rowNumbers":null)", "row 3"},
        {"", "row 3"},
    };
    for (const auto& [numbers, named] : cases) {
        const auto a = f.store_call("build_translation_import_plan", csv + numbers);
        ASSERT_TRUE(a.ok) << a.json;
        // The whole list is compared, so the first row, whose source text still matches, must not
        // raise a warning of its own.
        EXPECT_EQ(json::parse(a.json).value_or(json::Value())["guardWarnings"],
                  json::Value::array({"Default content of 1 row differs from the store's source text (" + named +
                                      ") — export again to translate the current text; nothing imported"}))
            << numbers;
    }
    // A number inside a string is rejected, not converted, although the member itself may be null
    // or absent.
    const auto a = f.store_call("build_translation_import_plan", csv + R"(,"rowNumbers":["2"])");
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(text_of(a).starts_with("invalid args `rowNumbers` for command `build_translation_import_plan`: ")) << a.json;
}

}  // namespace
}  // namespace quillnest::translations
