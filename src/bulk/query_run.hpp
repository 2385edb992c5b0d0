// Running one bulk query to its end and reading its result lines, for a
// lookup that reads more of the store than requests could in good time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "bulk/job_meta.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "core/pacing.hpp"

namespace quillnest::bulk::query_run {

// Polls start at the first interval and double up to the longest; a query
// not finished after the last is given up.
inline constexpr core::pacing::Seconds kFirstPoll{0.25};
inline constexpr core::pacing::Seconds kLongestPoll{5};
inline constexpr core::pacing::Seconds kGiveUpAfter{30 * 60};

inline constexpr std::string_view kStatusQuery =
    "query BulkQueryStatus($id: ID!) { bulkOperation(id: $id) { id status errorCode url rootObjectCount } }";

using LineSink = std::function<std::expected<void, core::error::AppError>(std::string_view line)>;
using RootCount = std::function<void(std::uint64_t roots)>;

// Submits the query under the job's header line, waits on the client's
// clock until the operation ends (each poll tells `roots` how many root
// objects the store has read) and hands each result line (without its line
// end) to the sink in order. An operation that ends other than COMPLETED, a
// result that cannot be read and a sink's refusal fail the run with their text.
std::expected<void, core::error::AppError> run_bulk_query(core::graphql::ShopifyClient& client, std::string query,
                                                          const job_meta::JobMeta& meta, const LineSink& sink,
                                                          const RootCount& roots = {});

}  // namespace quillnest::bulk::query_run
