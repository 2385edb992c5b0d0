#include "app/live_products_call.hpp"

#include "bulk/job_meta.hpp"
#include "bulk/operations.hpp"
#include "bulk/product_columns.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/live_products.hpp"
#include "catalogue/products.hpp"

namespace quillnest::app {

namespace {

core::read_choice::LookupOptions with_bulk() {
    core::read_choice::LookupOptions options;
    options.bulk = [](core::graphql::ShopifyClient& client, std::string query,
                      const core::read_choice::LineSink& sink, const core::read_choice::RootCount& roots) {
        bulk::job_meta::JobMeta meta;
        meta.kind = "store_lookup";
        meta.label = "Store check before an import";
        return bulk::query_run::run_bulk_query(client, std::move(query), meta, sink, roots);
    };
    return options;
}

}  // namespace

catalogue::live_products::LookupOptions live_products_options() {
    catalogue::live_products::LookupOptions options{with_bulk()};
    options.metafield_alias = [](std::string_view ns, std::string_view key) {
        return bulk::product_columns::metafield_alias(ns, key);
    };
    options.metafield_alias_clash = [](const std::vector<std::string>& columns) {
        return bulk::operations::metafield_alias_clash(columns, true);
    };
    return options;
}

core::call::Answer read_live_products_call(core::call::Call& c) {
    return catalogue::live_products::read_live_products_call(c, live_products_options());
}

core::call::Answer resolve_product_handles_call(core::call::Call& c) {
    return catalogue::products::resolve_product_handles_call(c, with_bulk());
}

}  // namespace quillnest::app
