/*
 * Brings loosely written store addresses to a plain host name and picks a store host out of longer
 * text. `normalize_domain` strips and classifies but does not check characters; `is_bare_host`
 * does, and accepts lower case only, which normalising provides.
 */
#include "core/store_domain.hpp"

#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::core::store_domain {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::utils";

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
}  // namespace

NormalizedDomain normalize_domain(std::string_view input) {
    log::Span span(log::Level::Debug, kTarget, "normalize_domain", {log::field("input", input)});
    // Lowered first because the scheme and suffix tests below are case-sensitive. The view points
    // into this string, so the results are copies.
    std::string s = text::to_lower(text::trim(input));
    std::string_view v = s;
    while (v.starts_with("https://")) v.remove_prefix(8);
    while (v.starts_with("http://")) v.remove_prefix(7);
    while (v.ends_with('/')) v.remove_suffix(1);
    if (v.empty()) return Empty{};
    if (v.ends_with(kStoreDomainSuffix)) return Platform{std::string(v)};
    // A dotted name outside the platform suffix is kept as it is; a single word such as my-store
    // falls through and gets the suffix.
    if (v.find('.') != std::string_view::npos) return Custom{std::string(v)};
    return Platform{std::string(v) + std::string(kStoreDomainSuffix)};
}

bool is_bare_host(std::string_view domain) {
    if (domain.empty()) return false;
    for (char c : domain) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
    return true;
}

std::string invalid_domain_text(std::string_view domain) {
    return "'" + std::string(domain) + "' is not a valid store domain: enter only the host name, such as my-store" +
           std::string(kStoreDomainSuffix) + " (letters, digits, dots and hyphens).";
}

std::optional<std::string> find_store_host(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_host_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_host_char(text[j])) ++j;
        std::string_view run = text.substr(i, j - i);
        if (run.ends_with(kStoreDomainSuffix)) {
            std::string_view name = run.substr(0, run.size() - kStoreDomainSuffix.size());
            // Takes exactly one label before the suffix: a further dot, or nothing before it,
            // passes the run over. The letters keep their case.
            if (!name.empty() && name.find('.') == std::string_view::npos) return std::string(run);
        }
        // Goes on after the whole run, so the tail of a refused one is not tried as a host of its
        // own.
        i = j;
    }
    return std::nullopt;
}

}  // namespace quillnest::core::store_domain
