/*
 * Pulls the id and HASH out of each CSV record as bytes arrive, and turns such pairs into
 * tab-separated lines or packed bytes and back. Scanner keeps its quoting and field state between
 * feeds, so a cut may fall anywhere; finish closes a last open record and hands over the keys.
 * Packer and KeyReader each build the same list of prefixes and last numbers while passing the
 * keys in the same order, so packed bytes can only be read from their start. A change to what one
 * writes must be mirrored in the other.
 */
#include "kept/row_keys.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace quillnest::kept::row_keys {

namespace {
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
}

void Scanner::end_field() {
    if (in_header_) {
        header_.push_back(std::move(field_));
    } else if (column_ == id_column_) {
        current_.id = std::move(field_);
    } else if (column_ == hash_column_) {
        current_.hash = std::move(field_);
    }
    field_.clear();
    ++column_;
}

void Scanner::end_record() {
    end_field();
    if (in_header_) {
        // The typed-row columns close the header: TYPE, ORDER, id[, HASH],
        // COMMAND; a collections export has no ORDER.
        for (std::size_t i = header_.size(); i-- > 1;) {
            // The search runs from the right, so the last fitting `id` wins. With the header
            // Title,TYPE,ORDER,id,HASH,COMMAND it stops at i = 3, giving id_column_ 3 and
            // hash_column_ 4. Without a match id_column_ stays kNone and no record gives a key.
            if (header_[i] == "id" &&
                (header_[i - 1] == "TYPE" || (i > 1 && header_[i - 1] == "ORDER" && header_[i - 2] == "TYPE"))) {
                id_column_ = i;
                if (i + 1 < header_.size() && header_[i + 1] == "HASH") hash_column_ = i + 1;
                break;
            }
        }
        in_header_ = false;
        header_.clear();
    } else if (id_column_ != kNone) {
        keys_.push_back(std::move(current_));
    }
    current_ = {};
    column_ = 0;
    record_open_ = false;
}

// Runs of plain bytes are passed over whole: a cell's text is taken or
// skipped at once, so the scan keeps up with the download.
void Scanner::feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        if (quoted_) {
            if (quote_seen_) {
                // The byte after a quote decides its meaning, and may be the first of the next
                // piece. In `"a""b"` the second quote sets quote_seen_, the third is kept as one
                // quote character, and the field goes on.
                quote_seen_ = false;
                if (*p == '"') {
                    if (kept()) field_.push_back('"');
                    ++p;
                    continue;
                }
                quoted_ = false;  // the quote closed the field; *p is read below
            } else {
                const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                const char* stop = q ? static_cast<const char*>(q) : end;
                if (kept()) field_.append(p, stop);
                p = stop;
                if (q) {
                    quote_seen_ = true;
                    ++p;
                }
                continue;
            }
        }
        // Cleared again by end_record, so text that ends in a line break leaves finish nothing to
        // close.
        record_open_ = true;
        const char* stop = p;
        while (stop < end && *stop != '"' && *stop != ',' && *stop != '\n') ++stop;
        if (stop != p) {
            if (kept()) field_.append(p, stop);
            p = stop;
            continue;
        }
        const char c = *p++;
        if (c == '"') {
            quoted_ = true;
        } else if (c == ',') {
            end_field();
        } else {
            // A CRLF ending leaves its '\r' on the last field, as the scan above stops only at the
            // line feed.
            if (!field_.empty() && field_.back() == '\r') field_.pop_back();
            end_record();
        }
    }
}

std::vector<RowKey> Scanner::finish() {
    if (quoted_ && quote_seen_) quoted_ = false;
    if (record_open_) end_record();
    return std::move(keys_);
}

std::vector<RowKey> scan(std::string_view csv) {
    Scanner s;
    s.feed(csv);
    return s.finish();
}

void append_lines(std::string& out, const std::vector<RowKey>& keys) {
    for (const auto& k : keys) out.append(k.id).append(1, '\t').append(k.hash).append(1, '\n');
}

// The text is refused whole at the first line without exactly one tab, or when the last line lacks
// its line feed. Empty text gives an empty list, not none.
std::optional<std::vector<RowKey>> parse_lines(std::string_view rest) {
    std::vector<RowKey> out;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) return std::nullopt;
        out.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
    }
    return out;
}

}  // namespace quillnest::kept::row_keys

namespace quillnest::kept::row_keys {

namespace {

// The tag's low two bits: how the HASH follows; the rest: the id's prefix
// index, or kTextId.
constexpr unsigned kNoHash = 0, kHashValue = 1, kHashText = 2;
// The largest value six bits hold, so prefix indexes run from 0 to 62.
constexpr unsigned kTextId = 63;
constexpr std::size_t kBad = static_cast<std::size_t>(-1);

// Digit values 0 to 15, and 16 for other bytes. Upper-case letters count as other: hash_digits
// writes lower case, so taking them would change the text on the way back.
constexpr std::array<std::uint8_t, 256> kHexDigit = [] {
    std::array<std::uint8_t, 256> t{};
    for (auto& d : t) d = 16;
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = static_cast<std::uint8_t>(10 + c);
    return t;
}();

// Seven bits a byte, lowest first, the top bit saying that more follow: 300 gives 0xAC 0x02.
void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// A varint at `at`: false when cut (`cut` set) or longer than 64 bits.
bool get_varint(std::string_view b, std::size_t& at, std::uint64_t& v, bool& cut) {
    v = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (at >= b.size()) {
            cut = true;
            return false;
        }
        const auto c = static_cast<std::uint8_t>(b[at++]);
        // The tenth byte has room for bit 63 alone; anything over 1, a continuation bit included,
        // would not fit.
        if (shift == 63 && c > 1) return false;
        v |= std::uint64_t{c & 0x7fu} << shift;
        if (!(c & 0x80)) return true;
    }
    return false;
}

// Small steps either way become small codes: 3 gives 6 and -1 gives 1. Arithmetic wraps modulo
// 2^64, so the step between two numbers restores exactly, however far apart they are.
std::uint64_t zigzag(std::uint64_t step) { return (step << 1) ^ (0 - (step >> 63)); }
std::uint64_t unzigzag(std::uint64_t z) { return (z >> 1) ^ (0 - (z & 1)); }

}  // namespace

std::optional<NumberedId> numbered(std::string_view id) {
    std::size_t digits = 0;
    while (digits < id.size() && id[id.size() - 1 - digits] >= '0' && id[id.size() - 1 - digits] <= '9') ++digits;
    // Only ids that id_text can rebuild pass: `A12` splits into `A` and 12, while `A012` would
    // come back as `A12` and is refused. Nineteen nines still fit in 64 bits, so the sum below
    // cannot overflow.
    if (digits == 0 || digits > 19 || (digits > 1 && id[id.size() - digits] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = id.size() - digits; i < id.size(); ++i) n = n * 10 + static_cast<std::uint64_t>(id[i] - '0');
    return NumberedId{id.substr(0, id.size() - digits), n};
}

std::optional<std::uint64_t> hash_value(std::string_view s) {
    if (s.size() != 16) return std::nullopt;
    std::uint64_t v = 0;
    unsigned bad = 0;
    for (const char c : s) {
        const unsigned d = kHexDigit[static_cast<unsigned char>(c)];
        // Valid digits never set bit 16, so one test after the loop finds a bad character
        // anywhere.
        bad |= d;
        v = (v << 4) | (d & 15);
    }
    if (bad & 16) return std::nullopt;
    return v;
}

KeyView key_view(std::string_view id, std::string_view hash) {
    KeyView k;
    if (auto n = numbered(id)) {
        k.is_numbered = true;
        k.prefix = n->prefix;
        k.number = n->number;
    } else {
        k.id = id;
    }
    if (auto h = hash_value(hash)) {
        k.hashed = true;
        k.hash_value = *h;
    } else {
        k.hash = hash;
    }
    return k;
}

// The result may point into `scratch` and lasts until that changes, so an id and a HASH used
// together need a scratch each.
std::string_view id_text(const KeyView& k, std::string& scratch) {
    if (!k.is_numbered) return k.id;
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, k.number).ptr;
    scratch.assign(k.prefix).append(digits, end);
    return scratch;
}

std::string_view hash_digits(std::uint64_t value, std::array<char, 16>& room) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) room[i] = kDigits[(value >> (60 - 4 * i)) & 15];
    return std::string_view(room.data(), room.size());
}

std::string_view hash_text(const KeyView& k, std::string& scratch) {
    if (!k.hashed) return k.hash;
    std::array<char, 16> room;
    scratch.assign(hash_digits(k.hash_value, room));
    return scratch;
}

// A first id `A12` writes the prefix `A` and the step from 0, 12 coded as 24; a following `A15`
// writes only the step 3, coded as 6. The tag depends on both id and HASH, so its byte is held
// free and filled in last, by position because `out` may reallocate.
void Packer::add(std::string_view id, std::string_view hash, std::string& out) {
    const std::size_t tag_at = out.size();
    out.push_back('\0');
    unsigned tag = kTextId << 2;
    const auto n = numbered(id);
    std::size_t p = 0;
    if (n) {
        while (p < prefixes_.size() && prefixes_[p] != n->prefix) ++p;
        // Once 63 prefixes are listed, an id with a new one goes as plain text, while known
        // prefixes keep their steps.
        if (p == prefixes_.size() && p < kTextId) {
            prefixes_.emplace_back(n->prefix);
            last_.push_back(0);
            put_varint(out, n->prefix.size());
            out.append(n->prefix);
        }
    }
    if (n && p < prefixes_.size()) {
        tag = static_cast<unsigned>(p) << 2;
        put_varint(out, zigzag(n->number - last_[p]));
        last_[p] = n->number;
    } else {
        put_varint(out, id.size());
        out.append(id);
    }
    if (hash.empty()) {
        tag |= kNoHash;
    } else if (auto h = hash_value(hash)) {
        tag |= kHashValue;
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((*h >> (8 * i)) & 0xff));
    } else {
        tag |= kHashText;
        put_varint(out, hash.size());
        out.append(hash);
    }
    out[tag_at] = static_cast<char>(tag);
    ++count_;
}

bool Packer::add_lines(std::string_view lines, std::string& out) {
    const auto line = [&](std::string_view l) {
        const std::size_t tab = l.find('\t');
        if (tab == std::string_view::npos || l.find('\t', tab + 1) != std::string_view::npos) return false;
        add(l.substr(0, tab), l.substr(tab + 1), out);
        return true;
    };
    // The first line may have begun in an earlier piece: after `A1\tx`, a piece starting `y\n`
    // completes `A1\txy` here, and only what follows it is split below.
    if (!cut_.empty()) {
        const std::size_t nl = lines.find('\n');
        if (nl == std::string_view::npos) {
            cut_.append(lines);
            return true;
        }
        cut_.append(lines.substr(0, nl));
        lines.remove_prefix(nl + 1);
        const bool ok = line(cut_);
        cut_.clear();
        if (!ok) return false;
    }
    for (std::size_t nl; (nl = lines.find('\n')) != std::string_view::npos; lines.remove_prefix(nl + 1))
        if (!line(lines.substr(0, nl))) return false;
    cut_.assign(lines);
    return true;
}

// Changes prefixes_ and last_ only once the whole key is there, so feed can retry a cut key from
// its first byte. The views given to `take` are good for that call only, as they may point into
// the carry.
std::size_t KeyReader::one(std::string_view b, const std::function<void(const KeyView&)>& take) {
    if (!packed_) {
        const std::size_t nl = b.find('\n');
        if (nl == std::string_view::npos) return 0;
        const std::string_view l = b.substr(0, nl);
        const std::size_t tab = l.find('\t');
        if (tab == std::string_view::npos || l.find('\t', tab + 1) != std::string_view::npos) return kBad;
        take(key_view(l.substr(0, tab), l.substr(tab + 1)));
        return nl + 1;
    }
    if (b.empty()) return 0;
    const auto tag = static_cast<std::uint8_t>(b[0]);
    std::size_t at = 1;
    bool cut = false;
    std::uint64_t v = 0;
    // A text of its length after it, within what is left.
    const auto text = [&](std::string_view& into) {
        if (!get_varint(b, at, v, cut)) return false;
        // Compared with what is left, because at + v could wrap for a large v.
        if (v > b.size() - at) {
            cut = true;
            return false;
        }
        into = b.substr(at, static_cast<std::size_t>(v));
        at += static_cast<std::size_t>(v);
        return true;
    };
    KeyView k;
    const unsigned id_kind = tag >> 2, hash_kind = tag & 3u;
    std::string_view fresh;
    bool defines = false;
    if (id_kind == kTextId) {
        if (!text(k.id)) return cut ? 0 : kBad;
    } else {
        // Packer numbers prefixes in order of first use, so an index equal to the list's size
        // brings its text along, and a higher one is damage.
        if (id_kind > prefixes_.size()) return kBad;
        defines = id_kind == prefixes_.size();
        if (defines && !text(fresh)) return cut ? 0 : kBad;
        if (!get_varint(b, at, v, cut)) return cut ? 0 : kBad;
        k.is_numbered = true;
        k.number = (defines ? 0 : last_[id_kind]) + unzigzag(v);
    }
    if (hash_kind == kHashValue) {
        if (b.size() - at < 8) return 0;
        std::memcpy(&k.hash_value, b.data() + at, 8);
        if constexpr (std::endian::native == std::endian::big) k.hash_value = std::byteswap(k.hash_value);
        at += 8;
        k.hashed = true;
    } else if (hash_kind == kHashText) {
        if (!text(k.hash)) return cut ? 0 : kBad;
        // A HASH that has a value is always packed as one: this is no text of ours.
        if (hash_value(k.hash) || k.hash.empty()) return kBad;
    } else if (hash_kind != kNoHash) {
        return kBad;
    }
    if (k.is_numbered) {
        if (defines) {
            prefixes_.emplace_back(fresh);
            last_.push_back(0);
        }
        last_[id_kind] = k.number;
        k.prefix = prefixes_[id_kind];
        k.prefix_place = static_cast<std::int32_t>(id_kind);
    }
    take(k);
    return at;
}

bool KeyReader::feed(std::string_view piece, const std::function<void(const KeyView&)>& take) {
    if (bad_) return false;
    std::size_t at = 0;
    // A key cut between two pieces is completed in the carry first.
    while (!carry_.empty()) {
        if (at == piece.size()) return true;
        const std::size_t before = carry_.size();
        // Adding at least 32 bytes, or doubling, bounds how often a long key is parsed again. With
        // 5 bytes carried and a key of 12, 32 are appended, used is 12 and `at` moves by 7; the
        // other 25 are read again from the piece. used exceeds before, since the carried bytes
        // alone were not a whole key.
        const std::size_t more = std::min(piece.size() - at, std::max<std::size_t>(32, before));
        carry_.append(piece.substr(at, more));
        const std::size_t used = one(carry_, take);
        if (used == kBad) return !(bad_ = true);
        if (used == 0) {
            at += more;
            continue;
        }
        ++count_;
        at += used - before;
        carry_.clear();
    }
    while (at < piece.size()) {
        const std::size_t used = one(piece.substr(at), take);
        if (used == kBad) return !(bad_ = true);
        if (used == 0) break;
        ++count_;
        at += used;
    }
    carry_.assign(piece.substr(at));
    return true;
}

}  // namespace quillnest::kept::row_keys
