// The page's commands over the kept exports: which one a file came from
// (find_kept_export), and forgetting a removed store's (forget_kept_exports).
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "core/call.hpp"
#include "json/record.hpp"

namespace quillnest::app {

// A file row's id and HASH cells, as the page reads them ("" where the file has none).
struct KeptRowKey {
    std::string id;
    std::string hash;
};

struct KeptExport {
    std::string id;
    std::string label;
    std::string created;
    std::string store;
};

core::call::Answer find_kept_export_call(core::call::Call& c);
core::call::Answer forget_kept_exports_call(core::call::Call& c);

}  // namespace quillnest::app

namespace quillnest::json {

template <>
struct Record<app::KeptRowKey> {
    using R = app::KeptRowKey;
    static constexpr std::string_view name = "KeptRowKey";
    static constexpr auto fields = std::tuple{field("id", &R::id), field("hash", &R::hash)};
};
template <>
struct Record<app::KeptExport> {
    using R = app::KeptExport;
    static constexpr std::string_view name = "KeptExport";
    static constexpr auto fields = std::tuple{field("id", &R::id), field("label", &R::label), field("created", &R::created),
                                              field("store", &R::store)};
};

}  // namespace quillnest::json
