/*
 * Streams the result of a bulk export into a CSV file at the chosen destination. download_bulk_csv
 * drives the job: it opens the destination, recovers the column plan from metadata in the bulk
 * query's text, reads collection members where the export has them apart, prepares metaobject
 * labels and calls write_pass. That writes the header, then the rows either in a single pass or on
 * worker threads, and publishes the file last. A Keeping object attached to the file can collect a
 * second copy on the way, which is completed only after the CSV is published.
 */
#include "download/download_csv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "bulk/jsonl_lines.hpp"
#include "bulk/operations.hpp"
#include "core/graphql.hpp"
#include "download/bulk_jsonl.hpp"
#include "download/metaobject_resolve.hpp"
#include "download/parallel_rows.hpp"
#include "download/result_stream.hpp"
#include "download/typed_csv.hpp"
#include "http/client.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "kept/keeping.hpp"
#include "log/log.hpp"
#include "platform/atomic_file.hpp"
#include "text/text.hpp"

namespace quillnest::download::download_csv {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::download";
constexpr std::string_view kNoMetadata =
    "Bulk operation has no embedded column metadata — it may have been started outside this app or before @meta "
    "column tracking.";
constexpr std::string_view kBadMetadata = "Could not parse export column metadata from the bulk operation.";
constexpr std::string_view kMembersNotRead = "The custom collections' members (the export's second part) were not read";

// The CSV is written to a hidden file beside the destination and published
// over it in one synced step at the end, so a failed download never leaves a
// partial file, never spoils the one that was there, and a power loss leaves
// the earlier file or the whole new one.
class PartialFile {
public:
    static std::expected<PartialFile, core::error::IoError> create(const std::string& dest_path) {
        auto file = platform::AtomicFile::create(dest_path);
        if (!file) return std::unexpected(core::error::IoError(file.error()));
        return PartialFile(std::move(*file));
    }

    // The file comes first, and the kept copy gets the bytes only if that write succeeded. The
    // CsvWriter's output passes through here: the header on both routes, and the rows too on the
    // single-pass route.
    std::expected<void, core::error::IoError> write(std::string_view bytes) {
        auto w = write_unkept(bytes);
        if (w && keeping_) keeping_->append(bytes);
        return w;
    }
    // For bytes kept otherwise.
    std::expected<void, core::error::IoError> write_unkept(std::string_view bytes) {
        auto w = file_.write(bytes);
        if (!w) return std::unexpected(core::error::IoError(w.error()));
        return {};
    }
    // What is written is kept too, with the keys of its rows as they are made.
    void keep_in(kept::keeping::Keeping* keeping) {
        // The pointer is borrowed, so the Keeping must outlive the writing and publication. Attach
        // it before write_pass starts, or the header goes out without being kept. Null means no
        // copy.
        keeping_ = keeping;
        if (keeping_) keeping_->keys_from_caller();
    }
    // Gives null both when no Keeping is attached and when the attached one does not keep, so
    // write_pass needs only one test before asking for row keys or packed batches.
    kept::keeping::Keeping* keeping() const { return keeping_ && keeping_->keeps() ? keeping_ : nullptr; }
    void write_keys(std::string_view lines) {
        if (keeping_) keeping_->append_keys(std::string(lines));
    }
    // The file is synced and closed by the publication itself.
    std::expected<void, core::error::IoError> close() { return {}; }
    // The kept export readies itself while the download's own sync waits on the disk.
    std::expected<void, core::error::IoError> publish() {
        // Sealing comes after the last bytes and keys have been handed over; write_pass sees to
        // that by flushing the writer before it publishes.
        if (keeping_) keeping_->seal();
        auto p = file_.publish();
        if (!p) return std::unexpected(core::error::IoError(p.error()));
        return {};
    }

private:
    explicit PartialFile(platform::AtomicFile file) : file_(std::move(file)) {}
    platform::AtomicFile file_;
    kept::keeping::Keeping* keeping_ = nullptr;
};

// The last component of a path, as the notification names the file; none
// for paths ending in "..", "/" alone or ".".
std::optional<std::string_view> file_name(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // The `<=` admits the position just past a trailing slash, where no further slash is found and
    // the loop ends. So "/tmp/out.csv/" still gives "out.csv".
    while (i <= path.size()) {
        const std::size_t slash = path.find('/', i);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view part = path.substr(i, end - i);
        // A "." counts only at the very start of the path; elsewhere it is skipped. "a/."
        // therefore gives "a", while "./" leaves "." as the last part and gives no name.
        const bool leading = parts.empty() && i == 0;
        if (!part.empty() && (part != "." || leading)) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
    return parts.back();
}

std::expected<void, core::error::ChainedError> write_header(download::typed_csv::CsvWriter& writer, const JobPlan& plan) {
    std::vector<std::string> names;
    // Collections use the requested column names as they are, products only the names that
    // survived planning. kept_record repeats this choice, and the two must stay in step, or the
    // kept column list would differ from the header in the file.
    if (plan.collection_mode) {
        names = plan.columns;
    } else {
        names.reserve(plan.writable.size());
        for (const auto& spec : plan.writable) names.push_back(spec.name);
    }
    return core::error::static_context(writer.write_record(download::typed_csv::typed_row_header(names, plan.include_row_hash)),
                                 "write header");
}

std::expected<std::uint64_t, core::error::ChainedError> write_body(bulk::jsonl_lines::LineSource& lines,
                                                            const download::bulk_jsonl::FlushInputs& in) {
    std::uint64_t rows = 0;
    // Lines belonging to one parent gather here until the next parent begins, which is when the
    // earlier one's rows are written and reported. With parents of 2, 1 and 4 rows, the loop adds
    // 2 and 1, and the final flush adds 4, making 7.
    download::bulk_jsonl::PendingParent pending;
    while (true) {
        auto line = lines.next();
        if (!line) return std::unexpected(download::result_stream::line_failure(std::move(line.error())));
        if (!*line) break;
        auto outcome = download::bulk_jsonl::read_bulk_jsonl_line((*line)->text, pending, in);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (const auto* started = std::get_if<download::bulk_jsonl::ParentStarted>(&*outcome)) rows += started->rows_written;
    }
    // No further parent arrives to push out the last one, so without this flush its rows would be
    // missing from both the file and the count.
    auto last = download::bulk_jsonl::flush_pending(pending, in);
    if (!last) return std::unexpected(std::move(last.error()));
    return rows + *last;
}

// A notification that fails is logged and otherwise ignored; it does not change the outcome of the
// download.
void notify(core::call::Services& services, const std::string& title, const std::string& body, std::string_view warn_text) {
    if (auto r = services.notifier.notify(title, body); !r) log::warn(kTarget, warn_text, {log::field("error", r.error())});
}

}  // namespace

JobPlan plan_job(const bulk::job_meta::JobMeta& meta) {
    JobPlan plan;
    // Metadata without a resource type is treated as a product export.
    plan.collection_mode = meta.resource_type && *meta.resource_type == "COLLECTION";
    plan.include_variants = meta.include_variants;
    plan.include_row_hash = meta.include_row_hash;
    // Planning drops names without a path and the filter then drops the meta columns, so product
    // rows and their header come from the same list.
    plan.writable = download::column_plan::writable_column_specs(download::column_plan::plan_product_columns(meta.columns, meta.include_variants));
    plan.columns = meta.columns;
    return plan;
}

// Starts from the cached labels, scans the result for metaobject ids the map lacks, and asks the
// platform for those. Only a failed scan is an error. If the client cannot be built or the lookup
// fails, the download goes on with the cached labels, and the missing ids are counted in
// `unresolved` so that the success message can mention them.
std::expected<Labels, core::error::ChainedError> prepare_labels(const core::call::Services& services,
                                                               const DownloadRequest& request) {
    Labels out;
    out.map = download::metaobject_cache::load_metaobject_label_map(services.folders, request.store_id);
    auto scan = download::metaobject_resolve::scan_unresolved_metaobject_gids(request.url, out.map, services.routing);
    if (!scan) return std::unexpected(std::move(scan.error()));
    if (scan->empty()) {
        log::debug(kTarget, "JIT scan found no unresolved metaobject gids");
    } else {
        const auto count = static_cast<std::uint64_t>(scan->size());
        log::info(kTarget, "JIT scan found unresolved metaobject gids; resolving", {log::field("unresolved_count", count)});
        auto client = core::graphql::ShopifyClient::create(request.domain, request.token, services.routing);
        if (!client) {
            log::warn(kTarget, "could not build Shopify client for JIT resolve; proceeding with cache-only map",
                      {log::field("error", client.error().display())});
            out.unresolved = count;
        } else {
            std::vector<std::string> ids;
            ids.reserve(scan->size());
            for (auto it = scan->begin(); it != scan->end();) {
                // Elements of a set are const in place, so taking the node out is what allows the
                // string to be moved instead of copied. The iterator is advanced before the
                // extraction invalidates it.
                auto node = scan->extract(it++);
                ids.push_back(std::move(node.value()));
            }
            auto resolved = download::metaobject_resolve::resolve_metaobject_labels(*client, ids);
            if (!resolved) {
                log::warn(kTarget, "JIT metaobject resolve failed; proceeding with cache-only map",
                          {log::field("error", resolved.error().display())});
                out.unresolved = count;
            } else {
                const auto added = static_cast<std::uint64_t>(resolved->size());
                log::info(kTarget, "JIT lookup added labels to in-memory map", {log::field("added", added)});
                // With 10 ids asked for and 7 labels returned, 3 stay unresolved. The comparison
                // keeps the unsigned subtraction from wrapping should more labels come back than
                // were asked for.
                out.unresolved = count > added ? count - added : 0;
                // A freshly resolved label replaces any label the map already holds for the same
                // id.
                for (auto& [gid, label] : *resolved) out.map.insert_or_assign(gid, std::move(label));
            }
        }
    }
    if (out.unresolved > 0)
        log::warn(kTarget,
                  "some metaobject references could not be resolved to labels — token may be missing the "
                  "read_metaobjects scope; raw gids will appear in the CSV",
                  {log::field("unresolved_label_count", out.unresolved)});
    return out;
}

// Needs a non-null, newly created file with any Keeping already attached. Each early return comes
// before a successful publication, so the destination is replaced only after the whole body was
// written. The returned count covers data rows, not the header.
std::expected<std::uint64_t, core::error::ChainedError> write_pass(const std::string& url, const std::string& dest_path,
                                                            const JobPlan& plan,
                                                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                            const http::Routing& routing, PartialFile* file) {
    log::info(kTarget, "fetching bulk result", {log::field("url", http::redact_url(url))});
    // Opened before the header is written, so a result that cannot be fetched ends the pass with
    // nothing written.
    auto stream = download::result_stream::open_result(url, routing);
    if (!stream) return std::unexpected(std::move(stream.error()));

    // Rows are hashed, formatted and written on the writer's own thread.
    download::typed_csv::CsvWriter writer([&f = *file](std::string_view bytes) { return f.write(bytes); },
                                download::typed_csv::CsvWriter::Mode::Background);
    const download::typed_csv::KeySink keys = [&f = *file](std::string_view lines) { f.write_keys(lines); };
    if (file->keeping()) writer.send_keys_to(keys);

    bool has_handle = false;
    for (const auto& spec : plan.writable) has_handle = has_handle || spec.name == "handle";
    if (!has_handle)
        log::warn(kTarget, "export columns have no 'handle' — a re-import finds existing products by their id instead");

    if (auto h = write_header(writer, plan); !h) return std::unexpected(std::move(h.error()));

    std::expected<std::uint64_t, core::error::ChainedError> rows;
    // Turning on trace logging for this target changes how rows are made, not just what is logged:
    // they then pass one by one through the CsvWriter instead of being built in batches.
    if (log::enabled(log::Level::Trace, kTarget)) {
        // Per-record trace events come in file order from a single pass.
        const download::bulk_jsonl::FlushInputs in{plan.collection_mode, plan.include_variants, plan.include_row_hash,
                                                   plan.writable,        plan.columns,          writer,
                                                   labels,               plan.members.get()};
        bulk::jsonl_lines::LineSource lines(std::move(*stream));
        rows = write_body(lines, in);
    } else {
        // Rows are made on worker threads and written in file order after the header.
        if (auto f = core::error::static_context(writer.flush(), "flush csv"); !f)
            return std::unexpected(std::move(f.error()));
        // This route writes to the file past the CsvWriter, whose own thread may still hold the
        // header. The flush just before must therefore finish first, or rows could land ahead of
        // the header or two threads could write at once.
        download::parallel_rows::Job job{plan.collection_mode, plan.include_variants, plan.include_row_hash,
                                         plan.writable,        plan.columns,          labels,
                                         true,                 plan.members.get()};
        // Each batch is packed for keeping on the worker that made it.
        job.keeping = file->keeping();
        // Uses write_unkept because the workers hand their batches to the Keeping themselves;
        // going through write would keep every row twice.
        rows = download::parallel_rows::write_rows(std::move(*stream), job,
                                                   [&f = *file](std::string_view bytes) { return f.write_unkept(bytes); });
    }
    if (!rows) return std::unexpected(std::move(rows.error()));

    // On the single-pass route, rows may still be waiting with the writer's thread, and a write
    // error there has to surface now. Publishing before this flush could put an incomplete file in
    // place.
    if (auto f = core::error::static_context(writer.flush(), "flush csv"); !f) return std::unexpected(std::move(f.error()));
    if (auto c = core::error::static_context(file->close(), "flush csv"); !c) return std::unexpected(std::move(c.error()));
    if (auto p = file->publish(); !p)
        return std::unexpected(core::error::chained("Could not create '" + dest_path + "'", std::move(p.error())));
    log::info(kTarget, "CSV write complete", {log::field("row_count", *rows)});
    return *rows;
}

// Names only the file, falling back to the whole path when it has no usable last part, as with
// "..". The second line appears only when some ids stayed unresolved.
std::string success_body(std::uint64_t rows, std::string_view dest_path, std::uint64_t unresolved) {
    std::string body = text::counted(rows, "row", "rows") + " written to ";
    body.append(file_name(dest_path).value_or(dest_path));
    if (unresolved > 0) {
        body.append("\n⚠ ").append(text::counted(unresolved, "metaobject reference", "metaobject references"));
        body.append(" kept raw gids (token may lack the read_metaobjects scope)");
    }
    return body;
}

// Before the first request: a destination that cannot become a file fails
// the download at once, not after the whole result was streamed.
std::expected<PartialFile, core::error::ChainedError> open_destination(const std::string& dest_path) {
    auto file = PartialFile::create(dest_path);
    if (!file) {
        log::error(kTarget, "open destination failed",
                   {log::field("error", file.error().display()), log::field("dest_path", dest_path)});
        return std::unexpected(core::error::chained("Could not create '" + dest_path + "'", std::move(file.error())));
    }
    return std::move(*file);
}

// Opens the destination itself and attaches no Keeping, so this form makes just the CSV.
std::expected<std::uint64_t, core::error::ChainedError> write_pass(const std::string& url, const std::string& dest_path,
                                                            const JobPlan& plan,
                                                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                            const http::Routing& routing) {
    auto file = open_destination(dest_path);
    if (!file) return std::unexpected(std::move(file.error()));
    return write_pass(url, dest_path, plan, labels, routing, &*file);
}

// As above, but also collects the kept copy. The caller owns `keeping`, must hold it until this
// returns, and has to call finish with a record itself, as that does not happen here.
std::expected<std::uint64_t, core::error::ChainedError> write_pass(const std::string& url, const std::string& dest_path,
                                                            const JobPlan& plan,
                                                            const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                            const http::Routing& routing, kept::keeping::Keeping* keeping) {
    auto file = open_destination(dest_path);
    if (!file) return std::unexpected(std::move(file.error()));
    file->keep_in(keeping);
    return write_pass(url, dest_path, plan, labels, routing, &*file);
}

// Describes the kept copy. Its columns go through the same typed_row_header call as the CSV's
// first line, so the row-hash setting affects both alike.
kept::exports::Record kept_record(const JobPlan& plan, const DownloadRequest& request, std::uint64_t rows) {
    kept::exports::Record r;
    r.operation_id = request.op_id;
    r.kind = plan.collection_mode ? kept::exports::Kind::Collections : kept::exports::Kind::Products;
    std::vector<std::string> names;
    if (plan.collection_mode) {
        names = plan.columns;
    } else {
        for (const auto& spec : plan.writable) names.push_back(spec.name);
    }
    r.columns = download::typed_csv::typed_row_header(names, plan.include_row_hash);
    r.rows = rows;
    return r;
}

// `op_id` names the separate bulk operation that gathered the members, not the main one in
// request.op_id.
std::expected<download::collection_members::CollectionMembers, core::error::ChainedError> read_members(
    const core::call::Services& services, const DownloadRequest& request, const std::string& op_id) {
    log::info(kTarget, "reading the export's collection members", {log::field("op_id", op_id)});
    // The lambda brings two failures, building the client and reading the members, into one error
    // type, so a single branch below logs and wraps both.
    auto members = [&]() -> std::expected<download::collection_members::CollectionMembers, core::error::AppError> {
        auto client = core::graphql::ShopifyClient::create(request.domain, request.token, services.routing);
        if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
        return download::collection_members::read_collection_members(*client, op_id);
    }();
    if (!members) {
        log::error(kTarget, "collection members not read", {log::display("error", members.error().display())});
        return std::unexpected(core::error::chained(std::string(kMembersNotRead), members.error().display()));
    }
    return std::move(*members);
}

// Gives back the number of rows written. Failures in opening the destination, reading members,
// preparing labels or writing also raise a notification; a failed query fetch or missing or
// unreadable metadata is returned to the caller without one.
std::expected<std::uint64_t, core::error::AppError> download_bulk_csv(core::call::Services& services, DownloadRequest request) {
    auto file = open_destination(request.dest_path);
    if (!file) {
        const std::string chain = file.error().chain_text();
        notify(services, "Download failed", chain, "failed to fire failure notification");
        return std::unexpected(core::error::AppError::message(chain));
    }
    auto text = bulk::operations::fetch_bulk_operation_query(services.routing, request.domain, request.token, request.op_id);
    if (!text) return std::unexpected(std::move(text.error()));
    // Two levels are checked: the outer one is a failed request, the inner one a request that
    // succeeded but found no query text, and so no metadata.
    if (!*text) return std::unexpected(core::error::AppError::message(std::string(kNoMetadata)));
    const auto meta = bulk::job_meta::parse_meta_header(**text);
    if (!meta) return std::unexpected(core::error::AppError::message(std::string(kBadMetadata)));
    JobPlan plan = plan_job(*meta);

    // The members of the custom collections, when the export read them apart.
    if (const auto part = bulk::job_meta::parse_members_operation(**text); part && plan.collection_mode) {
        // Reached only in collection mode; a members operation named in a product export's text is
        // ignored. A failure here ends the download, because rows made without the members would
        // be incomplete.
        auto members = read_members(services, request, *part);
        if (!members) {
            const std::string chain = members.error().chain_text();
            notify(services, "Download failed", chain, "failed to fire failure notification");
            return std::unexpected(core::error::AppError::message(chain));
        }
        // Held as shared and const because the row makers only read it. They receive a raw
        // pointer, so `plan` has to live until write_pass returns.
        plan.members = std::make_shared<const download::collection_members::CollectionMembers>(std::move(*members));
    }

    // A failure is not returned at once. It is carried into `rows` below, so label and write
    // failures share one branch that notifies and returns.
    auto labels = prepare_labels(services, request);
    // Without labels no row will be written, so the Keeping is given no store in that case. It is
    // declared in this scope so that it outlasts write_pass, which uses it through the file.
    kept::keeping::Keeping keeping(labels ? services.kept_exports.get() : nullptr, request.domain);
    file->keep_in(&keeping);
    auto rows = labels ? write_pass(request.url, request.dest_path, plan, labels->map, services.routing, &*file)
                       : std::expected<std::uint64_t, core::error::ChainedError>(std::unexpected(std::move(labels.error())));
    if (!rows) {
        const std::string chain = rows.error().chain_text();
        notify(services, "Download failed", chain, "failed to fire failure notification");
        return std::unexpected(core::error::AppError::message(chain));
    }
    // Runs only after write_pass has published the CSV, since the record needs the final row count
    // and a failed download should not complete a kept copy.
    keeping.finish(kept_record(plan, request, *rows));
    // Reading labels->unresolved is valid here because failed labels would have made `rows` an
    // error and returned above.
    notify(services, "Download complete", success_body(*rows, request.dest_path, labels->unresolved),
           "failed to fire success notification");
    return *rows;
}

core::call::Answer download_bulk_csv_call(core::call::Call& c) {
    auto url = c.arg<std::string>("url");
    auto dest_path = c.arg<std::string>("destPath");
    auto op_id = c.arg<std::string>("opId");
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto store_id = c.arg<std::string>("storeId");
    // Every argument is read before this test, and none is dereferenced until it has passed.
    if (c.rejected()) return c.rejection();
    // The span must be made before the strings are moved into the request below. Of the token only
    // its length is recorded, and the URL goes in redacted.
    auto span = c.span({log::field("url", http::redact_url(*url)), log::field("dest_path", *dest_path),
                        log::field("domain", *domain), log::display("dest", *dest_path),
                        log::field("store_id", *store_id), log::field("op_id", *op_id),
                        log::field("token_len", static_cast<std::uint64_t>(token->size()))});
    return core::call::answer(download_bulk_csv(c.services(), DownloadRequest{std::move(*url), std::move(*dest_path),
                                                                      std::move(*op_id), std::move(*domain),
                                                                      std::move(*token), std::move(*store_id)}));
}

}  // namespace quillnest::download::download_csv
