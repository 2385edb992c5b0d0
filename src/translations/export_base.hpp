// The export a translations file came from, found among the kept exports of
// its store: same resource type, locale and market, and of those the one
// whose Translated content cells agree with the file's most (ties: the
// newest). What it wrote is the base the plan compares each row with.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graphql.hpp"
#include "kept/exports.hpp"
#include "translations/import_plan.hpp"

namespace quillnest::translations::export_base {

// The rows of a kept export's CSV text, read as the product and collection
// bases read theirs; an error text when a quote is left open.
std::expected<std::vector<std::vector<std::string>>, std::string> csv_rows(std::string_view text);

// The values an export's CSV wrote, by export_key; market names are read
// through `markets` (a name no market has is left out).
ExportBase export_values(const std::vector<std::vector<std::string>>& csv,
                         const std::vector<core::graphql::MarketRow>& markets);

// None when no kept export of that kind agrees with a single row of the file.
std::optional<ExportBase> find_export_base(const kept::exports::Store& kept, std::string_view store,
                                           std::string_view resource_type, std::string_view locale,
                                           const std::vector<std::string>& headers,
                                           const std::vector<std::vector<std::string>>& rows,
                                           const std::vector<core::graphql::MarketRow>& markets);

}  // namespace quillnest::translations::export_base
