// Reads a multipart/form-data body as a test server received it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/https_server.hpp"

namespace quillnest::test {

struct FormField {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string data;
};

// Parts in order; empty when the request is no multipart form.
std::vector<FormField> parse_form_data(const Request& request);

}  // namespace quillnest::test
