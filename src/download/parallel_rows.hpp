// The write pass's rows made on worker threads. The body is cut into
// batches of whole records: a batch ends only before a line that cannot be
// a child line (no top-level key of it, escapes read, is "__parentId"), so each
// batch re-nests, checks parents and formats its rows on its own exactly as
// one pass over the file would; their rows are read from the parser's tape
// (tape_rows.hpp). Batches go to the sink in file order, on a thread of
// its own; the first failure in file order is the one answered, and what
// follows it is dropped. Memory holds a bounded number of batches, never
// the file, and no line longer than 64 MiB.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/bulk_result_file.hpp"
#include "core/error.hpp"
#include "download/column_plan.hpp"
#include "download/metaobject_cache.hpp"
#include "download/typed_csv.hpp"
#include "http/client.hpp"
#include "kept/keeping.hpp"

namespace quillnest::download::parallel_rows {

struct Job {
    bool collection_mode = false;
    bool include_variants = false;
    bool include_row_hash = false;
    const std::vector<column_plan::ColumnSpec>& plan;
    const std::vector<std::string>& columns;
    const metaobject_cache::MetaobjectLabelMap& labels;
    bool tape = true;  // false: every record through the re-nesting (tape_rows.hpp)
    const collection_members::CollectionMembers* members = nullptr;  // as in bulk_jsonl::FlushInputs
    // Where the rows are kept besides the sink: each batch's bytes packed
    // on its worker, then handed on with the keys of its rows right after
    // the sink took them, on the sink's thread; none: nothing kept.
    kept::keeping::Keeping* keeping = nullptr;
    // The longest line read (tests set a small one).
    std::size_t max_line_bytes = bulk::bulk_result_file::kMaxLineBytes;
};

// Whether a batch may begin with this line (LF removed).
bool may_start_batch(std::string_view line);

// Threads that make rows: one per core but the one reading the body, at least one.
unsigned worker_count();

// The rows of every line of the body after the header, with the texts of
// the one-pass reader for every failure ("non-utf8 line: ...", "Bad JSONL
// line: ...", "Stream read error: ...", the parent check, "line N is longer
// than 64 MiB"); a sink failure is "write row" over its error.
std::expected<std::uint64_t, core::error::ChainedError> write_rows(http::Stream stream, const Job& job,
                                                                   const typed_csv::Sink& sink,
                                                                   std::size_t batch_bytes = 256 * 1024);

}  // namespace quillnest::download::parallel_rows
