// The store's translatable resources of one type, with their translations
// into one locale (for all markets, or one market's), as the import plan
// reads them: page by page through the store's cost bucket while that is
// short, else by one bulk query (the export's own), whichever the measured
// choice of core/read_choice.hpp finds sooner.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/graphql.hpp"
#include "core/read_choice.hpp"
#include "translations/records.hpp"

namespace quillnest::translations::live_reads {

// Each resource read, in the store's order; a resource may come twice when a
// read turns to a bulk query after its first page.
using ResourceSink = std::function<void(TranslatableResource&& resource)>;

// What the reads of one plan share: the store's count of the type (asked
// once), the estimate when the store cannot count it, and the progress.
struct Reads {
    std::string resource_type;
    std::string target_locale;
    // Resources the file names: the estimate of the store's, for a type it cannot count.
    std::uint64_t file_resources = 0;
    // How many reads the plan makes (1 and one per market), for progress.
    std::uint64_t planned = 1;
    core::read_choice::LookupOptions options;

    std::optional<double> store_count;
    std::uint64_t reads_done = 0;   // reads finished
    std::uint64_t read_now = 0;     // resources of the current read
    std::size_t bulk_operations = 0;
};

// Every resource of the type, with the translations for all markets
// (`market_id` none) or for that market only, handed to the sink. A paged
// read that the bucket's waits cannot finish turns to one bulk query; the
// bulk query fails past its bounds with its own text.
std::expected<void, core::error::AppError> read_resources(core::graphql::ShopifyClient& client, Reads& reads,
                                                          const std::optional<std::string>& market_id,
                                                          const ResourceSink& sink);

}  // namespace quillnest::translations::live_reads
