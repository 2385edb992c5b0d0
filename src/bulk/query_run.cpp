#include "bulk/query_run.hpp"

#include <algorithm>
#include <charconv>

#include "bulk/bulk_result_file.hpp"
#include "bulk/operations.hpp"
#include "json/member.hpp"
#include "log/log.hpp"

namespace quillnest::bulk::query_run {

namespace {

using core::error::AppError;

constexpr std::string_view kTarget = "quillnest_lib::commands::bulk";
constexpr double kPollCost = 1;
constexpr bulk::operations::SubmitTexts kTexts{kTarget, "bulk lookup rejected by Shopify", "Bulk lookup rejected: ",
                                               "bulk lookup queued"};

std::expected<void, AppError> read_lines(const std::string& url, const http::Routing& routing, const LineSink& sink) {
    auto reader = bulk_result_file::open(url, routing);
    if (!reader) {
        const std::string why = reader.error().status ? "status " + std::to_string(reader.error().status)
                                                      : reader.error().error.message;
        return std::unexpected(AppError::message("Could not read the bulk lookup's result: " + why));
    }
    for (std::uint64_t n = 1;; ++n) {
        auto line = reader->next_line();
        if (!line) return std::unexpected(AppError(AppError::Http{std::move(line.error())}));
        if (!*line) return {};
        if ((*line)->too_long) return std::unexpected(AppError::message(bulk_result_file::overlong_line_text(n)));
        std::string_view text = (*line)->text;
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (text.empty()) continue;
        if (auto ok = sink(text); !ok) return ok;
    }
}

}  // namespace

std::expected<void, AppError> run_bulk_query(core::graphql::ShopifyClient& client, std::string query,
                                             const job_meta::JobMeta& meta, const LineSink& sink,
                                             const RootCount& roots) {
    auto op = bulk::operations::submit_bulk_query(client, job_meta::prepend_meta_header(query, meta), kTexts);
    if (!op) return std::unexpected(std::move(op.error()));

    core::pacing::Seconds pause = kFirstPoll, waited{0};
    for (;;) {
        json::Value variables = json::Value::object();
        variables["id"] = op->id;
        auto data = client.execute(kStatusQuery, std::move(variables), kPollCost);
        if (!data) return std::unexpected(AppError(std::move(data.error())));
        auto node = core::graphql::asked_field(*data, "bulkOperation");
        if (!node) return std::unexpected(AppError(std::move(node.error())));
        const std::string status = json::string_member(**node, "status");
        if (const json::Value* n = json::member(**node, "rootObjectCount"); roots && n) {
            // The platform writes this count as a text (UnsignedInt64).
            std::uint64_t count = 0;
            if (n->is_number_unsigned()) count = n->get<std::uint64_t>();
            else if (const std::string* t = n->is_string() ? &n->get_ref<const std::string&>() : nullptr)
                std::from_chars(t->data(), t->data() + t->size(), count);
            roots(count);
        }
        if (status == "COMPLETED") {
            const std::string* url = json::text_member(**node, "url");
            log::info(kTarget, "bulk lookup completed", {log::field("id", op->id)});
            if (!url) return {};  // nothing matched: no result file
            return read_lines(*url, client.routing(), sink);
        }
        if (status != "CREATED" && status != "RUNNING" && status != "CANCELING") {
            std::string text = "The store's bulk lookup ended " + (status.empty() ? std::string("without a status") : status);
            if (const std::string* code = json::text_member(**node, "errorCode")) text += " (" + *code + ")";
            return std::unexpected(AppError::message(std::move(text)));
        }
        if (waited >= kGiveUpAfter)
            return std::unexpected(AppError::message("The store's bulk lookup did not finish within 30 minutes"));
        client.pacer().clock().sleep(pause);
        waited += pause;
        pause = std::min(pause * 2, kLongestPoll);
    }
}

}  // namespace quillnest::bulk::query_run
