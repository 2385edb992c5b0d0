/*
 * Turns JSON text into values, or steps over it without building them, and reports failures with
 * their place in the text. One cursor, i_, moves through the text: next_element and next_key leave
 * it at the start of an element or key, and the caller goes on from there. Strings without escapes
 * come back as views of the input, others as views of scratch_, so a caller copies a string it
 * needs beyond the next one. parse tries the fast parser first and falls back to the strict
 * reader, whose verdict is final.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

#include "json/fast.hpp"
#include "text/text.hpp"

namespace quillnest::json {

std::string Error::display() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: break;
    }
    return "floating point `" + number_text(n.f) + "`";
}

// Gives a parsed value the wording that invalid_type gives one still in the text, so both kinds of
// type error read alike.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_unsigned: return describe(Number{Number::Kind::Unsigned, v.get<std::uint64_t>()});
        case Value::value_t::number_integer:
            return describe(Number{Number::Kind::Negative, 0, v.get<std::int64_t>()});
        case Value::value_t::number_float: return describe(Number{Number::Kind::Float, 0, 0, v.get<double>()});
        case Value::value_t::string: return "string " + text::quoted(v.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "null";
    }
}

Error Reader::at(std::size_t index, std::string message) const {
    std::uint64_t line = 1, column = 0;
    for (std::size_t k = 0; k < index; ++k) {
        if (p_[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return Error{std::move(message), line, column};
}

// Suits a byte already consumed: i_ is then just past it, so the column is its 1-based place.
Error Reader::fail_here(std::string message) const { return at(i_, std::move(message)); }
// Suits a byte only peeked at: counting one further gives that byte's 1-based column, and the
// clamp to n_ keeps a failure at the end of the text inside it.
Error Reader::fail_peek(std::string message) const { return at(i_ + 1 < n_ ? i_ + 1 : n_, std::move(message)); }

// Uses up one level of the depth budget, to be given back by leave. The level that brings it to
// zero is refused and restored at once, so a budget of N allows N - 1 open containers. Call it
// before eating the bracket, so that fail_peek points at the bracket itself.
Status Reader::enter() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return std::unexpected(fail_peek("recursion limit exceeded"));
    }
    return {};
}

// Expects the letters after the first, which the caller has eaten. A wrong byte is consumed before
// the failure, so nulx fails at column 4.
Status Reader::ident(std::string_view rest) {
    for (char want : rest) {
        if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a value"));
        const char c = p_[i_++];
        if (c != want) return std::unexpected(fail_here("expected ident"));
    }
    return {};
}

namespace {

// Length of a valid UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* s, std::size_t avail) {
    // C0 and C1 could only start overlong forms, and F5 to FF only values above 10FFFF, so no
    // range below admits them.
    const unsigned char c = s[0];
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (avail < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    // Three bytes must not encode a value that fits in fewer, nor a surrogate: E2 82 AC gives 20AC
    // and passes, E0 80 80 gives 0 and fails. Two-byte forms need no such test, as C2 already
    // starts at 80.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Starts after the opening quote and eats the closing one. As long as no escape turns up, the
// result is a view straight into the text; at the first backslash string_body_slow takes over with
// the part already checked. Treat the view as good only until the next string is read, because it
// may lie in scratch_.
std::expected<std::string_view, Error> Reader::string_body() {
    const std::size_t start = i_;
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    while (i_ < n_) {
        const unsigned char c = u[i_];
        if (c == '"') {
            last_ = std::string_view(p_ + start, i_ - start);
            ++i_;
            return last_;
        }
        if (c == '\\') {
            if (auto s = string_body_slow(start); !s) return std::unexpected(s.error());
            return last_;
        }
        if (c < 0x20) {
            ++i_;
            return std::unexpected(fail_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (c < 0x80) {
            ++i_;
            continue;
        }
        const std::size_t len = utf8_sequence(u + i_, n_ - i_);
        if (len == 0) {
            ++i_;
            return std::unexpected(fail_here("invalid unicode code point"));
        }
        i_ += len;
    }
    return std::unexpected(fail_here("EOF while parsing a string"));
}

// Consumes all four digits before reporting a bad one, so the failure's column is that of the
// fourth whichever was wrong. With fewer than four bytes left, the failure is placed at the end of
// the text.
Status Reader::hex_escape(std::uint32_t& out) {
    if (n_ - i_ < 4) {
        i_ = n_;
        return std::unexpected(fail_here("EOF while parsing a string"));
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const int d = hex_digit(p_[i_ + k]);
        if (d < 0) ok = false;
        v = (v << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    if (!ok) return std::unexpected(fail_here("invalid escape"));
    out = v;
    return {};
}

Status Reader::string_body_slow(std::size_t start) {
    scratch_.assign(p_ + start, i_ - start);
    const auto* u = reinterpret_cast<const unsigned char*>(p_);
    while (true) {
        if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a string"));
        const unsigned char c = u[i_];
        if (c == '"') {
            ++i_;
            last_ = scratch_;
            return {};
        }
        if (c == '\\') {
            ++i_;
            if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a string"));
            const char e = p_[i_++];
            switch (e) {
                case '"': scratch_.push_back('"'); break;
                case '\\': scratch_.push_back('\\'); break;
                case '/': scratch_.push_back('/'); break;
                case 'b': scratch_.push_back('\b'); break;
                case 'f': scratch_.push_back('\f'); break;
                case 'n': scratch_.push_back('\n'); break;
                case 'r': scratch_.push_back('\r'); break;
                case 't': scratch_.push_back('\t'); break;
                case 'u': {
                    std::uint32_t n = 0;
                    if (auto s = hex_escape(n); !s) return s;
                    if (n >= 0xDC00 && n <= 0xDFFF)
                        return std::unexpected(fail_here("lone leading surrogate in hex escape"));
                    if (n >= 0xD800 && n <= 0xDBFF) {
                        if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a string"));
                        if (p_[i_] != '\\') {
                            ++i_;
                            return std::unexpected(fail_here("unexpected end of hex escape"));
                        }
                        ++i_;
                        if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a string"));
                        if (p_[i_] != 'u') {
                            ++i_;
                            return std::unexpected(fail_here("unexpected end of hex escape"));
                        }
                        ++i_;
                        std::uint32_t n2 = 0;
                        if (auto s = hex_escape(n2); !s) return s;
                        if (n2 < 0xDC00 || n2 > 0xDFFF)
                            return std::unexpected(fail_here("lone leading surrogate in hex escape"));
                        // Each half carries ten bits: D83D and DE00 give (3D << 10) | 200 = F600,
                        // and adding 10000 gives 1F600.
                        n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
                    }
                    push_utf8(scratch_, n);
                    break;
                }
                default: return std::unexpected(fail_here("invalid escape"));
            }
            continue;
        }
        if (c < 0x20) {
            ++i_;
            return std::unexpected(fail_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // Copy the run up to the next quote, escape or byte that needs a look.
        std::size_t j = i_;
        while (j < n_ && u[j] >= 0x20 && u[j] < 0x80 && u[j] != '"' && u[j] != '\\') ++j;
        // Quotes, escapes and control characters are handled above, so an empty run means a byte
        // of 80 or more, which goes on to the UTF-8 check below.
        if (j > i_) {
            scratch_.append(p_ + i_, j - i_);
            i_ = j;
            continue;
        }
        const std::size_t len = utf8_sequence(u + i_, n_ - i_);
        if (len == 0) {
            ++i_;
            return std::unexpected(fail_here("invalid unicode code point"));
        }
        scratch_.append(p_ + i_, len);
        i_ += len;
    }
}

// Expects the cursor on a minus sign or a digit. The integer part is summed in sig while the
// syntax is checked, and a plain integer that sig can hold is returned from there. A number with a
// fraction, an exponent or too many digits for sig goes through from_chars over its whole text
// instead.
std::expected<Number, Error> Reader::number() {
    const std::size_t start = i_;
    bool positive = true;
    if (p_[i_] == '-') {
        positive = false;
        ++i_;
    }
    auto is_digit = [&](std::size_t k) { return k < n_ && p_[k] >= '0' && p_[k] <= '9'; };
    if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a value"));
    const char first = p_[i_++];
    std::uint64_t sig = 0;
    bool overflow = false;
    if (first == '0') {
        if (is_digit(i_)) return std::unexpected(fail_peek("invalid number"));
    } else if (first >= '1' && first <= '9') {
        sig = static_cast<std::uint64_t>(first - '0');
        while (is_digit(i_)) {
            const auto d = static_cast<std::uint64_t>(p_[i_] - '0');
            // Tests before multiplying, as unsigned arithmetic would wrap unnoticed: with sig at
            // 1844674407370955161 a 5 still fits and gives UINT64_MAX, while for a 6 the bound
            // drops to 1844674407370955160 and overflow is set. From then on digits are only
            // stepped over.
            if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
            if (!overflow) sig = sig * 10 + d;
            ++i_;
        }
    } else {
        return std::unexpected(fail_here("invalid number"));
    }

    const bool has_fraction = i_ < n_ && p_[i_] == '.';
    const bool has_exponent_now = i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E');
    if (!has_fraction && !has_exponent_now && !overflow) {
        if (positive) return Number{Number::Kind::Unsigned, sig};
        // Integers have no negative zero, so -0 becomes a float to keep its sign.
        if (sig == 0) return Number{Number::Kind::Float, 0, 0, -0.0};
        // The magnitude may reach 2^63, one more than INT64_MAX, because INT64_MIN lies that far
        // below zero; anything lower becomes a float.
        if (sig > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return Number{Number::Kind::Float, 0, 0, -static_cast<double>(sig)};
        // Negating while still unsigned also works for 2^63, which int64_t could not hold as a
        // positive value.
        return Number{Number::Kind::Negative, 0, static_cast<std::int64_t>(0 - sig)};
    }

    if (has_fraction) {
        ++i_;
        if (!is_digit(i_)) {
            if (i_ < n_) return std::unexpected(fail_peek("invalid number"));
            return std::unexpected(fail_peek("EOF while parsing a value"));
        }
        while (is_digit(i_)) ++i_;
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
        ++i_;
        if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
        if (i_ >= n_) return std::unexpected(fail_here("EOF while parsing a value"));
        const char c = p_[i_++];
        if (c < '0' || c > '9') return std::unexpected(fail_here("invalid number"));
        while (is_digit(i_)) ++i_;
    }

    double value = 0;
    const char* b = p_ + start;
    const char* e = p_ + i_;
    // The syntax has been checked above, so from_chars sees one complete literal; it takes the
    // leading minus itself and does not depend on the locale.
    auto res = std::from_chars(b, e, value);
    // One error code covers numbers too large and too small and leaves value untouched, so the
    // text itself has to tell them apart.
    if (res.ec == std::errc::result_out_of_range) {
        // Decide between overflow (an error) and underflow (zero).
        std::string_view t(b, static_cast<std::size_t>(e - b));
        if (!t.empty() && t[0] == '-') t.remove_prefix(1);
        const std::size_t epos = t.find_first_of("eE");
        std::string_view mant = t.substr(0, epos);
        long long exp = 0;
        if (epos != std::string_view::npos) {
            std::string_view ex = t.substr(epos + 1);
            bool neg = false;
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
                neg = ex[0] == '-';
                ex.remove_prefix(1);
            }
            for (char c : ex) {
                exp = exp * 10 + (c - '0');
                // Stopping here keeps a long run of exponent digits from overflowing exp.
                if (exp > 100000) break;
            }
            if (neg) exp = -exp;
        }
        long long magnitude = 0;  // position of the first non-zero digit relative to the point
        bool seen_point = false, found = false;
        long long int_digits = 0, leading_frac_zeros = 0;
        for (char c : mant) {
            if (c == '.') {
                seen_point = true;
                continue;
            }
            if (!found && c == '0') {
                if (seen_point) ++leading_frac_zeros;
                continue;
            }
            found = true;
            if (!seen_point) ++int_digits;
        }
        if (!found) {
            value = 0;
        } else {
            // Only the sign matters, since the number is known to lie outside the range of double:
            // 1e400 gives 1 + 400 = 401 and fails, 0.001e-400 gives -2 - 400 = -402 and becomes
            // zero.
            magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
            if (magnitude > 0) return std::unexpected(fail_here("number out of range"));
            value = 0;
        }
        if (!positive) value = -value;
    } else if (res.ec != std::errc() || std::isinf(value)) {
        return std::unexpected(fail_here("number out of range"));
    }
    return Number{Number::Kind::Float, 0, 0, value};
}

// Returns true with the cursor at an element, or false with it on the closing bracket, which the
// caller must eat. The caller passes first as true for a new array. A comma directly after the
// opening bracket is left for the value reader to refuse, while the last one in [1,] is reported
// here.
std::expected<bool, Error> Reader::next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c == kEof) {
        return std::unexpected(fail_peek("EOF while parsing a list"));
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(fail_peek("expected `,` or `]`"));
    }
    if (c == ']') return std::unexpected(fail_peek("trailing comma"));
    if (c == kEof) return std::unexpected(fail_peek("EOF while parsing a value"));
    return true;
}

// True means the cursor is on the key's opening quote, which the caller must eat before
// string_body. Unlike next_element, this refuses a comma right after the opening brace itself,
// since only a quote can start a key.
std::expected<bool, Error> Reader::next_key(bool& first) {
    int c = peek_ws();
    if (c == '}') return false;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c == kEof) {
        return std::unexpected(fail_peek("EOF while parsing an object"));
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(fail_peek("expected `,` or `}`"));
    }
    if (c == '"') return true;
    if (c == '}') return std::unexpected(fail_peek("trailing comma"));
    if (c == kEof) return std::unexpected(fail_peek("EOF while parsing a value"));
    return std::unexpected(fail_peek("key must be a string"));
}

Status Reader::colon() {
    const int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    if (c == kEof) return std::unexpected(fail_peek("EOF while parsing an object"));
    return std::unexpected(fail_peek("expected `:`"));
}

// For a caller that has taken the elements it wants and accepts no more. After a comma it looks
// one token further, to tell a trailing comma from a surplus element.
Status Reader::end_sequence() {
    const int c = peek_ws();
    if (c == ']') {
        eat();
        return {};
    }
    if (c == ',') {
        eat();
        if (peek_ws() == ']') return std::unexpected(fail_peek("trailing comma"));
        return std::unexpected(fail_peek("trailing characters"));
    }
    if (c == kEof) return std::unexpected(fail_peek("EOF while parsing a list"));
    return std::unexpected(fail_peek("trailing characters"));
}

Status Reader::finish() {
    if (peek_ws() != kEof) return std::unexpected(fail_peek("trailing characters"));
    return {};
}

Error Reader::invalid_type(std::string_view expected) {
    const int c = peek_ws();
    std::string found;
    switch (c) {
        case kEof: return fail_peek("EOF while parsing a value");
        case 'n':
            eat();
            if (auto s = ident("ull"); !s) return s.error();
            found = "null";
            break;
        case 't':
            eat();
            if (auto s = ident("rue"); !s) return s.error();
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            if (auto s = ident("alse"); !s) return s.error();
            found = "boolean `false`";
            break;
        case '"': {
            eat();
            auto s = string_body();
            if (!s) return s.error();
            found = "string " + text::quoted(*s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = number();
                if (!n) return n.error();
                found = describe(*n);
                break;
            }
            return fail_peek("expected value");
    }
    std::string msg = "invalid type: ";
    msg += found;
    msg += ", expected ";
    msg += expected;
    return fail_here(std::move(msg));
}

namespace {

// The keys each open object has named so far: one list for all of them
// (reused, so small objects cost no allocation), and a set of its own for an
// object once it has many.
class OpenKeys {
public:
    // An object's keys start where the list ends now. A nested object is closed before its parent
    // goes on, so the innermost object's keys are always the tail of the list.
    void open() { levels_.push_back({keys_.size(), nullptr}); }
    void close() {
        keys_.resize(levels_.back().start);
        levels_.pop_back();
    }
    bool any() const { return !levels_.empty(); }
    void clear() {
        levels_.clear();
        keys_.clear();
    }
    // False when the innermost open object has named the key before.
    bool add(std::string_view key) {
        Level& level = levels_.back();
        if (level.many) return level.many->emplace(key).second;
        for (std::size_t i = level.start; i < keys_.size(); ++i)
            if (keys_[i] == key) return false;
        keys_.emplace_back(key);
        // Up to 16 keys are compared one by one; the 17th moves them all to a set, so a large
        // object does not cost quadratic time. The list is then cut back to start, as the set
        // alone holds this object's keys.
        if (keys_.size() - level.start > 16) {
            level.many = std::make_unique<std::unordered_set<std::string>>(keys_.begin() + level.start, keys_.end());
            keys_.resize(level.start);
        }
        return true;
    }

private:
    struct Level {
        std::size_t start;
        // Null until the object has named more than 16 keys.
        std::unique_ptr<std::unordered_set<std::string>> many;
    };
    std::vector<Level> levels_;
    std::vector<std::string> keys_;
};

}  // namespace

// Checks one value without building it. Each turn of the outer loop reads a scalar or opens a
// container; the inner loop then closes whatever is complete and stops at the next value, past the
// key and colon in an object. A non-null repeat receives the first duplicate key's error, but the
// scan goes on, because a later syntax error still has to be returned.
Status Reader::skip_value(std::optional<Error>* repeat) {
    // Skipped values are not subject to the depth limit: an explicit stack.
    std::string stack;  // '[' or '{' per open container
    OpenKeys names;  // while a repeat is looked for
    const auto looking = [&] { return repeat && !*repeat; };
    bool first = true;
    while (true) {
        // One value.
        const int c = peek_ws();
        switch (c) {
            case kEof: return std::unexpected(fail_peek("EOF while parsing a value"));
            case 'n':
                eat();
                if (auto s = ident("ull"); !s) return s;
                break;
            case 't':
                eat();
                if (auto s = ident("rue"); !s) return s;
                break;
            case 'f':
                eat();
                if (auto s = ident("alse"); !s) return s;
                break;
            case '"': {
                eat();
                if (auto s = string_body(); !s) return std::unexpected(s.error());
                break;
            }
            case '[':
            case '{':
                eat();
                stack.push_back(static_cast<char>(c));
                if (c == '{' && looking()) names.open();
                // One flag serves all levels: a container that holds another has already begun an
                // element, so its own flag is known to be false when the inner one closes.
                first = true;
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    if (auto n = number(); !n) return std::unexpected(n.error());
                    break;
                }
                return std::unexpected(fail_peek("expected value"));
        }
        // Close containers that are complete, then position at the next value.
        if (c != '[' && c != '{') first = false;
        while (!stack.empty()) {
            if (stack.back() == '[') {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (*more) break;
                eat();
            } else {
                auto more = next_key(first);
                if (!more) return std::unexpected(more.error());
                if (*more) {
                    eat();
                    auto key = string_body();
                    if (!key) return std::unexpected(key.error());
                    if (looking() && names.any() && !names.add(*key)) {
                        // Moving on to the colon puts the error where Members::scan puts it for a
                        // top-level key.
                        peek_ws();
                        *repeat = fail_here("duplicate field `" + std::string(*key) + "`");
                        // No level is tracked from here on, which is why closing an object asks
                        // any() first.
                        names.clear();
                    }
                    if (auto s = colon(); !s) return s;
                    break;
                }
                eat();
                if (names.any()) names.close();
            }
            stack.pop_back();
            first = false;
        }
        if (stack.empty()) return {};
    }
}

// Builds the value at the cursor, calling itself for elements and members, with enter bounding the
// recursion. A failure returns at once without leave, so the depth budget is not restored and the
// reader should not be used further.
std::expected<Value, Error> Reader::value() {
    const int c = peek_ws();
    switch (c) {
        case kEof: return std::unexpected(fail_peek("EOF while parsing a value"));
        case 'n':
            eat();
            if (auto s = ident("ull"); !s) return std::unexpected(s.error());
            return Value(nullptr);
        case 't':
            eat();
            if (auto s = ident("rue"); !s) return std::unexpected(s.error());
            return Value(true);
        case 'f':
            eat();
            if (auto s = ident("alse"); !s) return std::unexpected(s.error());
            return Value(false);
        case '"': {
            eat();
            auto s = string_body();
            if (!s) return std::unexpected(s.error());
            return Value(std::string(*s));
        }
        case '[': {
            if (auto s = enter(); !s) return std::unexpected(s.error());
            eat();
            Value arr = Value::array();
            auto& elems = arr.get_ref<Value::array_t&>();
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto v = value();
                if (!v) return v;
                elems.push_back(std::move(*v));
            }
            eat();
            leave();
            return arr;
        }
        case '{': {
            if (auto s = enter(); !s) return std::unexpected(s.error());
            eat();
            Value obj = Value::object();
            auto& members = obj.get_ref<Value::object_t&>();
            bool first = true;
            std::string key;
            while (true) {
                auto more = next_key(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                eat();
                auto k = string_body();
                if (!k) return std::unexpected(k.error());
                // Copied before the member's value is read, since strings in that value may
                // overwrite scratch_.
                key.assign(*k);
                if (auto s = colon(); !s) return std::unexpected(s.error());
                auto v = value();
                if (!v) return v;
                members.insert_or_assign(key, std::move(*v));
            }
            eat();
            leave();
            return obj;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = number();
                if (!n) return std::unexpected(n.error());
                switch (n->kind) {
                    case Number::Kind::Unsigned: return Value(n->u);
                    case Number::Kind::Negative: return Value(n->i);
                    case Number::Kind::Float: return Value(n->f);
                }
            }
            return std::unexpected(fail_peek("expected value"));
    }
}

// value stops right after the document, so finish is needed to refuse text such as 1 2.
std::expected<Value, Error> parse_strict(std::string_view text) {
    Reader r(text);
    auto v = r.value();
    if (!v) return v;
    if (auto s = r.finish(); !s) return std::unexpected(s.error());
    return v;
}

// Whatever the fast parser or to_value turns down is parsed again from the start by the strict
// reader. It may still accept the text, and an error that reaches the caller is worded and placed
// by it. A v filled in part is dropped.
std::expected<Value, Error> parse(std::string_view text, fast::Parser& parser) {
    if (auto root = parser.parse(text)) {
        Value v;
        if (fast::to_value(*root, v, Reader::kMaxDepth)) return v;
    }
    return parse_strict(text);
}

// Builds a parser for this one call; a caller with many texts saves that by passing its own to the
// other overload.
std::expected<Value, Error> parse(std::string_view text) {
    fast::Parser parser(fast::Parser::Use::OneText);
    return parse(text, parser);
}

}  // namespace quillnest::json
