/*
 * Condenses one bulk operation's JSON node into a display record, working out the status word
 * before the count and result address that depend on it.
 */
#include "bulk/bulk_operation.hpp"

#include "json/member.hpp"

namespace quillnest::bulk::bulk_operation {

namespace {

using json::text_member;

std::string status_word(const std::string& status) {
    if (status == "CREATED") return "Created";
    if (status == "RUNNING") return "Running";
    if (status == "COMPLETED") return "Completed";
    if (status == "FAILED") return "Failed";
    if (status == "EXPIRED") return "Expired";
    // CANCELING is folded in too, so an operation still stopping already shows as cancelled.
    if (status == "CANCELED" || status == "CANCELING" || status == "CANCELLED") return "Cancelled";
    // An unknown status is shown as it came.
    return status;
}

std::string count_text(const json::Value& node, const std::string& word) {
    static const std::string none = "\xE2\x80\x94";
    // Compares the mapped words, so pass status_word's result and not the raw status.
    if (word != "Completed" && word != "Failed" && word != "Expired") return none;
    if (!node.is_object()) return none;
    auto it = node.find("objectCount");
    if (it == node.end()) return none;
    if (it->is_string()) return it->get_ref<const std::string&>() + " objects";
    if (it->is_number()) return json::write(*it) + " objects";
    return none;
}

}  // namespace

BulkOperation summarize_bulk_operation(const json::Value& node) {
    BulkOperation op;
    if (const auto* id = text_member(node, "id")) op.id = *id;
    const auto* type = text_member(node, "type");
    // A missing type also counts as an export.
    op.type = type && *type == "MUTATION" ? "Import" : "Export";
    const auto* status = text_member(node, "status");
    if (const auto* created = text_member(node, "createdAt")) op.created_at = *created;
    if (const auto* completed = text_member(node, "completedAt"); completed && !completed->empty())
        op.completed_at = *completed;

    // An id ending in "/123" gives "Bulk Operation #123"; an id without a slash is used whole.
    const std::size_t slash = op.id.rfind('/');
    op.name = "Bulk Operation #" + (slash == std::string::npos ? op.id : op.id.substr(slash + 1));
    // A missing status is taken as completed, so its count is shown as well.
    op.status = status_word(status ? *status : std::string("COMPLETED"));
    op.count = count_text(node, op.status);
    // A cancelled operation gets no result address, even if the node has one.
    if (op.status != "Cancelled") {
        if (const auto* url = text_member(node, "url"); url && !url->empty()) op.result_url = *url;
    }
    if (const auto* query = text_member(node, "query")) op.meta = bulk::job_meta::parse_meta_header(*query);
    return op;
}

std::optional<std::string> bulk_operation_query_text(const json::Value& node) {
    const auto* query = text_member(node, "query");
    if (!query || query->empty()) return std::nullopt;
    return *query;
}

}  // namespace quillnest::bulk::bulk_operation
