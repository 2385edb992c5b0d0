// The ids and HASH cells of a products or collections CSV, read as the CSV
// streams by: the header's `id` and `HASH` columns (those after TYPE, and
// ORDER in a products export) name them; every later record gives one RowKey.
// Kept as text lines by earlier versions, packed now (Packer): ids that end
// in a number as a prefix stated once and the number's step from the last
// of that prefix, a HASH as its 8 bytes; both read back as KeyViews.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::row_keys {

using exports::Kind;
using exports::KeyView;
using exports::Record;
using exports::RowKey;
using exports::Store;
using exports::Writer;

class Scanner {
public:
    void feed(std::string_view bytes);
    // Ends the last record when the text does not end in a line break.
    std::vector<RowKey> finish();

private:
    bool kept() const { return in_header_ || column_ == id_column_ || column_ == hash_column_; }
    void end_field();
    void end_record();
    std::vector<std::string> header_;
    std::vector<RowKey> keys_;
    std::string field_;
    RowKey current_;
    std::size_t column_ = 0;
    std::size_t id_column_ = static_cast<std::size_t>(-1);
    std::size_t hash_column_ = static_cast<std::size_t>(-1);
    bool in_header_ = true;
    bool quoted_ = false;
    bool quote_seen_ = false;  // a quote inside a quoted field: closes it or escapes the next one
    bool record_open_ = false;
};

// The whole text at once.
std::vector<RowKey> scan(std::string_view csv);

// Keys as lines "<id>\t<HASH>\n" (exports::Writer::append_keys), and back;
// none when a line is not of that form.
void append_lines(std::string& out, const std::vector<RowKey>& keys);
std::optional<std::vector<RowKey>> parse_lines(std::string_view lines);

// An id as the text before its number and the number, where it ends in
// digits that give it again (no leading zero, at most 19 of them).
struct NumberedId {
    std::string_view prefix;
    std::uint64_t number = 0;
};
std::optional<NumberedId> numbered(std::string_view id);
// A HASH as its value, where it is 16 lower-case hex digits, and back into `room`.
std::optional<std::uint64_t> hash_value(std::string_view hash);
std::string_view hash_digits(std::uint64_t value, std::array<char, 16>& room);

// A key as a reader takes it, from its text.
KeyView key_view(std::string_view id, std::string_view hash);
// Its id and HASH as text, in `scratch`'s room.
std::string_view id_text(const KeyView& k, std::string& scratch);
std::string_view hash_text(const KeyView& k, std::string& scratch);

// Key lines packed as they come: each key a tag byte (how its id and HASH
// follow), a prefix's text the first time it is used, the step from the
// last number of its prefix (zig-zag, LEB128), the HASH's 8 bytes
// (little-endian); an id or HASH of no such form as its length and text.
class Packer {
public:
    // Whole lines "<id>\t<HASH>\n" onto `out`; a cut line waits for the
    // rest. False when a line has no tab or two.
    bool add_lines(std::string_view lines, std::string& out);
    void add(std::string_view id, std::string_view hash, std::string& out);
    std::uint64_t count() const { return count_; }
    // No cut line is left waiting.
    bool whole() const { return cut_.empty(); }

private:
    std::vector<std::string> prefixes_;
    std::vector<std::uint64_t> last_;
    std::string cut_;
    std::uint64_t count_ = 0;
};

// Reads keys as they are decoded, however the text is cut: packed or as
// lines. Damage (a key that does not parse, a text that ends inside one)
// stops it for good.
class KeyReader {
public:
    explicit KeyReader(bool packed) : packed_(packed) {}
    // False once the text is found damaged.
    bool feed(std::string_view piece, const std::function<void(const KeyView&)>& take);
    // The text ended: false when it ended inside a key or was damaged.
    bool finish() const { return !bad_ && carry_.empty(); }
    std::uint64_t count() const { return count_; }

private:
    // The key at the start of `bytes`: its size, 0 when it is cut, kBad when damaged.
    std::size_t one(std::string_view bytes, const std::function<void(const KeyView&)>& take);
    bool packed_;
    bool bad_ = false;
    std::string carry_;
    std::vector<std::string> prefixes_;
    std::vector<std::uint64_t> last_;
    std::uint64_t count_ = 0;
};

}  // namespace quillnest::kept::row_keys
