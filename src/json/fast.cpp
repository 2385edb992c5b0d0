/*
 * Reads JSON with simdjson and turns its tape into the Value tree. Parser::parse gives a root Node
 * only after the size limit, simdjson and needs_strict_reader have all let the text pass; an empty
 * result sends the caller to the strict reader. to_value then walks the tape recursively. Nodes
 * point into the parser's buffers, so the tree has to be built before that parser reads another
 * text.
 */
#include "json/fast.hpp"

#include <simdjson.h>

namespace quillnest::json::fast {

struct Parser::Impl {
    simdjson::dom::parser parser;
};

Parser::Parser(Use use)
    : impl_(std::make_unique<Impl>()), limit_(use == Use::OneText ? kOneTextLimit : SIZE_MAX) {}
Parser::~Parser() = default;

std::optional<Node> Parser::parse(std::string_view text) {
    if (text.size() > limit_) return std::nullopt;
    auto& p = impl_->parser;
    // simdjson reads some bytes past the end of its input. The `true` lets it copy the text to a
    // padded buffer when needed, so the caller's view needs no padding.
    if (p.parse(text.data(), text.size(), true).error() != simdjson::SUCCESS) return std::nullopt;
    // Runs after the parse because the scan relies on the text being valid JSON.
    if (needs_strict_reader(text)) return std::nullopt;
    // Entry 0 of the tape is simdjson's root marker; the document's value starts at entry 1.
    return Node(p.doc.tape.get(), p.doc.string_buf.get(), 1);
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "\uD800".."\uDBFF" at s[i] (the backslash).
bool high_surrogate_at(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i + 1] != 'u' || (s[i + 2] != 'd' && s[i + 2] != 'D')) return false;
    const char c = s[i + 3];
    return ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'b') || (c >= 'A' && c <= 'B')) && is_hex(s[i + 4]) &&
           is_hex(s[i + 5]);
}

bool low_surrogate_at(std::string_view s, std::size_t i) {
    // The backslash is tested here, unlike above, because the caller passes the place six bytes
    // after a high surrogate, where anything may stand, including the end of the text.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || (s[i + 2] != 'd' && s[i + 2] != 'D')) return false;
    const char c = s[i + 3];
    return ((c >= 'c' && c <= 'f') || (c >= 'C' && c <= 'F')) && is_hex(s[i + 4]) && is_hex(s[i + 5]);
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool starts_value(char c) { return c == '[' || c == ',' || c == ':' || is_ws(c); }
bool ends_value(char c) { return c == ',' || c == ']' || c == '}' || is_ws(c); }

}  // namespace

bool needs_strict_reader(std::string_view s) {
    if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") return true;
    const char* const b = s.data();
    const std::size_t n = s.size();
    // "-0" as a whole number: the fast parser reads an integer 0. In text it
    // accepted, a number starts after '[', ',', ':' or white space and ends
    // at ',', ']', '}', white space or the end; any other "-0" lies inside a
    // string. A string holding such a piece only costs the slower reader.
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, '-', static_cast<std::size_t>(b + n - p))));) {
        const std::size_t i = static_cast<std::size_t>(p - b);
        ++p;
        // In "[-0,1]" the minus is at 1, '[' stands before it and ',' after the zero, so the text
        // is declined. "-0.5" fails the end test and "1e-0" the start test, so both stay on the
        // fast path.
        if (i + 1 >= n || s[i + 1] != '0') continue;
        if (i > 0 && !starts_value(s[i - 1])) continue;
        if (i + 2 >= n || ends_value(s[i + 2])) return true;
    }
    // A high surrogate escape must be followed by a low one.
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(b + n - p))));) {
        const std::size_t i = static_cast<std::size_t>(p - b);
        if (high_surrogate_at(s, i) && !low_surrogate_at(s, i + 6)) return true;
        p = i + 2 < n ? p + 2 : b + n;  // the escaped byte starts no escape
    }
    return false;
}

bool to_value(const Node& node, Value& out, int depth_left) {
    switch (node.kind()) {
        case Node::Kind::Object: {
            // Only containers use up depth, and the limit itself is out of reach: with depth_left
            // 3, two nested levels pass and a third fails. The count is passed by value, so
            // siblings get the same allowance. On failure `out` is left partly built.
            if (--depth_left == 0) return false;
            out = Value::object();
            auto& members = out.get_ref<Value::object_t&>();
            for (Node k = node.first(); !node.ends(k);) {
                const Node v = k.next();
                // A repeated key keeps its last value.
                auto [it, fresh] = members.try_emplace(std::string(k.string()));
                (void)fresh;
                if (!to_value(v, it->second, depth_left)) return false;
                // Steps from the value, not the key, to the next key; for a container next() jumps
                // past its closing entry.
                k = v.next();
            }
            return true;
        }
        case Node::Kind::Array: {
            if (--depth_left == 0) return false;
            out = Value::array();
            auto& elems = out.get_ref<Value::array_t&>();
            // The hint only reserves room; the loop ends at the closing entry, so a capped count
            // loses no elements.
            elems.reserve(node.size_hint());
            for (Node e = node.first(); !node.ends(e); e = e.next()) {
                elems.emplace_back();
                if (!to_value(e, elems.back(), depth_left)) return false;
            }
            return true;
        }
        case Node::Kind::String: out = std::string(node.string()); return true;
        case Node::Kind::Signed: {
            const std::int64_t i = node.signed_value();
            // Non-negative integers are stored unsigned whichever kind the tape gave them, so 5
            // has a single type in the tree and only negative numbers are signed.
            if (i >= 0)
                out = static_cast<std::uint64_t>(i);
            else
                out = i;
            return true;
        }
        case Node::Kind::Unsigned: out = node.unsigned_value(); return true;
        case Node::Kind::Double: out = node.double_value(); return true;
        case Node::Kind::True: out = true; return true;
        case Node::Kind::False: out = false; return true;
        case Node::Kind::Null: out = nullptr; return true;
    }
    // Reached only if the tape byte is none of the kinds above.
    return false;
}

}  // namespace quillnest::json::fast
