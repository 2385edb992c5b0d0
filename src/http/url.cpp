#include "http/url.hpp"

namespace quillnest::http {

std::string redact_url(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace quillnest::http
