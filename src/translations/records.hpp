// The translation records read from the store's replies: locales,
// translatable content with its digests, existing translations, resources
// and one page of them. Readers are lenient: an entry that does not read as
// its record is dropped and the rest keep their order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/record.hpp"

namespace quillnest::translations {

struct ShopLocale {
    std::string locale;
    std::string name;
    bool primary = false;
    bool published = false;
};

struct TranslatableContent {
    std::string key;
    std::optional<std::string> value;
    std::optional<std::string> digest;
    std::string locale;
    std::optional<std::string> type;
};

struct Translation {
    std::string key;
    std::string value;
    std::string locale;
    bool outdated = false;
    std::optional<std::string> updatedAt;
};

struct TranslatableResource {
    std::string resourceId;
    std::vector<TranslatableContent> translatableContent;
    std::vector<Translation> translations;
};

struct TranslatableResourcePage {
    std::vector<TranslatableResource> nodes;
    std::optional<std::string> endCursor;
    bool hasNextPage = false;
};

// One entry read by key (an object) or by position (an array of exactly as
// many values as the record has fields); nothing when it does not read.
std::optional<ShopLocale> shop_locale_from_value(const json::Value& entry);
std::optional<TranslatableContent> translatable_content_from_value(const json::Value& entry);
std::optional<Translation> translation_from_value(const json::Value& entry);

// A node needs a text resourceId; lists that are not arrays read as empty.
std::optional<TranslatableResource> translatable_resource_from_value(const json::Value& node);

// The elements of an array, unreadable ones dropped.
std::vector<ShopLocale> shop_locales_from_values(const json::Value& array);
std::vector<TranslatableContent> translatable_contents_from_values(const json::Value& array);
std::vector<Translation> translations_from_values(const json::Value& array);
// The nodes of a connection's edges; edges without a readable node dropped.
std::vector<TranslatableResource> resources_from_edges(const json::Value& edges);

}  // namespace quillnest::translations

namespace quillnest::json {
template <>
struct Record<translations::ShopLocale> {
    static constexpr std::string_view name = "ShopLocale";
    static constexpr auto fields = std::tuple{
        field("locale", &translations::ShopLocale::locale), field("name", &translations::ShopLocale::name),
        field("primary", &translations::ShopLocale::primary), field("published", &translations::ShopLocale::published)};
};
template <>
struct Record<translations::TranslatableContent> {
    static constexpr std::string_view name = "TranslatableContent";
    static constexpr auto fields = std::tuple{field("key", &translations::TranslatableContent::key),
                                              field("value", &translations::TranslatableContent::value),
                                              field("digest", &translations::TranslatableContent::digest),
                                              field("locale", &translations::TranslatableContent::locale),
                                              field("type", &translations::TranslatableContent::type)};
};
template <>
struct Record<translations::Translation> {
    static constexpr std::string_view name = "Translation";
    static constexpr auto fields = std::tuple{
        field("key", &translations::Translation::key), field("value", &translations::Translation::value),
        field("locale", &translations::Translation::locale), field("outdated", &translations::Translation::outdated),
        field("updatedAt", &translations::Translation::updatedAt)};
};
// Written only: resources are read by translatable_resource_from_value.
template <>
struct Record<translations::TranslatableResource> {
    static constexpr std::string_view name = "TranslatableResource";
    static constexpr auto fields =
        std::tuple{field("resourceId", &translations::TranslatableResource::resourceId),
                   field("translatableContent", &translations::TranslatableResource::translatableContent),
                   field("translations", &translations::TranslatableResource::translations)};
};
template <>
struct Record<translations::TranslatableResourcePage> {
    static constexpr std::string_view name = "TranslatableResourcePage";
    static constexpr auto fields =
        std::tuple{field("nodes", &translations::TranslatableResourcePage::nodes),
                   field("endCursor", &translations::TranslatableResourcePage::endCursor),
                   field("hasNextPage", &translations::TranslatableResourcePage::hasNextPage)};
};
}  // namespace quillnest::json
