/*
 * Submits a product bulk query that the interface has already written. start_bulk_export_call
 * reads the arguments and start_bulk_export does the work: it creates the client, refuses
 * metafield columns that clash, then puts the job header before the query and submits both as one
 * text. The query itself is not changed.
 */
#include "bulk/export.hpp"

#include "bulk/job_meta.hpp"
#include "bulk/operations.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::export_ {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::export";

constexpr bulk::operations::SubmitTexts kTexts{kTarget, "bulk export rejected by Shopify", "Bulk export rejected: ",
                                   "bulk export queued"};

}  // namespace

std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_bulk_export(
    const http::Routing& routing, std::string_view domain, std::string token, std::string_view shopify_query,
    const std::vector<std::string>& columns, bool include_variants, bool include_row_hash) {
    // Logged before the first step that can fail, so an attempt refused below still leaves its
    // query in the log.
    log::info(kTarget, "submitting bulkOperationRunQuery", {log::field("query", shopify_query)});
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    // The download would read both columns from one selection.
    if (auto clash = bulk::operations::metafield_alias_clash(columns, true)) return std::unexpected(core::error::AppError::message(*clash));

    // The query already says what to read. The flags travel in the header alone, and the columns
    // are recorded there in the order given, with nothing added or dropped.
    bulk::job_meta::JobMeta meta;
    meta.kind = "products_export";
    meta.columns = columns;
    meta.include_variants = include_variants;
    meta.include_row_hash = include_row_hash;
    return bulk::operations::submit_bulk_query(*client, bulk::job_meta::prepend_meta_header(shopify_query, meta), kTexts);
}

core::call::Answer start_bulk_export_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto query = c.arg<std::string>("shopifyQuery");
    auto columns = c.arg<std::vector<std::string>>("columns");
    auto include_variants = c.arg<bool>("includeVariants");
    auto include_row_hash = c.arg<bool>("includeRowHash");
    // The arguments may be dereferenced only after this check.
    if (c.rejected()) return c.rejection();
    // The token appears by its length only, taken before the call below moves the token away.
    auto span = c.span({log::field("domain", *domain), log::field("shopify_query", *query),
                        log::display("columns", text::quoted_list(*columns)),
                        log::field("token_len", static_cast<std::uint64_t>(token->size())),
                        log::field("q_len", static_cast<std::uint64_t>(query->size())),
                        log::field("col_count", static_cast<std::uint64_t>(columns->size()))});
    return core::call::answer(start_bulk_export(c.services().routing, *domain, std::move(*token), *query, *columns,
                                         *include_variants, *include_row_hash));
}

}  // namespace quillnest::bulk::export_
