// The fields a products export selects for each of its columns, as the
// export page writes its bulk query, with what each adds to a request's
// requested cost. The store check reads them so that a file's rows can be
// given as the export would write them now.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillnest::catalogue::export_fields {

// The name under which a metafield is selected ("mf_" + namespace + "_" +
// key, as the export's cells read it back).
using MetafieldAlias = std::function<std::string(std::string_view ns, std::string_view key)>;

// Selections on the product node and on each variant node, space-separated,
// each distinct one once; the costs are what they add beyond the node
// itself (objects 1, scalars 0, a connection 2 plus its page times its node).
struct Selections {
    std::string product;
    std::string variant;
    double product_cost = 0;
    double variant_cost = 0;
};

// The selections for the data columns of a file. Names the export does not
// know select nothing, and so does a metafield column whose namespace or key
// holds other characters than letters, digits, "_" and "-" (or when no
// alias is given). `base_product` and `base_variant` are selections already
// made, left out here.
Selections export_selections(std::span<const std::string> columns, const MetafieldAlias& alias,
                             std::span<const std::string_view> base_product = {},
                             std::span<const std::string_view> base_variant = {});

// Whether a column is read from the variant node (a variant metafield too):
// on a variant row the export writes the product's other cells again.
bool variant_column(std::string_view column);

}  // namespace quillnest::catalogue::export_fields
