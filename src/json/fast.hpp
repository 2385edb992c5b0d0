// The fast path under the strict reader: a SIMD parser reads the text into
// a flat tape, and values are read from the tape. It answers only for text
// it reads exactly as the strict reader does; for anything else (invalid
// text, numbers or escapes it would read differently) it answers nothing
// and the caller runs the strict reader, which has the failure texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "json/json.hpp"

namespace quillnest::json::fast {

// One value on the tape. Containers hold their members up to their closing
// entry; an object holds key, value, key, value, ...
class Node {
public:
    enum class Kind : unsigned char {
        Object = '{',
        Array = '[',
        String = '"',
        Signed = 'l',
        Unsigned = 'u',
        Double = 'd',
        True = 't',
        False = 'f',
        Null = 'n',
    };

    Node(const std::uint64_t* tape, const std::uint8_t* strings, std::size_t at)
        : tape_(tape), strings_(strings), at_(at) {}

    Kind kind() const { return static_cast<Kind>(tape_[at_] >> 56); }
    bool is_container() const { return kind() == Kind::Object || kind() == Kind::Array; }

    std::string_view string() const {
        const std::size_t offset = static_cast<std::size_t>(tape_[at_] & kPayload);
        std::uint32_t len;
        std::memcpy(&len, strings_ + offset, sizeof len);
        return {reinterpret_cast<const char*>(strings_ + offset + sizeof len), len};
    }
    std::int64_t signed_value() const { return word<std::int64_t>(); }
    std::uint64_t unsigned_value() const { return word<std::uint64_t>(); }
    double double_value() const { return word<double>(); }

    // Members of a container: from first() until ends(member).
    Node first() const { return {tape_, strings_, at_ + 1}; }
    bool ends(const Node& member) const { return member.at_ == close_index(); }
    // The value after this one (for a key: its value).
    Node next() const { return {tape_, strings_, after()}; }
    // Count of members (objects: pairs); exact below 16,777,215.
    std::size_t size_hint() const { return static_cast<std::size_t>((tape_[at_] >> 32) & 0xFFFFFF); }

private:
    static constexpr std::uint64_t kPayload = 0x00FFFFFFFFFFFFFFull;
    template <class T>
    T word() const {
        T x;
        std::memcpy(&x, &tape_[at_ + 1], sizeof x);
        return x;
    }
    std::size_t close_index() const { return static_cast<std::uint32_t>(tape_[at_]) - 1; }
    std::size_t after() const {
        switch (kind()) {
            case Kind::Object:
            case Kind::Array: return static_cast<std::uint32_t>(tape_[at_]);
            case Kind::Signed:
            case Kind::Unsigned:
            case Kind::Double: return at_ + 2;
            default: return at_ + 1;
        }
    }

    const std::uint64_t* tape_;
    const std::uint8_t* strings_;
    std::size_t at_;
};

// A reusable parser; its buffers grow to the largest text it has read.
// The root stays valid until the next parse.
class Parser {
public:
    // A parser made for one text declines texts over kOneTextLimit: their
    // buffers (the tape alone takes 8 bytes per byte of text) outgrow what
    // the allocator keeps for reuse, so each read would map and fault in
    // fresh memory, which costs more than the strict reader's whole read.
    enum class Use { Reused, OneText };
    static constexpr std::size_t kOneTextLimit = std::size_t{4} << 20;

    explicit Parser(Use use = Use::Reused);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    std::optional<Node> parse(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t limit_;
};

// The strict reader's tree of a node, with its nesting limit; false when
// the limit is reached (the strict reader then has the failure).
bool to_value(const Node& node, Value& out, int depth_left);

// Among texts the fast parser accepts, those whose numbers or escapes it
// would read otherwise than the strict reader: "-0" (a float for us), high
// surrogates not followed by a low one, a leading byte-order mark. May say
// yes for a string that only looks like such a number.
bool needs_strict_reader(std::string_view text);

}  // namespace quillnest::json::fast
