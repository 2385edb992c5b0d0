/*
 * Runs a bulk query at the store from submission to its last result line, handing the lines one by
 * one to the caller's sink. run_bulk_query submits, then poll_and_read asks for the status with
 * growing pauses until the operation ends, and read_result streams the finished file within limits
 * on size and time. follow_bulk_query joins at the polling step for an operation that already
 * exists. Status answers are read strictly: a repeated member, another id or an unknown status
 * stops the run with an error. Waiting and deadlines use the clock of the client's pacer.
 */
#include "bulk/query_run.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "bulk/operations.hpp"
#include "json/member.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::query_run {

namespace {

using core::error::AppError;
using core::pacing::Seconds;

constexpr std::string_view kTarget = "quillnest_lib::commands::bulk";
constexpr double kPollCost = 1;
constexpr bulk::operations::SubmitTexts kTexts{kTarget, "bulk lookup rejected by Shopify", "Bulk lookup rejected: ",
                                               "bulk lookup queued"};
// What the texts quote of a value the store sent.
constexpr std::size_t kQuoted = 120;

std::chrono::steady_clock::duration ticks(Seconds s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(s);
}

// "10 minutes", "90 seconds", "8 GiB": a bound as the texts name it.
std::string time_text(Seconds s) {
    const auto whole = static_cast<long long>(s.count());
    // Minutes are used only when nothing is lost: 600 gives "10 minutes", 90 stays "90 seconds".
    // The lower bound keeps 0 from reading as "0 minutes".
    if (whole >= 60 && whole % 60 == 0) return text::counted(whole / 60, "minute", "minutes");
    return text::counted(whole, "second", "seconds");
}
std::string size_text(std::uint64_t bytes) {
    // Tried from the largest unit down, and taken only when it divides exactly: 8 GiB is named in
    // GiB, but one and a half GiB as 1536 MiB. The size test keeps 0 from matching a unit.
    constexpr std::pair<std::uint64_t, const char*> units[] = {{1ull << 30, " GiB"}, {1ull << 20, " MiB"}, {1ull << 10, " KiB"}};
    for (const auto& [unit, name] : units)
        if (bytes >= unit && bytes % unit == 0) return text::group_digits(bytes / unit) + name;
    return text::counted(bytes, "byte", "bytes");
}

// A value the store sent, as the texts quote it.
std::string quoted(const json::Value& v) {
    std::string text = json::write(v);
    if (text.size() > kQuoted) text = text.substr(0, kQuoted) + "…";
    return text;
}

AppError unreadable_status(const std::string& what) {
    log::error(kTarget, "bulk lookup status unreadable", {log::display("error", what)});
    return AppError::message("The store's bulk lookup status is not readable: " + what);
}

// What one poll learnt: the operation's status, and its node to read on.
struct Status {
    std::string status;
    // Points into the StatusData tree it was read from, so that answer must outlive this record.
    const json::Value* node = nullptr;
};

}  // namespace

// A poll's data as a tree, with the first member its text names twice at
// any depth: a tree keeps one of the two, which would read as if the store
// had said it alone.
struct StatusData {
    json::Value tree;
    std::optional<std::string> repeat;
};

}  // namespace quillnest::bulk::query_run

namespace quillnest::json {
// Lets execute_typed decode straight into StatusData. It has to stand before poll_and_read, since
// a specialization must be declared before the first use that would instantiate the template.
template <>
struct Codec<bulk::query_run::StatusData> {
    static constexpr std::string_view expected = "any valid JSON value";
    static Status read(Reader& r, bulk::query_run::StatusData& out) {
        // The copy runs ahead over the whole value to look for repeated names, while r stays at
        // the start and then reads the same value into the tree.
        Reader ahead = r;
        std::optional<Error> repeat;
        // A repeat counts only if the skip got through the value; malformed text is left for the
        // real read below to report.
        if (auto skipped = ahead.skip_value(&repeat); skipped && repeat) out.repeat = repeat->message;
        auto v = r.value();
        if (!v) return std::unexpected(v.error());
        out.tree = std::move(*v);
        return {};
    }
    // An already built tree has lost any second member of the same name, so no repeat can be found
    // on this path.
    static Status from(const Value& v, bulk::query_run::StatusData& out) {
        out.tree = v;
        return {};
    }
    static void write(std::string& out, const bulk::query_run::StatusData& v) { write_to(out, v.tree); }
};
}  // namespace quillnest::json

namespace quillnest::bulk::query_run {
namespace {

// A status of the operation polled, each member named once: another
// operation's status, or one that says two things, tells nothing of ours.
std::expected<Status, AppError> read_status(const StatusData& answer, const std::string& id) {
    // Checked before any member is read, because the tree holds just one of the two values and
    // could show the wrong status or id.
    if (answer.repeat) return std::unexpected(unreadable_status("the answer is not one status: " + *answer.repeat));
    const json::Value& data = answer.tree;
    const json::Value* node = data.is_object() ? json::member(data, "bulkOperation") : nullptr;
    if (!node) return std::unexpected(unreadable_status("bulkOperation is missing"));
    if (!node->is_object()) return std::unexpected(unreadable_status("bulkOperation is " + quoted(*node)));
    const json::Value* polled = json::member(*node, "id");
    if (!polled) return std::unexpected(unreadable_status("id is missing"));
    // The type test comes first, as get_ref needs a value that is a string.
    if (!polled->is_string() || polled->get_ref<const std::string&>() != id)
        return std::unexpected(unreadable_status("the status of " + quoted(*polled) + " came for " + id));
    const json::Value* status = json::member(*node, "status");
    if (!status) return std::unexpected(unreadable_status("status is missing"));
    if (!status->is_string()) return std::unexpected(unreadable_status("status is " + quoted(*status)));
    return Status{status->get<std::string>(), node};
}

// Passes on the number of root objects so far, if the caller wants it and the answer has it. The
// text "1200" is reported as 1200; a text with no leading digits, or a value of another type, is
// reported as 0.
void report_roots(const json::Value& node, const RootCount& roots) {
    const json::Value* n = json::member(node, "rootObjectCount");
    if (!roots || !n) return;
    // The platform writes this count as a text (UnsignedInt64).
    std::uint64_t count = 0;
    if (n->is_number_unsigned()) count = n->get<std::uint64_t>();
    else if (n->is_string()) {
        const auto& t = n->get_ref<const std::string&>();
        std::from_chars(t.data(), t.data() + t.size(), count);
    }
    roots(count);
}

// The run after its submission; `ended` says whether the store reported the
// operation over, so that there is nothing to cancel.
std::expected<void, AppError> poll_and_read(core::graphql::ShopifyClient& client, const std::string& id,
                                            const LineSink& sink, const RootCount& roots, const Bounds& bounds,
                                            bool& ended) {
    core::pacing::Clock& clock = client.pacer().clock();
    // Fixed once before the first poll, so the bound covers the requests as well as the pauses
    // between them.
    const auto deadline = clock.now() + ticks(bounds.polls);
    Seconds pause = kFirstPoll;
    for (;;) {
        json::Value variables = json::Value::object();
        variables["id"] = id;
        auto data = client.execute_typed<StatusData>(kStatusQuery, std::move(variables), kPollCost);
        if (!data) return std::unexpected(AppError(std::move(data.error())));
        auto status = read_status(*data, id);
        if (!status) return std::unexpected(std::move(status.error()));
        // Reported before the status is judged, so the caller also gets the count that comes with
        // the final answer.
        report_roots(*status->node, roots);
        if (status->status == "COMPLETED") {
            log::info(kTarget, "bulk lookup completed", {log::field("id", id)});
            const json::Value* url = json::member(*status->node, "url");
            if (!url) return std::unexpected(unreadable_status("a COMPLETED status without its url"));
            if (url->is_null()) return {};  // nothing matched: no result file
            if (!url->is_string()) return std::unexpected(unreadable_status("a COMPLETED status whose url is " + quoted(*url)));
            auto source = bulk_result_file::open_chunks(url->get<std::string>(), client.routing());
            if (!source) {
                // A non-zero status means the server answered and refused; otherwise the text of
                // the transport error explains the failure.
                const std::string why = source.error().status ? "status " + std::to_string(source.error().status)
                                                              : source.error().error.message;
                return std::unexpected(AppError::message("Could not read the bulk lookup's result: " + why));
            }
            return read_result(*source, bounds, clock, sink);
        }
        if (status->status == "FAILED" || status->status == "CANCELED" || status->status == "EXPIRED") {
            // Tells run_bulk_query that the store has already closed the operation, so no
            // cancellation is sent after this error.
            ended = true;
            std::string text = "The store's bulk lookup ended " + status->status;
            if (const std::string* code = json::text_member(*status->node, "errorCode")) text += " (" + *code + ")";
            return std::unexpected(AppError::message(std::move(text)));
        }
        // These three mean that the operation is still on its way, CANCELING included, which is
        // polled until it settles. An unknown status is refused at once; polling on would hide it
        // until the deadline.
        if (status->status != "CREATED" && status->status != "RUNNING" && status->status != "CANCELING")
            return std::unexpected(unreadable_status("status is " + quoted(json::Value(status->status))));
        const auto now = clock.now();
        // Looked at only after a status was read, so there is at least one poll and a result that
        // is ready at the last moment still counts.
        if (now >= deadline)
            return std::unexpected(
                AppError::message("The store's bulk lookup did not finish within " + time_text(bounds.polls)));
        // With a pause of 10 seconds and 4 left, it sleeps 4, which leaves one last poll at the
        // deadline before the run is given up.
        clock.sleep(std::min(pause, Seconds(deadline - now)));
        pause = std::min(pause * 2, kLongestPoll);
    }
}

// Its outcome is only logged: the caller goes on to return the error that led here, and a failed
// cancellation must not replace it.
void cancel(core::graphql::ShopifyClient& client, const std::string& id, const AppError& why) {
    auto done = bulk::operations::cancel_bulk_operation(client, id);
    if (done)
        log::info(kTarget, "bulk lookup cancelled", {log::field("id", id), log::display("error", why.display())});
    else
        log::warn(kTarget, "bulk lookup not cancelled",
                  {log::field("id", id), log::display("error", done.error().display())});
}

}  // namespace

std::expected<void, AppError> read_result(const bulk_result_file::ChunkSource& source, const Bounds& bounds,
                                          core::pacing::Clock& clock, const LineSink& sink) {
    const auto deadline = clock.now() + ticks(bounds.result_time);
    std::uint64_t bytes = 0;
    // Set inside the reader's callback and read by the loop below. The callback can return only an
    // http::Error, so a crossed limit is noted here and shown to the reader as the end of the
    // body.
    std::optional<AppError> past;
    // The bounds end the body as it comes: no line past them reaches the sink.
    bulk_result_file::LineReader reader([&]() -> std::expected<std::optional<std::string>, http::Error> {
        if (past) return std::nullopt;
        auto chunk = source();
        // An error or the end of the body passes through unchanged and is not measured.
        if (!chunk || !*chunk) return chunk;
        bytes += (*chunk)->size();
        // The chunk that crosses the limit is dropped whole. With a limit of 100 bytes, chunks of
        // 60 and 40 pass, but after 60 a chunk of 50 makes 110 and ends the reading.
        if (bytes > bounds.result_bytes)
            past = AppError::message("The store's bulk lookup result is larger than " + size_text(bounds.result_bytes) +
                                     ": given up");
        else if (clock.now() > deadline)
            past = AppError::message("The store's bulk lookup result was not read within " +
                                     time_text(bounds.result_time) + ": given up");
        if (past) return std::nullopt;
        return chunk;
    });
    // n also counts blank lines, since continue still runs the increment, so an overlong line is
    // named by its true place in the file.
    for (std::uint64_t n = 1;; ++n) {
        auto line = reader.next_line();
        // Must come before the line is looked at: to the reader a crossed limit is a normal end,
        // so it could hand over a half line as the last one, or report success for a cut file.
        if (past) return std::unexpected(std::move(*past));
        if (!line) return std::unexpected(AppError(AppError::Http{std::move(line.error())}));
        if (!*line) return {};
        if ((*line)->too_long) return std::unexpected(AppError::message(bulk_result_file::overlong_line_text(n)));
        std::string_view text = (*line)->text;
        if (text.ends_with('\r')) text.remove_suffix(1);
        if (text.empty()) continue;
        // The sink can stop the reading; its error is returned as it is and no further line is
        // fetched.
        if (auto ok = sink(text); !ok) return ok;
    }
}

std::expected<void, AppError> run_bulk_query(core::graphql::ShopifyClient& client, std::string query,
                                             const job_meta::JobMeta& meta, const LineSink& sink,
                                             const RootCount& roots, const Bounds& bounds) {
    // The job description goes in front of the query text, where the operations list later finds
    // it and can tell this lookup from the merchant's jobs.
    auto op = bulk::operations::submit_bulk_query(client, job_meta::prepend_meta_header(query, meta), kTexts);
    if (!op) return std::unexpected(std::move(op.error()));
    bool ended = false;
    auto done = poll_and_read(client, op->id, sink, roots, bounds, ended);
    // An error found on this side, such as a passed deadline or an unreadable status, leaves the
    // operation with the store, so it is cancelled before the original error is returned.
    if (!done && !ended) cancel(client, op->id, done.error());
    return done;
}

// Waits for an operation submitted earlier and reads its result the same way. It reports no root
// counts and does not cancel on failure, so after an error the operation is left as it stands at
// the store.
std::expected<void, AppError> follow_bulk_query(core::graphql::ShopifyClient& client, const std::string& id,
                                                const LineSink& sink, const Bounds& bounds) {
    bool ended = false;
    return poll_and_read(client, id, sink, {}, bounds, ended);
}

}  // namespace quillnest::bulk::query_run
