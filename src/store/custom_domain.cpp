/*
 * Looks for a store host first in the places the admin pages redirect to, then in the text of the
 * storefront page, and stops at the first hit. Both kinds of text go through the same
 * find_store_host search. A failed probe only leads to the next step, while a failed page read
 * gives nothing, as no source is left after it.
 */
#include "store/custom_domain.hpp"

#include "core/store_domain.hpp"
#include "log/log.hpp"

namespace quillnest::store::custom_domain {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::utils";

// A Location value is searched only when it is plain header text.
bool is_header_text(std::string_view value) {
    for (unsigned char c : value) {
        // Allows tab and 0x20 to 0x7E. Reading bytes as unsigned makes those from 0x80 up fail the
        // upper bound; an empty value passes.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> resolve_myshopify_domain(http::Client& client, std::string_view custom_domain,
                                                    const http::Routing& routing) {
    log::Span span(log::Level::Debug, kTarget, "resolve_myshopify_domain",
                   {log::field("custom_domain", custom_domain)});
    // Following the redirect would hide the Location header that the loop reads.
    http::Client probe(http::ClientOptions::probe(routing));

    for (std::string_view path : {"/admin", "/admin/auth/login"}) {
        const std::string url = "https://" + std::string(custom_domain) + std::string(path);
        log::debug(kTarget, "probing admin redirect", {log::field("url", url)});
        auto head = probe.probe(url);
        if (!head) {
            log::warn(kTarget, "redirect probe failed", {log::field("url", url), log::field("error", head.error().message)});
            continue;
        }
        auto location = head->header("location");
        // A missing or unusual Location rules out this path only, so the next one is still tried.
        if (!location || !is_header_text(*location)) continue;
        log::debug(kTarget, "got redirect location", {log::field("location", *location)});
        if (auto host = core::store_domain::find_store_host(*location)) {
            log::info(kTarget, "resolved via redirect", {log::field("host", *host), log::field("url", url)});
            return host;
        }
    }

    const std::string url = "https://" + std::string(custom_domain) + "/";
    log::debug(kTarget, "fallback storefront scrape", {log::field("url", url)});
    auto page = client.get(url);
    if (!page) {
        log::error(kTarget, "storefront fetch failed", {log::field("url", url), log::field("error", page.error().message)});
        return std::nullopt;
    }
    // Reading the body as text can fail even after a successful fetch, hence the second check.
    auto text = page->text();
    if (!text) {
        log::error(kTarget, "failed to read storefront body",
                   {log::field("url", url), log::field("error", text.error().message)});
        return std::nullopt;
    }
    if (auto host = core::store_domain::find_store_host(*text)) {
        log::info(kTarget, "resolved via storefront scrape", {log::field("host", *host), log::field("url", url)});
        return host;
    }
    return std::nullopt;
}

}  // namespace quillnest::store::custom_domain
