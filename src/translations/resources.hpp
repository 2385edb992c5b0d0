// Reading a store's locales and its translatable resources page by page,
// and registering or removing the translations of one resource.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "http/client.hpp"
#include "translations/records.hpp"

namespace quillnest::translations {

inline constexpr std::string_view kLocalesQuery =
    "query {\n    shopLocales {\n        locale\n        name\n        primary\n        published\n    }\n}";

extern const std::string_view kResourcesQuery;
extern const std::string_view kRegisterMutation;
extern const std::string_view kRemoveMutation;

// One translation to register. Read from an object by key or from an array
// of its five values in this order.
struct TranslationInput {
    std::string key;
    std::string value;
    std::string locale;
    std::string translatableContentDigest;
    std::optional<std::string> marketId;
};

// The object the platform's input type takes: keys in byte order, marketId null when absent.
json::Value translation_input_value(const TranslationInput& input);

// 50 when absent, else clamped to 1..250.
int page_size(std::optional<std::int32_t> first);

// The variables of one page request: after, first, locale, type.
json::Value resources_variables(std::string_view resource_type, std::string_view target_locale, int first,
                                const std::optional<std::string>& after);

std::expected<std::vector<ShopLocale>, core::error::AppError> list_shop_locales(std::string_view domain, std::string token,
                                                                          const http::Routing& routing = {});

// Each call opens its own span, so a caller that reads many pages logs each
// one. A page holds at most `first` resources (page_size), fewer when the
// store's bucket holds less.
std::expected<TranslatableResourcePage, core::error::AppError> fetch_translatable_resources(
    std::string_view domain, std::string token, const std::string& resource_type, const std::string& target_locale,
    std::optional<std::int32_t> first, const std::optional<std::string>& after_cursor,
    const http::Routing& routing = {});
// The same with a client of the caller's, so that its pages share one command's bound;
// `asked` (when given) gets the resources the answered request asked for.
std::expected<TranslatableResourcePage, core::error::AppError> fetch_translatable_resources(
    core::graphql::ShopifyClient& client, const std::string& resource_type, const std::string& target_locale,
    std::optional<std::int32_t> first, const std::optional<std::string>& after_cursor,
    std::int32_t* asked = nullptr);

extern const std::string_view kMarketTranslationsQuery;

// One page of (at most) 250 resources with one market's translations of the
// locale only (no content): the import plan compares a market's rows with them.
// `asked` as above.
std::expected<TranslatableResourcePage, core::error::AppError> fetch_market_translations(
    core::graphql::ShopifyClient& client, const std::string& resource_type, const std::string& target_locale,
    const std::string& market_id, const std::optional<std::string>& after_cursor, std::int32_t* asked = nullptr);

std::expected<std::vector<Translation>, core::error::AppError> register_translations(
    std::string_view domain, std::string token, const std::string& resource_id,
    const std::vector<TranslationInput>& translations, const http::Routing& routing = {});

std::expected<std::vector<Translation>, core::error::AppError> remove_translations(
    std::string_view domain, std::string token, const std::string& resource_id,
    const std::vector<std::string>& translation_keys, const std::vector<std::string>& locales,
    const http::Routing& routing = {});

core::call::Answer list_shop_locales_call(core::call::Call& c);
core::call::Answer fetch_translatable_resources_call(core::call::Call& c);
core::call::Answer register_translations_call(core::call::Call& c);
core::call::Answer remove_translations_call(core::call::Call& c);

}  // namespace quillnest::translations

namespace quillnest::json {
template <>
struct Record<translations::TranslationInput> {
    static constexpr std::string_view name = "TranslationInput";
    static constexpr auto fields =
        std::tuple{field("key", &translations::TranslationInput::key),
                   field("value", &translations::TranslationInput::value),
                   field("locale", &translations::TranslationInput::locale),
                   field("translatableContentDigest", &translations::TranslationInput::translatableContentDigest),
                   field("marketId", &translations::TranslationInput::marketId)};
};
}  // namespace quillnest::json
