/*
 * Fetches the bulk result and words its failures for both passes: open_result sends the GET and
 * hands back the stream of a 2xx reply, and line_failure later turns whatever stopped the line
 * reader into the error the download answers.
 */
#include "download/result_stream.hpp"

#include <string_view>
#include <utility>
#include <variant>

#include "http/status.hpp"
#include "log/log.hpp"

namespace quillnest::download::result_stream {

namespace {
constexpr std::string_view kTarget = "quillnest_lib::commands::download";
}  // namespace

std::expected<http::Stream, core::error::ChainedError> open_result(const std::string& url, const http::Routing& routing) {
    http::Client client(http::ClientOptions::files(routing));
    auto stream = core::error::log_err(client.open_stream(url), "bulk URL fetch failed");
    if (!stream) return std::unexpected(core::error::chained("Could not fetch bulk URL", std::move(stream.error())));
    // A reply with a head can still be a refusal, so its status is checked before the caller reads
    // the body as result lines.
    if (!http::is_success(stream->status())) {
        const std::string status = http::status_text(stream->status());
        log::error(kTarget, "non-success status on bulk URL", {log::display("status", status)});
        return std::unexpected(core::error::ChainedError("HTTP " + status + " fetching bulk URL"));
    }
    return std::move(*stream);
}

core::error::ChainedError line_failure(bulk::jsonl_lines::LineError error) {
    if (auto* bad = std::get_if<bulk::jsonl_lines::BadUtf8>(&error))
        return core::error::chained(bad->trailing ? "non-utf8 trailing line" : "non-utf8 line",
                                    std::string_view(bad->error));
    if (auto* long_line = std::get_if<bulk::jsonl_lines::Overlong>(&error))
        return core::error::ChainedError(bulk::bulk_result_file::overlong_line_text(long_line->line));
    // log_err takes an expected, so the error is wrapped in one to be logged and is then moved out
    // as the cause.
    std::expected<void, http::Error> broken = std::unexpected(std::get<http::Error>(std::move(error)));
    core::error::log_err(broken, "stream chunk error");
    return core::error::chained("Stream read error", std::move(broken.error()));
}

}  // namespace quillnest::download::result_stream
