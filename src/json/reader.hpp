// The byte cursor under the strict reader. Record decoders (record.hpp) drive
// it directly so that typed replies are read without building a tree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace quillnest::json {

// A number as the reader found it: the three kinds are kept apart.
struct Number {
    enum class Kind { Unsigned, Negative, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// "integer `5`", "floating point `12.0`", "string \"x\"", "null", "map", ...
std::string describe(const Number& n);
std::string describe(const Value& v);

using Status = std::expected<void, Error>;

// parse() by the strict reader alone: for text the fast parser has declined.
std::expected<Value, Error> parse_strict(std::string_view text);

class Reader {
public:
    static constexpr int kEof = -1;
    static constexpr int kMaxDepth = 128;  // the 128th level fails

    explicit Reader(std::string_view text) : p_(text.data()), n_(text.size()) {}

    // Skips JSON white space and returns the next byte without taking it.
    int peek_ws() {
        while (i_ < n_) {
            const char c = p_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++i_;
        }
        return kEof;
    }
    void eat() { ++i_; }
    std::size_t offset() const { return i_; }

    // Failure positioned after the bytes taken so far, or including the next byte.
    Error fail_here(std::string message) const;
    Error fail_peek(std::string message) const;

    // Depth accounting for arrays and objects that are decoded (not skipped).
    Status enter();
    void leave() { ++remaining_depth_; }

    // After the first letter has been taken.
    Status ident(std::string_view rest);
    // After the opening quote has been taken; the text stays valid until the next string.
    std::expected<std::string_view, Error> string_body();
    // At a '-' or digit (not yet taken).
    std::expected<Number, Error> number();
    // Skips one value of any kind and depth. With `repeat`, the first key
    // that an object inside names a second time is kept there (the failure a
    // record's reader gives for it) and the value is skipped on to its end.
    Status skip_value(std::optional<Error>* repeat = nullptr);
    // Reads one value into a tree.
    std::expected<Value, Error> value();
    // Only white space may follow the document.
    Status finish();

    // Entries of an array or object, with the comma, trailing-comma and end
    // rules. Returns false at the closing bracket (not taken).
    std::expected<bool, Error> next_element(bool& first);
    std::expected<bool, Error> next_key(bool& first);  // true: at the key's opening quote
    Status colon();
    // The closing bracket after the last declared element of a positional record.
    Status end_sequence();

    // A value that does not fit what the field takes: consumes a scalar
    // (so the position falls after it) and describes it.
    Error invalid_type(std::string_view expected);

private:
    Status string_body_slow(std::size_t start);
    Status hex_escape(std::uint32_t& out);
    Error at(std::size_t index, std::string message) const;

    const char* p_;
    std::size_t n_;
    std::size_t i_ = 0;
    int remaining_depth_ = kMaxDepth;
    std::string scratch_;
    std::string_view last_;
};

}  // namespace quillnest::json
