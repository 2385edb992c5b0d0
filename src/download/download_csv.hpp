// download_bulk_csv: the result file of a finished export becomes the
// typed-row CSV at the chosen path. The export's own query text says what
// the file holds (its job header line: columns, variants, row hashes,
// products or collections, and for collections of both kinds the bulk query
// that read the custom ones' members); labels for metaobject references come from the
// local cache and then from the store; the file is streamed twice (label
// scan, write pass) and published only when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/job_meta.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "download/collection_members.hpp"
#include "download/column_plan.hpp"
#include "download/metaobject_cache.hpp"
#include "kept/keeping.hpp"

namespace quillnest::download::download_csv {

struct DownloadRequest {
    std::string url;  // the operation's result URL (signed: never logged whole)
    std::string dest_path;
    std::string op_id;
    std::string domain;
    std::string token;
    std::string store_id;  // selects the rows of the label cache
};

// The number of data rows written. Failures before the write pass
// (operation lookup, job header) raise no notification and leave the
// destination alone; the write pass ends in "Download complete" or
// "Download failed" and, on failure, leaves any earlier file unchanged.
std::expected<std::uint64_t, core::error::AppError> download_bulk_csv(core::call::Services& services, DownloadRequest request);

// What the job header decides.
struct JobPlan {
    bool collection_mode = false;
    bool include_variants = false;
    bool include_row_hash = false;
    std::vector<download::column_plan::ColumnSpec> writable;  // product mode: header and cells
    std::vector<std::string> columns;               // collection mode: header and cells
    // Collection mode, both kinds: the custom collections' members, read
    // by the export's second bulk query (none: the result holds them).
    std::shared_ptr<const download::collection_members::CollectionMembers> members;
};
JobPlan plan_job(const bulk::job_meta::JobMeta& meta);

// Cached labels, then the ones the store knows of the ids the cache lacks.
// Fails only when the result file cannot be fetched or read (the download
// would fail on it all the same); a cache or a lookup that fails leaves
// ids without labels, and `unresolved` counts them.
struct Labels {
    download::metaobject_cache::MetaobjectLabelMap map;
    std::uint64_t unresolved = 0;
};
std::expected<Labels, core::error::ChainedError> prepare_labels(const core::call::Services& services,
                                                               const DownloadRequest& request);

// Fetches the result file and writes the CSV to a partial file beside the
// destination, renamed over it only when everything was written.
std::expected<std::uint64_t, core::error::ChainedError> write_pass(const std::string& url, const std::string& dest_path,
                                                            const JobPlan& plan,
                                                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                            const http::Routing& routing = {});
// The same, handing every byte written on to `keeping` as well (none: nothing kept).
std::expected<std::uint64_t, core::error::ChainedError> write_pass(const std::string& url, const std::string& dest_path,
                                                            const JobPlan& plan,
                                                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                            const http::Routing& routing, kept::keeping::Keeping* keeping);
// The members of a collections export's custom collections, from the
// operation its header names; a failure names that part.
std::expected<download::collection_members::CollectionMembers, core::error::ChainedError> read_members(
    const core::call::Services& services, const DownloadRequest& request, const std::string& op_id);

// What the kept export of a download says it is.
kept::exports::Record kept_record(const JobPlan& plan, const DownloadRequest& request, std::uint64_t rows);

// "3 rows written to out.csv", and the warning line when labels are missing.
std::string success_body(std::uint64_t rows, std::string_view dest_path, std::uint64_t unresolved);

core::call::Answer download_bulk_csv_call(core::call::Call& c);

}  // namespace quillnest::download::download_csv
