/*
 * Holds the title, handle, tags and sku cells of a row to the store's limits on text length and
 * tag count, and words a refusal for the first limit broken. products() or collections() picks the
 * positions to look at from the headers, and the refusal methods then read those cells of the rows
 * handed to them. product_refusal goes through collection_refusal first, then tags, then sku. An
 * empty optional means that nothing checked was over a limit.
 */
#include "import/field_limits.hpp"

#include "import/metafield_coerce.hpp"
#include "text/text.hpp"

namespace quillnest::import {
namespace {

// Characters as the store counts them: code points.
std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points: "é" is C3 A9 and adds 1.
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string too_long(std::string_view what, std::span<const std::uint64_t> numbers, std::size_t index,
                     std::size_t count) {
    return std::string(what) + " on " + sheet_rows(numbers, std::span(&index, 1)) + " has " + text::counted(count, "character", "characters") +
           ", and the store takes at most " + text::group_digits(kMaxTextChars) + " \u2014 shorten it";
}

std::optional<std::string> text_refusal(Row row, std::size_t pos, std::string_view name, std::size_t index,
                                        std::span<const std::uint64_t> numbers) {
    // Spaces around the text are not counted, and a text of exactly kMaxTextChars passes.
    const std::size_t n = chars(trimmed(cell(row, pos)));
    if (n <= kMaxTextChars) return std::nullopt;
    return too_long(name, numbers, index, n);
}

}  // namespace

FieldLimits FieldLimits::products(std::span<const std::string> headers) {
    FieldLimits out;
    for (std::size_t pos = 0; pos < headers.size(); ++pos) {
        const std::string_view h = headers[pos];
        // A repeated title or handle header has each of its columns checked, while tags and sku
        // keep only their first column.
        if (h == "title" || h == "handle") out.texts_.push_back({pos, std::string(h)});
        else if (h == "tags" && !out.tags_) out.tags_ = pos;
        else if (h == "sku" && !out.sku_) out.sku_ = pos;
    }
    return out;
}

FieldLimits FieldLimits::collections(std::span<const std::string> headers) {
    FieldLimits out;
    for (std::size_t pos = 0; pos < headers.size(); ++pos)
        if (headers[pos] == "title" || headers[pos] == "handle") out.texts_.push_back({pos, headers[pos]});
    return out;
}

std::optional<std::string> FieldLimits::product_refusal(Row product, std::size_t product_index,
                                                        std::span<const Row> variants,
                                                        std::span<const std::size_t> variant_indices,
                                                        std::span<const std::uint64_t> row_numbers) const {
    if (auto r = collection_refusal(product, product_index, row_numbers)) return r;
    if (tags_) {
        // The cell is a list; the planner sends its non-empty entries trimmed.
        if (auto items = parse_list_cell(trimmed(cell(product, *tags_)))) {
            // Numbers and non-blank strings count and repeats are not merged: "red", " ", 7, true
            // gives 2.
            std::size_t count = 0;
            for (const auto& e : *items) {
                if (e.is_number()) {
                    ++count;
                    continue;
                }
                if (!e.is_string()) continue;
                const std::string_view t = trimmed(e.get_ref<const std::string&>());
                if (t.empty()) continue;
                ++count;
                // Returning here means an overlong tag is told ahead of too many tags.
                if (const std::size_t n = chars(t); n > kMaxTextChars)
                    return too_long("the tag " + q(excerpt(t)), row_numbers, product_index, n);
            }
            if (count > kMaxTagsPerProduct)
                return "tags on " + sheet_rows(row_numbers, std::span(&product_index, 1)) + " list " +
                       text::counted(count, "tag", "tags") + ", and a product takes at most " +
                       text::group_digits(kMaxTagsPerProduct) + " \u2014 remove some";
        }
    }
    if (sku_) {
        // Without variant rows the sku is read from the product's own row; with them, only the
        // variants' cells are read.
        if (variants.empty()) return text_refusal(product, *sku_, "sku", product_index, row_numbers);
        // variant_indices runs parallel to variants, so that a refusal names the variant's own
        // sheet row.
        for (std::size_t k = 0; k < variants.size() && k < variant_indices.size(); ++k)
            if (auto r = text_refusal(variants[k], *sku_, "sku", variant_indices[k], row_numbers)) return r;
    }
    return std::nullopt;
}

std::optional<std::string> FieldLimits::collection_refusal(Row row, std::size_t index,
                                                           std::span<const std::uint64_t> row_numbers) const {
    for (const Column& c : texts_)
        if (auto r = text_refusal(row, c.pos, c.name, index, row_numbers)) return r;
    return std::nullopt;
}

}  // namespace quillnest::import
