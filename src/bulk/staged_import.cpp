/*
 * Starts a bulk import in two GraphQL requests with a plain HTTP upload between them.
 * start_bulk_import_call unpacks the arguments and hands them to start_bulk_import, which has
 * stage_import_input reserve a target and post the JSONL there. The staged path that comes back is
 * the only link between the two halves, and it is returned only after the upload got a success
 * status, so the run mutation is never sent for a file that did not arrive. Failures up to that
 * point are plain errors; after the submission, those that leave the outcome open are told with
 * lost_reply_text instead.
 */
#include "bulk/staged_import.hpp"

#include <ranges>
#include <vector>

#include "http/client.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "json/json.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::staged_import {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::import";

// The fields asked for here and the names in the Record tables below belong together: a field
// added to one side has to be added to the other.
constexpr std::string_view kStagedUpload =
    "mutation StagedUpload($input: [StagedUploadInput!]!) { stagedUploadsCreate(input: $input) { stagedTargets { url "
    "resourceUrl parameters { name value } } userErrors { field message } } }";

// The bulkOperation fields are not mapped by a Record here; the object stays raw JSON until
// summarize_bulk_operation reads it.
constexpr std::string_view kBulkRunMutation =
    "mutation BulkRunMutation($mutation: String!, $path: String!) { bulkOperationRunMutation(mutation: $mutation, "
    "stagedUploadPath: $path) { bulkOperation { id status errorCode createdAt completedAt objectCount type url } "
    "userErrors { field message } } }";

// One form field that the upload has to carry; both strings are moved into the multipart request.
struct StagedParameter {
    std::string name;
    std::string value;
};
struct StagedTarget {
    std::string url;
    // The platform sends null for bulk mutation variables; it is only logged.
    std::optional<std::string> resource_url;
    std::vector<StagedParameter> parameters;
};
struct StagedUploadsResult {
    std::vector<StagedTarget> staged_targets;
    std::vector<core::graphql::UserError> user_errors;
};
struct StagedUploadsData {
    StagedUploadsResult staged_uploads_create;
};

// The operation is optional because a refused mutation answers with null there and its reasons in
// user_errors. The errors are therefore looked at first, and a missing operation is an error of
// its own only when no reason came with it.
struct RunMutationResult {
    std::optional<json::Value> bulk_operation;
    std::vector<core::graphql::UserError> user_errors;
};
struct RunMutationData {
    RunMutationResult bulk_operation_run_mutation;
};

// Joins only the messages, so two errors "a" and "b" become "a; b".
std::string joined_messages(const std::vector<core::graphql::UserError>& errors) {
    return text::join(errors | std::views::transform(&core::graphql::UserError::message), "; ");
}

}  // namespace

// Puts kLostReplyStart first, so that a reader of the text can know this outcome by its beginning.
// The cause goes in the brackets: "timeout" gives "... after the request went out (timeout). Check
// History ...".
std::string lost_reply_text(std::string_view cause) {
    return std::string(kLostReplyStart) + " its reply was lost after the request went out (" + std::string(cause) +
           "). Check History before choosing the file again.";
}

}  // namespace quillnest::bulk::staged_import

namespace quillnest::json {
namespace imp = bulk::staged_import;
// These specialisations tie the reply's camelCase names to the members. They stand between the
// structs and the functions on purpose: each needs its struct complete, and each must be declared
// before execute_typed first uses it for that type, which is why the namespace is closed and
// opened again.
template <>
struct Record<imp::StagedParameter> {
    static constexpr std::string_view name = "StagedParameter";
    static constexpr auto fields =
        std::tuple{field("name", &imp::StagedParameter::name), field("value", &imp::StagedParameter::value)};
};
template <>
struct Record<imp::StagedTarget> {
    static constexpr std::string_view name = "StagedTarget";
    static constexpr auto fields = std::tuple{field("url", &imp::StagedTarget::url),
                                              field("resourceUrl", &imp::StagedTarget::resource_url),
                                              field("parameters", &imp::StagedTarget::parameters)};
};
template <>
struct Record<imp::StagedUploadsResult> {
    static constexpr std::string_view name = "StagedUploadsResult";
    static constexpr auto fields = std::tuple{field("stagedTargets", &imp::StagedUploadsResult::staged_targets),
                                              field("userErrors", &imp::StagedUploadsResult::user_errors)};
};
// The outermost record stands for the reply's data object, so its one field carries the name of
// the mutation.
template <>
struct Record<imp::StagedUploadsData> {
    static constexpr std::string_view name = "StagedUploadsData";
    static constexpr auto fields =
        std::tuple{field("stagedUploadsCreate", &imp::StagedUploadsData::staged_uploads_create)};
};
template <>
struct Record<imp::RunMutationResult> {
    static constexpr std::string_view name = "RunMutationResult";
    static constexpr auto fields = std::tuple{field("bulkOperation", &imp::RunMutationResult::bulk_operation),
                                              field("userErrors", &imp::RunMutationResult::user_errors)};
};
template <>
struct Record<imp::RunMutationData> {
    static constexpr std::string_view name = "RunMutationData";
    static constexpr auto fields =
        std::tuple{field("bulkOperationRunMutation", &imp::RunMutationData::bulk_operation_run_mutation)};
};
}  // namespace quillnest::json

namespace quillnest::bulk::staged_import {

// Takes the JSONL by value and moves it on into the file part, so a large document is not copied
// on its way through. Nothing is uploaded until the target has been checked.
std::expected<std::string, core::error::AppError> stage_import_input(core::graphql::ShopifyClient& client,
                                                               const http::Routing& routing, std::string jsonl) {
    // The variables become {"input": [{...}]}. The list holds a single entry, so one target is
    // expected and only the first is read below.
    json::Value input = json::Value::object();
    input["filename"] = "import.jsonl";
    input["httpMethod"] = "POST";
    input["mimeType"] = "text/jsonl";
    input["resource"] = "BULK_MUTATION_VARIABLES";
    json::Value variables = json::Value::object();
    variables["input"] = json::Value::array({std::move(input)});

    auto data = client.execute_typed<StagedUploadsData>(kStagedUpload, std::move(variables));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));
    auto& result = data->staged_uploads_create;
    // User errors arrive inside a reply that otherwise succeeded, so the check on data above does
    // not catch them. They come before the check for targets, so that the store's own reason is
    // told rather than the bare lack of a target.
    if (!result.user_errors.empty()) {
        const std::string joined = joined_messages(result.user_errors);
        log::error(kTarget, "stagedUploadsCreate rejected", {log::field("error", joined)});
        return std::unexpected(core::error::AppError::message("Staged upload rejected: " + joined));
    }
    if (result.staged_targets.empty())
        return std::unexpected(core::error::AppError::message("stagedUploadsCreate returned no targets"));
    // A reference, not a copy: the loop that builds the form parts moves the strings out of this
    // target's parameters.
    StagedTarget& target = result.staged_targets.front();
    // The signature of a signed upload address lives in its query string.
    log::info(kTarget, "staged upload reserved",
              {log::field("url", http::redact_url(target.url)),
               log::field("resource_url", http::redact_url(target.resource_url.value_or("")))});

    // Points at the first parameter named "key", or stays null. Without it the uploaded file could
    // not be named to the run mutation, so the function gives up before sending anything to
    // storage.
    const StagedParameter* key = nullptr;
    for (const auto& p : target.parameters) {
        if (p.name == "key") {
            key = &p;
            break;
        }
    }
    if (!key) {
        return std::unexpected(core::error::AppError::message(
            "stagedUploadsCreate target had no `key` parameter \xE2\x80\x94 cannot derive stagedUploadPath"));
    }
    // Copied before the parameters are moved into the form parts; reading key->value after that
    // loop would find a moved-from string.
    std::string staged_path = key->value;

    std::vector<http::TextPart> parts;
    parts.reserve(target.parameters.size());
    // Every parameter is sent back in the order received, "key" included, since the reserved
    // target expects its own fields with the file.
    for (auto& p : target.parameters) parts.push_back({std::move(p.name), std::move(p.value)});
    http::FilePart file{"file", "import.jsonl", "text/jsonl", std::move(jsonl)};

    http::Client uploader(http::ClientOptions::files(routing));
    // An error here means that no usable reply came. A reply with a failing status still counts as
    // a reply and is handled further down.
    auto reply = core::error::log_err(uploader.post_multipart(target.url, std::move(parts), std::move(file)),
                                "JSONL upload failed");
    if (!reply) return std::unexpected(core::error::AppError(std::move(reply.error())));

    const std::string status = http::status_text(reply->status);
    if (http::is_success(reply->status)) {
        log::info(kTarget, "JSONL uploaded", {log::display("upload_status", status), log::field("staged_path", staged_path)});
        return staged_path;
    }
    // A body that cannot be read becomes an empty text, so the status is still reported.
    std::string body = reply->text().value_or(std::string());
    log::error(kTarget, "non-success on JSONL upload", {log::display("upload_status", status), log::field("body", body)});
    return std::unexpected(core::error::AppError::message("Upload returned HTTP " + status + ": " + body));
}

namespace {

// Whether a reply body is a JSON object with a non-empty `errors` list.
bool names_errors(std::string_view body) {
    // A body that is cut off or is no JSON at all, such as an HTML page, fails the parse and
    // counts as naming no errors.
    auto value = json::parse_strict(body);
    if (!value || !value->is_object()) return false;
    const auto it = value->find("errors");
    // {"errors": []} gives false and {"errors": [{"message": "x"}]} gives true.
    return it != value->end() && it->is_array() && !it->empty();
}

}  // namespace

// Returns as soon as the store has accepted the operation, without waiting for it to end. A
// failure after the upload does not undo the upload.
std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_bulk_import(
    const http::Routing& routing, std::string_view domain, std::string token, const std::string& mutation,
    std::string jsonl, const std::optional<bulk::job_meta::JobMeta>& meta) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    // The header line goes in front of a copy of the mutation; without meta the text is sent
    // unchanged.
    std::string operation = meta ? bulk::job_meta::prepend_meta_header(mutation, *meta) : mutation;

    auto path = stage_import_input(*client, routing, std::move(jsonl));
    if (!path) return std::unexpected(std::move(path.error()));

    json::Value variables = json::Value::object();
    variables["mutation"] = std::move(operation);
    variables["path"] = std::move(*path);
    auto data = client->execute_typed<RunMutationData>(kBulkRunMutation, std::move(variables));
    if (!data) {
        // Once the submission went out the store may have created the
        // operation, whatever became of its answer: not a failure to retry.
        const auto* network = data.error().as<core::error::ShopifyError::Network>();
        // When the request had not gone out whole, request_sent is false and the error falls
        // through to the ordinary return below, where it is told as a plain failure.
        if (network && network->error.request_sent)
            return std::unexpected(core::error::AppError::message(lost_reply_text(network->error.message)));
        // An answer that came but cannot be read says nothing of what the
        // store did, unless it carries the store's own errors.
        if (const auto* parse = data.error().as<core::error::ShopifyError::Parse>(); parse && !names_errors(parse->body)) {
            // Reached only when the unreadable body names no errors. One with a filled `errors`
            // list skips this branch and keeps its own error, because there the store did say what
            // happened.
            log::error(kTarget, "bulkOperationRunMutation reply unreadable", {log::display("error", parse->message)});
            return std::unexpected(
                core::error::AppError::message(lost_reply_text("its answer could not be read: " + parse->message)));
        }
        return std::unexpected(core::error::AppError(std::move(data.error())));
    }

    auto& result = data->bulk_operation_run_mutation;
    if (!result.user_errors.empty()) {
        const std::string joined = joined_messages(result.user_errors);
        log::error(kTarget, "bulkOperationRunMutation rejected", {log::field("error", joined)});
        return std::unexpected(core::error::AppError::message("Bulk import rejected: " + joined));
    }
    // An answer with neither errors nor an operation gives nothing to follow, so it is told as a
    // failure.
    if (!result.bulk_operation)
        return std::unexpected(core::error::AppError::message("bulkOperationRunMutation returned no bulkOperation"));
    auto op = bulk::bulk_operation::summarize_bulk_operation(*result.bulk_operation);
    log::info(kTarget, "bulk import queued", {log::field("id", op.id), log::field("status", op.status)});
    return op;
}

// All arguments are read first and checked together; none is dereferenced until rejected() has
// said no.
core::call::Answer start_bulk_import_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto mutation = c.arg<std::string>("mutationString");
    auto jsonl = c.arg<std::string>("jsonlContent");
    auto meta = c.arg<std::optional<bulk::job_meta::JobMeta>>("meta");
    if (c.rejected()) return c.rejection();
    // The token and the JSONL are logged by length only, while the mutation text goes in whole.
    // The span is built before the call below moves those strings away, or the lengths would be
    // wrong.
    auto span = c.span({log::field("domain", *domain), log::field("mutation_string", *mutation),
                        log::display("meta", bulk::job_meta::debug_text(*meta)),
                        log::field("token_len", static_cast<std::uint64_t>(token->size())),
                        log::field("jsonl_bytes", static_cast<std::uint64_t>(jsonl->size())),
                        log::field("mutation_len", static_cast<std::uint64_t>(mutation->size()))});
    return core::call::answer(
        start_bulk_import(c.services().routing, *domain, std::move(*token), *mutation, std::move(*jsonl), *meta));
}

}  // namespace quillnest::bulk::staged_import
