/*
 * Turns the lines of a bulk query result into CSV rows, one top-level record at a time.
 * take_bulk_jsonl_line parses a line: a top-level record first flushes the one pending in the slot
 * and then takes its place, while a child is filed under the pending record's _children by type.
 * flush_pending empties the slot and passes the record to the collection row writer or to
 * product_rows, which flattens variants and images into prefixed members and hands finished rows
 * to a sink. Lines must arrive in file order with the same slot, and flush_pending must be called
 * once more after the last line to write the last record.
 */
#include "download/bulk_jsonl.hpp"

#include <algorithm>

#include "json/fast.hpp"
#include "log/log.hpp"

namespace quillnest::download::bulk_jsonl {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::download";
constexpr std::string_view kGidPrefix = "gid://shopify/";
constexpr std::string_view kVariantType = "ProductVariant";
// Counts the bytes kept of the line itself; the ellipsis that loggable_line appends comes on top.
constexpr std::size_t kLoggedLineBytes = 4096;

// Null when v is no object or lacks the key, so lookups can be chained; a member holding JSON null
// still gives a pointer. The pointer leads into v and is good only while that member stays in
// place.
const json::Value* member(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Borrows the text from v without copying it, so callers must copy it before they move or erase
// the value it stands in.
const std::string* string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = member(v, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// A line for a log field: long lines are cut at a character boundary.
std::string loggable_line(std::string_view line) {
    if (line.size() <= kLoggedLineBytes) return std::string(line);
    // line[n] is the first byte left out. While it is a UTF-8 continuation byte (binary 10xxxxxx)
    // the cut falls inside a character, so n steps back to that character's first byte. A
    // three-byte character starting at 4095 moves the cut from 4096 to 4095 and is dropped whole.
    std::size_t n = kLoggedLineBytes;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
    return std::string(line.substr(0, n)) + "…";
}

// Gives "[]" for a null pointer or a value that is no object, so the trace field has the same
// shape for a record without children.
std::string listed_keys(const json::Value* children) {
    std::string out = "[";
    if (children && children->is_object()) {
        bool first = true;
        for (const auto& [k, v] : children->items()) {
            if (!first) out.append(", ");
            first = false;
            json::write_string(out, k);
        }
    }
    out.push_back(']');
    return out;
}

// Absent, null and non-boolean values count as false, the text "true" included.
bool is_true(const json::Value* v) { return v && v->is_boolean() && v->get<bool>(); }

void drop_option_members(json::Value& variant) {
    if (!variant.is_object()) return;
    auto& obj = variant.get_ref<json::Value::object_t&>();
    // erase answers the iterator after the removed member, so the loop advances exactly once
    // either way. The prefix takes the members flatten_variant_fields added and leaves
    // selectedOptions alone.
    for (auto it = obj.begin(); it != obj.end();) it = it->first.starts_with("_option") ? obj.erase(it) : std::next(it);
}

// Needs an object, because get_ref takes the object type for granted; product_rows has returned by
// then for other values.
void drop_product_only_members(json::Value& row) {
    auto& obj = row.get_ref<json::Value::object_t&>();
    for (auto it = obj.begin(); it != obj.end();)
        it = it->first.starts_with("mf_") || it->first.starts_with("_image") ? obj.erase(it) : std::next(it);
}

std::expected<void, core::error::ChainedError> write_row(const json::Value& row, const FlushInputs& in,
                                                   std::string_view type, std::optional<std::uint32_t> order) {
    return download::typed_csv::write_product_row(row, in.plan, in.writer, in.labels, in.include_row_hash, type, order);
}

}  // namespace

std::string child_type_name(const json::Value& child) {
    if (const std::string* t = string_member(child, "__typename")) return *t;
    if (const std::string* id = string_member(child, "id"); id && id->starts_with(kGidPrefix)) {
        const std::string_view rest = std::string_view(*id).substr(kGidPrefix.size());
        const std::string_view word = rest.substr(0, rest.find('/'));
        if (!word.empty()) return std::string(word);
    }
    return "child";
}

// Takes the variant by value and gives it back with the extra members; the source members stay. A
// value that is no object comes back unchanged.
json::Value flatten_variant_fields(json::Value variant) {
    if (!variant.is_object()) return variant;
    if (const json::Value* options = member(variant, "selectedOptions"); options && options->is_array()) {
        // Members are added beside selectedOptions; the map keeps it in place.
        const std::size_t n = std::min<std::size_t>(options->size(), 3);
        // Both members of a slot are written for each option taken, as null where the option lacks
        // a name or value. Options after the third are left out.
        for (std::size_t k = 0; k < n; ++k) {
            const std::string slot = "_option" + std::to_string(k + 1);
            const json::Value* name = member((*options)[k], "name");
            const json::Value* value = member((*options)[k], "value");
            variant[slot + "_name"] = name ? *name : json::Value(nullptr);
            variant[slot + "_value"] = value ? *value : json::Value(nullptr);
        }
    }
    // Without a boolean here the member is not added at all, so an unknown state stays distinct
    // from "0".
    if (const json::Value* item = member(variant, "inventoryItem"))
        if (const json::Value* tracked = member(*item, "tracked"); tracked && tracked->is_boolean())
            variant["_inventory_tracked"] = tracked->get<bool>() ? "1" : "0";
    return variant;
}

void flatten_media_images(json::Value& row, const std::vector<const json::Value*>& media_children) {
    if (!row.is_object()) return;
    std::uint32_t n = 0;
    // The number is raised once a URL is found, so entries without one leave no gap: URL a, no
    // URL, URL b become _image1 and _image2. A missing altText omits the _alt member but the image
    // keeps its number.
    auto add = [&](const json::Value& holder) {
        const json::Value* image = member(holder, "image");
        if (!image) return;
        const std::string* url = string_member(*image, "url");
        if (!url) return;
        ++n;
        const std::string slot = "_image" + std::to_string(n);
        const std::string* alt = string_member(*image, "altText");
        row[slot + "_src"] = *url;
        if (alt) row[slot + "_alt"] = *alt;
    };
    // add writes into the same row whose edges are being read, so this relies on the row's map
    // keeping existing members in place while new ones are added.
    if (const json::Value* media = member(row, "media"))
        if (const json::Value* edges = member(*media, "edges"); edges && edges->is_array())
            for (const auto& edge : *edges)
                if (const json::Value* node = member(edge, "node")) add(*node);
    // The counter runs on from the inline edges: after two inline images the first child line
    // becomes _image3.
    for (const json::Value* child : media_children) add(*child);
}

// Binds product_rows to the CSV writer: the sink forwards each row object together with the plan,
// labels and hash setting held in the inputs.
std::expected<std::uint64_t, core::error::ChainedError> flush_product_parent(json::Value parent, const FlushInputs& in) {
    return product_rows(std::move(parent), in.include_variants,
                        [&](const json::Value& row, std::string_view type, std::optional<std::uint32_t> order) {
                            return write_row(row, in, type, order);
                        });
}

std::expected<std::uint64_t, core::error::ChainedError> product_rows(json::Value parent, bool include_variants,
                                                                     const ProductRowSink& write) {
    if (!parent.is_object()) {
        // A value that is no object cannot carry children, so it is written as a single product
        // row with the trace fields at their empty values.
        log::event(log::Level::Trace, kTarget, "flushing parent",
                  {log::field("parent_id", ""), log::field("variant_count", 0u), log::field("child_types", "[]"),
                   log::field("has_only_default_variant", false)});
        if (auto r = write(parent, download::typed_csv::kProductType, std::nullopt); !r) return std::unexpected(r.error());
        return 1;
    }

    // Take the children out: variants become rows of their own, media lines images.
    json::Value children;
    // The list is moved out before the member is erased, so the row writer does not see _children
    // and the images can still be read from the local copy.
    if (auto it = parent.find("_children"); it != parent.end()) {
        children = std::move(*it);
        parent.erase(it);
    }
    std::vector<json::Value> variants;
    // These point into children, which therefore has to stay unchanged until flatten_media_images
    // has run.
    std::vector<const json::Value*> media;
    if (children.is_object()) {
        for (auto& [type, list] : children.items()) {
            if (!list.is_array()) continue;
            if (type == kVariantType) {
                // Moving the array out leaves its key in children, so the type still shows up in
                // the traced child_types.
                variants = std::move(list.get_ref<json::Value::array_t&>());
                continue;
            }
            // What makes a child of another type an image is its image.url text, not its type
            // name; children without one add nothing to the row.
            for (const auto& c : list)
                if (const json::Value* image = member(c, "image"); image && string_member(*image, "url"))
                    media.push_back(&c);
        }
    }
    const bool only_default = is_true(member(parent, "hasOnlyDefaultVariant"));
    // One event per record of the export: trace, so default logging is not flooded.
    if (log::enabled(log::Level::Trace, kTarget)) {
        const std::string* id = string_member(parent, "id");
        log::event(log::Level::Trace, kTarget, "flushing parent",
                  {log::field("parent_id", id ? std::string_view(*id) : std::string_view()),
                   log::field("variant_count", static_cast<std::uint64_t>(variants.size())),
                   log::field("child_types", listed_keys(&children)),
                   log::field("has_only_default_variant", only_default)});
    }

    // A single variant shares the product's row unless the export has
    // variant rows; then it gets one of its own, as several variants do.
    const bool merged = variants.size() == 1 && !include_variants;
    // The variant goes in as a member of the product's own object, so the one row written below
    // carries both.
    if (merged) {
        json::Value v = flatten_variant_fields(std::move(variants.front()));
        // A product with nothing but its default variant has no real options, so the option
        // members just added are taken out again.
        if (only_default) drop_option_members(v);
        parent[std::string(download::column_plan::kVariantMember)] = std::move(v);
    }
    flatten_media_images(parent, media);
    // This row goes out before the images and metafields are dropped for the variant rows. Unless
    // the variant was merged, it holds no variant member.
    if (auto r = write(parent, download::typed_csv::kProductType, std::nullopt); !r) return std::unexpected(r.error());
    if (merged || variants.empty()) return 1;

    // The variant rows repeat the product's own cells, not its metafields and images.
    drop_product_only_members(parent);
    // A copy, because the loop overwrites the id member with the variants' ids.
    std::optional<json::Value> product_id;
    if (auto it = parent.find("id"); it != parent.end()) product_id = *it;
    std::uint32_t position = 0;
    for (auto& variant : variants) {
        ++position;
        // The same parent object serves every variant row, so the id has to be set anew each time.
        // For variants with ids V1, none and V3 the rows carry V1, the product's id and V3;
        // without the restore the second would repeat V1.
        if (const json::Value* vid = member(variant, "id"))
            parent["id"] = *vid;
        else if (product_id)
            parent["id"] = *product_id;
        else
            parent.erase("id");
        json::Value v = flatten_variant_fields(std::move(variant));
        if (only_default) drop_option_members(v);
        // Replaces the member left by the variant before it.
        parent[std::string(download::column_plan::kVariantMember)] = std::move(v);
        // Positions start at 1. A failure returns at once, and the rows already handed over stay
        // written.
        if (auto r = write(parent, download::typed_csv::kVariantType, position); !r) return std::unexpected(r.error());
    }
    // The elements have been moved from, but the vector keeps its size: three variants give 4
    // rows.
    return 1 + static_cast<std::uint64_t>(variants.size());
}

std::expected<std::uint64_t, core::error::ChainedError> flush_pending(PendingParent& slot, const FlushInputs& in) {
    if (!slot.value) return 0;
    json::Value parent = std::move(*slot.value);
    // The slot is emptied before the write, so a record whose write fails is not still pending and
    // cannot be written a second time. Moving from the optional does not empty it, hence the
    // reset.
    slot.value.reset();
    slot.id.clear();
    slot.child_ids.clear();
    if (in.collection_mode)
        return download::typed_csv::write_collection_row(parent, in.writer, in.include_row_hash, in.columns, in.labels,
                                                         in.members);
    return flush_product_parent(std::move(parent), in);
}

void log_bad_jsonl_line(const json::Error& error, std::string_view line) {
    log::warn(kTarget, "skipping unparseable JSONL line",
              {log::field("error", error.display()), log::field("line", loggable_line(line))});
}

// Builds a new parser for the one line and logs a bad line itself; otherwise the outcome is that
// of take_bulk_jsonl_line.
std::expected<LineOutcome, core::error::ChainedError> read_bulk_jsonl_line(std::string_view line, PendingParent& slot,
                                                                    const FlushInputs& in) {
    json::fast::Parser parser;
    std::optional<json::Error> bad;
    auto outcome = take_bulk_jsonl_line(line, slot, in, parser, bad);
    if (bad) log_bad_jsonl_line(*bad, line);
    return outcome;
}

std::expected<LineOutcome, core::error::ChainedError> take_bulk_jsonl_line(std::string_view line, PendingParent& slot,
                                                                    const FlushInputs& in, json::fast::Parser& parser,
                                                                    std::optional<json::Error>& bad) {
    auto parsed = json::parse(line, parser);
    if (!parsed) {
        // The slot has not been touched at this point, so the pending record survives a line that
        // does not parse.
        bad = parsed.error();
        return std::unexpected(core::error::chained("Bad JSONL line", parsed.error()));
    }
    json::Value& value = *parsed;
    // Points into value. A __parentId that is missing or not a string makes the line a top-level
    // record.
    const std::string* parent_id = string_member(value, "__parentId");

    if (!parent_id) {
        // The pending record is complete now and must be written before the slot is reused. If
        // that fails, the new record is not taken in.
        auto rows = flush_pending(slot, in);
        if (!rows) return std::unexpected(std::move(rows.error()));
        const std::string* id = string_member(value, "id");
        // The id is copied before the value is moved, since the pointer leads into it.
        slot.id = id ? *id : std::string();
        slot.value = std::move(value);
        return ParentStarted{*rows};
    }

    if (!slot.value) {
        log::debug(kTarget, "orphan child with no current parent — skipping");
        return ChildTaken{};
    }
    // Worked out while the value is still whole; it is moved into the list at the end.
    std::string type = child_type_name(value);
    // One event per line of a large export: trace, so default logging is not flooded.
    if (log::enabled(log::Level::Trace, kTarget))
        log::event(log::Level::Trace, kTarget, "attaching child to parent", {log::field("typename", type)});
    if (!slot.value->is_object()) return std::unexpected(core::error::ChainedError("parent is not an object"));

    // Children of an ungrouped result need not follow their parent: one
    // that names another parent must not be filed under this one.
    if (*parent_id != slot.id && std::find(slot.child_ids.begin(), slot.child_ids.end(), *parent_id) == slot.child_ids.end())
        return std::unexpected(core::error::ChainedError(
            "JSONL child of " + *parent_id + " arrived while " + (slot.id.empty() ? "a record without id" : slot.id) +
            " was the current parent — the bulk result is not grouped by parent"));

    // The nesting is flat: a child of variant V of product P is accepted because V is in
    // child_ids, and it is filed under P's _children by its own type, not inside V.
    json::Value& parent = *slot.value;
    auto it = parent.find("_children");
    if (it == parent.end()) it = parent.emplace("_children", json::Value::object()).first;
    if (!it->is_object()) return ChildTaken{};
    auto list = it->find(type);
    if (list == it->end()) list = it->emplace(type, json::Value::array()).first;
    if (!list->is_array()) return ChildTaken{};
    // Noted before the move, so that later lines naming this child as their parent are accepted
    // too.
    if (const std::string* id = string_member(value, "id")) slot.child_ids.push_back(*id);
    list->push_back(std::move(value));
    return ChildTaken{};
}

}  // namespace quillnest::download::bulk_jsonl
