// The store-domain normaliser and the store-host finder. Whatever domain is
// accepted (normalised, then checked as a bare host, as the client does) is
// a host name alone: it normalises to itself, and a URL built on it has it
// as its host (a numeric one: the address the URL parser reads in it). A
// found store host stands in the text and is one label in front of the
// platform's suffix.
#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "core/store_domain.hpp"

using namespace quillnest;
namespace sd = core::store_domain;

namespace {

std::string domain_of(const sd::NormalizedDomain& d) {
    if (auto* p = std::get_if<sd::Platform>(&d)) return p->domain;
    if (auto* c = std::get_if<sd::Custom>(&d)) return c->domain;
    return {};
}

// The host the URL parser of the HTTP client reads, or nothing.
std::optional<std::string> url_host(const std::string& url) {
    CURLU* u = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) out = host;
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

// a.b.c.d with four decimal parts: how the URL parser writes a host that
// it read as an IPv4 address ("90.0", "0x7f.1").
bool is_dotted_quad(std::string_view h) {
    int parts = 0;
    while (true) {
        std::size_t n = 0;
        while (n < h.size() && h[n] >= '0' && h[n] <= '9') ++n;
        if (n == 0 || n > 3) return false;
        ++parts;
        h.remove_prefix(n);
        if (h.empty()) return parts == 4;
        if (h[0] != '.') return false;
        h.remove_prefix(1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto normalized = sd::normalize_domain(input);
    const std::string domain = domain_of(normalized);
    if (!domain.empty() && sd::is_bare_host(domain)) {
        fuzz::check(domain_of(sd::normalize_domain(domain)) == domain, "an accepted domain normalises to another", domain);
        const auto host = url_host("https://" + domain + "/admin/api/2026-04/graphql.json");
        fuzz::check(host && (*host == domain || is_dotted_quad(*host)), "an accepted domain is not the URL's host",
                    domain);
    } else if (!domain.empty()) {
        (void)sd::invalid_domain_text(domain);
    }

    if (auto found = sd::find_store_host(input)) {
        fuzz::check(input.find(*found) != std::string_view::npos, "a found host is not in the text", *found);
        fuzz::check(found->ends_with(sd::kStoreDomainSuffix), "a found host lacks the suffix", *found);
        const std::string_view name = std::string_view(*found).substr(0, found->size() - sd::kStoreDomainSuffix.size());
        fuzz::check(!name.empty() && name.find('.') == std::string_view::npos, "a found host is not one label", *found);
    }
    return 0;
}
