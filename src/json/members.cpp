/*
 * Maps the members of one object to spans of its text. scan walks the object once with a Reader
 * and notes where each value starts and ends; find looks a span up, and place turns a position
 * within such a span into one within the whole text. The spans point into the caller's text, which
 * must outlive the Members object.
 */
#include "json/members.hpp"

namespace quillnest::json {

std::expected<Members, Error> Members::scan(std::string_view text, std::string_view key, const ValueReader& read,
                                           bool inside) {
    Members out;
    out.text_ = text;
    Reader r(text);
    if (r.peek_ws() != '{') return std::unexpected(r.invalid_type("a map"));
    if (auto s = r.enter(); !s) return std::unexpected(s.error());
    r.eat();
    bool first = true;
    while (true) {
        auto more = r.next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        r.eat();
        auto k = r.string_body();
        if (!k) return std::unexpected(k.error());
        // Copied, because the view may lie in the reader's buffer for unescaped text, which a
        // later string overwrites.
        std::string name(*k);
        if (!out.repeated_ && out.find(name)) {
            r.peek_ws();
            out.repeated_ = Repeat{name, r.fail_here("duplicate field `" + name + "`")};
        }
        if (auto s = r.colon(); !s) return std::unexpected(s.error());
        r.peek_ws();
        // Taken after the white space, so the span begins at the value's first byte.
        const std::size_t start = r.offset();
        if (read && !key.empty() && name == key) {
            if (!read(r)) return scan(text, {}, {}, inside);
        } else {
            std::optional<Error> inner;
            if (auto s = r.skip_value(out.repeated_ || !inside ? nullptr : &inner); !s) return std::unexpected(s.error());
            if (inner) out.repeated_ = Repeat{name, std::move(*inner)};
        }
        const std::string_view value = text.substr(start, r.offset() - start);
        bool replaced = false;
        for (auto& m : out.members_)
            if (m.first == name) {
                m.second = value;
                replaced = true;
            }
        if (!replaced) out.members_.emplace_back(std::move(name), value);
    }
    r.eat();
    r.leave();
    if (auto s = r.finish(); !s) return std::unexpected(s.error());
    return out;
}

std::optional<std::string_view> Members::find(std::string_view key) const {
    for (const auto& m : members_)
        if (m.first == key) return m.second;
    return std::nullopt;
}

Error Members::place(Error e, std::string_view value) const {
    if (e.line == 0 || value.data() < text_.data() || value.data() > text_.data() + text_.size()) return e;
    const std::size_t base = static_cast<std::size_t>(value.data() - text_.data());
    std::uint64_t line = 1, column = 0;
    for (std::size_t k = 0; k < base; ++k) {
        if (text_[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    if (e.line == 1)
        e.column += column;
    e.line += line - 1;
    return e;
}

}  // namespace quillnest::json
