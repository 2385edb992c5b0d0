// Counting the result lines of a bulk mutation over arbitrary files (cut
// at LF as the reader cuts them): every counted line is a success, an error
// or unparseable; at most 25 errors are listed, in line order, each with
// the global id it names (or none); the summary encodes to valid JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "bulk/inspect.hpp"
#include "check.hpp"
#include "json/record.hpp"

using namespace quillnest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    bulk::inspect::BulkResultSummary summary;
    std::uint64_t lines = 0;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        bulk::inspect::classify_result_line(rest.substr(0, lf), summary);
        ++lines;
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    }

    fuzz::check(summary.total_lines <= lines, "more lines counted than given");
    fuzz::check(summary.total_lines == summary.success_count + summary.error_count + summary.unparseable_count,
                "a counted line is neither success, error nor unparseable");
    fuzz::check(summary.first_errors.size() == std::min<std::uint64_t>(summary.error_count, bulk::inspect::kListedErrors),
                "listed errors do not match the error count");
    std::uint64_t previous = 0;
    for (const auto& e : summary.first_errors) {
        fuzz::check(e.line > previous && e.line <= summary.total_lines, "listed error line out of order or range");
        previous = e.line;
        fuzz::check(e.target_id.empty() || e.target_id.starts_with("gid://shopify/"), "target id is no global id",
                    e.target_id);
    }
    const std::string encoded = json::encode(summary);
    fuzz::check(json::parse(encoded).has_value(), "the summary does not encode to JSON", encoded);
    return 0;
}
