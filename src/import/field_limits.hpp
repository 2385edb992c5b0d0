// The lengths the store refuses: title, handle, SKU and each tag take at
// most 255 characters, a product at most 250 tags. A planner asks here
// before it writes a product's or a collection's line, so a cell the store
// would refuse after Apply is refused at plan time, its row named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/cells.hpp"

namespace quillnest::import {

inline constexpr std::size_t kMaxTextChars = 255;
inline constexpr std::size_t kMaxTagsPerProduct = 250;

class FieldLimits {
public:
    // The limited columns of a products file (title, handle, tags; sku on
    // variant rows) or of a collections file (title, handle).
    static FieldLimits products(std::span<const std::string> headers);
    static FieldLimits collections(std::span<const std::string> headers);

    // Why the store would refuse the product ("title on row 5 has 300
    // characters, and the store takes at most 255 — shorten it"), or none.
    // variants are the rows its variants are sent from, with their indices;
    // with none the product row carries the variant's cells.
    std::optional<std::string> product_refusal(Row product, std::size_t product_index, std::span<const Row> variants,
                                               std::span<const std::size_t> variant_indices,
                                               std::span<const std::uint64_t> row_numbers) const;
    // The same for one collection row.
    std::optional<std::string> collection_refusal(Row row, std::size_t index,
                                                  std::span<const std::uint64_t> row_numbers) const;

private:
    struct Column {
        std::size_t pos;
        std::string name;
    };
    std::vector<Column> texts_;     // on the product (or collection) row
    std::optional<std::size_t> tags_;
    std::optional<std::size_t> sku_;
};

}  // namespace quillnest::import
