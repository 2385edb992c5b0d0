/*
 * Turns a JSON value into compact text, with no spaces or line breaks between tokens, by appending
 * to one string. write_value walks the value depth first and hands strings and numbers to
 * write_string, write_double and write_int, so whatever the string already held stays in front. A
 * finite float keeps a point or an exponent in its text, which tells it from an integer: the float
 * 1 is written 1.0 and the integer 1 is written 1. Nothing is remembered between calls.
 */
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json.hpp"

namespace quillnest::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_value(std::string& out, const Value& v);

}  // namespace

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and be taken for a control character.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The stretch before the escaped byte goes out in one append and run moves past that byte;
        // the append after the loop writes whatever follows the last escape.
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(esc, 6);
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    write_string(out, s);
    return out;
}

void write_double(std::string& out, double x) {
    if (!std::isfinite(x)) {
        // JSON has no spelling for these; null is what a JSON writer emits.
        out.append("null");
        return;
    }
    // Zero lies below the 1e-5 limit of the plain layout and would come out as 0e0, so it is
    // spelled here, with its sign kept.
    if (x == 0) {
        out.append(std::signbit(x) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits, then laid out by the decimal exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    // 1234.5 arrives as 1.2345e+03: epos is 6, digits becomes 12345 and exp10 becomes 3. With a
    // single digit, as in 1e+20, epos is 1 and there is no fraction to copy.
    const std::size_t epos = sci.find('e');
    std::string digits;
    digits.push_back(sci[0]);
    if (epos > 1) digits.append(sci.substr(2, epos - 2));
    int exp10 = 0;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);

    if (negative) out.push_back('-');
    const double ax = std::fabs(x);
    if (ax >= 1e-5 && ax < 1e16) {
        const int ndig = static_cast<int>(digits.size());
        if (exp10 >= 0) {
            // The point belongs after exp10 + 1 digits. For 1234.5 that is 4, giving 1234 and 5;
            // for 1200 the digits are only 12, so two zeros and .0 are added.
            const int int_len = exp10 + 1;
            if (ndig <= int_len) {
                out.append(digits);
                out.append(static_cast<std::size_t>(int_len - ndig), '0');
                out.append(".0");
            } else {
                out.append(digits, 0, static_cast<std::size_t>(int_len));
                out.push_back('.');
                out.append(digits, static_cast<std::size_t>(int_len));
            }
        } else {
            out.append("0.");
            // 0.00123 has digits 123 and exp10 -3, so two zeros come between the point and the
            // digits.
            out.append(static_cast<std::size_t>(-exp10 - 1), '0');
            out.append(digits);
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        char eb[8];
        // Formatting the number again drops the plus and the leading zeros: 1.5e+20 ends as 1.5e20
        // and 1e-07 as 1e-7.
        auto er = std::to_chars(eb, eb + sizeof eb, exp10);
        out.append(eb, er.ptr);
    }
}

std::string number_text(double x) {
    std::string out;
    write_double(out, x);
    return out;
}

namespace {

template <class Int>
void write_int(std::string& out, Int n) {
    // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
    // room here.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void write_value(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: out.append("null"); break;
        case Value::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); break;
        // Read as unsigned, so that values above the signed 64-bit maximum keep their value.
        case Value::value_t::number_unsigned: write_int(out, v.get<std::uint64_t>()); break;
        case Value::value_t::number_integer: write_int(out, v.get<std::int64_t>()); break;
        case Value::value_t::number_float: write_double(out, v.get<double>()); break;
        case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                write_value(out, e);
            }
            out.push_back(']');
            break;
        }
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, k);
                out.push_back(':');
                write_value(out, e);
            }
            out.push_back('}');
            break;
        }
        // Neither has a JSON spelling; null keeps the array or object around it well formed.
        case Value::value_t::binary:
        case Value::value_t::discarded: out.append("null"); break;
    }
}

}  // namespace

void write_to(std::string& out, const Value& v) { write_value(out, v); }

std::string write(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace quillnest::json
