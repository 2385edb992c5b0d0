// Reply bodies as text, in the character set their Content-Type declares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillnest::http {

// The charset parameter of a Content-Type value, lower-cased, quotes removed.
std::optional<std::string> charset_of(std::string_view content_type);

// Decodes body bytes into UTF-8. No charset, or one nobody knows: UTF-8.
// Latin-1 and ASCII labels read as windows-1252, as browsers read them;
// other charsets go through ICU. Undecodable bytes become U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

// UTF-8 with every ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillnest::http
