// Names under which product and collection exports select metafields; the
// bulk queries and the CSV download must agree on them.
#pragma once

#include <string>
#include <string_view>

namespace quillnest::bulk::product_columns {

// "mf_" + namespace + "_" + key, lower-cased (full Unicode mapping), every
// character other than an ASCII letter or digit replaced by "_".
std::string metafield_alias(std::string_view ns, std::string_view key);

// Appends each character of the text (each stray byte counts as one) to
// out when it is an ASCII letter or digit, else one "_".
void sanitize_alias_chars(std::string_view text, std::string& out);

}  // namespace quillnest::bulk::product_columns
