/*
 * Walks a JSON array of product objects in place and fills two parallel lists, so that products
 * and records match by index. Each record is a view into the caller's text, which must therefore
 * outlive the result. One element that does not read makes the whole call return nothing rather
 * than a partial list. record_text later unescapes a single view when its text is wanted.
 */
#include "import/live_text.hpp"

#include "json/members.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace quillnest::import {

namespace {

// A member decoded from its own span; required ones must be there.
template <class T>
bool member(const json::Members& m, std::string_view key, T& out, bool required = true) {
    auto value = m.find(key);
    if (!value) return !required;
    auto decoded = json::decode<T>(*value);
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}

}  // namespace

std::optional<LiveText> read_live_text(std::string_view text) {
    LiveText out;
    json::Reader r(text);
    if (r.peek_ws() != '[') return std::nullopt;
    r.eat();
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return std::nullopt;
        if (!*more) break;
        r.peek_ws();
        const std::size_t begin = r.offset();
        if (!r.skip_value()) return std::nullopt;
        // The members' spans, each decoded on its own: the record is not read.
        auto members = json::Members::scan(text.substr(begin, r.offset() - begin));
        if (!members || members->repeated()) return std::nullopt;
        catalogue::live_products::LiveProduct p;
        if (!member(*members, "id", p.id) || !member(*members, "handle", p.handle) ||
            !member(*members, "title", p.title) || !member(*members, "variants", p.variants, false))
            return std::nullopt;
        std::string_view record;
        // A string is kept with its quotes and escapes, the form record_text decodes. A missing or
        // null record is stored as an empty view, so the two lists stay the same length; a value
        // of another kind rejects the text.
        if (auto value = members->find("exportRecord")) {
            if (value->starts_with('"'))
                record = *value;
            else if (*value != "null")
                return std::nullopt;
        }
        out.products.push_back(std::move(p));
        out.records.push_back(record);
    }
    r.eat();
    if (!r.finish()) return std::nullopt;
    return out;
}

std::optional<std::string> record_text(std::string_view literal) {
    auto s = json::decode<std::string>(literal);
    if (!s) return std::nullopt;
    return std::move(*s);
}

}  // namespace quillnest::import
