/*
 * Builds the run-at-a-time readers on the whole-text ones: `stream` on `read`, `each_key` on
 * `keys` and `each_key_view` on `each_key`, so a store that implements only the pure methods still
 * answers all three.
 */
#include "kept/exports.hpp"

#include "kept/row_keys.hpp"

namespace quillnest::kept::exports {

// Stores that hold their exports whole answer from them.
std::expected<void, std::string> Store::stream(std::string_view store, std::string_view id,
                                               const std::function<bool(std::string_view)>& take) const {
    auto text = read(store, id);
    if (!text) return std::unexpected(text.error());
    // The answer to stop early is not looked at, since the whole text is one run and nothing
    // follows it.
    take(*text);
    return {};
}

std::expected<void, std::string> Store::each_key(
    std::string_view store, std::string_view id,
    const std::function<void(std::string_view id, std::string_view hash)>& take) const {
    auto all = keys(store, id);
    if (!all) return std::unexpected(all.error());
    for (const auto& k : *all) take(k.id, k.hash);
    return {};
}

std::expected<void, std::string> Store::each_key_view(std::string_view store, std::string_view id,
                                                     const std::function<void(const KeyView&)>& take) const {
    return each_key(store, id, [&](std::string_view key, std::string_view hash) { take(row_keys::key_view(key, hash)); });
}

}  // namespace quillnest::kept::exports
