#include "app/live_products_call.hpp"

#include "bulk/job_meta.hpp"
#include "bulk/product_columns.hpp"
#include "bulk/query_run.hpp"
#include "catalogue/live_products.hpp"

namespace quillnest::app {

core::call::Answer read_live_products_call(core::call::Call& c) {
    catalogue::live_products::LookupOptions options;
    options.metafield_alias = [](std::string_view ns, std::string_view key) {
        return bulk::product_columns::metafield_alias(ns, key);
    };
    options.bulk = [](core::graphql::ShopifyClient& client, std::string query, core::paced::Pacer& pacer,
                      const catalogue::live_products::LineSink& sink) {
        bulk::job_meta::JobMeta meta;
        meta.kind = "store_lookup";
        meta.label = "Store check before an import";
        return bulk::query_run::run_bulk_query(client, std::move(query), meta, pacer, sink);
    };
    return catalogue::live_products::read_live_products_call(c, options);
}

}  // namespace quillnest::app
