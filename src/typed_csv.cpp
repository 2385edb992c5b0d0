/*
 * Turns JSON products and collections into CSV rows: data cells first, then type, order, id, an
 * optional hash and a command. A row's cells are computed into the writer's shared scratch, hashed
 * if asked, then quoted as needed and appended to one buffer. The buffer goes to the sink when a
 * finished record brings it to the limit, so the rows still held after the last record need a
 * flush. The header and the row builders must keep the same column order and agree on whether the
 * hash is present.
 */
#include "typed_csv.hpp"

#include <charconv>
#include <cstring>

#include "collection_cells.hpp"

namespace quillnest::typed_csv {

namespace {

// True when the text holds a byte that makes the field quoted: ",", '"',
// CR or LF. Eight bytes at a time; cells are mostly long plain text.
bool needs_quotes(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto has = [](std::uint64_t w, unsigned char c) {
        // A byte equal to c becomes 0 in x. Subtracting 1 from a zero byte sets its high bit, and
        // ~x drops bytes whose high bit was already set: for ',' 0x2C becomes 0x00, then 0xFF, and
        // the mask leaves 0x80. A borrow can only mark a further byte when a real match lies below
        // it, so the yes or no is exact.
        const std::uint64_t x = w ^ (kOnes * c);
        return ((x - kOnes) & ~x & kHighs) != 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        // memcpy because the text may start at any address; byte order does not matter to the
        // test.
        std::memcpy(&w, text.data() + i, 8);
        if (has(w, ',') || has(w, '"') || has(w, '\r') || has(w, '\n')) return true;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// The view points into v, which must outlive it. A missing or non-string id gives an empty cell.
std::string_view id_text(const json::Value& v) {
    if (!v.is_object()) return {};
    auto it = v.find("id");
    if (it == v.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

struct OrderText {
    // The largest order, 4294967295, takes 10 characters. The view points into this buffer, so the
    // object must live as long as the view is used.
    char buf[12];
    std::size_t len = 0;
    explicit OrderText(std::optional<std::uint32_t> order) {
        if (order) len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, *order).ptr - buf);
    }
    std::string_view view() const { return {buf, len}; }
};

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
    if (!needs_quotes(text)) {
        out.append(text);
        return;
    }
    out.push_back('"');
    while (true) {
        const std::size_t q = text.find('"');
        if (q == std::string_view::npos) break;
        // Copies up to and including the quote, then adds a second one: a"b becomes "a""b".
        out.append(text.substr(0, q + 1));
        out.push_back('"');
        text.remove_prefix(q + 1);
    }
    out.append(text);
    out.push_back('"');
}

CsvWriter::CsvWriter(Sink sink, std::size_t buffer_bytes) : sink_(std::move(sink)), limit_(buffer_bytes) {
    // The limit is tested only at the end of a record, so the buffer can run past it; the extra
    // room lets a last record of up to 4096 bytes fit without reallocation.
    buffer_.reserve(buffer_bytes + 4096);
}

void CsvWriter::field(std::string_view text) {
    if (!first_field_) buffer_.push_back(',');
    first_field_ = false;
    append_csv_field(buffer_, text);
}

std::expected<void, error::IoError> CsvWriter::end_record() {
    buffer_.push_back('\n');
    first_field_ = true;
    if (buffer_.size() >= limit_) return flush();
    // An earlier sink failure is reported even while the buffer is below the limit.
    if (failed_) return std::unexpected(*failed_);
    return {};
}

std::expected<void, error::IoError> CsvWriter::flush() {
    if (failed_) return std::unexpected(*failed_);
    if (buffer_.empty()) return {};
    auto r = sink_(buffer_);
    // Cleared on failure too, so a refused block is not sent again. The first error is kept and
    // later calls return it without reaching the sink.
    buffer_.clear();
    if (!r) {
        failed_ = r.error();
        return r;
    }
    return {};
}

std::expected<void, error::IoError> CsvWriter::write_record(std::span<const std::string> fields) {
    for (const auto& f : fields) field(f);
    return end_record();
}

std::expected<void, error::IoError> CsvWriter::write_record(std::span<const std::string_view> fields) {
    for (const auto f : fields) field(f);
    return end_record();
}

std::vector<std::string> typed_row_header(const std::vector<std::string>& data_columns, bool include_row_hash) {
    std::vector<std::string> out = data_columns;
    out.insert(out.end(), {"TYPE", "ORDER", "id"});
    if (include_row_hash) out.emplace_back("HASH");
    out.emplace_back("COMMAND");
    return out;
}

std::vector<std::string> build_typed_record(std::vector<std::string> cells, std::string_view type,
                                            std::optional<std::uint32_t> order, std::string_view id,
                                            std::optional<std::string_view> hash) {
    cells.emplace_back(type);
    cells.emplace_back(OrderText(order).view());
    cells.emplace_back(id);
    if (hash) cells.emplace_back(*hash);
    cells.emplace_back("UPDATE");
    return cells;
}

namespace {

// The cells in the writer's scratch, then the meta block, straight into the buffer.
std::expected<void, error::IoError> write_typed(CsvWriter& w, std::string_view type, std::string_view order,
                                                std::string_view id, bool include_row_hash, bool hash_order) {
    std::string hash;
    if (include_row_hash) {
        // The hash covers the data cells and, for products, the order; type and id stay out of it.
        for (const auto& c : w.cells) w.hasher.add(c);
        if (hash_order) w.hasher.add(order);
        hash = w.hasher.finish();
    }
    for (const auto& c : w.cells) w.field(c);
    w.field(type);
    w.field(order);
    w.field(id);
    if (include_row_hash) w.field(hash);
    w.field("UPDATE");
    return w.end_record();
}

}  // namespace

std::expected<void, error::ChainedError> write_product_row(const json::Value& row,
                                                           const std::vector<column_plan::ColumnSpec>& plan,
                                                           CsvWriter& writer,
                                                           const metaobject_cache::MetaobjectLabelMap& labels,
                                                           bool include_row_hash, std::string_view type,
                                                           std::optional<std::uint32_t> order) {
    column_plan::product_row_cells(row, plan, labels, writer.cells);
    // A named local, because the view passed on points into it.
    const OrderText order_text(order);
    auto r = write_typed(writer, type, order_text.view(), id_text(row), include_row_hash, true);
    if (!r) return std::unexpected(error::chained("write row", std::move(r.error())));
    return {};
}

std::expected<std::uint64_t, error::ChainedError> write_collection_row(
    const json::Value& record, CsvWriter& writer, bool include_row_hash, const std::vector<std::string>& columns,
    const metaobject_cache::MetaobjectLabelMap& labels) {
    // The scratch keeps its strings between rows; each one is overwritten below, so nothing of the
    // previous row remains.
    writer.cells.resize(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k)
        writer.cells[k] = collection_cells::collection_cell(record, columns[k], labels);
    // Collections have no order: the column stays empty and is left out of the hash.
    auto r = write_typed(writer, kCollectionType, {}, id_text(record), include_row_hash, false);
    if (!r) return std::unexpected(error::chained("write collection row", std::move(r.error())));
    // The number of rows written.
    return 1;
}

}  // namespace quillnest::typed_csv
