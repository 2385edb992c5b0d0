// The records that cross the bridge, described for the generated bindings
// from the field tables that encode them.
#include <map>

#include "app/dispatcher.hpp"
#include "app/kept_calls.hpp"
#include "bulk/bulk_operation.hpp"
#include "bulk/inspect.hpp"
#include "bulk/job_meta.hpp"
#include "catalogue/categories.hpp"
#include "catalogue/live_products.hpp"
#include "catalogue/metafields.hpp"
#include "catalogue/metaobjects.hpp"
#include "catalogue/products.hpp"
#include "core/graphql.hpp"
#include "download/live_collections.hpp"
#include "import/phase_cells.hpp"
#include "json/ts_type.hpp"
#include "store/connect.hpp"
#include "store/verify.hpp"
#include "translations/coverage.hpp"
#include "translations/csv_export.hpp"
#include "translations/import_plan.hpp"
#include "translations/records.hpp"
#include "translations/resources.hpp"

namespace quillnest::app {

namespace {
// T needs a json::Record with a `name`, or the call does not compile. Name and definition both
// come from the type, so a record described this way needs no spelling here, and a renamed one
// changes its entry without an edit to the list.
template <class T>
RecordSpec spec() {
    // The name is copied into a string of its own. Name first and definition second is also the
    // order of the hand-written entries in the list below.
    return RecordSpec{std::string(json::Record<T>::name), json::ts_definition<T>()};
}
}  // namespace

// Entries made by spec<T>() follow their types, but the compiler cannot check the hand-written
// ones: a field added to or dropped from a plan's JSON must be changed in its string too. Those
// strings also refer to other entries by name. ImportPlan, for example, has `upsert: PlanPhase |
// null` and `comparedWith: ComparedStoreExport[]`, so renaming either entry means changing each
// string that uses it. In them `?` marks a key that may be left out, while `| null` marks a value
// that may be null; JobMeta's `label` allows both.
const std::vector<RecordSpec>& record_specs() {
    // Built on the first call and kept until the program ends; the language makes that first
    // initialisation safe when several threads arrive together. The long definitions are adjacent
    // literals joined by the compiler, so each piece must end with its own separator and space, or
    // two fields would run together. TokenMap is a mixed case: its name is chosen here, but its
    // definition is derived from the map type.
    static const std::vector<RecordSpec> specs = {
        spec<store::verify::ShopInfo>(),
        spec<store::connect::ConnectResult>(),
        spec<bulk::bulk_operation::BulkOperation>(),
        // Spelled by hand: the bindings list its label second and allow null in every optional key.
        {"JobMeta",
         "{ kind: string; label?: string | null; resourceType?: string | null; targetLocale?: string | null; "
         "market?: JobMarket | null; filterQuery?: string | null; columns?: string[]; includeVariants?: boolean; "
         "includeRowHash?: boolean; }"},
        spec<bulk::job_meta::JobMarket>(),
        spec<bulk::inspect::BulkResultSummary>(),
        spec<bulk::inspect::ResultLineError>(),
        spec<bulk::line_sources::LineSource>(),
        spec<catalogue::metafields::MetafieldDefinition>(),
        spec<catalogue::metaobjects::MetaobjectRow>(),
        spec<core::graphql::MetaobjectDefinitionRow>(),
        spec<core::graphql::MarketRow>(),
        spec<catalogue::categories::CategoryResolution>(),
        spec<catalogue::products::HandleResolution>(),
        spec<catalogue::products::VariantProduct>(),
        spec<catalogue::live_products::LiveOption>(),
        spec<catalogue::live_products::LiveVariant>(),
        spec<catalogue::live_products::LiveProduct>(),
        spec<catalogue::live_products::LiveProductRequest>(),
        spec<download::live_collections::LiveCollectionRequest>(),
        spec<download::live_collections::LiveCollection>(),
        spec<download::live_collections::LiveCollections>(),
        spec<import::phase_cells::StoreCell>(),
        spec<import::phase_cells::LineCells>(),
        spec<import::phase_cells::PhaseCells>(),
        spec<core::progress::ReadProgress>(),
        spec<KeptStoreRows>(),
        spec<KeptRows>(),
        spec<catalogue::products::ProductRow>(),
        spec<catalogue::products::VariantRow>(),
        spec<translations::ShopLocale>(),
        spec<translations::TranslatableContent>(),
        spec<translations::Translation>(),
        spec<translations::TranslatableResource>(),
        spec<translations::TranslatableResourcePage>(),
        spec<translations::TranslationInput>(),
        spec<translations::TranslationDownloadFilter>(),
        spec<translations::TranslationDownloadSummary>(),
        spec<translations::TranslationCoverageCombo>(),
        spec<translations::ComparedExport>(),
        spec<translations::TranslationImportPlan>(),
        // The plans are written straight to JSON by the planners, so their shapes are spelled here.
        {"PlanPhase", "{ jsonl: string; mutation: string; lineCount: number; lineSources?: LineSource[]; }"},
        {"ComparedStoreExport", "{ created: string; store: string; otherStore: boolean; rows: number; }"},
        {"ImportPlan",
         "{ upsert: PlanPhase | null; delete: PlanPhase | null; variantDelete: PlanPhase | null; "
         "metafields: PlanPhase | null; upsertProductCount: number; deleteProductCount: number; "
         "variantDeleteCount: number; metafieldsCount: number; skippedRows: number; skippedUnchangedRows: number; "
         "refusedProductCount: number; rewrittenCells: number; comparedWith: ComparedStoreExport[]; storeOnlyRows: number; "
         "unknownMetafields: string[]; coercionErrors: string[]; refusals: string[]; "
         "guardWarnings: string[]; actedRowIndices: number[]; baseNotice: string | null; }"},
        {"CollectionImportPlan",
         "{ create: PlanPhase | null; update: PlanPhase | null; delete: PlanPhase | null; createCount: number; "
         "updateCount: number; deleteCount: number; skippedRows: number; skippedUnchangedRows: number; "
         "refusedCollectionCount: number; rewrittenCells: number; comparedWith: ComparedStoreExport[]; "
         "storeOnlyRows: number; unknownMetafields: string[]; coercionErrors: string[]; refusals: string[]; "
         "guardWarnings: string[]; actedRowIndices: number[]; baseNotice: string | null; }"},
        {"TokenMap", json::TsType<std::map<std::string, std::string>>::name()},
        {"MetaobjectLabelRow", "{ gid: string; displayName?: string; handle?: string | null; }"},
    };
    // Callers get a reference to the one shared list, which they may keep without copying; its
    // elements do not move, because the list is const.
    return specs;
}

}  // namespace quillnest::app
