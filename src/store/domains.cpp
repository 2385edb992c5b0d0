/*
 * Turns what a user types as a store address into a lowercased host, and finds the platform host
 * behind a custom domain. normalize_domain sorts input into empty, platform or custom;
 * is_bare_host then tells whether the result can be put into a URL, and invalid_domain_text words
 * the refusal. For a custom domain, resolve_myshopify_domain asks the site itself: first through
 * the redirects of two admin paths, then through the text of its front page. Both routes hand
 * their text to find_store_host, so they accept the same shape of host. No state is kept between
 * calls.
 */
#include "store/domains.hpp"

#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::store::domains {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::utils";

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
}  // namespace

NormalizedDomain normalize_domain(std::string_view input) {
    log::Span span(log::Level::Debug, kTarget, "normalize_domain", {log::field("input", input)});
    std::string s = text::to_lower(text::trim(input));
    // The view points into s, so each result below copies it into a string of its own before s
    // goes away.
    std::string_view v = s;
    while (v.starts_with("https://")) v.remove_prefix(8);
    while (v.starts_with("http://")) v.remove_prefix(7);
    while (v.ends_with('/')) v.remove_suffix(1);
    if (v.empty()) return Empty{};
    // Must come before the dot test, or a full platform host would be taken for a custom domain.
    if (v.ends_with(kStoreDomainSuffix)) return Platform{std::string(v)};
    if (v.find('.') != std::string_view::npos) return Custom{std::string(v)};
    return Platform{std::string(v) + std::string(kStoreDomainSuffix)};
}

// Uppercase letters fail, so this expects text that normalize_domain has already lowercased.
// Slashes, colons, spaces and "@" fail too, which keeps a port, path or user part out of URLs
// built from the domain.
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
            // The suffix alone leaves an empty name, and "a.b" + suffix leaves a name with a dot;
            // both are passed over and the search goes on.
            std::string_view name = run.substr(0, run.size() - kStoreDomainSuffix.size());
            if (!name.empty() && name.find('.') == std::string_view::npos) return std::string(run);
        }
        // Jumping to the end of the run avoids testing its tails, which could otherwise match as a
        // shorter, wrong host.
        i = j;
    }
    return std::nullopt;
}

namespace {

// A Location value is searched only when it is plain header text.
bool is_header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

// The domain goes into the URLs unchecked, so the caller must have tested it as a bare host.
// nullopt covers both a failed fetch and a page without a store host; the log tells them apart.
std::optional<std::string> resolve_myshopify_domain(http::Client& client, std::string_view custom_domain,
                                                    const http::Routing& routing) {
    log::Span span(log::Level::Debug, kTarget, "resolve_myshopify_domain",
                   {log::field("custom_domain", custom_domain)});
    http::Client probe(http::ClientOptions::probe(routing));

    for (std::string_view path : {"/admin", "/admin/auth/login"}) {
        const std::string url = "https://" + std::string(custom_domain) + std::string(path);
        log::debug(kTarget, "probing admin redirect", {log::field("url", url)});
        auto head = probe.probe(url);
        if (!head) {
            log::warn(kTarget, "redirect probe failed", {log::field("url", url), log::field("error", head.error().message)});
            // A failed probe is not final: the second path and then the front page still get their
            // turn.
            continue;
        }
        auto location = head->header("location");
        if (!location || !is_header_text(*location)) continue;
        log::debug(kTarget, "got redirect location", {log::field("location", *location)});
        if (auto host = find_store_host(*location)) {
            log::info(kTarget, "resolved via redirect", {log::field("host", *host), log::field("url", url)});
            return host;
        }
    }

    const std::string url = "https://" + std::string(custom_domain) + "/";
    log::debug(kTarget, "fallback storefront scrape", {log::field("url", url)});
    // The page is fetched with the caller's client, not the probing one, and its body is searched
    // without a look at the status here.
    auto page = client.get(url);
    if (!page) {
        log::error(kTarget, "storefront fetch failed", {log::field("url", url), log::field("error", page.error().message)});
        return std::nullopt;
    }
    auto text = page->text();
    if (!text) {
        log::error(kTarget, "failed to read storefront body",
                   {log::field("url", url), log::field("error", text.error().message)});
        return std::nullopt;
    }
    if (auto host = find_store_host(*text)) {
        log::info(kTarget, "resolved via storefront scrape", {log::field("host", *host), log::field("url", url)});
        return host;
    }
    return std::nullopt;
}

}  // namespace quillnest::store::domains
