/*
 * Serves the data rows of an import from decoded vectors or straight from JSON text. For text,
 * indexing walks the whole array once, requires each element to be an array of strings and records
 * where each row starts; append_row later parses one row again from that offset. Both passes use
 * read_row, so the second can rely on what the first accepted. The cells are views of the caller's
 * data, which must outlive them, except for texts copied into the arena.
 */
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
                // A deque does not move its elements when it grows at the end, so the views
                // already in cells stay valid.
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

std::size_t VectorRows::bytes_hint() const {
    std::size_t n = 0;
    for (const auto& row : rows_)
        for (const auto& c : row) n += c.size() + 3;
    return n;
}

void VectorRows::append_row(std::size_t i, std::vector<std::string_view>& cells, Arena&) const {
    for (const auto& c : rows_[i]) cells.push_back(c);
}

std::optional<TextRows> TextRows::index_at(json::Reader& r, std::string_view text) {
    TextRows out;
    if (r.peek_ws() != '[' || !r.enter()) return std::nullopt;
    // Row offsets are counted from the start of the array, so they still fit once text_ is cut
    // down to the array alone.
    const std::size_t base = r.offset();
    r.eat();
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return std::nullopt;
        if (!*more) break;
        r.peek_ws();
        out.starts_.push_back(r.offset() - base);
        if (!read_row(r, text, nullptr, nullptr)) return std::nullopt;
    }
    r.eat();
    r.leave();
    out.text_ = text.substr(base, r.offset() - base);
    return out;
}

std::expected<TextRows, json::Error> TextRows::index(std::string_view array_text) {
    json::Reader r(array_text);
    auto out = index_at(r, array_text);
    if (out && r.finish()) return std::move(*out);
    // The typed decoder words the failure exactly as for any other argument.
    auto checked = json::decode<std::vector<std::vector<std::string>>>(array_text);
    // Reached only on failure, so the second decoding costs a good file nothing. If it succeeds
    // all the same, the generic error below still rejects the rows.
    if (!checked) return std::unexpected(checked.error());
    return std::unexpected(json::Error{"invalid rows", 0, 0});
}

void TextRows::append_row(std::size_t i, std::vector<std::string_view>& cells, Arena& arena) const {
    json::Reader r(text_.substr(starts_[i]));
    // The result is not checked because indexing accepted this row before. i must be below size().
    read_row(r, text_, &cells, &arena);
}

}  // namespace quillnest::import
