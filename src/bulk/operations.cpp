/*
 * Talks to the store's GraphQL API about bulk operations: it lists them, cancels one, reads one's
 * text back and submits a new query, and it also checks export columns for clashing metafield
 * aliases. The call wrappers at the end take arguments from a request and pass them to functions
 * that build a client for one domain and token; callers that already hold a client use the
 * overloads taking one. Response nodes become BulkOperation records, while the raw query text is
 * read beside them because its header may name a second operation, the members part. Listing folds
 * that part's state into its parent, and cancelling follows the same link. Nothing is kept between
 * calls.
 */
#include "bulk/operations.hpp"

#include <algorithm>
#include <map>
#include <ranges>

#include "bulk/product_columns.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::operations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::bulk";

// The list's selection below its first line, laid out one field a line.
constexpr std::string_view kListedNodes =
    "        edges {\n"
    "            node {\n"
    "                id\n"
    "                type\n"
    "                status\n"
    "                errorCode\n"
    "                createdAt\n"
    "                completedAt\n"
    "                objectCount\n"
    "                url\n"
    "                query\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "}";

// The newest ten, and the same list further back, when the program's own
// store checks took places among them.
constexpr std::size_t kListed = 10;
constexpr std::size_t kFurtherBack = 50;

// The list of the newest `first` operations; `operation` is the text before
// the selection ("query", with a name or without).
std::string list_query(std::string_view operation, std::size_t first) {
    // Opens two braces, for the operation and for bulkOperations, which the end of kListedNodes
    // closes; change the two texts together. With "query" and 10 the result starts "query {" and
    // then "bulkOperations(first: 10) {".
    std::string out(operation);
    out += " {\n    bulkOperations(first: ";
    out += std::to_string(first);
    out += ") {\n";
    out += kListedNodes;
    return out;
}

// The kind in an operation's job description that marks a store check of the program's own, so
// that merchant_jobs can leave it out of its count.
constexpr std::string_view kStoreLookup = "store_lookup";

// Selects the same node fields as the list, so summarize_bulk_operation can read either answer.
// The query field is needed as well: the members part to cancel next is found in its text.
constexpr std::string_view kCancelMutation =
    "mutation BulkOpCancel($id: ID!) {\n"
    "    bulkOperationCancel(id: $id) {\n"
    "        bulkOperation {\n"
    "            id\n"
    "            type\n"
    "            status\n"
    "            errorCode\n"
    "            createdAt\n"
    "            completedAt\n"
    "            objectCount\n"
    "            url\n"
    "            query\n"
    "        }\n"
    "        userErrors {\n"
    "            field\n"
    "            message\n"
    "        }\n"
    "    }\n"
    "}";

// The node field accepts the id of any object, so the fragment limits the selection to bulk
// operations; for an object of another type it adds no query text.
constexpr std::string_view kQueryLookup =
    "query BulkOpQuery($id: ID!) {\n"
    "    node(id: $id) {\n"
    "        ... on BulkOperation { id query }\n"
    "    }\n"
    "}";

using json::member;


json::Value id_variables(const std::string& op_id) {
    json::Value v = json::Value::object();
    v["id"] = op_id;
    return v;
}

}  // namespace

namespace {

// One page of the list. ops and members run in parallel, entry i of one belonging to entry i of
// the other, as join_parts expects; edges is the raw number of edges, including those without a
// node.
struct Listed {
    std::vector<BulkOperation> ops;
    std::vector<std::optional<std::string>> members;  // each op's members part, when it has one
    std::size_t edges = 0;
};

// Runs one list query and turns its edges into records. An empty edges array is a good answer with
// no operations; only a missing edges member, or one that is no array, is an error.
std::expected<Listed, core::error::AppError> list_page(core::graphql::ShopifyClient& client, std::string_view query) {
    auto data = client.execute(query, nullptr);
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));
    const json::Value* ops = member(*data, "bulkOperations");
    const json::Value* edges = ops ? member(*ops, "edges") : nullptr;
    if (!edges || !edges->is_array()) {
        log::error(kTarget, "missing bulkOperations.edges in response");
        return std::unexpected(core::error::AppError::message("No bulk operations found"));
    }
    Listed out;
    // Counted before edges without a node are skipped, so the caller can tell a full page from a
    // short one by what the store sent.
    out.edges = edges->size();
    for (const auto& edge : *edges) {
        const json::Value* node = member(edge, "node");
        if (!node) continue;
        // Each node adds one entry to ops and one to members, nullopt when there is no text or no
        // part named in it; leaving out the empty entry would shift the later ones onto the wrong
        // operation.
        out.ops.push_back(bulk::bulk_operation::summarize_bulk_operation(*node));
        const auto text = bulk::bulk_operation::bulk_operation_query_text(*node);
        out.members.push_back(text ? bulk::job_meta::parse_members_operation(*text) : std::nullopt);
    }
    return out;
}

// An operation without a job description counts as the merchant's, since only a description can
// mark it as a store check.
std::size_t merchant_jobs(const std::vector<BulkOperation>& ops) {
    return static_cast<std::size_t>(std::ranges::count_if(ops, [](const BulkOperation& op) {
        return !op.meta || op.meta->kind != kStoreLookup;
    }));
}

}  // namespace

// Works on records in their summarized form, hence "Completed" and not "COMPLETED". Example: A is
// Completed and names B, B is Running; A becomes Running with no url, no completion time and a
// dash for its count, while B's own entry stays as it was.
void join_parts(std::vector<BulkOperation>& ops, const std::vector<std::optional<std::string>>& members) {
    std::map<std::string_view, const BulkOperation*> by_id;
    // The keys are views of the id strings in ops and the values point at its elements, so ops
    // must stay untouched until the loop is over. If an id came twice, the first entry would be
    // kept.
    for (const auto& op : ops) by_id.emplace(op.id, &op);
    // Changes go into a copy and statuses are read from the original, so the outcome does not
    // depend on the order in which operations are visited.
    std::vector<BulkOperation> joined = ops;
    for (std::size_t i = 0; i < ops.size() && i < members.size(); ++i) {
        // Only a finished parent is adjusted; one that is still running or has failed already
        // shows a state that its part could not improve.
        if (!members[i] || ops[i].status != "Completed") continue;
        auto part = by_id.find(*members[i]);
        // The part may lie outside the listed page. Its state is then unknown and the parent stays
        // as the store reported it.
        if (part == by_id.end()) continue;
        const std::string& status = part->second->status;
        if (status == "Completed") continue;
        BulkOperation& op = joined[i];
        // Done for each unfinished or failed part, whichever status follows, because the parent's
        // file alone would lack the members.
        op.result_url.reset();
        if (status == "Created" || status == "Running") {
            op.status = "Running";
            op.count = "—";
            op.completed_at.reset();
        } else {
            // Statuses other than the ones handled above end here as "Failed", so a part that was
            // cancelled shows its parent as failed.
            op.status = status == "Expired" ? "Expired" : "Failed";
        }
    }
    ops = std::move(joined);
}

// Sends one list request, or two when store checks crowd the first page. Example: ten edges with
// three store checks leave seven merchant jobs, so fifty are asked for; four edges in all mean the
// store has no more, and no second request is sent.
std::expected<std::vector<BulkOperation>, core::error::AppError> get_bulk_operations(const http::Routing& routing,
                                                                               std::string_view domain,
                                                                               std::string token) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    auto listed = list_page(*client, list_query("query", kListed));
    if (!listed) return std::unexpected(std::move(listed.error()));
    // A full first page whose store checks left fewer than ten of the
    // merchant's jobs: the list is read once more, further back.
    if (listed->edges >= kListed && merchant_jobs(listed->ops) < kListed) {
        auto further = list_page(*client, list_query("query BulkOpsFurther", kFurtherBack));
        if (!further) return std::unexpected(std::move(further.error()));
        // The longer list starts again at the newest operation, so it replaces the first page;
        // appending it would list operations twice.
        listed = std::move(further);
    }
    // Joined only once the final page is chosen, so that a part which appears only in the longer
    // list is found too.
    join_parts(listed->ops, listed->members);
    log::info(kTarget, "fetched bulk operations", {log::field("count", static_cast<std::uint64_t>(listed->ops.size()))});
    // The explicit move is needed because ops is a member of a local object, which a plain return
    // would copy.
    return std::move(listed->ops);
}

std::expected<BulkOperation, core::error::AppError> cancel_bulk_operation(const http::Routing& routing,
                                                                    std::string_view domain, std::string token,
                                                                    const std::string& op_id) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    return cancel_bulk_operation(*client, op_id);
}

// Cancels one operation and then the members part named in its text, if there is one. The result
// describes the operation asked for, never the part.
std::expected<BulkOperation, core::error::AppError> cancel_bulk_operation(core::graphql::ShopifyClient& client,
                                                                          const std::string& op_id) {
    auto data = client.execute(kCancelMutation, id_variables(op_id));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));

    const json::Value* payload = member(*data, "bulkOperationCancel");
    if (!payload) {
        log::error(kTarget, "missing bulkOperationCancel in response");
        return std::unexpected(core::error::AppError::message("Unexpected response from bulkOperationCancel"));
    }
    // A rejected cancellation arrives as an ordinary answer with userErrors filled, not as a
    // failed request, so these are read before the operation itself.
    if (const json::Value* errors = member(*payload, "userErrors"); errors && errors->is_array() && !errors->empty()) {
        const std::string joined = text::join(core::graphql::collect_user_error_messages(*errors), "; ");
        log::warn(kTarget, "bulkOperationCancel returned userErrors", {log::field("error", joined)});
        return std::unexpected(core::error::AppError::message("Cancel rejected: " + joined));
    }
    const json::Value* node = member(*payload, "bulkOperation");
    if (!node) {
        log::error(kTarget, "missing bulkOperationCancel.bulkOperation in response");
        return std::unexpected(core::error::AppError::message("Cancel succeeded but no operation returned"));
    }
    BulkOperation op = bulk::bulk_operation::summarize_bulk_operation(*node);
    log::info(kTarget, "bulk operation cancelled", {log::field("status", op.status)});
    // An export's second part goes with it.
    const auto text = bulk::bulk_operation::bulk_operation_query_text(*node);
    // Reached only after the store accepted the first cancellation. The call recurses with the
    // part's id and stops at an operation whose text names no further part. A failure here is only
    // logged, since the operation the caller asked about has already been dealt with.
    if (const auto part = text ? bulk::job_meta::parse_members_operation(*text) : std::nullopt) {
        auto cancelled = cancel_bulk_operation(client, *part);
        if (!cancelled)
            log::warn(kTarget, "members part not cancelled",
                      {log::field("id", *part), log::display("error", cancelled.error().display())});
    }
    return op;
}

std::expected<std::optional<std::string>, core::error::AppError> fetch_bulk_operation_query(const http::Routing& routing,
                                                                                      std::string_view domain,
                                                                                      std::string token,
                                                                                      const std::string& op_id) {
    // Logs the token's length in place of the token, and must read it before the token is moved
    // into the client below.
    log::Span span(log::Level::Info, kTarget, "fetch_bulk_operation_query",
                   {log::field("domain", domain), log::field("token_len", static_cast<std::uint64_t>(token.size())),
                    log::field("op_id", op_id)});
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    auto data = client->execute(kQueryLookup, id_variables(op_id));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));

    const json::Value* node = member(*data, "node");
    if (!node) {
        log::error(kTarget, "missing node in bulk-op query response");
        return std::unexpected(core::error::AppError::message("Bulk operation not found"));
    }
    // Success may still carry nullopt, when the node has no query text; callers have two cases to
    // tell apart, an error and an absent text.
    return bulk::bulk_operation::bulk_operation_query_text(*node);
}

// Queues the query and returns the store's first record of it without waiting for it to run. The
// log target, event names and error prefix come from texts, so each command reports under its own
// name.
std::expected<BulkOperation, core::error::AppError> submit_bulk_query(core::graphql::ShopifyClient& client,
                                                                std::string operation_text, const SubmitTexts& texts) {
    json::Value variables = json::Value::object();
    // The operation text travels as a variable, so its quotes and line breaks need no escaping
    // inside the mutation document.
    variables["q"] = std::move(operation_text);
    auto data = client.execute_typed<bulk::bulk_operation::RunBulkData>(kBulkRunDocument, std::move(variables));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));

    auto& result = data->bulk_operation_run_query;
    if (!result.user_errors.empty()) {
        const std::string joined =
            text::join(result.user_errors | std::views::transform(&core::graphql::UserError::message), "; ");
        log::error(texts.target, texts.rejected_event, {log::field("error", joined)});
        return std::unexpected(core::error::AppError::message(std::string(texts.rejected_prefix) + joined));
    }
    // Neither user errors nor an operation: without this check the dereference below would read an
    // empty value.
    if (!result.bulk_operation)
        return std::unexpected(core::error::AppError::message("bulkOperationRunQuery returned no bulkOperation"));
    BulkOperation op = bulk::bulk_operation::summarize_bulk_operation(*result.bulk_operation);
    log::info(texts.target, texts.queued_event, {log::field("id", op.id), log::field("status", op.status)});
    return op;
}

// Reports the first clash in column order. Example: "metafields.my-app.size" and
// "metafields.my_app.size" both become mf_my_app_size, because the alias replaces punctuation with
// "_"; the second column is reported against the first.
std::optional<std::string> metafield_alias_clash(const std::vector<std::string>& columns, bool variant_columns) {
    // Product and variant metafields are read from different objects, so
    // each prefix has aliases of its own.
    std::map<std::pair<std::string_view, std::string>, const std::string*> seen;
    for (const auto& column : columns) {
        std::string_view prefix;
        if (column.starts_with("metafields."))
            prefix = "metafields.";
        else if (variant_columns && column.starts_with("variantMetafields."))
            prefix = "variantMetafields.";
        if (prefix.empty()) continue;
        const std::string_view rest = std::string_view(column).substr(prefix.size());
        const std::size_t dot = rest.find('.');
        // Skips names that do not have both a namespace and a key, such as "metafields.size" or
        // "metafields.custom.". The first dot divides them, so later dots belong to the key.
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) continue;
        std::string alias = bulk::product_columns::metafield_alias(rest.substr(0, dot), rest.substr(dot + 1));
        auto [it, fresh] = seen.try_emplace({prefix, alias}, &column);
        // The same column listed twice shares its alias with itself, which is no clash.
        if (fresh || *it->second == column) continue;
        return "The columns " + text::quoted(*it->second) + " and " + text::quoted(column) +
               " would both be read from the metafield alias " + alias + "; export only one of them.";
    }
    return std::nullopt;
}

core::call::Answer get_bulk_operations_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    // All arguments are fetched first and checked together; none may be dereferenced before this
    // line, as a rejected one has no value.
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", static_cast<std::uint64_t>(token->size()))});
    return core::call::answer(get_bulk_operations(c.services().routing, *domain, std::move(*token)));
}

core::call::Answer cancel_bulk_operation_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto op_id = c.arg<std::string>("opId");
    if (c.rejected()) return c.rejection();
    // The span is built before the token is moved away in the return below, so its length is still
    // the real one.
    auto span = c.span({log::field("domain", *domain), log::field("token_len", static_cast<std::uint64_t>(token->size())),
                        log::field("op_id", *op_id)});
    return core::call::answer(cancel_bulk_operation(c.services().routing, *domain, std::move(*token), *op_id));
}

}  // namespace quillnest::bulk::operations
