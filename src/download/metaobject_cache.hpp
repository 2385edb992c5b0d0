// Metaobject labels of one download: metafields that reference metaobjects
// hold global ids, which the CSV shows as the metaobject's display name (or
// handle) where one is known. The first source is the local label cache
// (table metaobject_labels in quillnest.db), read only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/record.hpp"
#include "platform/folders.hpp"

namespace quillnest::download::metaobject_cache {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Metaobject global id -> label (never empty).
using MetaobjectLabelMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The label rule: the display name when not empty, else the handle when not
// empty, else none. Texts are not trimmed.
std::optional<std::string_view> choose_label(std::string_view display_name, std::optional<std::string_view> handle);

// One store's labels from quillnest.db in the data folder, opened read-only
// (never created). Never fails: a missing folder, file or table logs a
// warning and gives an empty map.
MetaobjectLabelMap load_metaobject_label_map(const platform::Folders& folders, std::string_view store_id);

// The cell with labels in place of the ids the map knows: a cell that is
// one id (blanks around it allowed) becomes its label; a cell that is a JSON
// array has its labelled string elements replaced, the other elements kept
// as written, and comes back compact; only when something was replaced.
// Everything else comes back unchanged.
std::string substitute_metaobject_label(std::string_view cell, const MetaobjectLabelMap& labels);

// One label as the interface hands it to the import planners.
struct MetaobjectLabelRow {
    std::string gid;
    std::string display_name;
    std::optional<std::string> handle;
    bool operator==(const MetaobjectLabelRow&) const = default;
};

}  // namespace quillnest::download::metaobject_cache

namespace quillnest::json {

// An object {gid, displayName?, handle?} or an array of 1 to 3 elements in that order.
template <>
struct Record<download::metaobject_cache::MetaobjectLabelRow> {
    using R = download::metaobject_cache::MetaobjectLabelRow;
    static constexpr std::string_view name = "MetaobjectLabelRow";
    static constexpr auto fields =
        std::tuple{field("gid", &R::gid), field_default("displayName", &R::display_name), field("handle", &R::handle)};
    static constexpr std::size_t min_elements = 1;
};

}  // namespace quillnest::json
