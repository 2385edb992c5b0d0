#include "import/live_text.hpp"

#include "json/members.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"

namespace quillnest::import {

namespace {

// A LiveProduct without its record, which is taken from the text apart.
struct LiveFields {
    std::string id, handle, title;
    std::optional<std::vector<catalogue::live_products::LiveVariant>> variants;
};

}  // namespace
}  // namespace quillnest::import

namespace quillnest::json {
template <>
struct Record<import::LiveFields> {
    using R = import::LiveFields;
    static constexpr std::string_view name = "LiveProduct";
    static constexpr auto fields = std::tuple{field("id", &R::id), field("handle", &R::handle),
                                              field("title", &R::title), field("variants", &R::variants)};
};
}  // namespace quillnest::json

namespace quillnest::import {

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
        const std::string_view element = text.substr(begin, r.offset() - begin);
        auto fields = json::decode<LiveFields>(element);
        if (!fields) return std::nullopt;
        auto members = json::Members::scan(element);
        if (!members || members->repeated()) return std::nullopt;
        std::string_view record;
        if (auto value = members->find("exportRecord")) {
            if (value->starts_with('"'))
                record = *value;
            else if (*value != "null")
                return std::nullopt;
        }
        out.products.push_back({std::move(fields->id), std::move(fields->handle), std::move(fields->title),
                                std::move(fields->variants), std::nullopt});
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
