#include "app/dispatcher.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/kept_calls.hpp"
#include "app/live_products_call.hpp"
#include "app/planner_calls.hpp"
#include "bulk/collections.hpp"
#include "bulk/export.hpp"
#include "bulk/inspect.hpp"
#include "bulk/operations.hpp"
#include "bulk/staged_import.hpp"
#include "catalogue/categories.hpp"
#include "catalogue/image_probe.hpp"
#include "catalogue/markets.hpp"
#include "catalogue/metafields.hpp"
#include "catalogue/metaobjects.hpp"
#include "catalogue/products.hpp"
#include "core/call.hpp"
#include "core/error.hpp"
#include "download/download_csv.hpp"
#include "download/download_result.hpp"
#include "download/live_collections.hpp"
#include "download/metaobject_cache.hpp"
#include "import/phase_cells.hpp"
#include "json/members.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "store/connect.hpp"
#include "store/inspect_shop.hpp"
#include "store/secrets.hpp"
#include "store/verify.hpp"
#include "translations/bulk_export.hpp"
#include "translations/csv_export.hpp"
#include "translations/import_plan.hpp"
#include "translations/prepare_download.hpp"
#include "translations/resources.hpp"

namespace quillnest::app {

using core::call::Answer;
using core::call::ArgSpec;
using core::call::Call;
using core::call::CommandSpec;
using core::call::Respond;
using core::call::Services;
using core::call::Wrapper;

namespace {

// A command whose wrapper also reads its arguments straight from the call's text.
using TextWrapper = Answer (*)(Services&, const CommandSpec&, std::string_view);

struct Entry {
    CommandSpec spec;
    Wrapper wrapper;
    TextWrapper text_wrapper = nullptr;
};

constexpr ArgSpec kDomain{"domain", "string"};
constexpr ArgSpec kToken{"token", "string"};
// The id a store read reports its progress under (read_progress).
constexpr ArgSpec kProgressId{"progressId", "string | null", true};

// How far the read with that id has got; null when none is running. Asked
// often while the page waits, so its span is a DEBUG one.
Answer read_progress_call(Call& c) {
    auto id = c.arg<std::string>("progressId");
    if (c.rejected()) return c.rejection();
    log::Span span(log::Level::Debug, c.target(), c.spec().name, {log::field("progress_id", *id)});
    auto found = c.services().progress->find(*id);
    return Answer{true, found ? json::encode(*found) : "null"};
}

const std::vector<Entry>& table() {
    using A = std::vector<ArgSpec>;
    static const std::vector<Entry> entries = {
        {{"connect_shopify", false, "connect", A{{"shop", "string"}}, "ConnectResult"}, store::connect::connect_shopify_call},
        {{"verify_store", false, "verify", A{kDomain, kToken}, "ShopInfo"}, store::verify::verify_store_call},
        {{"get_access_scopes", false, "inspect_shop", A{kDomain, kToken}, "string[]"}, store::inspect_shop::get_access_scopes_call},
        {{"load_token", true, "secrets", A{{"storeId", "string"}}, "string | null"}, store::secrets::load_token_call},
        {{"save_token", true, "secrets", A{{"storeId", "string"}, kToken}, "null"}, store::secrets::save_token_call},
        {{"delete_token", true, "secrets", A{{"storeId", "string"}}, "null"}, store::secrets::delete_token_call},
        {{"load_all_tokens", true, "secrets", A{}, "TokenMap"}, store::secrets::load_all_tokens_call},
        {{"start_bulk_export", false, "export",
          A{kDomain, kToken, {"shopifyQuery", "string"}, {"columns", "string[]"}, {"includeVariants", "boolean"},
            {"includeRowHash", "boolean"}},
          "BulkOperation"},
         bulk::export_::start_bulk_export_call},
        {{"start_bulk_collection_export", false, "collections",
          A{kDomain, kToken, {"includeRowHash", "boolean"}, {"columns", "string[]"}, {"collectionType", "string"},
            {"filterQuery", "string"}},
          "BulkOperation"},
         bulk::collections::start_bulk_collection_export_call},
        {{"start_bulk_import", false, "import",
          A{kDomain, kToken, {"mutationString", "string"}, {"jsonlContent", "string"}, {"meta", "JobMeta | null"}},
          "BulkOperation"},
         bulk::staged_import::start_bulk_import_call},
        {{"get_bulk_operations", false, "bulk", A{kDomain, kToken}, "BulkOperation[]"},
         bulk::operations::get_bulk_operations_call},
        {{"cancel_bulk_operation", false, "bulk", A{kDomain, kToken, {"opId", "string"}}, "BulkOperation"},
         bulk::operations::cancel_bulk_operation_call},
        {{"inspect_bulk_result", false, "inspect", A{{"url", "string"}, {"lineSources", "LineSource[] | null"}},
          "BulkResultSummary"},
         bulk::inspect::inspect_bulk_result_call},
        {{"download_bulk_csv", false, "download",
          A{{"url", "string"}, {"destPath", "string"}, {"opId", "string"}, kDomain, kToken, {"storeId", "string"}},
          "number"},
         download::download_csv::download_bulk_csv_call},
        {{"find_kept_rows", false, "kept_exports", A{kDomain, {"kind", "string"}, {"ids", "string[]"}}, "KeptRows"},
         find_kept_rows_call},
        {{"forget_kept_exports", false, "kept_exports", A{kDomain}, "null"}, forget_kept_exports_call},
        {{"download_bulk_result", false, "download", A{{"url", "string"}, {"destPath", "string"}}, "number"},
         download::download_result::download_bulk_result_call},
        {{"build_import_plan", true, "import_plan",
          A{{"headers", "string[]"}, {"rows", "string[][]"}, {"productMetafieldDefs", "MetafieldDefinition[]"},
            {"variantMetafieldDefs", "MetafieldDefinition[]"}, {"metaobjectLabels", "MetaobjectLabelRow[]"},
            {"categoryLabels", "CategoryResolution[]"}, {"variantProducts", "VariantProduct[]"},
            {"handleProducts", "HandleResolution[]"}, {"rowNumbers", "number[] | null"},
            {"liveProducts", "LiveProduct[] | null"}, {"domain", "string | null", true},
            {"sendRewritten", "boolean | null", true}},
          "ImportPlan"},
         build_import_plan_call, build_import_plan_text},
        {{"build_collection_import_plan", true, "collection_import_plan",
          A{{"headers", "string[]"}, {"rows", "string[][]"}, {"collectionMetafieldDefs", "MetafieldDefinition[]"},
            {"productDefs", "MetafieldDefinition[]"}, {"variantDefs", "MetafieldDefinition[]"},
            {"metaobjectLabels", "MetaobjectLabelRow[]"}, {"productHandles", "HandleResolution[]"},
            {"rowNumbers", "number[] | null"}, {"liveCollections", "LiveCollections | null"},
            {"memberProducts", "string[] | null"}, {"domain", "string | null", true},
            {"sendRewritten", "boolean | null", true}},
          "CollectionImportPlan"},
         build_collection_import_plan_call, build_collection_import_plan_text},
        {{"search_products", false, "products",
          A{kDomain, kToken, {"query", "string"}, {"first", "number | null"},
            {"includeVariants", "boolean | null"}, {"includeVariantMetafields", "boolean | null"},
            {"productMetafieldKeys", "string[] | null", true}, {"variantMetafieldKeys", "string[] | null", true},
            kProgressId},
          "ProductRow[]"},
         catalogue::products::search_products_call},
        {{"count_products", false, "products", A{kDomain, kToken, {"query", "string"}}, "number"},
         catalogue::products::count_products_call},
        {{"resolve_product_handles", false, "products", A{kDomain, kToken, {"handles", "string[]"}, kProgressId},
          "HandleResolution[]"},
         resolve_product_handles_call},
        {{"resolve_variant_products", false, "products", A{kDomain, kToken, {"variantGids", "string[]"}, kProgressId},
          "VariantProduct[]"},
         catalogue::products::resolve_variant_products_call},
        {{"read_live_products", false, "live_products",
          A{kDomain, kToken, {"products", "LiveProductRequest[]"}, {"columns", "string[] | null"}, kProgressId},
          "LiveProduct[]"},
         read_live_products_call},
        {{"read_live_collections", false, "live_collections",
          A{kDomain, kToken, {"columns", "string[]"}, {"collections", "LiveCollectionRequest[]"}, kProgressId},
          "LiveCollections"},
         download::live_collections::read_live_collections_call},
        {{"phase_store_cells", false, "phase_cells",
          A{{"kind", "string"}, {"jsonl", "string"}, {"columns", "string[]"}, {"products", "LiveProduct[] | null"},
            {"collections", "LiveCollections | null"}},
          "PhaseCells"},
         import::phase_cells::phase_store_cells_call},
        {{"read_progress", true, "progress", A{{"progressId", "string"}}, "ReadProgress | null"}, read_progress_call},
        {{"get_product_metafield_definitions", false, "metafields", A{kDomain, kToken}, "MetafieldDefinition[]"},
         catalogue::metafields::get_product_metafield_definitions_call},
        {{"get_variant_metafield_definitions", false, "metafields", A{kDomain, kToken}, "MetafieldDefinition[]"},
         catalogue::metafields::get_variant_metafield_definitions_call},
        {{"get_collection_metafield_definitions", false, "metafields", A{kDomain, kToken},
          "MetafieldDefinition[]"},
         catalogue::metafields::get_collection_metafield_definitions_call},
        {{"list_metaobject_definitions", false, "metaobjects", A{kDomain, kToken}, "MetaobjectDefinitionRow[]"},
         catalogue::metaobjects::list_metaobject_definitions_call},
        {{"fetch_metaobjects", false, "metaobjects", A{kDomain, kToken, {"typeName", "string"}}, "MetaobjectRow[]"},
         catalogue::metaobjects::fetch_metaobjects_call},
        {{"list_markets", false, "markets", A{kDomain, kToken}, "MarketRow[]"},
         catalogue::markets::list_markets_call},
        {{"resolve_taxonomy_categories", false, "categories", A{kDomain, kToken, {"names", "string[]"}, kProgressId},
          "CategoryResolution[]"},
         catalogue::categories::resolve_taxonomy_categories_call},
        {{"probe_max_image_count", false, "image_probe", A{kDomain, kToken, {"filter", "string"}}, "number"},
         catalogue::image_probe::probe_max_image_count_call},
        {{"list_shop_locales", false, "translations", A{kDomain, kToken}, "ShopLocale[]"},
         translations::list_shop_locales_call},
        {{"fetch_translatable_resources", false, "translations",
          A{kDomain, kToken, {"resourceType", "string"}, {"targetLocale", "string"}, {"first", "number | null"},
            {"afterCursor", "string | null"}},
          "TranslatableResourcePage"},
         translations::fetch_translatable_resources_call},
        {{"register_translations", false, "translations",
          A{kDomain, kToken, {"resourceId", "string"}, {"translations", "TranslationInput[]"}}, "Translation[]"},
         translations::register_translations_call},
        {{"remove_translations", false, "translations",
          A{kDomain, kToken, {"resourceId", "string"}, {"translationKeys", "string[]"}, {"locales", "string[]"}},
          "Translation[]"},
         translations::remove_translations_call},
        {{"start_translations_bulk_export", false, "translations_bulk",
          A{kDomain, kToken, {"resourceType", "string"}, {"targetLocale", "string"}, {"marketId", "string | null"},
            {"marketName", "string | null"}},
          "BulkOperation"},
         translations::start_translations_bulk_export_call},
        {{"prepare_translations_download", false, "translations_bulk",
          A{{"url", "string"}, {"opId", "string"}, kDomain, kToken, {"resourceType", "string"},
            {"targetLocale", "string"}, {"marketName", "string | null"}},
          "TranslationDownloadSummary"},
         translations::prepare_translations_download_call},
        {{"write_translations_csv_filtered", false, "translations_bulk",
          A{{"opId", "string"}, {"destPath", "string"}, kDomain, kToken, {"resourceType", "string"},
            {"targetLocale", "string"}, {"marketName", "string | null"}, {"filter", "TranslationDownloadFilter"}},
          "number"},
         translations::write_translations_csv_filtered_call},
        {{"build_translation_import_plan", false, "translation_import_plan",
          A{kDomain, kToken, {"resourceType", "string"}, {"targetLocale", "string"}, {"headers", "string[]"},
            {"rows", "string[][]"}, {"rowNumbers", "number[] | null"}, kProgressId},
          "TranslationImportPlan"},
         build_translation_import_plan_call, build_translation_import_plan_text},
    };
    return entries;
}

const Entry* find(std::string_view name) {
    for (const auto& e : table())
        if (e.spec.name == name) return &e;
    return nullptr;
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool reads_args_text(std::string_view name) { return find(name) != nullptr; }

bool runs_at_once(std::string_view name) {
    const Entry* e = find(name);
    return e && e->spec.at_once;
}

bool only_answers(std::string_view name) { return name == "build_import_plan" || name == "build_collection_import_plan"; }

const std::vector<CommandSpec>& command_specs() {
    static const std::vector<CommandSpec> specs = [] {
        std::vector<CommandSpec> out;
        for (const auto& e : table()) out.push_back(e.spec);
        return out;
    }();
    return specs;
}

namespace {

// An arguments object that names a member twice, at its top or anywhere
// inside, would be read with one of the values and the other silently
// dropped: refused as a record's repeated field is, naming the argument.
std::optional<std::string> repeated_member_text(std::string_view name, std::string_view args_text) {
    auto members = json::Members::scan(args_text);
    if (!members || !members->repeated()) return std::nullopt;
    const auto& repeat = *members->repeated();
    return "invalid args `" + repeat.key + "` for command `" + std::string(name) + "`: " + repeat.error.display();
}

Answer answer_of(Services& services, const Entry& entry, const json::Value& args) {
    Call call(services, entry.spec, args);
    return entry.wrapper(call);
}

// Runs a body as a task and hands its answer on.
void spawn_answer(Services& services, std::function<Answer()> body, Respond respond) {
    runtime::spawn(
        [keep = services.owner.lock(), body = std::move(body)]() -> runtime::Result {
            // Moved on, not copied: an answer may be hundreds of megabytes.
            Answer o = body();
            if (o.ok) return std::move(o.json);
            return std::unexpected(std::move(o.json));
        },
        [respond = std::move(respond)](runtime::Result r) {
            if (r) respond(Answer{true, std::move(*r)});
            else respond(Answer{false, std::move(r.error())});
        });
}

// Runs one entry: at once, or as a task that owns a copy of what it reads
// (the call's value may be gone by then).
void run_entry(Services& services, const Entry& entry, const json::Value& args, Respond respond) {
    if (entry.spec.at_once) return respond(answer_of(services, entry, args));
    spawn_answer(services, [&services, &entry, args_copy = args] { return answer_of(services, entry, args_copy); },
                 std::move(respond));
}

// The answer to a call from its argument text, read here.
Answer answer_text(Services& services, const Entry& entry, std::string_view args_text) {
    const std::string_view name = entry.spec.name;
    if (auto repeated = repeated_member_text(name, args_text)) return Answer{false, json::quote(*repeated)};
    auto args = json::parse(args_text);
    if (!args || !args->is_object()) {
        const std::string why = args ? "expected an object" : args.error().display();
        return Answer{false, json::quote("invalid args for command " + std::string(name) + ": " + why)};
    }
    return answer_of(services, entry, *args);
}

}  // namespace

bool invoke_handler(Services& services, std::string_view name, const json::Value& args, Respond respond) {
    const Entry* entry = find(name);
    if (!entry) return false;
    run_entry(services, *entry, args, std::move(respond));
    return true;
}

bool invoke_handler_text(Services& services, std::string_view name, std::string_view args_text, Respond respond) {
    const Entry* entry = find(name);
    if (!entry) return false;
    // The planners' own scan of their large argument text tells a repeat.
    if (entry->text_wrapper) {
        if (entry->spec.at_once) {
            respond(entry->text_wrapper(services, entry->spec, args_text));
            return true;
        }
        // The task owns its copy of the text, the one place the rows are held.
        spawn_answer(
            services, [&services, entry, text = std::string(args_text)] { return entry->text_wrapper(services, entry->spec, text); },
            std::move(respond));
        return true;
    }
    if (entry->spec.at_once) {
        respond(answer_text(services, *entry, args_text));
        return true;
    }
    // A task reads its arguments on its own thread: megabytes of them (a
    // file's row keys, the products a store check reads) would hold the
    // window's thread while they are scanned, parsed and copied.
    spawn_answer(services, [&services, entry, text = std::string(args_text)] { return answer_text(services, *entry, text); },
                 std::move(respond));
    return true;
}

}  // namespace quillnest::app
