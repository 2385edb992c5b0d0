// The records that cross the bridge, described for the generated bindings
// from the field tables that encode them.
#include <map>

#include "bulk_operation.hpp"
#include "commands/categories.hpp"
#include "commands/connect.hpp"
#include "commands/inspect.hpp"
#include "commands/metafields.hpp"
#include "commands/metaobjects.hpp"
#include "commands/products.hpp"
#include "commands/verify.hpp"
#include "graphql.hpp"
#include "job_meta.hpp"
#include "json/ts_type.hpp"
#include "lib.hpp"

namespace quillnest::json {
// The job description has its own decoder (two key layouts), so it is spelled here.
template <>
struct TsType<job_meta::JobMeta> {
    // This specialisation has to stand before the first code that would instantiate TsType for
    // JobMeta, so keep it above record_specs().
    static std::string name() { return "JobMeta"; }
};
}  // namespace quillnest::json

namespace quillnest::lib {

namespace {
// Takes both the name and the definition from T's json::Record, so a type listed this way needs no
// edit here when its field table changes.
template <class T>
RecordSpec spec() {
    return RecordSpec{std::string(json::Record<T>::name), json::ts_definition<T>()};
}
}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Concurrent first calls are fine, as C++ initialises a function's static once.
const std::vector<RecordSpec>& record_specs() {
    // Entries written as brace literals do not follow a field table: a change to the JobMeta or
    // MetaobjectLabelRow shape must be repeated here by hand. In them "?" lets a member be absent
    // and "| null" lets it be null.
    static const std::vector<RecordSpec> specs = {
        spec<commands::verify::ShopInfo>(),
        spec<commands::connect::ConnectResult>(),
        spec<bulk_operation::BulkOperation>(),
        {"JobMeta",
         "{ kind: string; label?: string | null; resourceType?: string | null; targetLocale?: string | null; "
         "market?: JobMarket | null; filterQuery?: string | null; columns?: string[]; includeVariants?: boolean; "
         "includeRowHash?: boolean; }"},
        spec<job_meta::JobMarket>(),
        spec<commands::inspect::BulkResultSummary>(),
        spec<commands::inspect::ResultLineError>(),
        spec<commands::metafields::MetafieldDefinition>(),
        spec<commands::metaobjects::MetaobjectRow>(),
        spec<graphql::MetaobjectDefinitionRow>(),
        spec<graphql::MarketRow>(),
        spec<commands::categories::CategoryResolution>(),
        spec<commands::products::HandleResolution>(),
        spec<commands::products::VariantProduct>(),
        spec<commands::products::ProductRow>(),
        spec<commands::products::VariantRow>(),
        {"TokenMap", json::TsType<std::map<std::string, std::string>>::name()},
        {"MetaobjectLabelRow", "{ gid: string; displayName?: string; handle?: string | null; }"},
    };
    return specs;
}

}  // namespace quillnest::lib
