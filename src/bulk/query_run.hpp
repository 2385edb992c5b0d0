// Running one bulk query to its end and reading its result lines, for a
// lookup that reads more of the store than requests could in good time.
// Every run is bounded: its polls end within minutes of the submission on
// the client's clock, its result file within a size and a reading time.
// Past a bound, on a status that is not the schema's shape, on a failed
// read or on the sink's refusal, the run fails with its own text and the
// operation is cancelled (a failed cancel is only logged).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "bulk/bulk_result_file.hpp"
#include "bulk/job_meta.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "core/read_choice.hpp"

namespace quillnest::bulk::query_run {

// Polls start at the first interval and double up to the longest.
inline constexpr core::pacing::Seconds kFirstPoll{0.25};
inline constexpr core::pacing::Seconds kLongestPoll{5};

// A store of a million products of 3 variants, read in a file's columns,
// fills about 2 GB (read in 8 s on loopback, in 10 minutes at 3.2 MB/s);
// the size leaves it room for long descriptions, and a file without end
// stops at it within a minute (37 s on loopback).
inline constexpr std::uint64_t kResultBytes = std::uint64_t{8} << 30;
inline constexpr core::pacing::Seconds kResultTime{10 * 60};

struct Bounds {
    // From the submission until the operation has ended.
    core::pacing::Seconds polls = core::read_choice::kBulkQueryBound;
    // The result file: at most this many bytes, read within this long.
    std::uint64_t result_bytes = kResultBytes;
    core::pacing::Seconds result_time = kResultTime;
};

inline constexpr std::string_view kStatusQuery =
    "query BulkQueryStatus($id: ID!) { bulkOperation(id: $id) { id status errorCode url rootObjectCount } }";

using LineSink = std::function<std::expected<void, core::error::AppError>(std::string_view line)>;
using RootCount = std::function<void(std::uint64_t roots)>;

// Submits the query under the job's header line, polls until the operation
// ends (each poll tells `roots` how many root objects the store has read)
// and hands each result line (without its line end) to the sink in order.
// A completed operation without a result file (url null) matched nothing.
std::expected<void, core::error::AppError> run_bulk_query(core::graphql::ShopifyClient& client, std::string query,
                                                          const job_meta::JobMeta& meta, const LineSink& sink,
                                                          const RootCount& roots = {}, const Bounds& bounds = {});

// The same for an operation submitted earlier (another command's part):
// polled from now within the bounds and read, never cancelled.
std::expected<void, core::error::AppError> follow_bulk_query(core::graphql::ShopifyClient& client, const std::string& id,
                                                             const LineSink& sink, const Bounds& bounds = {});

// Reads a result body, its chunks from `source`, line by line into the sink
// (blank lines skipped, a CR before the LF dropped) within the bounds' size
// and reading time on `clock`. The time is looked at as each chunk comes;
// a transfer that sends nothing at all is ended by the stall limit.
std::expected<void, core::error::AppError> read_result(const bulk_result_file::ChunkSource& source,
                                                       const Bounds& bounds, core::pacing::Clock& clock,
                                                       const LineSink& sink);

}  // namespace quillnest::bulk::query_run
