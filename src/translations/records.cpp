/*
 * Turns JSON from the store's replies into typed records. Flat records go through one generic
 * decoder, while a resource is put together by hand from its id and two lists of flat records.
 * Failures carry no reason: an unreadable entry gives nothing, and the list around it goes on
 * without it.
 */
#include "translations/records.hpp"

#include <utility>

#include "json/member.hpp"

namespace quillnest::translations {

namespace {

template <class T>
std::optional<T> read_entry(const json::Value& entry) {
    // Text, numbers, booleans and null are turned away here, so the decoder only meets the two
    // shapes an entry may have.
    if (!entry.is_object() && !entry.is_array()) return std::nullopt;
    auto decoded = json::decode_value<T>(entry);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// The result can be shorter than the array: of three entries with an unreadable second, the first
// and third come back.
template <class T>
std::vector<T> read_list(const json::Value& array, std::optional<T> (*one)(const json::Value&)) {
    std::vector<T> out;
    if (!array.is_array()) return out;
    out.reserve(array.size());
    for (const auto& e : array)
        if (auto r = one(e)) out.push_back(std::move(*r));
    return out;
}

using json::member;

}  // namespace

std::optional<ShopLocale> shop_locale_from_value(const json::Value& entry) { return read_entry<ShopLocale>(entry); }
std::optional<TranslatableContent> translatable_content_from_value(const json::Value& entry) {
    return read_entry<TranslatableContent>(entry);
}
std::optional<Translation> translation_from_value(const json::Value& entry) { return read_entry<Translation>(entry); }

std::optional<TranslatableResource> translatable_resource_from_value(const json::Value& node) {
    const json::Value* id = member(node, "resourceId");
    if (!id || !id->is_string()) return std::nullopt;
    TranslatableResource r;
    r.resourceId = id->get<std::string>();
    // An absent list leaves its vector empty and keeps the node. Market pages rely on this, as
    // their query asks for no translatableContent.
    if (const json::Value* c = member(node, "translatableContent")) r.translatableContent = translatable_contents_from_values(*c);
    if (const json::Value* t = member(node, "translations")) r.translations = translations_from_values(*t);
    return r;
}

std::vector<ShopLocale> shop_locales_from_values(const json::Value& array) {
    return read_list<ShopLocale>(array, shop_locale_from_value);
}
std::vector<TranslatableContent> translatable_contents_from_values(const json::Value& array) {
    return read_list<TranslatableContent>(array, translatable_content_from_value);
}
std::vector<Translation> translations_from_values(const json::Value& array) {
    return read_list<Translation>(array, translation_from_value);
}

// Dropped nodes leave no trace, so a caller that counts the page sees the readable ones only.
std::vector<TranslatableResource> resources_from_edges(const json::Value& edges) {
    std::vector<TranslatableResource> out;
    if (!edges.is_array()) return out;
    for (const auto& edge : edges) {
        const json::Value* node = member(edge, "node");
        if (!node) continue;
        if (auto r = translatable_resource_from_value(*node)) out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace quillnest::translations
