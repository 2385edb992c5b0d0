// Typed decoding and encoding. A record is declared once as a field table:
//
//   struct Count { std::uint64_t count; };
//   template <> struct json::Record<Count> {
//       static constexpr std::string_view name = "Count";
//       static constexpr auto fields = std::tuple{json::field("count", &Count::count)};
//   };
//
// Decoding reads straight from the text in one pass: undeclared keys are
// skipped with their values, a repeated declared key fails, the first missing
// required field (in declared order) fails, null counts as absent for
// std::optional fields. A record also decodes from a JSON array holding its
// fields in declared order; a record that declares `min_elements` accepts a
// shorter array, down to that many, and settles the fields past its end as
// absent ones; one that also sets `length_as_range` tells an array of the
// wrong length as the range it may take, and decoding from a value checks
// that length before any element. Encoding writes the fields in declared
// order.
//
// Codecs that have `fast` also decode from the fast parser's tape; `fast`
// answers false wherever the strict reader would fail (or might read
// otherwise), and decode() then runs the strict reader for the failure text.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/fast.hpp"
#include "json/json.hpp"
#include "json/reader.hpp"

namespace quillnest::json {

// Declared but not defined, so a type counts as a record only once a specialisation supplies
// `fields`. `name` goes into error texts; `min_elements` and `length_as_range` are looked up with
// requires-expressions and may be left out.
template <class T>
struct Record;  // specialised per record type

// Consulted by settle_missing alone, and only for members that are not std::optional. A null under
// a Default field still reaches the member's own codec, which decides whether it fits.
enum class Presence {
    Required,  // must be there and not null (std::optional members are never required)
    Default,   // absent: the member keeps its default; null is a wrong kind
};

// One row of a field table. The member type M is part of the row's type, which is how the right
// Codec<M> is picked at compile time.
template <class T, class M>
struct FieldDef {
    std::string_view key;
    M T::*member;
    Presence presence = Presence::Required;
    // The writer reads this flag for std::optional members only. For other members the row's type,
    // DefaultOmitField, decides, not this flag.
    bool omit_if_absent = false;  // encoding: leave an empty std::optional out
};

// T and M are both deduced from the member pointer, so a table row names only the key and the
// member.
template <class T, class M>
constexpr FieldDef<T, M> field(std::string_view key, M T::*member) {
    return {key, member, Presence::Required, false};
}
// A field whose absence leaves the member's default value.
template <class T, class M>
constexpr FieldDef<T, M> field_default(std::string_view key, M T::*member) {
    return {key, member, Presence::Default, false};
}
// An optional field that is left out of the encoding when empty.
template <class T, class M>
constexpr FieldDef<T, M> field_omit(std::string_view key, M T::*member) {
    return {key, member, Presence::Required, true};
}
// A field whose absence leaves the member's default value, left out of the
// encoding while it holds that value.
template <class T, class M>
struct DefaultOmitField : FieldDef<T, M> {};
// Returns a distinct type rather than a flag, so that the writer instantiates the comparison with
// the default only for these rows. A plain field's member type therefore needs no operator==.
template <class T, class M>
constexpr DefaultOmitField<T, M> field_default_omit(std::string_view key, M T::*member) {
    // The outer braces initialise DefaultOmitField, the inner ones its FieldDef base.
    return {{key, member, Presence::Default, true}};
}

// Left undefined, so a member type without a codec fails to compile. A specialisation gives read
// (from text), from (from a Value), write and, where possible, fast (from the tape).
template <class T>
struct Codec;

// The container and record codecs constrain their own `fast` with this concept, so it holds for a
// nested type only if it holds all the way down: a vector of a type without `fast` has none
// either.
template <class T>
concept FastCodec = requires(const fast::Node& n, T& out, int& depth) {
    { Codec<T>::fast(n, out, depth) } -> std::same_as<bool>;
};

namespace detail {
// Matches std::optional itself. It decides two things for a record's member: whether absence is
// acceptable and whether an empty value may be left out when writing.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Matches the exact row type, so callers must strip const and references from the row first, as
// the record writer does.
template <class F>
struct is_default_omit : std::false_type {};
template <class T, class M>
struct is_default_omit<DefaultOmitField<T, M>> : std::true_type {};

// Substitution fails for a type whose Record is undefined or has no `fields`, which selects the
// false_type primary instead of giving a compile error.
template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

// Used on the routes that start from a Value, where there is no text to point into; both position
// numbers are zero.
inline Error unpositioned(std::string message) { return Error{std::move(message), 0, 0}; }
// The tree-side counterpart of Reader::invalid_type. A null where text is wanted gives "invalid
// type: null, expected a string".
inline Error invalid_type(const Value& v, std::string_view expected) {
    return unpositioned("invalid type: " + describe(v) + ", expected " + std::string(expected));
}
}  // namespace detail

// ---- scalars -------------------------------------------------------------

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "a string";
    static Status read(Reader& r, std::string& out) {
        // At the end of the text peek_ws gives kEof, which also differs from a quote, so missing
        // input takes this same failure path.
        if (r.peek_ws() != '"') return std::unexpected(r.invalid_type(expected));
        r.eat();
        auto s = r.string_body();
        if (!s) return std::unexpected(s.error());
        // The view is good only until the reader's next string, so the text must be copied out
        // before anything else is read.
        out.assign(*s);
        return {};
    }
    static Status from(const Value& v, std::string& out) {
        if (!v.is_string()) return std::unexpected(detail::invalid_type(v, expected));
        out = v.get_ref<const std::string&>();
        return {};
    }
    // Depth is ignored because a scalar opens no level. The same holds for the other scalar
    // codecs.
    static bool fast(const fast::Node& n, std::string& out, int&) {
        if (n.kind() != fast::Node::Kind::String) return false;
        out.assign(n.string());
        return true;
    }
    static void write(std::string& out, const std::string& v) { write_string(out, v); }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "a boolean";
    static Status read(Reader& r, bool& out) {
        const int c = r.peek_ws();
        // One letter is enough to choose the word; ident then checks the remaining letters. For
        // "trux", 't' is taken and matching "rue" fails.
        if (c == 't' || c == 'f') {
            r.eat();
            if (auto s = r.ident(c == 't' ? "rue" : "alse"); !s) return s;
            // Assigned only after the whole word matched, so a failed read leaves `out` as it was.
            out = c == 't';
            return {};
        }
        return std::unexpected(r.invalid_type(expected));
    }
    static Status from(const Value& v, bool& out) {
        if (!v.is_boolean()) return std::unexpected(detail::invalid_type(v, expected));
        out = v.get<bool>();
        return {};
    }
    static bool fast(const fast::Node& n, bool& out, int&) {
        if (n.kind() == fast::Node::Kind::True) {
            out = true;
            return true;
        }
        if (n.kind() == fast::Node::Kind::False) {
            out = false;
            return true;
        }
        return false;
    }
    static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
};

namespace detail {
// Integer and float fields: the number is read first, then checked for range.
template <class T>
struct NumberCodec {
    // The chain ends in a catch-all: a type not listed here would be reported as f64, so a new
    // integer width needs its own branch as well as a Codec specialisation.
    static constexpr std::string_view expected = std::is_same_v<T, std::uint64_t>   ? "u64"
                                                 : std::is_same_v<T, std::int64_t>  ? "i64"
                                                 : std::is_same_v<T, std::uint32_t> ? "u32"
                                                 : std::is_same_v<T, std::int32_t>  ? "i32"
                                                                                    : "f64";
    // The one place where kind and range are judged. read, from and fast all bring their input
    // into a Number and call this, so the three routes accept the same numbers; fast drops the
    // text on failure.
    static std::expected<T, std::string> convert(const Number& n) {
        // A floating field takes all three kinds, so 12 becomes 12.0. Integers beyond 2^53 may be
        // rounded to the nearest double.
        if constexpr (std::is_floating_point_v<T>) {
            switch (n.kind) {
                case Number::Kind::Unsigned: return static_cast<T>(n.u);
                case Number::Kind::Negative: return static_cast<T>(n.i);
                case Number::Kind::Float: return static_cast<T>(n.f);
            }
            return T{};
        } else {
            // A float is refused even when it is whole: 12.0 for a u64 gives "invalid type:
            // floating point `12.0`, expected u64".
            if (n.kind == Number::Kind::Float)
                return std::unexpected("invalid type: " + describe(n) + ", expected " + std::string(expected));
            bool fits;
            // Compared in the 64-bit type before narrowing, since a cast first would hide the
            // overflow. For i32, 2147483648 is above the maximum 2147483647 and fails. For u32, -1
            // fails because the type is not signed, whatever its size.
            if (n.kind == Number::Kind::Unsigned)
                fits = n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
            else
                fits = std::is_signed_v<T> && n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min());
            if (!fits) return std::unexpected("invalid value: " + describe(n) + ", expected " + std::string(expected));
            // Only the union-like member that matches the kind was filled in, so the kind chooses
            // which one to narrow; the range test above makes either cast exact.
            return n.kind == Number::Kind::Unsigned ? static_cast<T>(n.u) : static_cast<T>(n.i);
        }
    }
    static Status read(Reader& r, T& out) {
        const int c = r.peek_ws();
        // number() must start at a minus sign or a digit, so anything else is turned away here as
        // a wrong kind.
        if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(r.invalid_type(expected));
        auto n = r.number();
        if (!n) return std::unexpected(n.error());
        auto v = convert(*n);
        // The number has already been taken, so the position reported for a range failure falls
        // after its last digit.
        if (!v) return std::unexpected(r.fail_here(std::move(v.error())));
        out = *v;
        return {};
    }
    static Status from(const Value& v, T& out) {
        Number n{};
        // Tested before is_number_integer, which is also true for unsigned values; in the other
        // order large unsigned numbers would be read through the signed getter.
        if (v.is_number_unsigned())
            n = Number{Number::Kind::Unsigned, v.get<std::uint64_t>()};
        else if (v.is_number_integer())
            n = Number{Number::Kind::Negative, 0, v.get<std::int64_t>()};
        else if (v.is_number_float())
            n = Number{Number::Kind::Float, 0, 0, v.get<double>()};
        else
            return std::unexpected(invalid_type(v, expected));
        auto c = convert(n);
        if (!c) return std::unexpected(unpositioned(std::move(c.error())));
        out = *c;
        return {};
    }
    static bool fast(const fast::Node& node, T& out, int&) {
        Number n{};
        switch (node.kind()) {
            case fast::Node::Kind::Signed: {
                const std::int64_t i = node.signed_value();
                // The tape may hold a non-negative number as signed, while convert accepts
                // unsigned targets only from the Unsigned kind. So 5 becomes Unsigned 5 and fits a
                // u32, and -5 stays Negative and does not.
                n = i >= 0 ? Number{Number::Kind::Unsigned, static_cast<std::uint64_t>(i)}
                           : Number{Number::Kind::Negative, 0, i};
                break;
            }
            case fast::Node::Kind::Unsigned: n = Number{Number::Kind::Unsigned, node.unsigned_value()}; break;
            case fast::Node::Kind::Double: n = Number{Number::Kind::Float, 0, 0, node.double_value()}; break;
            default: return false;
        }
        auto c = convert(n);
        if (!c) return false;
        out = *c;
        return true;
    }
    // Floating values go through write_double rather than std::to_string, which would always print
    // six decimals and lose small values.
    static void write(std::string& out, T v) {
        if constexpr (std::is_floating_point_v<T>) {
            write_double(out, static_cast<double>(v));
        } else {
            out.append(std::to_string(v));
        }
    }
};
}  // namespace detail

// Each supported numeric type is listed explicitly; this header gives no codec for other widths
// such as 16-bit integers.
template <>
struct Codec<std::uint64_t> : detail::NumberCodec<std::uint64_t> {};
template <>
struct Codec<std::int64_t> : detail::NumberCodec<std::int64_t> {};
template <>
struct Codec<std::uint32_t> : detail::NumberCodec<std::uint32_t> {};
template <>
struct Codec<std::int32_t> : detail::NumberCodec<std::int32_t> {};
template <>
struct Codec<double> : detail::NumberCodec<double> {};

// Any JSON value, kept as a tree.
template <>
struct Codec<Value> {
    static constexpr std::string_view expected = "any valid JSON value";
    // Takes any kind, null included. Under std::optional<Value>, however, null is caught by the
    // optional codec first and gives an empty optional, not a Value holding null.
    static Status read(Reader& r, Value& out) {
        auto v = r.value();
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    }
    static Status from(const Value& v, Value& out) {
        out = v;
        return {};
    }
    // Passes the shared depth counter on, so a tree nested inside typed containers counts from the
    // level it sits at.
    static bool fast(const fast::Node& n, Value& out, int& depth) { return fast::to_value(n, out, depth); }
    static void write(std::string& out, const Value& v) { write_to(out, v); }
};

// ---- containers ----------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    static Status read(Reader& r, std::optional<T>& out) {
        // No other JSON value starts with 'n', so this byte alone settles the choice, and a
        // misspelt null fails in ident rather than in the inner codec.
        if (r.peek_ws() == 'n') {
            r.eat();
            if (auto s = r.ident("ull"); !s) return s;
            out.reset();
            return {};
        }
        // Builds a fresh T before decoding, so nothing from an earlier value survives in members
        // the text does not mention. If the inner read fails, `out` is left engaged with a partly
        // filled value.
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    static Status from(const Value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        out.emplace();
        return Codec<T>::from(v, *out);
    }
    // Exists only when T has a `fast`, which keeps the FastCodec test truthful for the wrapper.
    // Null is handled here and never reaches T.
    static bool fast(const fast::Node& n, std::optional<T>& out, int& depth)
        requires FastCodec<T>
    {
        if (n.kind() == fast::Node::Kind::Null) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::fast(n, *out, depth);
    }
    // An empty optional is written as null. A record that wants the key gone altogether skips the
    // field before calling this.
    static void write(std::string& out, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(out, *v);
        else
            out.append("null");
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view expected = "a sequence";
    static Status read(Reader& r, std::vector<T>& out) {
        if (r.peek_ws() != '[') return std::unexpected(r.invalid_type(expected));
        // The level is claimed while the bracket is still untaken, and leave() below gives it
        // back. Failure returns skip leave(), which is acceptable because decode abandons the
        // reader then.
        if (auto s = r.enter(); !s) return s;
        r.eat();
        out.clear();
        // Carried between calls of next_element, which needs to know whether a comma is due before
        // the next entry.
        bool first = true;
        while (true) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // The element is created in place and then filled, so a failure leaves a half-read
            // last element in `out`.
            out.emplace_back();
            if (auto s = Codec<T>::read(r, out.back()); !s) return s;
        }
        // next_element stops at the closing bracket without taking it, so it has to be taken here.
        r.eat();
        r.leave();
        return {};
    }
    // Each level lowers the counter and fails when it reaches zero. Starting from 128, the 127th
    // nested level brings it to 1 and passes, and the 128th brings it to 0 and fails, the same
    // limit as the strict reader. The counter is restored on success only, as a false answer ends
    // the whole fast attempt.
    static bool fast(const fast::Node& n, std::vector<T>& out, int& depth)
        requires FastCodec<T>
    {
        if (n.kind() != fast::Node::Kind::Array || --depth == 0) return false;
        out.clear();
        out.reserve(n.size_hint());
        for (fast::Node e = n.first(); !n.ends(e); e = e.next()) {
            out.emplace_back();
            if (!Codec<T>::fast(e, out.back(), depth)) return false;
        }
        ++depth;
        return true;
    }
    // There is no depth count here, because the tree already exists; recursion goes as deep as T
    // and the value do.
    static Status from(const Value& v, std::vector<T>& out) {
        if (!v.is_array()) return std::unexpected(detail::invalid_type(v, expected));
        out.clear();
        out.reserve(v.size());
        for (const auto& e : v) {
            out.emplace_back();
            if (auto s = Codec<T>::from(e, out.back()); !s) return s;
        }
        return {};
    }
    // The comma goes before each element but the first, so an empty vector gives "[]".
    static void write(std::string& out, const std::vector<T>& v) {
        out.push_back('[');
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (k) out.push_back(',');
            Codec<T>::write(out, v[k]);
        }
        out.push_back(']');
    }
};

// A map keyed by text; keys come out in byte order; a repeated key keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view expected = "a map";
    static Status read(Reader& r, std::map<std::string, T>& out) {
        if (r.peek_ws() != '{') return std::unexpected(r.invalid_type(expected));
        if (auto s = r.enter(); !s) return s;
        r.eat();
        out.clear();
        bool first = true;
        std::string key;
        while (true) {
            auto more = r.next_key(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // next_key stops at the key's opening quote, while string_body expects it to be taken.
            r.eat();
            auto k = r.string_body();
            if (!k) return std::unexpected(k.error());
            // Copied before the value is read, because a string inside the value would invalidate
            // the view. The one buffer is reused for all keys.
            key.assign(*k);
            if (auto s = r.colon(); !s) return s;
            // A new value per key, so that a repeated key replaces the earlier entry as a whole
            // instead of merging into it.
            T v{};
            if (auto s = Codec<T>::read(r, v); !s) return s;
            // Overwrites on a repeat: {"a":1,"a":2} leaves a single entry with 2.
            out.insert_or_assign(key, std::move(v));
        }
        r.eat();
        r.leave();
        return {};
    }
    static bool fast(const fast::Node& n, std::map<std::string, T>& out, int& depth)
        requires FastCodec<T>
    {
        if (n.kind() != fast::Node::Kind::Object || --depth == 0) return false;
        out.clear();
        for (fast::Node k = n.first(); !n.ends(k);) {
            // Keys and values alternate on the tape: the node after a key is its value, and the
            // node after that value is the next key or the end.
            const fast::Node v = k.next();
            T t{};
            if (!Codec<T>::fast(v, t, depth)) return false;
            // Matches the strict reader's last-value rule, so both routes give the same map for
            // repeated keys.
            out.insert_or_assign(std::string(k.string()), std::move(t));
            k = v.next();
        }
        ++depth;
        return true;
    }
    static Status from(const Value& v, std::map<std::string, T>& out) {
        if (!v.is_object()) return std::unexpected(detail::invalid_type(v, expected));
        out.clear();
        for (const auto& [k, e] : v.items()) {
            T t{};
            if (auto s = Codec<T>::from(e, t); !s) return s;
            out.emplace(k, std::move(t));
        }
        return {};
    }
    // std::map iterates in key order, so equal maps always encode to the same bytes.
    static void write(std::string& out, const std::map<std::string, T>& v) {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out.push_back(',');
            first = false;
            write_string(out, k);
            out.push_back(':');
            Codec<T>::write(out, e);
        }
        out.push_back('}');
    }
};

// ---- records -------------------------------------------------------------

namespace detail {

// The wording used wherever a record was expected, such as "struct Count".
template <class T>
std::string record_expected() {
    return "struct " + std::string(Record<T>::name);
}

template <class T>
constexpr bool length_as_range() {
    // A record that does not declare the setting gets false, so existing tables need no change.
    if constexpr (requires { Record<T>::length_as_range; })
        return Record<T>::length_as_range;
    else
        return false;
}

// How many elements the array form needs at least: every field unless the record says fewer.
template <class T>
constexpr std::size_t min_elements() {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    if constexpr (requires { Record<T>::min_elements; }) {
        // More required elements than fields could never be met, so that is stopped at compile
        // time.
        static_assert(Record<T>::min_elements <= n);
        return Record<T>::min_elements;
    } else {
        return n;
    }
}

// With one field this reads "struct Count with 1 element". A range record with a minimum of 2 and
// 4 fields reads "with 2 to 4 elements" after its name.
template <class T>
std::string record_length_expected() {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    if constexpr (length_as_range<T>())
        return record_expected<T>() + " with " + std::to_string(min_elements<T>()) + " to " + std::to_string(n) +
               " elements";
    else
        return record_expected<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Completes the sentence around an expectation, for instance "invalid length 0, expected struct
// Count with 1 element".
inline std::string length_text(std::size_t length, const std::string& expected) {
    return "invalid length " + std::to_string(length) + ", expected " + expected;
}

// The fields before index `count` as seen.
constexpr std::uint64_t first_fields(std::size_t count) {
    // Three fields give binary 111 and none gives 0. The case of 64 is separate because shifting a
    // 64-bit value by 64 is undefined.
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Lets the compiler deduce M from the row and so choose the codec. A DefaultOmitField row also
// fits, through its FieldDef base.
template <class T, class M>
Status read_field(Reader& r, T& out, const FieldDef<T, M>& f) {
    return Codec<M>::read(r, out.*(f.member));
}
template <class T, class M>
Status from_field(const Value& v, T& out, const FieldDef<T, M>& f) {
    return Codec<M>::from(v, out.*(f.member));
}
template <class T, class M>
bool fast_field(const fast::Node& n, T& out, const FieldDef<T, M>& f, int& depth) {
    return Codec<M>::fast(n, out.*(f.member), depth);
}

// One member without a fast codec switches the fast route off for the whole record, and in turn
// for every container or record that holds it. An empty table gives true.
template <class T, std::size_t... I>
constexpr bool all_fields_fast(std::index_sequence<I...>) {
    return (FastCodec<std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(Record<T>::fields).member))>> &&
            ...);
}

// Turns a run-time index into a tuple element by testing every position in a fold. The callback
// runs for the matching row only but is compiled for all of them, so it must be generic. An index
// past the end calls nothing and returns false.
template <class T, class Fn, std::size_t... I>
bool visit_field(std::size_t index, Fn&& fn, std::index_sequence<I...>) {
    constexpr auto& fields = Record<T>::fields;
    bool done = false;
    ((index == I ? (fn(std::get<I>(fields)), done = true) : false), ...);
    return done;
}

// Drops both the found flag and the callback's result, so callers store their status in a captured
// variable and must pass an index below the field count.
template <class T, class Fn>
void visit_field(std::size_t index, Fn&& fn) {
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    visit_field<T>(index, std::forward<Fn>(fn), std::make_index_sequence<n>{});
}

// A linear scan comparing exact bytes, giving -1 for an undeclared key. Once a match is found
// later rows are not compared, so the first of two rows sharing a key would win.
template <class T, std::size_t... I>
int field_index(std::string_view key, std::index_sequence<I...>) {
    constexpr auto& fields = Record<T>::fields;
    int found = -1;
    ((found < 0 && std::get<I>(fields).key == key ? (found = static_cast<int>(I)) : 0), ...);
    return found;
}

// After all keys: absent optional fields become empty, absent required ones fail.
template <class T, std::size_t... I>
std::optional<std::string> settle_missing(T& out, std::uint64_t seen, std::index_sequence<I...>) {
    constexpr auto& fields = Record<T>::fields;
    std::optional<std::string> missing;
    auto one = [&](const auto& f, std::size_t idx) {
        // Stops doing anything once a field is found missing, which is what makes the first one in
        // declared order the one reported.
        if (missing || (seen >> idx) & 1) return;
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        // Tested before Presence, so an std::optional member is emptied even if `out` held a value
        // before, and never counts as missing.
        if constexpr (is_optional<M>::value) {
            (out.*(f.member)).reset();
        } else {
            // A Default field is left untouched: it keeps whatever `out` held, which is the
            // declared default when decoding began from a fresh T.
            if (f.presence != Presence::Default) missing = "missing field `" + std::string(f.key) + "`";
        }
    };
    (one(std::get<I>(fields), I), ...);
    return missing;
}

}  // namespace detail

template <class T>
    requires detail::is_record<T>::value
struct Codec<T> {
    static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
    static constexpr std::size_t kMinElements = detail::min_elements<T>();
    // The set of seen fields is a single 64-bit mask, one bit per field.
    static_assert(N <= 64, "records hold at most 64 fields");
    // Built by joining std::string pieces, so it is an ordinary constant initialised at run time,
    // not constexpr like the scalar codecs' texts.
    static inline const std::string expected = detail::record_expected<T>();

    static Status read(Reader& r, T& out) {
        const int c = r.peek_ws();
        if (c == '{') return read_object(r, out);
        if (c == '[') return read_array(r, out);
        return std::unexpected(r.invalid_type(expected));
    }

    static Status read_object(Reader& r, T& out) {
        if (auto s = r.enter(); !s) return s;
        r.eat();
        // Gathers one bit per decoded field; it serves both the duplicate test and the check for
        // missing fields.
        std::uint64_t seen = 0;
        bool first = true;
        while (true) {
            auto more = r.next_key(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            r.eat();
            auto k = r.string_body();
            if (!k) return std::unexpected(k.error());
            const int idx = detail::field_index<T>(*k, std::make_index_sequence<N>{});
            // The value is skipped without being decoded and no bit is set, so an undeclared key
            // may appear several times without failing.
            if (idx < 0) {
                if (auto s = r.colon(); !s) return s;
                if (auto s = r.skip_value(); !s) return s;
                continue;
            }
            // Checked before the colon and the value, so a repeated key is reported even if its
            // second value is malformed.
            if ((seen >> idx) & 1) {
                // The message is built while the key's view is still valid. White space after the
                // key is then passed over, so the reported position lies beyond it.
                std::string msg = "duplicate field `" + std::string(*k) + "`";
                r.peek_ws();
                return std::unexpected(r.fail_here(std::move(msg)));
            }
            if (auto s = r.colon(); !s) return s;
            // visit_field returns nothing, so the lambda hands the outcome back through this
            // variable.
            Status st;
            detail::visit_field<T>(static_cast<std::size_t>(idx),
                                   [&](const auto& f) { st = detail::read_field(r, out, f); });
            if (!st) return st;
            seen |= std::uint64_t{1} << idx;
        }
        // The closing brace is taken before absent fields are settled, so a missing field is
        // reported just after the object. For Count, {"count":5} sets bit 0 and passes, while {}
        // fails with "missing field `count`".
        r.eat();
        r.leave();
        if (auto missing = detail::settle_missing(out, seen, std::make_index_sequence<N>{}))
            return std::unexpected(r.fail_here(std::move(*missing)));
        return {};
    }

    static Status read_array(Reader& r, T& out) {
        if (auto s = r.enter(); !s) return s;
        r.eat();
        bool first = true;
        for (std::size_t idx = 0; idx < N; ++idx) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(more.error());
            // The array closed early. Here idx equals the number of elements read, since one field
            // is filled per turn.
            if (!*more) {
                r.eat();
                r.leave();
                if (idx < kMinElements)
                    return std::unexpected(r.fail_here(detail::length_text(idx, detail::record_length_expected<T>())));
                // Being long enough is not sufficient by itself: a field past the end still fails
                // unless it is optional or has a default. With one element read the mask is 1, so
                // every field from the second on is settled as absent.
                if (auto missing = detail::settle_missing(out, detail::first_fields(idx), std::make_index_sequence<N>{}))
                    return std::unexpected(r.fail_here(std::move(*missing)));
                return {};
            }
            Status st;
            detail::visit_field<T>(idx, [&](const auto& f) { st = detail::read_field(r, out, f); });
            if (!st) return st;
        }
        // All declared fields are filled, so the closing bracket must come next; [5,6] for Count
        // is refused at this point.
        if (auto s = r.end_sequence(); !s) return s;
        r.leave();
        return {};
    }

    static bool fast(const fast::Node& n, T& out, int& depth)
        requires(detail::all_fields_fast<T>(std::make_index_sequence<N>{}))
    {
        if (n.kind() == fast::Node::Kind::Object) {
            if (--depth == 0) return false;
            std::uint64_t seen = 0;
            for (fast::Node k = n.first(); !n.ends(k);) {
                const fast::Node v = k.next();
                const int idx = detail::field_index<T>(k.string(), std::make_index_sequence<N>{});
                // Advanced before the value is looked at, so the `continue` for an undeclared key
                // already stands on the next one.
                k = v.next();
                if (idx < 0) continue;
                if ((seen >> idx) & 1) return false;  // the strict reader names the duplicate
                bool ok = false;
                detail::visit_field<T>(static_cast<std::size_t>(idx),
                                       [&](const auto& f) { ok = detail::fast_field(v, out, f, depth); });
                if (!ok) return false;
                seen |= std::uint64_t{1} << idx;
            }
            ++depth;
            // Any missing-field text is thrown away and becomes a plain false; the strict reader
            // produces it again with a position.
            return !detail::settle_missing(out, seen, std::make_index_sequence<N>{});
        }
        if (n.kind() == fast::Node::Kind::Array) {
            if (--depth == 0) return false;
            fast::Node e = n.first();
            for (std::size_t idx = 0; idx < N; ++idx) {
                if (n.ends(e)) {
                    if (idx < kMinElements) return false;
                    ++depth;
                    // The same rule for short arrays as in read_array, with depth restored first
                    // because this array is finished.
                    return !detail::settle_missing(out, detail::first_fields(idx), std::make_index_sequence<N>{});
                }
                bool ok = false;
                detail::visit_field<T>(idx, [&](const auto& f) { ok = detail::fast_field(e, out, f, depth); });
                if (!ok) return false;
                e = e.next();
            }
            ++depth;
            // Elements left over after the last field make the array too long, which counts as a
            // refusal.
            return n.ends(e);
        }
        return false;
    }

    static Status from(const Value& v, T& out) {
        if (v.is_object()) {
            std::uint64_t seen = 0;
            // Fields are visited in the Value's own iteration order, so when several are wrong the
            // one reported may differ from the one read_object would meet first in the text.
            for (const auto& [k, e] : v.items()) {
                const int idx = detail::field_index<T>(k, std::make_index_sequence<N>{});
                if (idx < 0) continue;
                Status st;
                detail::visit_field<T>(static_cast<std::size_t>(idx),
                                       [&](const auto& f) { st = detail::from_field(e, out, f); });
                if (!st) return st;
                seen |= std::uint64_t{1} << idx;
            }
            if (auto missing = detail::settle_missing(out, seen, std::make_index_sequence<N>{}))
                return std::unexpected(detail::unpositioned(std::move(*missing)));
            return {};
        }
        if (v.is_array()) {
            // Judged before any element, so a wrong length is reported even if an element is wrong
            // too. With a minimum of 2 and 4 fields, a size of 5 fails here and no member is
            // touched.
            if constexpr (detail::length_as_range<T>()) {
                if (v.size() < kMinElements || v.size() > N)
                    return std::unexpected(
                        detail::unpositioned(detail::length_text(v.size(), detail::record_length_expected<T>())));
            }
            for (std::size_t idx = 0; idx < N; ++idx) {
                // Can be reached with too few elements only when the length was not checked up
                // front; a range record arrives here just to settle its optional tail.
                if (idx >= v.size()) {
                    if (idx < kMinElements)
                        return std::unexpected(detail::unpositioned(
                            detail::length_text(v.size(), detail::record_length_expected<T>())));
                    if (auto missing = detail::settle_missing(out, detail::first_fields(idx), std::make_index_sequence<N>{}))
                        return std::unexpected(detail::unpositioned(std::move(*missing)));
                    return {};
                }
                Status st;
                detail::visit_field<T>(idx, [&](const auto& f) { st = detail::from_field(v[idx], out, f); });
                if (!st) return st;
            }
            // Comes after all N elements were decoded, so a bad element takes precedence over
            // extra length. For Count, [1,2] gives "invalid length 2, expected fewer elements in
            // array".
            if (v.size() > N)
                return std::unexpected(
                    detail::unpositioned(detail::length_text(v.size(), "fewer elements in array")));
            return {};
        }
        return std::unexpected(detail::invalid_type(v, expected));
    }

    static void write(std::string& out, const T& v) {
        out.push_back('{');
        bool first = true;
        // std::apply unpacks the table, and the fold over the comma operator runs the rows left to
        // right, which keeps the declared order in the output.
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& fd) {
                    const auto& m = v.*(fd.member);
                    using M = std::remove_cvref_t<decltype(m)>;
                    // An empty optional without the omit flag falls through and is written as
                    // null, which decodes back to empty.
                    if constexpr (detail::is_optional<M>::value) {
                        if (fd.omit_if_absent && !m) return;
                    } else if constexpr (detail::is_default_omit<std::remove_cvref_t<decltype(fd)>>::value) {
                        // A default-constructed T kept for comparison, so the omitted value
                        // follows the member initialisers with no second copy of it in the table.
                        // Decoding restores it, because such a field's presence is Default.
                        static const T fresh{};
                        if (m == fresh.*(fd.member)) return;
                    }
                    // Tracks whether something was written, not the field's index, because leading
                    // fields may have been left out.
                    if (!first) out.push_back(',');
                    first = false;
                    write_string(out, fd.key);
                    out.push_back(':');
                    Codec<M>::write(out, m);
                };
                (one(f), ...);
            },
            Record<T>::fields);
        out.push_back('}');
    }
};

// ---- entry points --------------------------------------------------------

template <class T>
std::expected<T, Error> decode(std::string_view text, fast::Parser& parser) {
    // A type without a complete fast route compiles to the strict reader alone, and the parser
    // argument goes unused.
    if constexpr (FastCodec<T>) {
        if (auto root = parser.parse(text)) {
            // Kept separate from the result below, so members filled before the fast route gave up
            // are discarded with it.
            T out{};
            // The same starting value as the reader's own counter, so both routes allow equal
            // nesting.
            int depth = Reader::kMaxDepth;
            if (Codec<T>::fast(*root, out, depth)) return out;
        }
    }
    // Starts again from the first byte. This is reached when the fast parser declined the text or
    // the codec refused its tape, and its outcome is final.
    Reader r(text);
    T out{};
    if (auto s = Codec<T>::read(r, out); !s) return std::unexpected(s.error());
    // Reading stops at the end of the value, so without this step trailing text such as "5 6"
    // would pass.
    if (auto s = r.finish(); !s) return std::unexpected(s.error());
    return out;
}

// Sets up a parser for this call only; use the overload above to share one parser between calls.
template <class T>
std::expected<T, Error> decode(std::string_view text) {
    fast::Parser parser(fast::Parser::Use::OneText);
    return decode<T>(text, parser);
}

// From an already parsed value: the same texts, without a position.
template <class T>
std::expected<T, Error> decode_value(const Value& v) {
    // Value-initialised, which Default fields depend on: their members are left as they are when
    // absent.
    T out{};
    if (auto s = Codec<T>::from(v, out); !s) return std::unexpected(s.error());
    return out;
}

template <class T>
std::string encode(const T& v) {
    std::string out;
    Codec<T>::write(out, v);
    return out;
}

// Appends to what `out` already holds, so several values can be written into one buffer;
// separators between them are up to the caller.
template <class T>
void encode_to(std::string& out, const T& v) {
    Codec<T>::write(out, v);
}

}  // namespace quillnest::json
