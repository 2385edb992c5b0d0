// Reply bodies as text: whatever the Content-Type says and whatever the
// bytes are, the result is valid UTF-8. The lossy UTF-8 reading keeps valid
// text unchanged, is idempotent and replaces exactly as ICU's own UTF-8
// converter does (one U+FFFD per maximal ill-formed subpart). The found
// charset label is lower case and unquoted.
// Input: the Content-Type value, LF, then the body.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "check.hpp"
#include "http/charset.hpp"
#include "text/text.hpp"

using namespace quillnest;

namespace {

std::string icu_utf8(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open("UTF-8", &status), ucnv_close);
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), cnv.get(), status);
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    const std::string_view content_type = input.substr(0, lf);
    const std::string_view body = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);

    if (auto label = http::charset_of(content_type)) {
        for (char c : *label) fuzz::check(!(c >= 'A' && c <= 'Z'), "charset label not lower case", *label);
    }
    const std::string decoded = http::decode_text(body, content_type);
    fuzz::check(text::is_valid_utf8(decoded), "decoded text is not UTF-8", content_type);

    const std::string lossy = http::utf8_lossy(input);
    fuzz::check(text::is_valid_utf8(lossy), "lossy reading is not UTF-8");
    fuzz::check(http::utf8_lossy(lossy) == lossy, "lossy reading is not idempotent");
    if (text::is_valid_utf8(input)) fuzz::check(lossy == input, "lossy reading changed valid text");
    fuzz::check(lossy == icu_utf8(input), "replacement differs from ICU's UTF-8 converter");
    return 0;
}
