// The typed-row CSV: a header, then one record per product, variant or
// collection: the chosen data columns followed by the meta block TYPE,
// ORDER, id, HASH (only when asked for) and COMMAND. The import side reads
// the meta columns back by name.
//
// Dialect: "," between fields; a field is quoted only when it holds ",",
// '"', CR or LF, with inner quotes doubled; every record ends with one LF;
// no byte-order mark.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "download/collection_members.hpp"
#include "download/column_plan.hpp"
#include "download/metaobject_cache.hpp"
#include "download/row_fingerprint.hpp"
#include "json/json.hpp"

namespace quillnest::download::typed_csv {

// Where the writer's bytes go; an error stops the writer.
using Sink = std::function<std::expected<void, core::error::IoError>(std::string_view bytes)>;
// Where the id and HASH cells of typed records go: a line "<id>\t<HASH>\n"
// each (HASH empty without row hashes), in record order.
using KeySink = std::function<void(std::string_view lines)>;

// The meta block of a typed record. The writer computes HASH over the data
// cells (and the ORDER text when hash_order) when `hash` is set.
struct TypedMeta {
    std::string_view type;
    std::string order;
    std::string id;
    bool hash = false;
    bool hash_order = false;
};

// The CSV writer, buffered. In the background mode a thread of its own
// hashes, formats and hands the bytes to the sink while the next rows are
// made; a sink failure then shows at a later record or at flush.
class CsvWriter {
public:
    enum class Mode { Inline, Background };
    explicit CsvWriter(Sink sink, Mode mode = Mode::Inline, std::size_t buffer_bytes = 64 * 1024);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    std::expected<void, core::error::IoError> write_record(std::span<const std::string> fields);
    std::expected<void, core::error::IoError> write_record(std::span<const std::string_view> fields);
    // The cells, then the meta block. The cells may be taken; `cells` then
    // holds other strings for the next row.
    std::expected<void, core::error::IoError> write_typed(std::vector<std::string>& cells, TypedMeta meta);
    // The same from views, formatted at once when inline (copied for the
    // writer's thread otherwise).
    std::expected<void, core::error::IoError> write_typed(std::span<const std::string_view> cells, TypedMeta meta);
    // Everything written so far handed to the sink.
    std::expected<void, core::error::IoError> flush();
    // From now on the keys of the typed records go to `keys` as well, those
    // of each piece of bytes right after the sink took it. Before any record.
    void send_keys_to(KeySink keys);

    // Reused from row to row by the row writers.
    std::vector<std::string> cells;
    std::vector<std::string_view> cell_views;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// A field as the dialect writes it.
void append_csv_field(std::string& out, std::string_view text);

inline constexpr std::string_view kProductType = "PRODUCT";
inline constexpr std::string_view kVariantType = "PRODUCT_VARIANT";
inline constexpr std::string_view kCollectionType = "COLLECTION";

// The data column names, then TYPE, ORDER, id, HASH (with row hashes), COMMAND.
std::vector<std::string> typed_row_header(const std::vector<std::string>& data_columns, bool include_row_hash);

// The cells, then the meta block; ORDER empty when none, COMMAND "UPDATE".
std::vector<std::string> build_typed_record(std::vector<std::string> cells, std::string_view type,
                                            std::optional<std::uint32_t> order, std::string_view id,
                                            std::optional<std::string_view> hash);

// One PRODUCT or PRODUCT_VARIANT record; its HASH covers the cells and the
// ORDER text. A write failure is "write row" over the writer's error.
std::expected<void, core::error::ChainedError> write_product_row(const json::Value& row,
                                                           const std::vector<download::column_plan::ColumnSpec>& plan,
                                                           CsvWriter& writer,
                                                           const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                           bool include_row_hash, std::string_view type,
                                                           std::optional<std::uint32_t> order);

// One COLLECTION record (answers 1); its HASH covers the cells alone. With
// `members`, a custom collection's products cell is theirs, and one they do
// not list fails. A write failure is "write collection row" over the
// writer's error.
std::expected<std::uint64_t, core::error::ChainedError> write_collection_row(
    const json::Value& record, CsvWriter& writer, bool include_row_hash, const std::vector<std::string>& columns,
    const download::metaobject_cache::MetaobjectLabelMap& labels,
    const download::collection_members::CollectionMembers* members = nullptr);

}  // namespace quillnest::download::typed_csv
