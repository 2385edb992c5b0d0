#include "bulk/product_columns.hpp"

#include "text/text.hpp"

namespace quillnest::bulk::product_columns {

namespace {

// Bytes of the character starting at s[i]: a lead byte with the
// continuation bytes that follow it, or the single byte when it is stray.
std::size_t char_len(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
    if (i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return len;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

void sanitize_alias_chars(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = char_len(text, i);
        out.push_back(len == 1 && ascii_alnum(text[i]) ? text[i] : '_');
        i += len;
    }
}

std::string metafield_alias(std::string_view ns, std::string_view key) {
    std::string joined = "mf_";
    joined.append(ns).append("_").append(key);
    std::string out;
    out.reserve(joined.size());
    sanitize_alias_chars(text::to_lower(joined), out);
    return out;
}

}  // namespace quillnest::bulk::product_columns
