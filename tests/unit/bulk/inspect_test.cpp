/*
 * Checks how the result file of a bulk operation is summed up, first line by line through
 * classify_result_line and then as a whole file that inspect_bulk_result fetches from a scripted
 * store. Every line adds to one running BulkResultSummary, whose total_lines also serves as the
 * line number, so lines have to be fed in file order into the same summary. reference_line does
 * the same work in a plainer way on a parsed tree. generated_lines feeds both readings, and their
 * summaries and logged warnings have to agree exactly.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bulk/inspect.hpp"
#include "core/graphql.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "scripted_store.hpp"
#include "support/line_bound.hpp"
#include "text/text.hpp"

namespace json = quillnest::json;
namespace qlog = quillnest::log;
using namespace quillnest::bulk::inspect;
using quillnest::test::Reply;
using quillnest::test::Request;
using quillnest::test::ScriptedStore;

namespace {

// Starts from an empty summary, so line numbers begin at 1. The check holds for any input: a
// counted line is exactly one of success, error or unparseable, and a blank line is none of them.
// The encoded text is compared so that member names and order are covered too.
std::string summary_of(const std::vector<std::string>& lines) {
    BulkResultSummary s;
    for (const auto& l : lines) classify_result_line(l, s);
    EXPECT_EQ(s.total_lines, s.success_count + s.error_count + s.unparseable_count);
    return json::encode(s);
}

TEST(FirstGid, DepthFirstWithMembersInKeyOrder) {
    struct Case {
        const char* json;
        const char* gid;
    };
    // The prefix has to match in full and in lower case, but nothing need follow its last slash.
    // Members are visited in key order and each is searched to the bottom before the next: with
    // "z" holding A/1 and "a" holding B/2 deep inside, the answer is B/2. An id used as a key does
    // not count.
    const Case cases[] = {
        {R"("gid://shopify/")", "gid://shopify/"},
        {R"("GID://shopify/Product/1")", ""},
        {R"("gid://shopify")", ""},
        {R"({"b":"gid://shopify/Product/2","a":"gid://shopify/Product/1"})", "gid://shopify/Product/1"},
        {R"([{"x":"no"},"gid://shopify/Variant/3"])", "gid://shopify/Variant/3"},
        {R"({"z":"gid://shopify/A/1","a":{"deep":[{"deeper":"gid://shopify/B/2"}]}})", "gid://shopify/B/2"},
        {R"({"gid://shopify/Key/1":"value"})", ""},
        {"null", ""},
        {"42", ""},
        {"{}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(first_gid(*json::parse(c.json)), c.gid) << c.json;
}

// White space, including a no-break space or a lone CR, makes a line blank and uncounted. A
// userErrors entry makes an error only if it has a message that is a string, so {"message":5} and
// an entry with just a field are both successes.
TEST(ResultLines, ClassifiedAndListed) {
    struct Case {
        std::vector<std::string> lines;
        std::string summary;
    };
    const Case cases[] = {
        {{}, R"({"totalLines":0,"successCount":0,"errorCount":0,"unparseableCount":0,"firstErrors":[]})"},
        {{"", "  \t", "\r", "\xC2\xA0"},
         R"({"totalLines":0,"successCount":0,"errorCount":0,"unparseableCount":0,"firstErrors":[]})"},
        // Successes: no user-error message anywhere.
        {{R"({"data":{"productSet":{"product":{"id":"gid://shopify/Product/1"},"userErrors":[]}}})",
          R"({"userErrors":[{"field":["x"]},{"message":5}]})", R"([1,2])", "\"text\"", R"({"errors":[]})"},
         R"({"totalLines":5,"successCount":5,"errorCount":0,"unparseableCount":0,"firstErrors":[]})"},
        // Numbers count the counted lines only; the line's own user errors come first.
        {{"", R"({"b":{"userErrors":[{"message":"deep"}]},"userErrors":[{"message":"own"}],"a":{"id":"gid://shopify/Collection/7"}})",
          "   ", "{not json", R"({"data":{"x":{"userErrors":[{"message":"Handle taken"}],"p":{"id":"gid://shopify/Product/9"}}}})",
          R"({"a":1} {"b":2})"},
         R"({"totalLines":4,"successCount":0,"errorCount":2,"unparseableCount":2,"firstErrors":[)"
         R"({"line":1,"targetId":"gid://shopify/Collection/7","message":"own · deep"},)"
         R"({"line":3,"targetId":"gid://shopify/Product/9","message":"Handle taken"}]})"},
        // A line that failed as a whole is an error line, never a success.
        {{R"({"errors":[{"message":"Throttled"},{"message":"Internal error","path":["x"]}],"data":null,"__lineNumber":4})",
          R"({"errors":[{"code":"X"}]})"},
         R"({"totalLines":2,"successCount":0,"errorCount":2,"unparseableCount":0,"firstErrors":[)"
         R"({"line":1,"targetId":"","message":"Throttled · Internal error"},)"
         R"({"line":2,"targetId":"","message":"{\"code\":\"X\"}"}]})"},
        // Bytes that are not UTF-8 make the line unparseable, and it is counted.
        {{"{\"a\":\"\xFF\"}", "\xC3", R"({"ok":true})"},
         R"({"totalLines":3,"successCount":1,"errorCount":0,"unparseableCount":2,"firstErrors":[]})"},
        {{"  {\"userErrors\":[{\"message\":\"m\"}]}\r"},
         R"({"totalLines":1,"successCount":0,"errorCount":1,"unparseableCount":0,"firstErrors":[{"line":1,"targetId":"","message":"m"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_of(c.lines), c.summary) << c.summary;

    BulkResultSummary many;
    // The messages are numbered so that the list shows which errors it kept: the first 25, ending
    // in e25. The count goes on to 30 after the list is full.
    for (int i = 1; i <= 30; ++i)
        classify_result_line(R"({"userErrors":[{"message":"e)" + std::to_string(i) + R"("}]})", many);
    EXPECT_EQ(many.error_count, 30u);
    ASSERT_EQ(many.first_errors.size(), 25u);
    EXPECT_EQ(many.first_errors.back().line, 25u);
    EXPECT_EQ(many.first_errors.back().message, "e25");
}

TEST(ResultLines, UnparseableLinesAreLoggedWithTheirNumber) {
    qlog::Capture capture;
    BulkResultSummary s;
    // A good line comes first so that the warnings are numbered 2 and 3. This shows that the
    // number is the line's place in the file and not a count of the warnings.
    classify_result_line("{}", s);
    classify_result_line("{\"a\":", s);
    classify_result_line("\xFF", s);
    std::vector<std::pair<std::string, std::string>> warned;
    for (const auto& e : capture.events()) {
        if (e.message != "unparseable result line") continue;
        EXPECT_EQ(e.level, qlog::Level::Warn);
        EXPECT_EQ(e.target, "quillnest_lib::commands::inspect");
        // std::get throws if the field holds another type, so this also checks that the line is
        // logged as an unsigned number and the error as display text.
        warned.emplace_back(std::to_string(std::get<std::uint64_t>(*e.find("line"))),
                            std::get<qlog::Display>(*e.find("error")).text);
    }
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0].first, "2");
    EXPECT_NE(warned[0].second.find("EOF"), std::string::npos);
    // Encoding is checked before parsing, so a line of broken bytes gets this fixed wording and
    // not the parser's. The cut-off object above gets the parser's message, of which only "EOF" is
    // relied on.
    EXPECT_EQ(warned[1], (std::pair<std::string, std::string>{"3", "line is not valid UTF-8"}));
}

// The inspection as it read every line into a tree, kept here as the
// reference the tape reading must match.
void reference_line(std::string_view line, BulkResultSummary& s, std::vector<std::string>& warned) {
    // This comes before the blank check, so a line with broken bytes is always counted. The total
    // is raised first, because the warning uses it as the line's number.
    if (!quillnest::text::is_valid_utf8(line)) {
        ++s.total_lines;
        ++s.unparseable_count;
        warned.push_back(std::to_string(s.total_lines) + " line is not valid UTF-8");
        return;
    }
    const std::string_view trimmed = quillnest::text::trim(line);
    // Leaving before the total is raised is what keeps blank lines out of the numbering.
    if (trimmed.empty()) return;
    ++s.total_lines;
    auto value = json::parse(trimmed);
    if (!value) {
        ++s.unparseable_count;
        warned.push_back(std::to_string(s.total_lines) + " " + value.error().display());
        return;
    }
    std::vector<std::string> messages;
    // Only a list named "errors" at the top level marks a failed request. It is read before the
    // user errors, so its messages come first in the joined text.
    if (value->is_object())
        if (auto it = value->find("errors"); it != value->end() && it->is_array())
            for (const auto& e : *it) {
                // An entry without a message string is shown as its JSON, so {"code":"X"} and a
                // bare 3 still make the line an error with something to read.
                auto m = e.is_object() ? e.find("message") : e.end();
                messages.push_back(e.is_object() && m != e.end() && m->is_string() ? m->get<std::string>()
                                                                                    : json::write(e));
            }
    quillnest::core::graphql::find_user_error_messages(*value, messages);
    if (messages.empty()) {
        ++s.success_count;
        return;
    }
    ++s.error_count;
    // The error is already counted here, so a full list drops the details only. Stopping at this
    // point also avoids joining messages and searching for an id that nobody would see.
    if (s.first_errors.size() >= kListedErrors) return;
    std::string joined;
    // The bytes are a middle dot, put between messages only: "one" and "two" become "one · two",
    // and a single message stays as it is.
    for (std::size_t i = 0; i < messages.size(); ++i) joined += (i ? " \xC2\xB7 " : "") + messages[i];
    s.first_errors.push_back({s.total_lines, first_gid(*value), joined, {}, {}});
}

// Writes each warning as the number, a space and the error, the same form reference_line collects,
// so the two lists can be compared directly, order included.
std::vector<std::string> warnings(const qlog::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.events())
        if (e.message == "unparseable result line")
            out.push_back(std::to_string(std::get<std::uint64_t>(*e.find("line"))) + " " +
                          std::get<qlog::Display>(*e.find("error")).text);
    return out;
}

// Result lines of every kind the tape reading treats apart: successes,
// user errors (nested, several, repeated keys, odd messages), failed
// requests, nesting at the strict reader's limit, numbers and escapes the
// fast parser declines, text that is not JSON or not UTF-8.
std::vector<std::string> generated_lines(std::uint32_t seed, int count) {
    // Repeated keys come in pairs, with the error in the first occurrence and then in the last. A
    // reading that picks the other occurrence would turn a success into an error or the reverse,
    // and the totals would differ from the reference.
    static const char* const kLines[] = {
        R"({"data":{"productSet":{"product":{"id":"gid://shopify/Product/1","handle":"shirt-0"},"userErrors":[]}},"__lineNumber":0})",
        R"({"data":{"productSet":{"product":null,"userErrors":[{"field":["input","handle"],"message":"Handle taken","code":"TAKEN"}]}}})",
        R"({"data":{"a":{"userErrors":[{"message":"one"},{"message":"two"}]},"b":{"userErrors":[{"message":"three"}],"id":"gid://shopify/Product/3"}}})",
        R"({"userErrors":[{"message":"first"}],"userErrors":[]})",
        R"({"userErrors":[],"userErrors":[{"message":"last"}]})",
        R"({"userErrors":[{"message":"m","message":5}]})",
        R"({"userErrors":[{"message":5,"message":"m"}]})",
        R"({"x":{"userErrors":[{"message":"hidden"}]},"x":1})",
        R"({"x":1,"x":{"userErrors":[{"message":"kept"}]},"id":"gid://shopify/Variant/2"})",
        R"({"userErrors":[{"message":null},{"field":"x"},"text",{"message":["m"]}]})",
        R"({"userErrors":{"message":"not a list"}})",
        R"([{"userErrors":[{"message":"in a list"}]},"gid://shopify/Collection/4"])",
        R"({"errors":[{"message":"Throttled"},{"code":"X"},3],"data":null})",
        R"({"errors":[]})",
        R"({"errors":[],"errors":[{"message":"again"}]})",
        R"({"errors":[{"message":"gone"}],"errors":[]})",
        R"({"data":{"errors":[{"message":"not top level"}]}})",
        R"({"data":{"n":-0,"userErrors":[{"message":"with -0"}]}})",
        R"({"data":{"n":-0,"userErrors":[]}})",
        R"({"s":"\ud800\u0041","userErrors":[{"message":"lone surrogate"}]})",
        R"({"s":"\ud83d\ude00 \u00e9","userErrors":[{"message":"\u00e9t\u00e9"}]})",
        "\xEF\xBB\xBF{\"userErrors\":[]}",
        R"({"big":123456789012345678901234567890,"userErrors":[{"message":"big number"}]})",
        R"({"data":{"productSet":{"userErrors":[]}}} x)",
        R"({"data":)",
        "{\"s\":\"\xFF\"}",
        "\xC3",
        "",
        "  \t ",
        "\xC2\xA0{\"userErrors\":[{\"message\":\"padded\"}]}\r",
        "\"gid://shopify/Product/9\"",
        "[1,2,3]",
        "{}",
    };
    // The standard fixes the sequence mt19937 gives for a seed, and the remainder below is used in
    // place of a distribution, whose results may differ between libraries. A seed named in a
    // failure therefore gives the same lines everywhere.
    std::mt19937 rng(seed);
    // Each level opens one object. With 126 levels around an object, a list and an object the
    // depth is 126 + 3 = 129; the other two calls reach 130 and 127. Whether such a line is
    // accepted is decided by the reference, not stated here.
    const auto deep = [](int levels, const char* inner) {
        std::string s;
        for (int i = 0; i < levels; ++i) s += "{\"a\":";
        s += inner;
        for (int i = 0; i < levels; ++i) s += "}";
        return s;
    };
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        // The four picks past the end of the table are the three nested lines and one error whose
        // message carries its index. That index makes a skipped or swapped line visible in the
        // list of errors.
        const std::size_t pick = rng() % (std::size(kLines) + 4);
        if (pick < std::size(kLines))
            lines.emplace_back(kLines[pick]);
        else if (pick == std::size(kLines))
            lines.push_back(deep(126, R"({"userErrors":[{"message":"deep"}]})"));
        else if (pick == std::size(kLines) + 1)
            lines.push_back(deep(127, R"({"userErrors":[{"message":"too deep"}]})"));
        else if (pick == std::size(kLines) + 2)
            lines.push_back(deep(127, "1"));
        else
            lines.push_back(R"({"data":{"productSet":{"userErrors":[{"message":"e)" + std::to_string(i) + R"("}]}}})");
    }
    return lines;
}

TEST(ResultLines, TapeReadingMatchesTheTreeReading) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto lines = generated_lines(seed, 400);
        BulkResultSummary expected;
        std::vector<std::string> expected_warned;
        for (const auto& l : lines) reference_line(l, expected, expected_warned);

        // The capture begins after the reference has run, so it holds only what the tape reading
        // logs.
        qlog::Capture capture;
        BulkResultSummary actual;
        // One parser serves all the lines, good and bad, so anything left over from one line would
        // spoil the result of the next and show up as a difference.
        quillnest::json::fast::Parser parser;
        for (const auto& l : lines) classify_result_line(l, actual, parser);
        EXPECT_EQ(json::encode(actual), json::encode(expected)) << "seed " << seed;
        EXPECT_EQ(warnings(capture), expected_warned) << "seed " << seed;
        // Every kind of line was read: listed errors, counted-only errors, failures.
        EXPECT_EQ(expected.first_errors.size(), kListedErrors);
        // Each line is counted once, so more than 50 errors with 25 listed means that at least 26
        // went through the path that counts without listing.
        EXPECT_GT(expected.error_count, 2 * kListedErrors);
        EXPECT_GT(expected.unparseable_count, 10u);
    }
}

TEST(ResultLines, AFailedLineIsNamedByWhereItsInputLineCameFrom) {
    // A source is found by the result line's __lineNumber, which starts at 0. In the first one
    // rows and keys run in parallel: title is row 4, body_html row 5 and meta_title row 7. The
    // second has no keys, so it is named as a whole.
    const std::vector<LineSource> sources = {
        {"gid://shopify/Product/201", {4, 5, 7}, {"title", "body_html", "meta_title"}},
        {"red-shirt", {9, 10, 11}, {}},
    };
    const std::string digest = R"({"field":["translations","1","translatableContentDigest"],"message":"Translatable content hash is invalid"})";
    const std::string blank = R"({"field":["translations","2","value"],"message":"Value can't be blank"})";
    // The tail is placed after "data" at the top level, so each case can give a line number, a bad
    // one or none without repeating the rest.
    const auto translations = [](const std::string& errors, const std::string& tail) {
        return R"({"data":{"translationsRegister":{"translations":null,"userErrors":[)" + errors + "]}}" + tail + "}";
    };
    // The index in the error's field picks the translation: "1" gives body_html and row 5. Errors
    // at 2, 1 and 1 give body_html and meta_title with rows 5 and 7, each once and in source
    // order. Index 9 is past the three translations, so all are named. A __lineNumber of 2, -1 or
    // the string "0" finds no source, and the line stays unnamed.
    const struct {
        std::string line;
        std::string target;  // empty: not named
        std::vector<std::uint64_t> rows;
    } cases[] = {
        // The translation its error points at: its key and row.
        {translations(digest, R"(,"__lineNumber":0)"), "Product/201 · body_html", {5}},
        {translations(blank + "," + digest + "," + digest, R"(,"__lineNumber":0)"), "Product/201 · body_html, meta_title", {5, 7}},
        // An error of the resource itself is every translation's.
        {translations(R"({"field":["resourceId"],"message":"Resource does not exist"})", R"(,"__lineNumber":0)"),
         "Product/201 · title, body_html, meta_title", {4, 5, 7}},
        {translations(R"({"field":["translations","9","value"],"message":"x"})", R"(,"__lineNumber":0)"),
         "Product/201 · title, body_html, meta_title", {4, 5, 7}},
        // A product's line: its handle and the rows of its group.
        {R"({"__lineNumber":1,"data":{"productSet":{"product":null,"userErrors":[{"field":["input","variants","0","price"],"message":"Price is invalid"}]}}})",
         "red-shirt", {9, 10, 11}},
        // No record of the input line: the line is listed as before.
        {translations(digest, ""), "", {}},
        {translations(digest, R"(,"__lineNumber":2)"), "", {}},
        {translations(digest, R"(,"__lineNumber":-1)"), "", {}},
        {translations(digest, R"(,"__lineNumber":"0")"), "", {}},
    };
    for (const auto& c : cases) {
        BulkResultSummary summary;
        quillnest::json::fast::Parser parser;
        // Summary and parser are new for each case, so every error is the first listed. The source
        // is chosen by the __lineNumber in the text and not by the summary's own count, which is 1
        // each time.
        classify_result_line(c.line, summary, parser, sources);
        ASSERT_EQ(summary.first_errors.size(), 1u) << c.line;
        EXPECT_EQ(summary.first_errors[0].target, c.target) << c.line;
        EXPECT_EQ(summary.first_errors[0].rows, c.rows) << c.line;
    }
    // Without sources the summary is what it was: no target, no rows written.
    BulkResultSummary plain;
    classify_result_line(translations(digest, R"(,"__lineNumber":0)"), plain);
    // An empty target and empty rows are left out of the text altogether, not written as "" and
    // [].
    EXPECT_EQ(json::encode(plain.first_errors[0]), R"({"line":1,"targetId":"","message":"Translatable content hash is invalid"})");
}

// Success and failure both become one string, with "error: " in front of a failure, so a test can
// compare either outcome in the same way. No sources are passed, and the line bound can be lowered
// by the caller.
std::string inspect(ScriptedStore& store, const std::string& url,
                    std::size_t max_line = quillnest::bulk::bulk_result_file::kMaxLineBytes) {
    auto r = inspect_bulk_result(store.routing(), url, {}, max_line);
    return r ? json::encode(*r) : "error: " + r.error().display();
}

TEST(InspectBulkResult, StreamsTheFileAcrossChunks) {
    ScriptedStore store;
    std::string lines;
    for (int i = 1; i <= 30; ++i)
        lines += R"({"data":{"productSet":{"userErrors":[{"field":null,"message":"bad )" + std::to_string(i) +
                 R"("}],"product":{"id":"gid://shopify/Product/)" + std::to_string(i) + "\"}}}}\r\n";
    lines += "\n   \n\xFF\xFE\n";
    lines += R"({"data":{"productSet":{"userErrors":[],"product":{"id":"gid://shopify/Product/99"}}}})" "\n";
    lines += R"({"errors":[{"message":"Throttled"}],"data":null})" "\n";
    lines += R"({"data":{"productSet":{"userErrors":[]}}})";  // no LF at the end
    // Chunks cut through lines, CR LF pairs and a UTF-8 sequence.
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < lines.size(); at += 37) chunks.push_back(lines.substr(at, 37));
    store.on_path("/result.jsonl", [&](const Request&) { return Reply(200).chunked(chunks); });

    const std::string out = inspect(store, store.url("/result.jsonl?X-Goog-Signature=abc123"));
    const std::string head =
        R"({"totalLines":34,"successCount":2,"errorCount":31,"unparseableCount":1,"firstErrors":[)";
    ASSERT_EQ(out.substr(0, head.size()), head) << out;
    auto summary = json::parse(out).value();
    ASSERT_EQ(summary["firstErrors"].size(), 25u);
    // The list is parsed and written again here, which puts the members in key order. In the
    // encoded summary itself targetId comes before message.
    EXPECT_EQ(json::write(summary["firstErrors"][24]),
              R"({"line":25,"message":"bad 25","targetId":"gid://shopify/Product/25"})");
    ASSERT_EQ(store.requests().size(), 1u);
    EXPECT_EQ(store.requests()[0].method, "GET");
    // The query string has to go out unchanged, since a signed address depends on it. The store's
    // access token must not go with it.
    EXPECT_EQ(store.requests()[0].target, "/result.jsonl?X-Goog-Signature=abc123");
    EXPECT_FALSE(store.requests()[0].header("x-shopify-access-token"));
}

TEST(InspectBulkResult, AFileOfManyBatchesCountsAsOneReadingInOrder) {
    // Megabytes of successes first, so every listed error, failure and
    // warning comes from a later part of the file than the first.
    const std::string pad = R"({"data":{"productSet":{"userErrors":[],"product":{"title":")" + std::string(2000, 'p') + "\"}}}}";
    // The 900 padding lines here and the 900 mixed in below are each over 2,000 bytes, more than
    // 3.6 million bytes together. That puts the file above the 3 MiB (3,145,728 bytes) asserted
    // further down.
    std::vector<std::string> lines(900, pad);
    for (const auto& l : generated_lines(7, 900)) {
        lines.push_back(l);
        lines.push_back(pad);
    }
    BulkResultSummary expected;
    std::vector<std::string> expected_warned;
    std::string body;
    for (const auto& l : lines) {
        reference_line(l, expected, expected_warned);
        body += l + "\n";
    }
    ASSERT_GT(body.size(), std::size_t{3} << 20);  // several runs of lines
    ASSERT_EQ(expected.first_errors.size(), kListedErrors);
    // These assertions guard the input, not the code under test: if the generated lines changed so
    // that an error came early or the list stayed short, the comparison below would prove less
    // than it claims.
    ASSERT_GT(expected.first_errors.front().line, 900u);
    ScriptedStore store;
    std::vector<std::string> chunks;
    // The chunk size is no multiple of the line length, so the cuts fall at changing places within
    // the lines.
    for (std::size_t at = 0; at < body.size(); at += 65521) chunks.push_back(body.substr(at, 65521));
    store.on_path("/many.jsonl", [&](const Request&) { return Reply(200).chunked(chunks); });
    qlog::Capture capture;
    EXPECT_EQ(inspect(store, store.url("/many.jsonl")), json::encode(expected));
    // The warnings have to come in file order with numbers that run through the whole file, even
    // where they belong to different batches.
    EXPECT_EQ(warnings(capture), expected_warned);
}

TEST(InspectBulkResult, LineLongerThanTheBoundIsCountedUnparseableAndReadOn) {
    ScriptedStore store;
    const std::size_t bound = quillnest::test::line_bound();
    const std::string ok = R"({"data":{"productSet":{"userErrors":[]}}})";
    // The text between the quotes is longer than the bound by itself. The empty line is not
    // counted, so the long line is number 2 and the last one 3. The success after it shows that
    // reading resumes at the next LF.
    const std::string body = ok + "\n\n" + R"({"data":")" + std::string(bound + bound / 64, 'x') + "\"}\n" + ok + "\n";
    store.on_path("/long.jsonl", [&](const Request&) { return Reply(200, body); });
    qlog::Capture capture;
    EXPECT_EQ(inspect(store, store.url("/long.jsonl"), bound),
              R"({"totalLines":3,"successCount":2,"errorCount":0,"unparseableCount":1,"firstErrors":[]})");
    EXPECT_EQ(warnings(capture), std::vector<std::string>{"2 line 2 is longer than 64 MiB"});
}

TEST(InspectBulkResult, FailuresOfTheAddressAndTheReply) {
    ScriptedStore store;
    store.on_path("/empty", [](const Request&) { return Reply(200, ""); });
    store.on_path("/forbidden", [](const Request&) { return Reply(403, "<Error>AccessDenied</Error>"); });
    store.on_path("/odd", [](const Request&) { return Reply(599, "x"); });
    store.on_path("/broken", [](const Request&) { return Reply(200, "{\"a\":1}\n{\"b\":2}\n{\"c\"").drop(10); });

    EXPECT_EQ(inspect(store, store.url("/empty")),
              R"({"totalLines":0,"successCount":0,"errorCount":0,"unparseableCount":0,"firstErrors":[]})");
    EXPECT_EQ(inspect(store, ""), "error: bulk operation has no result URL (still pending or no output)");
    // The message gives the status only. Neither the query string of the address nor the body of
    // the reply is repeated in it.
    EXPECT_EQ(inspect(store, store.url("/forbidden?sig=1")), "error: result URL returned HTTP 403 Forbidden");
    EXPECT_EQ(inspect(store, store.url("/odd")), "error: result URL returned HTTP 599 <unknown status code>");
    // The count is taken here so that the check after the next three addresses can show they were
    // refused without any request going out.
    const std::size_t before = store.requests().size();
    EXPECT_EQ(inspect(store, "file:///etc/passwd"), "error: only http and https addresses are fetched");
    // An address without a scheme is refused, not fetched as http.
    EXPECT_EQ(inspect(store, store.url("/empty").substr(std::string_view("https://").size())),
              "error: only http and https addresses are fetched");
    // White space alone is not the same as an empty address: it fails as a bad address, while only
    // "" is told as an operation that has no result yet.
    const std::string blank = inspect(store, "   ");
    EXPECT_EQ(blank.substr(0, 7), "error: ");
    EXPECT_NE(blank, "error: bulk operation has no result URL (still pending or no output)");
    EXPECT_EQ(store.requests().size(), before);
    // The reply breaks off part way, and the lines that did arrive must not be returned as a
    // summary, since their totals would look like those of a complete file.
    const std::string broken = inspect(store, store.url("/broken"));
    EXPECT_EQ(broken.substr(0, 7), "error: ") << broken;
}

}  // namespace
