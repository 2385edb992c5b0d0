#include "http/url.hpp"

namespace quillnest::http {

std::string redact_url(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

bool has_web_scheme(std::string_view url) {
    auto starts = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

}  // namespace quillnest::http
