/*
 * Copies the body behind a URL to disk piece by piece and counts the bytes. The call handler
 * checks its arguments and hands them to download_bulk_result, which runs save_result_file and
 * turns its outcome into a notification and the returned value or error. Within the save the order
 * matters: the scheme is checked, the stream opened, the destination created, the pieces written,
 * and the file published last.
 */
#include "download/download_result.hpp"

#include <filesystem>
#include <string_view>

#include "download/result_stream.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "platform/atomic_file.hpp"
#include "text/text.hpp"

namespace quillnest::download::download_result {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::download";

// The name for the notification: "/tmp/out.jsonl" shows as "out.jsonl". A path such as "/tmp/" has
// an empty last component, so the whole path is shown instead.
std::string shown_name(const std::string& dest_path) {
    const std::string name = std::filesystem::path(dest_path).filename().string();
    return name.empty() || name == "." || name == ".." ? dest_path : name;
}

// A notification that cannot be shown is only logged, so it never turns a finished save into a
// failure or hides the save's own error.
void notify(core::call::Services& services, const std::string& title, const std::string& body, std::string_view warn_text) {
    if (auto r = services.notifier.notify(title, body); !r) log::warn(kTarget, warn_text, {log::field("error", r.error())});
}

}  // namespace

std::expected<std::uint64_t, core::error::ChainedError> save_result_file(const std::string& url,
                                                                         const std::string& dest_path,
                                                                         const http::Routing& routing) {
    log::info(kTarget, "fetching bulk result", {log::field("url", http::redact_url(url))});
    if (!http::has_web_scheme(url))
        return std::unexpected(core::error::chained("Could not fetch bulk URL", http::kWebSchemesOnly));
    // Opened before the destination is created, so a fetch that fails here has touched nothing on
    // disk.
    auto stream = result_stream::open_result(url, routing);
    if (!stream) return std::unexpected(std::move(stream.error()));

    auto file = platform::AtomicFile::create(dest_path);
    if (!file) {
        log::error(kTarget, "open destination failed",
                   {log::field("error", file.error().message()), log::field("dest_path", dest_path)});
        return std::unexpected(core::error::chained("Could not create '" + dest_path + "'", file.error()));
    }
    std::uint64_t bytes = 0;
    while (true) {
        auto piece = stream->next();
        if (!piece) {
            // log_err is given an expected, so the error is moved into one for logging and then
            // moved out again as the cause of the returned error.
            std::expected<void, http::Error> broken = std::unexpected(std::move(piece.error()));
            core::error::log_err(broken, "stream chunk error");
            return std::unexpected(core::error::chained("Stream read error", std::move(broken.error())));
        }
        // An empty optional marks the end of the body. A body without pieces still gets published,
        // as an empty file with a count of 0.
        if (!*piece) break;
        if (auto w = file->write(**piece); !w)
            return std::unexpected(core::error::chained("Could not write '" + dest_path + "'", w.error()));
        bytes += (*piece)->size();
    }
    // Shares its error text with a failed create above; only that one also logs "open destination
    // failed".
    if (auto p = file->publish(); !p)
        return std::unexpected(core::error::chained("Could not create '" + dest_path + "'", p.error()));
    log::info(kTarget, "result file saved", {log::field("byte_count", bytes)});
    return bytes;
}

std::expected<std::uint64_t, core::error::AppError> download_bulk_result(core::call::Services& services,
                                                                        const std::string& url,
                                                                        const std::string& dest_path) {
    auto bytes = save_result_file(url, dest_path, services.routing);
    if (!bytes) {
        const std::string chain = bytes.error().chain_text();
        notify(services, "Download failed", chain, "failed to fire failure notification");
        return std::unexpected(core::error::AppError::message(chain));
    }
    notify(services, "Download complete",
           text::counted(*bytes, "byte", "bytes") + " written to " + shown_name(dest_path),
           "failed to fire success notification");
    return *bytes;
}

core::call::Answer download_bulk_result_call(core::call::Call& c) {
    auto url = c.arg<std::string>("url");
    auto dest_path = c.arg<std::string>("destPath");
    // Both arguments are read before this check, and neither may be dereferenced until it has
    // passed.
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("url", http::redact_url(*url)), log::field("dest_path", *dest_path)});
    return core::call::answer(download_bulk_result(c.services(), *url, *dest_path));
}

}  // namespace quillnest::download::download_result
