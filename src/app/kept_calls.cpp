#include "app/kept_calls.hpp"

#include <vector>

#include "kept/kept_rows.hpp"
#include "log/log.hpp"

namespace quillnest::app {

core::call::Answer find_kept_rows_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto kind = c.arg<std::string>("kind");
    auto ids = c.arg<std::vector<std::string>>("ids");
    if (c.rejected()) return c.rejection();
    if (*kind != "products" && *kind != "collections")
        return {false, json::quote("kind must be \"products\" or \"collections\", not \"" + *kind + "\"")};
    auto span = c.span({log::field("domain", *domain), log::field("kind", *kind),
                        log::field("ids", static_cast<std::uint64_t>(ids->size()))});
    KeptRows out;
    if (const auto& store = c.services().kept_exports) {
        const auto k = *kind == "products" ? kept::exports::Kind::Products : kept::exports::Kind::Collections;
        const auto found = kept::kept_rows::kept_rows(*store, *domain, k, *ids);
        out.rows = found.rows;
        out.here = found.here;
        for (const auto& s : found.others) out.others.push_back({s.store, s.rows});
    }
    return core::call::answer(std::expected<KeptRows, core::error::AppError>(std::move(out)));
}

core::call::Answer forget_kept_exports_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain)});
    if (const auto& store = c.services().kept_exports) store->forget(*domain);
    return core::call::answer(std::expected<void, core::error::AppError>());
}

}  // namespace quillnest::app
