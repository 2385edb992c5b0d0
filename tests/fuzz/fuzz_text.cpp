// The text helpers over arbitrary bytes: validation agrees with the lossy
// reading; trimming returns a part of its input and is idempotent; case
// mapping of valid text is valid; the quoted form is valid UTF-8 between
// double quotes with no raw control character inside.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/charset.hpp"
#include "text/text.hpp"

using namespace quillnest;

namespace {

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const bool valid = text::is_valid_utf8(s);
    fuzz::check(valid == (http::utf8_lossy(s) == s), "validation disagrees with the lossy reading");

    for (auto trim : {text::trim, text::trim_start, text::trim_end}) {
        const std::string_view t = trim(s);
        fuzz::check(within(t, s), "trim left its input");
        fuzz::check(trim(t) == t, "trim is not idempotent");
    }
    const std::string_view both = text::trim(s);
    fuzz::check(both == text::trim_end(text::trim_start(s)), "trim is not start then end");

    if (valid) {
        fuzz::check(text::is_valid_utf8(text::to_lower(s)), "lower case of valid text is not UTF-8");
        fuzz::check(text::is_valid_utf8(text::to_upper(s)), "upper case of valid text is not UTF-8");
    } else {
        (void)text::to_lower(s);
        (void)text::to_upper(s);
    }

    const std::string q = text::quoted(s);
    fuzz::check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "quoted form without its quotes");
    fuzz::check(text::is_valid_utf8(q), "quoted form is not UTF-8");
    for (unsigned char c : q) fuzz::check(c >= 0x20 && c != 0x7F, "raw control character in the quoted form", q);
    return 0;
}
