/*
 * Turns a planner call into the plan's JSON answer from either of two argument sources. One
 * generic lambda per plan reads the arguments: plan_from_call hands it a Call, plan_from_text a
 * TextCall over the raw JSON text. Both pass a read_rows callback, so the rows are read at their
 * place in the order. The lambda checks rejected() once after its last read and only then
 * dereferences what it read. Row storage sits in the plan_from_* frame, so the references given to
 * the planner hold until the answer is built.
 */
#include "app/planner_calls.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue/categories.hpp"
#include "catalogue/live_products.hpp"
#include "catalogue/metafields.hpp"
#include "catalogue/products.hpp"
#include "download/live_collections.hpp"
#include "download/metaobject_cache.hpp"
#include "import/args_text.hpp"
#include "import/collection_import_plan.hpp"
#include "import/import_plan.hpp"
#include "import/live_text.hpp"
#include "import/row_bases.hpp"
#include "import/rows.hpp"
#include "kept/exports.hpp"
#include "log/log.hpp"
#include "text/text.hpp"
#include "translations/import_plan.hpp"

namespace quillnest::app {

using core::call::Answer;
using core::call::Call;
using core::call::CommandSpec;

namespace {

using MetafieldDefs = std::vector<catalogue::metafields::MetafieldDefinition>;
using LabelRows = std::vector<download::metaobject_cache::MetaobjectLabelRow>;
using Categories = std::vector<catalogue::categories::CategoryResolution>;
using VariantProducts = std::vector<catalogue::products::VariantProduct>;
using Handles = std::vector<catalogue::products::HandleResolution>;
using LiveProducts = std::optional<std::vector<catalogue::live_products::LiveProduct>>;

// The call's arguments as text, read in order with the rejection texts of Call.
class TextCall {
public:
    // A text that does not scan, or that repeats a key, is rejected here. Otherwise args_ is
    // filled, so exactly one of args_ and rejection_ is set when the constructor ends.
    TextCall(core::call::Services& services, const CommandSpec& spec, std::string_view text)
        : services_(services), spec_(spec) {
        auto scanned = import::ArgsText::scan(text, "rows");
        if (!scanned)
            rejection_ = "invalid args for command " + std::string(spec.name) + ": " + scanned.error().display();
        else if (const auto& repeat = scanned->repeated())
            rejection_ = "invalid args `" + repeat->key + "` for command `" + std::string(spec.name) +
                         "`: " + repeat->error.display();
        else
            args_.emplace(std::move(*scanned));
    }

    // Absent keys are fine for std::optional types, as in Call.
    template <class T>
    std::optional<T> arg(std::string_view key) {
        // A missing optional key returns an engaged outer optional around an empty T, which is
        // distinct from std::nullopt, the failure. rejection_ is tested first because args_ is
        // empty when the constructor rejected the text.
        if constexpr (json::detail::is_optional<T>::value)
            if (!rejection_ && !args_->find(key)) return T{};
        auto value = present(key);
        if (!value) return std::nullopt;
        // Decodes straight from the text. The tree below is built only on failure, to word the
        // refusal, so a good call never pays for it.
        auto decoded = args_->decode<T>(*value);
        if (decoded) return std::move(*decoded);
        // Worded as the decoder of parsed arguments words it, so both entries refuse alike.
        if (auto tree = json::parse(*value))
            if (auto again = json::decode_value<T>(*tree); !again) return invalid(key, again.error());
        // Reached when the value does not parse as a tree, or when the tree decodes after all; the
        // direct decoder's error is then reported.
        return invalid(key, decoded.error());
    }

    // The take_rows() call does not look at `key`, so this is meant for the "rows" key that the
    // constructor named to the scan.
    std::optional<import::TextRows> rows(std::string_view key) {
        auto value = present(key);
        if (!value) return std::nullopt;
        // Rows the scan already holds are taken first; the value is indexed here only when there
        // are none.
        if (auto scanned = args_->take_rows()) return scanned;
        auto indexed = import::TextRows::index(*value);
        if (indexed) return std::move(*indexed);
        // As in arg(), the tree is parsed only to word a refusal.
        if (auto tree = json::parse(*value))
            if (auto again = json::decode_value<std::vector<std::vector<std::string>>>(*tree); !again)
                return invalid(key, again.error());
        return invalid(key, args_->place(indexed.error(), *value));
    }

    // The store's products, each decoded on its own and its record left in
    // the text; null or absent gives none.
    std::optional<std::optional<import::LiveText>> live(std::string_view key) {
        // The result has three states: an empty outer optional means rejected, an empty inner one
        // means no products were given, and an engaged inner one holds the products with their
        // records.
        if (!rejection_ && !args_->find(key)) return std::optional<import::LiveText>{};
        auto value = present(key);
        if (!value) return std::nullopt;
        if (*value == "null") return std::optional<import::LiveText>{};
        if (auto read = import::read_live_text(*value)) return std::optional(std::move(*read));
        // Worded as the typed decoder words it.
        if (!arg<LiveProducts>(key)) return std::nullopt;
        // The typed decoder accepted what read_live_text refused. The call is still refused, with
        // a general text, because there are no records to plan from.
        return invalid(key, json::Error{"invalid liveProducts", 0, 0});
    }

    bool rejected() const { return rejection_.has_value(); }
    // Call only when rejected() is true, since it dereferences rejection_. Quoting makes the
    // message a JSON string.
    Answer rejection() const { return Answer{false, json::quote(*rejection_)}; }
    core::call::Services& services() { return services_; }
    const CommandSpec& spec() const { return spec_; }

private:
    // The gate the readers pass through. Once a rejection stands it returns nothing, which keeps
    // the first refusal's text and avoids touching args_ when the constructor left it empty.
    std::optional<std::string_view> present(std::string_view key) {
        if (rejection_) return std::nullopt;
        auto value = args_->find(key);
        if (!value)
            rejection_ = "command " + std::string(spec_.name) + " missing required key " + std::string(key);
        return value;
    }
    // Returning std::nullopt_t lets readers with different optional types record the refusal and
    // leave in one statement.
    std::nullopt_t invalid(std::string_view key, const json::Error& e) {
        rejection_ = "invalid args `" + std::string(key) + "` for command `" + std::string(spec_.name) +
                     "`: " + e.display();
        return std::nullopt;
    }

    // Both references are borrowed, so the services and the spec must outlive this object.
    core::call::Services& services_;
    const CommandSpec& spec_;
    // Empty only when the constructor rejected the text; a later refusal leaves it filled.
    std::optional<import::ArgsText> args_;
    std::optional<std::string> rejection_;
};

using RowsRef = std::optional<std::reference_wrapper<const import::Rows>>;
using Text = std::optional<std::string>;

// Each row's base among the kept exports of the plan's store.
import::row_bases::Bases bases_of(core::call::Services& services, const Text& domain, kept::exports::Kind kind,
                                  std::span<const std::string> headers, const import::Rows& rows) {
    // An absent domain is passed as an empty view. Otherwise the view points into `domain`, which
    // must stay alive during the lookup.
    return import::row_bases::find(services.kept_exports.get(), domain ? std::string_view(*domain) : std::string_view{},
                                   kind, headers, rows);
}

using RowNumbers = std::optional<std::vector<std::uint64_t>>;

// The span views the vector inside `numbers`, so the caller must keep that alive. An absent list
// and an empty one look the same to the planner.
std::span<const std::uint64_t> numbers_of(const RowNumbers& numbers) {
    return numbers ? std::span<const std::uint64_t>(*numbers) : std::span<const std::uint64_t>{};
}

// Each planner reads its arguments in order from a Call or a TextCall, the
// rows through `read_rows`.
constexpr auto product_plan = [](auto& c, auto read_rows) {
    auto headers = c.template arg<std::vector<std::string>>("headers");
    auto rows = read_rows();
    auto product_defs = c.template arg<MetafieldDefs>("productMetafieldDefs");
    auto variant_defs = c.template arg<MetafieldDefs>("variantMetafieldDefs");
    auto labels = c.template arg<LabelRows>("metaobjectLabels");
    auto categories = c.template arg<Categories>("categoryLabels");
    auto variants = c.template arg<VariantProducts>("variantProducts");
    auto handles = c.template arg<Handles>("handleProducts");
    auto row_numbers = c.template arg<RowNumbers>("rowNumbers");
    // Left unset when no products were given. An empty list decoded from a Call still sets a view
    // of zero products, so the planner can tell the two apart.
    std::optional<std::span<const catalogue::live_products::LiveProduct>> live_view;
    std::optional<Text> domain;
    std::optional<std::optional<bool>> send_rewritten;
    // Filled only from a TextCall; with a Call it stays empty.
    std::span<const std::string_view> records;
    // Read from the text, the records stay there until their products are planned.
    std::optional<LiveProducts> live;
    // Declared outside the branch below because live_view and records point into it until the plan
    // is built.
    std::optional<std::optional<import::LiveText>> live_text;
    // The branch is settled at compile time, so Call needs no live() member.
    if constexpr (std::is_same_v<std::decay_t<decltype(c)>, TextCall>)
        live_text = c.live("liveProducts");
    else
        live = c.template arg<LiveProducts>("liveProducts");
    domain = c.template arg<Text>("domain");
    send_rewritten = c.template arg<std::optional<bool>>("sendRewritten");
    // Past this line each read has an engaged outer optional, so the dereferences below are valid.
    // An absent `sendRewritten`, for example, is an engaged optional holding an empty one, and
    // becomes false.
    if (c.rejected()) return c.rejection();
    const auto bases = bases_of(c.services(), *domain, kept::exports::Kind::Products, *headers, rows->get());
    if (live && *live) live_view.emplace(**live);
    if (live_text && *live_text) {
        live_view.emplace((*live_text)->products);
        records = (*live_text)->records;
    }
    import::ProductPlanArgs args{*headers, rows->get(), *product_defs, *variant_defs, *labels,
                                 *categories, *variants, *handles, numbers_of(*row_numbers), live_view};
    args.live_records = records;
    // The planner gets a pointer to this local, which lives until the return expression is
    // complete.
    args.bases = &bases;
    args.send_rewritten = send_rewritten->value_or(false);
    return Answer{true, import::build_import_plan(args)};
};

// Differs from product_plan in that live collections are decoded whole from both sources, and in
// its key names: "productDefs" here, "productMetafieldDefs" there.
constexpr auto collection_plan = [](auto& c, auto read_rows) {
    auto headers = c.template arg<std::vector<std::string>>("headers");
    auto rows = read_rows();
    auto collection_defs = c.template arg<MetafieldDefs>("collectionMetafieldDefs");
    auto product_defs = c.template arg<MetafieldDefs>("productDefs");
    auto variant_defs = c.template arg<MetafieldDefs>("variantDefs");
    auto labels = c.template arg<LabelRows>("metaobjectLabels");
    auto handles = c.template arg<Handles>("productHandles");
    auto row_numbers = c.template arg<RowNumbers>("rowNumbers");
    auto live = c.template arg<std::optional<download::live_collections::LiveCollections>>("liveCollections");
    auto members = c.template arg<std::optional<std::vector<std::string>>>("memberProducts");
    auto domain = c.template arg<Text>("domain");
    auto send_rewritten = c.template arg<std::optional<bool>>("sendRewritten");
    if (c.rejected()) return c.rejection();
    const auto bases = bases_of(c.services(), *domain, kept::exports::Kind::Collections, *headers, rows->get());
    import::CollectionPlanArgs args{*headers, rows->get(), *collection_defs, *product_defs, *variant_defs, *labels,
                                    *handles, numbers_of(*row_numbers)};
    if (*live) args.live = &**live;
    // Set only when the list was given, so an empty list reaches the planner as an empty view and
    // not as an absent one.
    if (*members) args.member_products.emplace(**members);
    args.bases = &bases;
    args.send_rewritten = send_rewritten->value_or(false);
    return Answer{true, import::build_collection_import_plan(args)};
};

// Here `domain` is a required string, while the other two plans accept its absence. No bases are
// looked up; the request carries the kept exports instead.
constexpr auto translation_plan = [](auto& c, auto read_rows) {
    translations::ImportPlanRequest request;
    auto domain = c.template arg<std::string>("domain");
    auto token = c.template arg<std::string>("token");
    auto resource_type = c.template arg<std::string>("resourceType");
    auto target_locale = c.template arg<std::string>("targetLocale");
    auto headers = c.template arg<std::vector<std::string>>("headers");
    auto rows = read_rows();
    auto row_numbers = c.template arg<RowNumbers>("rowNumbers");
    auto progress_id = c.template arg<Text>("progressId");
    if (c.rejected()) return c.rejection();
    // The arguments are moved out, so they must not be read after this. The empty braces leave the
    // sixth member blank, as the rows go to answer_plan separately by reference.
    request = {std::move(*domain),  std::move(*token), std::move(*resource_type), std::move(*target_locale),
               std::move(*headers), {},                std::move(*row_numbers).value_or(std::vector<std::uint64_t>{}),
               c.services().kept_exports};
    return translations::answer_plan(c.services(), request, rows->get(), *progress_id);
};

// Decoded lists of texts, viewed as the planner's rows.
struct DecodedRows {
    // Must stay declared before `view`, whose initialiser uses it; members are initialised in
    // declaration order.
    std::vector<std::vector<std::string>> cells;
    import::VectorRows view{cells};
    explicit DecodedRows(std::vector<std::vector<std::string>> c) : cells(std::move(c)) {}
    // A copied view could still refer to the source's cells. Deleting the copy also suppresses the
    // implicit move, hence the emplace in plan_from_call.
    DecodedRows(const DecodedRows&) = delete;
};

// The rows decoded from the parsed arguments like any other argument.
template <class Plan>
Answer plan_from_call(Call& c, Plan plan) {
    // Kept outside the callback so the rows it refers to outlive the callback and last through
    // plan().
    std::optional<DecodedRows> decoded;
    auto read_rows = [&]() -> RowsRef {
        auto rows = c.arg<std::vector<std::vector<std::string>>>("rows");
        if (!rows) return std::nullopt;
        decoded.emplace(std::move(*rows));
        return std::cref(decoded->view);
    };
    return plan(c, read_rows);
}

// The rows indexed in the call's text, their cells read where they stand.
template <class Plan>
Answer plan_from_text(core::call::Services& services, const CommandSpec& spec, std::string_view args_text, Plan plan) {
    // Cells are read where they stand in args_text, so that text must stay valid until the plan
    // has answered.
    TextCall c(services, spec, args_text);
    if (c.rejected()) return c.rejection();
    std::optional<import::TextRows> rows;
    auto read_rows = [&]() -> RowsRef {
        rows = c.rows("rows");
        if (!rows) return std::nullopt;
        // The cast makes std::cref wrap the base type, which is what RowsRef holds.
        return std::cref(static_cast<const import::Rows&>(*rows));
    };
    return plan(c, read_rows);
}

}  // namespace

// Uses the same lambda as the text entry, so argument order and defaults cannot drift apart
// between the two.
Answer build_import_plan_call(Call& c) { return plan_from_call(c, product_plan); }

Answer build_collection_import_plan_call(Call& c) { return plan_from_call(c, collection_plan); }

Answer build_import_plan_text(core::call::Services& services, const CommandSpec& spec, std::string_view args_text) {
    return plan_from_text(services, spec, args_text, product_plan);
}

Answer build_collection_import_plan_text(core::call::Services& services, const CommandSpec& spec,
                                         std::string_view args_text) {
    return plan_from_text(services, spec, args_text, collection_plan);
}

Answer build_translation_import_plan_call(Call& c) { return plan_from_call(c, translation_plan); }

Answer build_translation_import_plan_text(core::call::Services& services, const CommandSpec& spec,
                                          std::string_view args_text) {
    return plan_from_text(services, spec, args_text, translation_plan);
}

}  // namespace quillnest::app
