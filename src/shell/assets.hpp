// The interface files compiled into the executable: lookup with the page's
// path fallback, Brotli decompression and content types.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillnest::shell {

struct EmbeddedFile {
    std::string_view path;              // with a leading "/"
    std::span<const std::uint8_t> brotli;  // the file's bytes as one Brotli stream
};

// The table generated at build time from the interface build.
std::span<const EmbeddedFile> embedded_files();

// Percent-decodes a path; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode(std::string_view path);

struct Resolved {
    const EmbeddedFile* file = nullptr;
    std::vector<std::string> tried;  // the lookups made before the one that matched
};

// One trailing "/" dropped, percent-decoded, empty meaning "index.html"; then
// the path, path + ".html", path + "/index.html", then "index.html".
// No match at all: file is null.
Resolved resolve_asset(std::span<const EmbeddedFile> files, std::string_view request_path);

std::expected<std::string, std::string> decompress(const EmbeddedFile& file);

// The content type served for a path, by its extension.
std::string_view mime_type(std::string_view path);

}  // namespace quillnest::shell
