/*
 * Asks the Admin API which access scopes a token grants and returns their handles in sorted order.
 * The call wrapper reads the two arguments, opens a log span and passes them to get_access_scopes,
 * which builds a client for the store, runs the fixed query and picks the handles out of the
 * untyped JSON reply. Failures of the client keep their own error, while a reply of the wrong
 * shape gets a general message.
 */
#include "store/inspect_shop.hpp"

#include <algorithm>

#include "core/graphql.hpp"
#include "log/log.hpp"

namespace quillnest::store::inspect_shop {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::commands::inspect_shop";
}

std::expected<std::vector<std::string>, core::error::AppError> get_access_scopes(core::call::Services& services,
                                                                           std::string_view domain, std::string token) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), services.routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    auto data = client->execute(kAccessScopesQuery, json::Value());
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));

    // data at /currentAppInstallation/accessScopes
    const json::Value* scopes = nullptr;
    if (auto app = data->find("currentAppInstallation"); data->is_object() && app != data->end() && app->is_object()) {
        if (auto s = app->find("accessScopes"); s != app->end()) scopes = &*s;
    }
    // Null here means that the data, the installation or the scopes field was absent or not
    // usable. An empty array is a valid reply and gives an empty list.
    if (!scopes || !scopes->is_array()) {
        log::error(kTarget, "missing currentAppInstallation.accessScopes in response");
        return std::unexpected(core::error::AppError::message("Unexpected response from currentAppInstallation"));
    }

    std::vector<std::string> handles;
    for (const auto& scope : *scopes) {
        // An entry that is no object or has no string handle is dropped without an error, so the
        // list may be shorter than the array.
        if (!scope.is_object()) continue;
        auto handle = scope.find("handle");
        if (handle != scope.end() && handle->is_string()) handles.push_back(handle->get<std::string>());
    }
    std::sort(handles.begin(), handles.end());
    log::debug(kTarget, "fetched access scopes", {log::field("count", handles.size())});
    return handles;
}

core::call::Answer get_access_scopes_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    // Both arguments are read first and dereferenced only past this test, since a rejected one
    // holds no value.
    if (c.rejected()) return c.rejection();
    // The span records the token's length, never its text. It must be built before the next
    // statement, which moves the token away.
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size())});
    return core::call::answer(get_access_scopes(c.services(), *domain, std::move(*token)));
}

}  // namespace quillnest::store::inspect_shop
