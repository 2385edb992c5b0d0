// The store's current state of the collections a file names, each as the
// collections export would write its row now from the file's own columns:
// its cells and their fingerprint. Read before an import is planned, so the
// planner can tell what the merchant edited from what the store changed.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "core/pacing.hpp"
#include "core/progress.hpp"
#include "core/read_choice.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::download::live_collections {

// One collection to read: by its gid, or by its handle for a row without
// one. `members` is the number of member products the file's row lists
// (sizes the first page of them; none when the file has no products cell).
struct LiveCollectionRequest {
    std::optional<std::string> id, handle;
    std::optional<std::int64_t> members;
};

struct LiveCollection {
    std::string id, handle;
    bool smart = false;
    std::vector<std::string> cells;  // one per asked column, as the export writes it
    std::string hash;                // the fingerprint of the cells
};

struct LiveCollections {
    std::vector<std::string> columns;  // the columns the cells stand for
    std::vector<LiveCollection> collections;
};

struct LookupOptions {
    // The store's pacer; none: the process's pacer of that store.
    std::shared_ptr<core::pacing::Pacer> pacer;
    bool allow_bulk = true;
    bool always_bulk = false;  // the bulk query whatever the size (for measuring it)
    // How many of the collections asked have been answered, as the lookup goes.
    core::progress::Report progress;
    // Told once the lookup turns to bulk queries, with their bound in minutes.
    core::progress::BulkNotice bulk_notice;
};

using LookupStats = core::read_choice::LookupStats;

// A bulk query is chosen when the requests are expected to take longer:
// it costs a fixed start for each kind it reads, plus a share per
// collection of the store and per member line. Measured on the test store
// (bench/live_collections) and set, as the products check does, for a real
// store, whose bulk queries start more slowly.
inline constexpr double kBulkStartSeconds = 3.0;
inline constexpr double kBulkSecondsPerCollection = 0.002;
inline constexpr double kBulkSecondsPerMember = 0.0005;

// The collections of the store among those asked, in the order asked, each
// once (asked by id and by handle alike); one the store does not have is
// left out. Any failed or unreadable answer fails the whole lookup.
std::expected<LiveCollections, core::error::AppError> read_live_collections(
    std::string_view domain, std::string token, const std::vector<std::string>& columns,
    const std::vector<LiveCollectionRequest>& requests, const http::Routing& routing = {},
    const LookupOptions& options = {}, LookupStats* stats = nullptr);

core::call::Answer read_live_collections_call(core::call::Call& c);

}  // namespace quillnest::download::live_collections

namespace quillnest::json {

#define QN_RECORD(T, ...)                                       \
    template <>                                                 \
    struct Record<download::live_collections::T> {              \
        using R = download::live_collections::T;                \
        static constexpr std::string_view name = #T;            \
        static constexpr auto fields = std::tuple{__VA_ARGS__}; \
    };

QN_RECORD(LiveCollectionRequest, field("id", &R::id), field("handle", &R::handle), field("members", &R::members))
QN_RECORD(LiveCollection, field("id", &R::id), field("handle", &R::handle), field("smart", &R::smart),
          field("cells", &R::cells), field("hash", &R::hash))
QN_RECORD(LiveCollections, field("columns", &R::columns), field("collections", &R::collections))

#undef QN_RECORD

}  // namespace quillnest::json
