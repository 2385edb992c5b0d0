#include "app/kept_calls.hpp"

#include <vector>

#include "kept/find_base.hpp"
#include "log/log.hpp"

namespace quillnest::app {

core::call::Answer find_kept_export_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto kind = c.arg<std::string>("kind");
    auto rows = c.arg<std::vector<KeptRowKey>>("rows");
    if (c.rejected()) return c.rejection();
    if (*kind != "products" && *kind != "collections")
        return {false, json::quote("kind must be \"products\" or \"collections\", not \"" + *kind + "\"")};
    auto span = c.span({log::field("domain", *domain), log::field("kind", *kind),
                        log::field("rows", static_cast<std::uint64_t>(rows->size()))});
    const auto& store = c.services().kept_exports;
    std::optional<KeptExport> out;
    if (store) {
        std::vector<kept::find_base::FileRow> file;
        file.reserve(rows->size());
        for (auto& r : *rows) file.push_back({std::move(r.id), std::move(r.hash)});
        const auto k = *kind == "products" ? kept::exports::Kind::Products : kept::exports::Kind::Collections;
        if (auto found = kept::find_base::find_base(*store, *domain, k, file)) {
            out = KeptExport{found->record.id, found->label, found->record.created, found->record.store};
            log::info(c.target(), "file matched a kept export",
                      {log::field("id", out->id), log::field("store", out->store)});
        }
    }
    return core::call::answer(std::expected<std::optional<KeptExport>, core::error::AppError>(std::move(out)));
}

core::call::Answer forget_kept_exports_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain)});
    if (const auto& store = c.services().kept_exports) store->forget(*domain);
    return core::call::answer(std::expected<void, core::error::AppError>());
}

}  // namespace quillnest::app
