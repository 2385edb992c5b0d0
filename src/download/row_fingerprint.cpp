#include "download/row_fingerprint.hpp"

#include <openssl/evp.h>

#include <string>

namespace quillnest::download::row_fingerprint {

// The digest is fetched once: handing EVP_sha256() to every init looks the
// implementation up again each time, under a lock, which costs more than
// hashing a row.
// A row's bytes are gathered and digested at once: a digest call per item
// costs more than the item's hashing.
struct Hasher::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    std::string row;
    ~Ctx() {
        EVP_MD_CTX_free(md);
        EVP_MD_free(sha256);
    }
};

Hasher::Hasher() : ctx_(std::make_unique<Ctx>()) { begin(); }
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::begin() {
    ctx_->row.clear();
    first_ = true;
}

void Hasher::add(std::string_view item) {
    if (!first_) ctx_->row.push_back('\x1f');  // the unit separator
    first_ = false;
    ctx_->row.append(item);
}

std::string Hasher::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx_->md, ctx_->sha256 ? ctx_->sha256 : EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx_->md, ctx_->row.data(), ctx_->row.size());
    EVP_DigestFinal_ex(ctx_->md, digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = kHex[digest[k] >> 4];
        out[2 * k + 1] = kHex[digest[k] & 15];
    }
    begin();
    return out;
}

namespace {
template <class Items>
std::string digest_of(const Items& items) {
    Hasher h;
    for (const auto& item : items) h.add(item);
    return h.finish();
}
}  // namespace

std::string row_fingerprint(std::span<const std::string> items) { return digest_of(items); }
std::string row_fingerprint(std::span<const std::string_view> items) { return digest_of(items); }
std::string row_fingerprint(std::initializer_list<std::string_view> items) { return digest_of(items); }

}  // namespace quillnest::download::row_fingerprint
