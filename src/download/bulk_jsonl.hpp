// Re-nesting the lines of a bulk query result. The platform writes the
// objects of a nested connection (a product's variants and media, a
// collection's products) as lines of their own after their parent, each
// naming the parent in __parentId. The reader keeps the last top-level
// record pending, nests its child lines under _children.<type>, and writes
// the record's CSV rows when the next top-level line or the end arrives.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "download/collection_members.hpp"
#include "download/column_plan.hpp"
#include "download/metaobject_cache.hpp"
#include "download/typed_csv.hpp"
#include "json/json.hpp"

namespace quillnest::download::bulk_jsonl {

// What the rows of a completed record are written with.
struct FlushInputs {
    bool collection_mode = false;
    bool include_variants = false;
    bool include_row_hash = false;
    const std::vector<download::column_plan::ColumnSpec>& plan;  // product mode: the writable plan
    const std::vector<std::string>& columns;           // collection mode: the job's columns
    download::typed_csv::CsvWriter& writer;
    const download::metaobject_cache::MetaobjectLabelMap& labels;
    // Collection mode: the custom collections' members, read apart.
    const download::collection_members::CollectionMembers* members = nullptr;
};

// The last top-level record, whose child lines may still follow.
struct PendingParent {
    std::optional<json::Value> value;
    std::string id;                      // its id, empty when it has none
    std::vector<std::string> child_ids;  // ids of the children taken in, for their own children
};

struct ChildTaken {};
struct ParentStarted {
    std::uint64_t rows_written = 0;  // by the flush of the record that was pending
};
using LineOutcome = std::variant<ChildTaken, ParentStarted>;

// One trimmed, non-empty line. A line that is not JSON ("Bad JSONL line"),
// a child whose __parentId is neither the pending record nor one of its
// children (the file is not grouped by parent), a child of a pending value
// that is no object, and any write failure end the download.
std::expected<LineOutcome, core::error::ChainedError> read_bulk_jsonl_line(std::string_view line, PendingParent& slot,
                                                                    const FlushInputs& in);

// The same with the parser's buffers reused, for lines read off the
// caller's thread: a line that is not JSON is not logged but given in
// `bad`, for the caller to log with log_bad_jsonl_line in file order.
std::expected<LineOutcome, core::error::ChainedError> take_bulk_jsonl_line(std::string_view line, PendingParent& slot,
                                                                    const FlushInputs& in, json::fast::Parser& parser,
                                                                    std::optional<json::Error>& bad);
void log_bad_jsonl_line(const json::Error& error, std::string_view line);

// Writes the rows of what is pending (at the end of the stream); 0 when nothing is.
std::expected<std::uint64_t, core::error::ChainedError> flush_pending(PendingParent& slot, const FlushInputs& in);

// The rows of one product: without variants one PRODUCT row; with one
// variant and an export without variants one merged PRODUCT row; otherwise
// the PRODUCT row followed by one PRODUCT_VARIANT row per variant (ORDER
// from 1), which repeat the product's cells but not its metafields and images.
std::expected<std::uint64_t, core::error::ChainedError> flush_product_parent(json::Value parent, const FlushInputs& in);

// The same rows as row objects, each handed to `row` with its TYPE and
// ORDER as they are made (the object is changed for the next row after);
// a failure of `row` stops at once. Answers the number of rows.
using ProductRowSink = std::function<std::expected<void, core::error::ChainedError>(
    const json::Value& row, std::string_view type, std::optional<std::uint32_t> order)>;
std::expected<std::uint64_t, core::error::ChainedError> product_rows(json::Value parent, bool include_variants,
                                                                     const ProductRowSink& row);

// The member of _children a child goes under: __typename when it is a
// string, else the type word of a "gid://shopify/<Type>/..." id, else "child".
std::string child_type_name(const json::Value& child);

// Adds _option<N>_name/_value (N = 1..3) from selectedOptions and
// _inventory_tracked ("1"/"0") from inventoryItem.tracked.
json::Value flatten_variant_fields(json::Value variant);

// Adds _image<N>_src/_alt, numbered from 1 without gaps, from the row's
// inline media edges and then from the media child lines given (entries
// without an image URL take no number).
void flatten_media_images(json::Value& row, const std::vector<const json::Value*>& media_children = {});

}  // namespace quillnest::download::bulk_jsonl
