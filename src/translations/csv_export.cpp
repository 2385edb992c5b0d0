/*
 * Turns a buffered translation export into a CSV at the chosen path. The call handler unpacks the
 * command's arguments into a CsvRequest; the writer then takes one resource at a time from the
 * buffer, expands it into rows, filters those and sends the bytes both to an atomic file and to
 * the kept exports. The closing order matters: flush, seal, publish, finish the kept record, then
 * drop the buffer, so a failed write leaves the buffer for another try.
 */
#include "translations/csv_export.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include "download/download_csv.hpp"
#include "download/typed_csv.hpp"
#include "kept/keeping.hpp"
#include "log/log.hpp"
#include "platform/atomic_file.hpp"
#include "text/text.hpp"
#include "translations/buffer_files.hpp"
#include "translations/coverage.hpp"

namespace quillnest::translations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translations_bulk";

// The cells in write_translations_csv_filtered are filled by position, so a column moved here must
// move there too. The same names go into the kept export's record.
const std::array<std::string_view, 8> kHeader = {"Type",   "Identification",  "Field",
                                                 "Locale", "Market",          "Status",
                                                 "Default content", "Translated content"};

bool accepts(const std::vector<std::string>& list, std::string_view value) {
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

// The CSV's bytes into the file that is published whole at the end.
core::error::IoError io_error(const std::error_code& ec) { return core::error::IoError(ec); }

}  // namespace

std::string debug_text(const TranslationDownloadFilter& filter) {
    std::string out = "TranslationDownloadFilter { fields: ";
    out += text::quoted_list(filter.fields);
    out += ", statuses: ";
    out += text::quoted_list(filter.statuses);
    out += ", markets: ";
    out += text::quoted_list(filter.markets);
    out += " }";
    return out;
}

std::string format_identification(std::string_view resource_id) {
    constexpr std::string_view kPrefix = "gid://shopify/";
    if (resource_id.starts_with(kPrefix)) resource_id.remove_prefix(kPrefix.size());
    const std::size_t slash = resource_id.rfind('/');
    const std::string_view tail = slash == std::string_view::npos ? resource_id : resource_id.substr(slash + 1);
    // all_of is true for an empty range; the emptiness test keeps an empty tail from becoming a
    // lone apostrophe.
    const bool digits = !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? "'" + std::string(tail) : std::string(tail);
}

bool matches_download_filter(const TranslationDownloadFilter& filter, std::string_view field, std::string_view status,
                             std::string_view market) {
    return accepts(filter.fields, field) && accepts(filter.statuses, status) && accepts(filter.markets, market);
}

std::expected<std::uint64_t, core::error::AppError> write_translations_csv_filtered(core::call::Services& services,
                                                                              const CsvRequest& request) {
    // A refused folder says why; only a missing or empty buffer has gone.
    auto buffer = translations_buffer_path(services.folders, request.op_id);
    if (!buffer) return std::unexpected(core::error::AppError(buffer.error()));
    if (!translations_buffer_ready(*buffer)) return std::unexpected(core::error::AppError::message(std::string(kBufferGone)));
    auto reader = BufferReader::open(*buffer);
    if (!reader) {
        // A buffer that cannot be read is discarded, here and in the loop below. Failures on the
        // destination's side leave it alone, so another path can be tried without refetching.
        discard_buffer(*buffer);
        return std::unexpected(core::error::AppError(reader.error()));
    }

    auto file = platform::AtomicFile::create(request.dest_path);
    if (!file) {
        log::error(kTarget, "open destination failed",
                   {log::field("error", file.error().message()), log::field("dest_path", request.dest_path)});
        return std::unexpected(
            core::error::AppError(core::error::chained("Could not create '" + request.dest_path + "'", file.error())));
    }
    kept::keeping::Keeping keeping(services.kept_exports.get(), request.domain);
    keeping.keys_from_caller();  // a translations file has no row keys
    // The file comes first: bytes it refused are not appended to the kept copy.
    download::typed_csv::CsvWriter writer([&f = *file, &keeping](std::string_view bytes) -> std::expected<void, core::error::IoError> {
        if (auto w = f.write(bytes); !w) return std::unexpected(io_error(w.error()));
        keeping.append(bytes);
        return {};
    });
    // Written before the first resource is read, so an export whose filter keeps nothing is still
    // a CSV with a header, and the count is 0.
    if (auto h = core::error::static_context(writer.write_record(std::span<const std::string_view>(kHeader)), "write header"); !h)
        return std::unexpected(core::error::AppError(h.error()));

    std::uint64_t count = 0;
    std::vector<TranslationRow> rows;
    // Views into the current resource, the request and `identification`. They hold until the next
    // turn of the loop, and the record is written before that.
    std::array<std::string_view, 8> cells;
    std::string identification;
    while (true) {
        auto resource = reader->next();
        if (!resource) {
            discard_buffer(*buffer);
            return std::unexpected(core::error::AppError(resource.error()));
        }
        if (!*resource) break;
        translation_rows(**resource, request.market_name, rows);
        if (rows.empty()) continue;
        identification = format_identification((*resource)->resourceId);
        for (const auto& row : rows) {
            if (!matches_download_filter(request.filter, row.field, row.status, row.market)) continue;
            // Same order as kHeader. A null source becomes an empty cell, so the CSV does not tell
            // it from an empty source; an unmatched translation is written the same way.
            cells = {request.resource_type,
                     identification,
                     row.field,
                     request.target_locale,
                     row.market,
                     row.status,
                     *row.contentValue ? std::string_view(**row.contentValue) : std::string_view(),
                     row.translation ? std::string_view(row.translation->value) : std::string_view()};
            if (auto w = core::error::static_context(writer.write_record(std::span<const std::string_view>(cells)), "write row"); !w)
                return std::unexpected(core::error::AppError(w.error()));
            ++count;
        }
    }
    // The writer may still hold bytes, and they reach both the file and the kept copy through the
    // lambda above. Sealing or publishing before this could cut off the last rows.
    if (auto f = core::error::static_context(writer.flush(), "flush csv"); !f) return std::unexpected(core::error::AppError(f.error()));
    keeping.seal();
    if (auto p = file->publish(); !p)
        return std::unexpected(core::error::AppError(core::error::chained("Could not create '" + request.dest_path + "'", p.error())));

    // Filled after publishing, so a failed publish returns before the kept export is finished. The
    // market is "" when none was chosen; RowBases::read considers such an export for files that
    // have a row of no market.
    kept::exports::Record record;
    record.operation_id = request.op_id;
    record.kind = kept::exports::Kind::Translations;
    record.columns.assign(kHeader.begin(), kHeader.end());
    record.resource_type = request.resource_type;
    record.locale = request.target_locale;
    record.market = request.market_name.value_or("");
    record.rows = count;
    keeping.finish(std::move(record));

    // The CSV is in place by now, so neither a leftover buffer nor a failed notification turns the
    // result into an error.
    std::error_code ignored;
    std::filesystem::remove(*buffer, ignored);
    if (auto n = services.notifier.notify("Translation export complete",
                                          download::download_csv::success_body(count, request.dest_path, 0));
        !n)
        log::warn(kTarget, "failed to fire success notification", {log::field("error", n.error())});
    return count;
}

core::call::Answer write_translations_csv_filtered_call(core::call::Call& c) {
    auto op_id = c.arg<std::string>("opId");
    auto dest_path = c.arg<std::string>("destPath");
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_type = c.arg<std::string>("resourceType");
    auto target_locale = c.arg<std::string>("targetLocale");
    auto market_name = c.arg<std::optional<std::string>>("marketName");
    auto filter = c.arg<TranslationDownloadFilter>("filter");
    // The arguments are dereferenced below this check; before it, one of them may hold no value.
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("dest_path", *dest_path), log::field("domain", *domain),
                        log::display("market_name", text::quoted_optional(*market_name)),
                        log::display("filter", debug_text(*filter)),
                        log::field("token_len", static_cast<std::uint64_t>(token->size())),
                        log::field("resource_type", *resource_type), log::field("target_locale", *target_locale),
                        log::field("op_id", *op_id), log::display("dest", *dest_path)});
    // Built after the span, which reads the same strings before they are moved from.
    CsvRequest request{std::move(*op_id),         std::move(*dest_path),   std::move(*resource_type),
                       std::move(*target_locale), std::move(*market_name), std::move(*filter),
                       *domain};
    return core::call::answer(write_translations_csv_filtered(c.services(), request));
}

}  // namespace quillnest::translations
