// The HASH cell of a typed-row CSV: a short digest of a row's cells that the
// import side recomputes to tell unchanged rows from edited ones. Export and
// import must agree byte for byte, so both call this.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillnest::download::row_fingerprint {

// The first 8 bytes of SHA-256 over the items' UTF-8 bytes, with one 0x1F
// byte between items (none before the first or after the last), as 16
// lower-case hex digits. An empty list hashes no bytes.
std::string row_fingerprint(std::span<const std::string> items);
std::string row_fingerprint(std::span<const std::string_view> items);
std::string row_fingerprint(std::initializer_list<std::string_view> items);

// The same computation fed item by item, reusing one digest context for
// many rows.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    void begin();
    void add(std::string_view item);  // the separator goes before every item but the first
    std::string finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
    bool first_ = true;
};

}  // namespace quillnest::download::row_fingerprint
