// The page's commands over the kept exports: which stores' exports hold a
// file's rows (find_kept_rows), and forgetting a removed store's
// (forget_kept_exports).
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/call.hpp"
#include "json/record.hpp"

namespace quillnest::app {

struct KeptStoreRows {
    std::string store;
    std::uint64_t rows = 0;
};

// Of the file's rows with an id: how many a kept export of the current
// store holds, and of the rest how many each other store's holds.
struct KeptRows {
    std::uint64_t rows = 0;
    std::uint64_t here = 0;
    std::vector<KeptStoreRows> others;
};

core::call::Answer find_kept_rows_call(core::call::Call& c);
core::call::Answer forget_kept_exports_call(core::call::Call& c);

}  // namespace quillnest::app

namespace quillnest::json {

template <>
struct Record<app::KeptStoreRows> {
    using R = app::KeptStoreRows;
    static constexpr std::string_view name = "KeptStoreRows";
    static constexpr auto fields = std::tuple{field("store", &R::store), field("rows", &R::rows)};
};
template <>
struct Record<app::KeptRows> {
    using R = app::KeptRows;
    static constexpr std::string_view name = "KeptRows";
    static constexpr auto fields =
        std::tuple{field("rows", &R::rows), field("here", &R::here), field("others", &R::others)};
};

}  // namespace quillnest::json
