/*
 * Turns the result of a finished bulk export into a summary, with a file on disk between the
 * download and the reading. A call's arguments become a request, its op_id picks the buffer's
 * path, and the result is fetched only when that buffer is not ready yet. The buffer is then read
 * one resource at a time, each spread into rows that feed a single counter, whose finish is the
 * answer. A buffer that cannot be read is discarded, so that a later call does not meet the same
 * bad file.
 */
#include "translations/prepare_download.hpp"

#include <utility>

#include "http/client.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::translations {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::commands::translations_bulk";

}  // namespace

std::expected<std::uint64_t, core::error::ChainedError> fetch_into_buffer(const std::string& url,
                                                                   const std::filesystem::path& buffer,
                                                                   const http::Routing& routing) {
    const std::filesystem::path partial = make_partial_path(buffer);
    http::Client client(http::ClientOptions::files(routing));
    auto stream = core::error::log_err(client.open_stream(url), "bulk URL fetch failed");
    if (!stream) return std::unexpected(core::error::chained("Could not fetch translations bulk URL", std::move(stream.error())));
    // Checked before the body is published, so an error reply's text does not end up in the buffer
    // as export lines.
    if (!http::is_success(stream->status()))
        return std::unexpected(
            core::error::ChainedError("HTTP " + http::status_text(stream->status()) + " fetching translations bulk URL"));
    // The lambda hands over one chunk per call, so the body is not gathered in memory here. A
    // broken stream becomes the lambda's own error, with its cause chained.
    auto bytes = publish_translations_buffer(
        buffer, partial, [&]() -> std::expected<std::optional<std::string>, core::error::ChainedError> {
            auto chunk = core::error::log_err(stream->next(), "stream chunk error");
            if (!chunk) return std::unexpected(core::error::chained("Stream read error", std::move(chunk.error())));
            return std::move(*chunk);
        });
    if (bytes) log::info(kTarget, "buffered translations JSONL to temp", {log::field("bytes", *bytes)});
    return bytes;
}

std::expected<TranslationDownloadSummary, core::error::AppError> prepare_translations_download(core::call::Services& services,
                                                                                         const PrepareRequest& request) {
    auto buffer = translations_buffer_path(services.folders, request.op_id);
    if (!buffer) return std::unexpected(core::error::AppError(buffer.error()));
    // A ready buffer skips the network: a second call with the same op_id reads the file the first
    // one left, and the url goes unused.
    if (!translations_buffer_ready(*buffer)) {
        auto fetched = fetch_into_buffer(request.url, *buffer, services.routing);
        if (!fetched) return std::unexpected(core::error::AppError(fetched.error()));
    }
    auto reader = BufferReader::open(*buffer);
    if (!reader) {
        discard_buffer(*buffer);
        return std::unexpected(core::error::AppError(reader.error()));
    }
    CoverageCounter counter;
    // Shared by the whole loop. Whatever it holds is counted after each resource, so
    // translation_rows has to replace the previous resource's rows, not add to them.
    std::vector<TranslationRow> rows;
    bool any = false;
    while (true) {
        auto resource = reader->next();
        if (!resource) {
            discard_buffer(*buffer);
            return std::unexpected(core::error::AppError(resource.error()));
        }
        if (!*resource) break;
        any = true;
        translation_rows(**resource, request.market_name, rows);
        for (const auto& row : rows) counter.add(row);
    }
    // Blank lines only read like an empty body: nothing worth keeping for a day.
    if (!any) discard_buffer(*buffer);
    // With no resource read the counter finishes without a row, so an empty export is an answer
    // and not an error.
    return counter.finish();
}

core::call::Answer prepare_translations_download_call(core::call::Call& c) {
    auto url = c.arg<std::string>("url");
    auto op_id = c.arg<std::string>("opId");
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_type = c.arg<std::string>("resourceType");
    auto target_locale = c.arg<std::string>("targetLocale");
    auto market_name = c.arg<std::optional<std::string>>("marketName");
    if (c.rejected()) return c.rejection();
    // Built before the moves below, while the strings still hold their text. The token is logged
    // by its length only.
    auto span = c.span({log::field("url", http::redact_url(*url)), log::field("domain", *domain),
                        log::display("market_name", text::quoted_optional(*market_name)),
                        log::field("token_len", static_cast<std::uint64_t>(token->size())),
                        log::field("resource_type", *resource_type), log::field("target_locale", *target_locale),
                        log::field("op_id", *op_id)});
    PrepareRequest request{std::move(*url),           std::move(*op_id),         std::move(*domain),
                           std::move(*token),         std::move(*resource_type), std::move(*target_locale),
                           std::move(*market_name)};
    return core::call::answer(prepare_translations_download(c.services(), request));
}

}  // namespace quillnest::translations
