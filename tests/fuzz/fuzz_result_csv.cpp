// The bulk result reader with its re-nesting, and the CSV writer behind it.
// Input: the job header's JSON (as after "# @meta: ") on the first line,
// then the result file's lines; an unreadable header gives a product or
// collection export with columns of every kind. Whatever the lines, the
// download either fails or writes a CSV whose every record, read back with
// the dialect's reader, has the header's cell count; the header is the one
// asked for, the records are as many as the reader counted, and the bytes
// are the same whether the writer formats inline or on its own thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/job_meta.hpp"
#include "bulk/jsonl_lines.hpp"
#include "check.hpp"
#include "download/bulk_jsonl.hpp"
#include "download/column_plan.hpp"
#include "download/typed_csv.hpp"
#include "text/text.hpp"
#include "unit/download/csv_reader.hpp"

using namespace quillnest;
namespace bj = download::bulk_jsonl;
namespace cp = download::column_plan;
namespace tc = download::typed_csv;

namespace {

const std::vector<std::string> kProductColumns = {
    "handle", "title", "vendor", "tags", "status", "sku", "price", "compareAtPrice", "option1Name", "option1Value",
    "option2Name", "option2Value", "inventoryTracked", "metafields.custom.material", "metafields.custom.ref",
    "image1Src", "image1Alt", "image2Src", "image3Alt", "HASH", "TYPE", "id"};
const std::vector<std::string> kCollectionColumns = {
    "handle", "title", "type", "rules", "products", "sortOrder", "imageSrc", "imageAlt", "seoTitle",
    "seoDescription", "descriptionHtml", "templateSuffix", "metafields.custom.ref"};

struct Result {
    bool ok = false;
    std::string csv;
    std::uint64_t rows = 0;
};

Result run(const bulk::job_meta::JobMeta& meta, std::string_view lines, tc::CsvWriter::Mode mode,
           const download::metaobject_cache::MetaobjectLabelMap& labels, std::vector<std::string>& header) {
    Result out;
    const bool collections = meta.resource_type && *meta.resource_type == "COLLECTION";
    const auto plan = cp::writable_column_specs(cp::plan_product_columns(meta.columns, meta.include_variants));
    tc::CsvWriter writer(
        [&](std::string_view bytes) -> std::expected<void, core::error::IoError> {
            out.csv.append(bytes);
            return {};
        },
        mode, 64);
    header.clear();
    if (collections) {
        header = meta.columns;
    } else {
        for (const auto& s : plan) header.push_back(s.name);
    }
    header = tc::typed_row_header(header, meta.include_row_hash);
    if (!writer.write_record(header)) return out;
    const bj::FlushInputs in{collections, meta.include_variants, meta.include_row_hash, plan, meta.columns,
                             writer, labels};
    bj::PendingParent pending;
    while (!lines.empty()) {
        const std::size_t lf = lines.find('\n');
        const std::string_view line = lines.substr(0, lf);
        lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
        if (bulk::jsonl_lines::utf8_error(line)) return out;
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) continue;
        auto r = bj::read_bulk_jsonl_line(trimmed, pending, in);
        if (!r) return out;
        if (auto* started = std::get_if<bj::ParentStarted>(&*r)) out.rows += started->rows_written;
    }
    auto last = bj::flush_pending(pending, in);
    if (!last) return out;
    out.rows += *last;
    out.ok = writer.flush().has_value();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    const std::string_view first = input.substr(0, lf);
    const std::string_view lines = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

    auto meta = bulk::job_meta::parse_meta_header(std::string(bulk::job_meta::kHeaderPrefix) + std::string(first));
    if (!meta) {
        meta.emplace();
        meta->kind = "export";
        const bool collections = !first.empty() && (first[0] & 1);
        if (collections) meta->resource_type = "COLLECTION";
        meta->columns = collections ? kCollectionColumns : kProductColumns;
        meta->include_variants = !first.empty() && (first[0] & 2);
        meta->include_row_hash = !first.empty() && (first[0] & 4);
    }
    const download::metaobject_cache::MetaobjectLabelMap labels = {
        {"gid://shopify/Metaobject/1", "Red, \"dark\"\nand light"},
        {"gid://shopify/Metaobject/2", "Plain"},
    };

    std::vector<std::string> header;
    const Result inline_run = run(*meta, lines, tc::CsvWriter::Mode::Inline, labels, header);
    if (!inline_run.ok) return 0;

    const auto records = test::read_csv(inline_run.csv);
    fuzz::check(!records.empty() && records[0] == header, "the first record is not the header", inline_run.csv);
    for (const auto& record : records)
        fuzz::check(record.size() == header.size(), "a record without the header's cell count", inline_run.csv);
    fuzz::check(records.size() == inline_run.rows + 1, "records written differ from the rows counted", inline_run.csv);
    fuzz::check(text::is_valid_utf8(inline_run.csv), "the CSV is not UTF-8");

    // The background writer is slower to start; a sample of inputs is enough.
    if (size % 8 == 0) {
        std::vector<std::string> header2;
        const Result background = run(*meta, lines, tc::CsvWriter::Mode::Background, labels, header2);
        fuzz::check(background.ok && background.csv == inline_run.csv, "the background writer wrote other bytes");
    }
    return 0;
}
