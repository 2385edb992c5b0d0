// The store's products of a planner call read straight from the call's JSON
// text: each product's fields for the checks decoded on its own, and its
// export record kept as the string literal it stands in the text, to be
// unescaped only when its product is planned. A file of 100,000 products
// is then never held as one tree, nor its records twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/live_products.hpp"

namespace quillnest::import {

struct LiveText {
    std::vector<catalogue::live_products::LiveProduct> products;  // without exportRecord
    std::vector<std::string_view> records;  // each product's exportRecord literal, or empty
};

// Nothing when the text is not an array of LiveProduct records (the caller
// words the failure with the typed decoder).
std::optional<LiveText> read_live_text(std::string_view array_text);

// A record literal's text, unescaped; nothing when it does not read.
std::optional<std::string> record_text(std::string_view literal);

}  // namespace quillnest::import
