// The strict JSON reader and the compact writer over nlohmann::json values.
//
// Reading: exactly one document followed only by JSON white space; nesting
// up to 127 levels; failure texts carry " at line L column C". Unsigned,
// negative and floating-point numbers are kept apart. Object members end up
// in byte order of their keys; a repeated key keeps its last value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillnest::json {

using Value = nlohmann::json;

// A failure of the reader or of record decoding. line 0 means no position
// (decoding from an already parsed value).
struct Error {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string display() const;  // "message at line L column C", or message alone
};

namespace fast {
class Parser;
}

std::expected<Value, Error> parse(std::string_view text);
// The same with a parser whose buffers are reused from call to call.
std::expected<Value, Error> parse(std::string_view text, fast::Parser& parser);

// Compact text: keys in byte order, escapes only for '"', '\\' and control
// characters, numbers as number_text gives them.
std::string write(const Value& v);
void write_to(std::string& out, const Value& v);
void write_string(std::string& out, std::string_view s);  // with the quotes
std::string quote(std::string_view s);

// Integers as digits; other numbers in the shortest round-trip form with
// ".0" on whole values, exponent form outside 1e-5 <= |x| < 1e16.
std::string number_text(double x);
void write_double(std::string& out, double x);

}  // namespace quillnest::json
