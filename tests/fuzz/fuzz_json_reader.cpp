// The strict reader against nlohmann's parser as the oracle of the grammar:
// it accepts exactly the RFC 8259 documents nested below 128 levels whose
// numbers are finite; what it reads equals the oracle's value, writes back
// to text that reads again to the same value and the same text; a refusal
// carries a position inside the input. Skipping follows the same grammar
// without the depth limit.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"
#include "json/reader.hpp"

using namespace quillnest;

namespace {

// Records what the reader refuses beyond the grammar: depth and infinities.
struct Limits : nlohmann::json_sax<json::Value> {
    int depth = 0, max_depth = 0;
    bool infinite = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t v, const string_t&) override {
        if (std::isinf(v)) infinite = true;
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool open() {
        if (++depth > max_depth) max_depth = depth;
        return true;
    }
};

void check_position(const json::Error& e, std::string_view text) {
    fuzz::check(e.line >= 1, "refusal without a position", e.display());
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < text.size() && line < e.line; ++k) {
        if (text[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    fuzz::check(line == e.line, "refusal line past the input", e.display());
    fuzz::check(line_start + e.column <= text.size(), "refusal column past the input", e.display());
    const std::string_view rest = text.substr(line_start, e.column);
    fuzz::check(rest.find('\n') == std::string_view::npos, "refusal column past its line", e.display());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The oracle stops at a NUL as at the end and skips a byte-order mark;
    // JSON text has no place for either.
    Limits limits;
    const bool grammar = text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF") &&
                         json::Value::sax_parse(text.begin(), text.end(), &limits,
                                                nlohmann::detail::input_format_t::json, true, false);
    const bool finite = grammar && !limits.infinite;
    const bool expected = finite && limits.max_depth < json::Reader::kMaxDepth;

    auto v = json::parse(text);
    if (!v) {
        check_position(v.error(), text);
        fuzz::check(!expected, "refused a document the grammar accepts", v.error().display());
    } else {
        fuzz::check(expected, "accepted a document the grammar refuses");
        fuzz::check(*v == json::Value::parse(text), "read a value other than the oracle's");
        const std::string written = json::write(*v);
        auto again = json::parse(written);
        fuzz::check(again.has_value(), "refused its own writing", written);
        fuzz::check(*again == *v, "writing changed the value", written);
        fuzz::check(json::write(*again) == written, "writing is not stable", written);
    }

    json::Reader skip(text);
    auto skipped = skip.skip_value();
    if (skipped) skipped = skip.finish();
    if (!skipped) check_position(skipped.error(), text);
    fuzz::check(skipped.has_value() == finite, "skipping disagrees with the grammar");
    return 0;
}
