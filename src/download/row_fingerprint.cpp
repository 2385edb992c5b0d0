#include "download/row_fingerprint.hpp"

#include <openssl/evp.h>

namespace quillnest::download::row_fingerprint {

// The digest is fetched once: handing EVP_sha256() to every init looks the
// implementation up again each time, under a lock, which costs more than
// hashing a row.
struct Hasher::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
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
    EVP_DigestInit_ex(ctx_->md, ctx_->sha256 ? ctx_->sha256 : EVP_sha256(), nullptr);
    first_ = true;
}

void Hasher::add(std::string_view item) {
    if (!first_) {
        constexpr unsigned char kUnitSeparator = 0x1F;
        EVP_DigestUpdate(ctx_->md, &kUnitSeparator, 1);
    }
    first_ = false;
    if (!item.empty()) EVP_DigestUpdate(ctx_->md, item.data(), item.size());
}

std::string Hasher::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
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
