// The job header line read back from an operation's text. Whatever it
// reads, written again as a header in front of another text, reads back to
// the same description; the description's own JSON form decodes to it too.
#include <cstdint>
#include <string>
#include <string_view>

#include "bulk/job_meta.hpp"
#include "check.hpp"
#include "text/text.hpp"

using namespace quillnest;
using bulk::job_meta::JobMeta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto meta = bulk::job_meta::parse_meta_header(text);
    const std::string debug = bulk::job_meta::debug_text(meta);
    if (!meta) return 0;
    fuzz::check(!meta->filter_query, "the header line carried a filter query");
    fuzz::check(text::is_valid_utf8(debug), "the debug text is not UTF-8", debug);

    const std::string again = bulk::job_meta::prepend_meta_header("  query { x }", *meta);
    fuzz::check(again.ends_with("\nquery { x }"), "the operation text after the header changed", again);
    auto reread = bulk::job_meta::parse_meta_header(again);
    fuzz::check(reread.has_value(), "its own header line does not read back", again);
    fuzz::check(*reread == *meta, "the header line read back to another description", again);

    const std::string object = json::encode(*meta);
    auto decoded = json::decode<JobMeta>(object);
    fuzz::check(decoded.has_value(), "the description's JSON does not decode", object);
    fuzz::check(*decoded == *meta, "the description's JSON decodes to another description", object);
    return 0;
}
