#include "import/rows.hpp"

#include "json/reader.hpp"
#include "json/record.hpp"

namespace quillnest::import {

namespace {

// Reads one row of strings at the reader's position; views of escaped
// strings are copied into the arena when one is given.
bool read_row(json::Reader& r, std::string_view text, std::vector<std::string_view>* cells, Arena* arena) {
    if (r.peek_ws() != '[') return false;
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return false;
        if (!*more) break;
        if (r.peek_ws() != '"') return false;
        r.eat();
        auto s = r.string_body();
        if (!s) return false;
        if (cells) {
            const bool in_text = s->data() >= text.data() && s->data() + s->size() <= text.data() + text.size();
            if (in_text || s->empty()) {
                cells->push_back(*s);
            } else {
                arena->emplace_back(*s);
                cells->push_back(arena->back());
            }
        }
    }
    r.eat();
    r.leave();
    return true;
}

}  // namespace

void VectorRows::append_row(std::size_t i, std::vector<std::string_view>& cells, Arena&) const {
    for (const auto& c : rows_[i]) cells.push_back(c);
}

std::expected<TextRows, json::Error> TextRows::index(std::string_view array_text) {
    TextRows out;
    out.text_ = array_text;
    json::Reader r(array_text);
    bool ok = false;
    if (r.peek_ws() == '[' && r.enter()) {
        r.eat();
        bool first = true;
        ok = true;
        while (ok) {
            auto more = r.next_element(first);
            if (!more) {
                ok = false;
                break;
            }
            if (!*more) break;
            r.peek_ws();
            out.starts_.push_back(r.offset());
            ok = read_row(r, array_text, nullptr, nullptr);
        }
        if (ok) {
            r.eat();
            r.leave();
            ok = static_cast<bool>(r.finish());
        }
    }
    if (!ok) {
        // The typed decoder words the failure exactly as for any other argument.
        auto checked = json::decode<std::vector<std::vector<std::string>>>(array_text);
        if (!checked) return std::unexpected(checked.error());
        return std::unexpected(json::Error{"invalid rows", 0, 0});
    }
    return out;
}

void TextRows::append_row(std::size_t i, std::vector<std::string_view>& cells, Arena& arena) const {
    json::Reader r(text_.substr(starts_[i]));
    read_row(r, text_, &cells, &arena);
}

}  // namespace quillnest::import
