#include "bulk/inspect.hpp"

#include "bulk/bulk_result_file.hpp"
#include "core/graphql.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::inspect {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::inspect";
constexpr std::string_view kGidPrefix = "gid://shopify/";

void unparseable(BulkResultSummary& summary, std::string_view error) {
    ++summary.unparseable_count;
    log::warn(kTarget, "unparseable result line",
              {log::field("line", summary.total_lines), log::display("error", error)});
}

// A line whose request failed as a whole carries a top-level "errors"
// list instead of user errors; it is an error line all the same.
void top_level_errors(const json::Value& value, std::vector<std::string>& out) {
    if (!value.is_object()) return;
    auto it = value.find("errors");
    if (it == value.end() || !it->is_array()) return;
    for (const auto& e : *it) {
        const json::Value* m = nullptr;
        if (e.is_object()) {
            auto f = e.find("message");
            if (f != e.end() && f->is_string()) m = &*f;
        }
        out.push_back(m ? m->get<std::string>() : json::write(e));
    }
}

}  // namespace

std::string first_gid(const json::Value& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s.starts_with(kGidPrefix) ? s : std::string();
    }
    if (value.is_array() || value.is_object()) {
        // nlohmann keeps object members in key order.
        for (const auto& member : value) {
            std::string found = first_gid(member);
            if (!found.empty()) return found;
        }
    }
    return {};
}

void classify_result_line(std::string_view line, BulkResultSummary& summary) {
    json::fast::Parser parser;
    classify_result_line(line, summary, parser);
}

void classify_result_line(std::string_view line, BulkResultSummary& summary, json::fast::Parser& parser) {
    // Bytes that are not UTF-8 cannot be judged as JSON: the line failed.
    if (!text::is_valid_utf8(line)) {
        ++summary.total_lines;
        unparseable(summary, "line is not valid UTF-8");
        return;
    }
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) return;
    ++summary.total_lines;

    auto value = json::parse(trimmed, parser);
    if (!value) {
        unparseable(summary, value.error().display());
        return;
    }
    std::vector<std::string> messages;
    top_level_errors(*value, messages);
    core::graphql::find_user_error_messages(*value, messages);
    if (messages.empty()) {
        ++summary.success_count;
        return;
    }
    ++summary.error_count;
    if (summary.first_errors.size() >= kListedErrors) return;
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i) joined += " \xC2\xB7 ";
        joined += messages[i];
    }
    summary.first_errors.push_back({summary.total_lines, first_gid(*value), std::move(joined)});
}

std::expected<BulkResultSummary, core::error::AppError> inspect_bulk_result(const http::Routing& routing,
                                                                      const std::string& url) {
    if (url.empty())
        return std::unexpected(core::error::AppError::message("bulk operation has no result URL (still pending or no output)"));
    auto file = bulk::bulk_result_file::open(url, routing);
    if (!file) {
        if (file.error().status != 0)
            return std::unexpected(
                core::error::AppError::message("result URL returned HTTP " + http::status_text(file.error().status)));
        return std::unexpected(core::error::AppError(std::move(file.error().error)));
    }
    BulkResultSummary summary;
    json::fast::Parser parser;
    while (true) {
        auto line = file->next_line();
        if (!line) return std::unexpected(core::error::AppError(std::move(line.error())));
        if (!*line) break;
        classify_result_line(**line, summary, parser);
    }
    log::debug(kTarget, "bulk result inspected",
               {log::field("total_lines", summary.total_lines), log::field("success_count", summary.success_count),
                log::field("error_count", summary.error_count),
                log::field("unparseable_count", summary.unparseable_count)});
    log::info(kTarget, "bulk result summary",
              {log::field("total_lines", summary.total_lines), log::field("success_count", summary.success_count),
               log::field("error_count", summary.error_count)});
    return summary;
}

core::call::Answer inspect_bulk_result_call(core::call::Call& c) {
    auto url = c.arg<std::string>("url");
    if (c.rejected()) return c.rejection();
    // A signed result address carries its signature in the query string.
    auto span = c.span({log::field("url", http::redact_url(*url)),
                        log::field("url_len", static_cast<std::uint64_t>(url->size()))});
    return core::call::answer(inspect_bulk_result(c.services().routing, *url));
}

}  // namespace quillnest::bulk::inspect
