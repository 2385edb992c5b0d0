/*
 * Splits CSV text at two levels. read_record parses one record of a text held in memory into
 * cells, while Splitter finds only where records end in text that arrives in pieces. Splitter
 * carries an unfinished record and its quote state from one feed to the next, so pieces must come
 * in order, with finish after the last.
 */
#include "kept/csv_records.hpp"

#include <cstring>

namespace quillnest::kept::csv_records {

std::optional<std::size_t> read_record(std::string_view text, std::size_t at, std::vector<std::string_view>& cells,
                                       Arena& arena) {
    const std::size_t n = text.size();
    while (true) {
        if (at < n && text[at] == '"') {
            std::size_t from = at + 1, p = from;
            bool doubled = false;
            while (true) {
                const void* hit = p < n ? std::memchr(text.data() + p, '"', n - p) : nullptr;
                if (!hit) return std::nullopt;
                p = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
                // A doubled quote is a literal one, so the search goes on behind the pair.
                if (p + 1 < n && text[p + 1] == '"') {
                    doubled = true;
                    p += 2;
                    continue;
                }
                break;
            }
            std::string_view inner = text.substr(from, p - from);
            if (doubled) {
                // A deque does not move its strings when it grows, so views handed out earlier
                // stay valid as long as the arena lives.
                std::string& s = arena.emplace_back();
                s.reserve(inner.size());
                for (std::size_t k = 0; k < inner.size(); ++k) {
                    s.push_back(inner[k]);
                    // Keeps the first quote of a pair and skips the second: a""b becomes a"b.
                    if (inner[k] == '"') ++k;
                }
                inner = s;
            }
            cells.push_back(inner);
            at = p + 1;
        } else {
            std::size_t p = at;
            while (p < n && text[p] != ',' && text[p] != '\n' && text[p] != '\r') ++p;
            cells.push_back(text.substr(at, p - at));
            at = p;
        }
        if (at >= n) return n;
        if (text[at] == ',') {
            ++at;
            // Goes round even at the end of the text, so a trailing comma yields a last empty
            // cell.
            continue;
        }
        if (text[at] == '\r') ++at;
        if (at < n && text[at] == '\n') ++at;
        return at;
    }
}

namespace {

// Where the record that is at `from` (inside quotes or not) ends: its line
// feed outside quotes, or npos. Quotes are counted, not parsed: a doubled
// quote opens and closes again.
std::size_t record_end(std::string_view s, std::size_t from, bool& quoted) {
    const char* base = s.data();
    const std::size_t n = s.size();
    std::size_t p = from;
    while (p < n) {
        if (quoted) {
            const void* q = std::memchr(base + p, '"', n - p);
            if (!q) return std::string_view::npos;
            p = static_cast<std::size_t>(static_cast<const char*>(q) - base) + 1;
            quoted = false;
            continue;
        }
        const void* nl = std::memchr(base + p, '\n', n - p);
        const std::size_t line_end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : n;
        // Looks for a quote only up to the line feed; one found there means that line feed may lie
        // inside quotes, so it is searched for again after they close.
        const void* q = std::memchr(base + p, '"', line_end - p);
        if (!q) return nl ? line_end : std::string_view::npos;
        p = static_cast<std::size_t>(static_cast<const char*>(q) - base) + 1;
        quoted = true;
    }
    return std::string_view::npos;
}

std::string_view without_cr(std::string_view record) {
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    return record;
}

}  // namespace

void Splitter::feed(std::string_view piece, const Take& take) {
    std::size_t start = 0;
    if (open_) {
        // Resumes with the quote state the last piece left. Since each quote just flips that
        // state, a doubled quote cut between two pieces needs no special care.
        const std::size_t end = record_end(piece, 0, quoted_);
        if (end == std::string_view::npos) {
            carry_.append(piece);
            return;
        }
        carry_.append(piece.substr(0, end));
        // The view points into carry_, which is cleared next, so `take` must copy whatever it
        // wants to keep.
        take(without_cr(carry_));
        carry_.clear();
        open_ = false;
        start = end + 1;
    }
    while (start < piece.size()) {
        const std::size_t end = record_end(piece, start, quoted_);
        if (end == std::string_view::npos) {
            carry_.assign(piece.substr(start));
            open_ = true;
            return;
        }
        // The CR is dropped only once the record is whole. If a piece ends in a CR and the next
        // begins with LF, the CR waits in carry_ and is removed there.
        take(without_cr(piece.substr(start, end - start)));
        start = end + 1;
    }
}

void Splitter::finish(const Take& take) {
    // After a final line feed open_ is false, so no extra empty record is handed out.
    if (open_) take(without_cr(carry_));
    carry_.clear();
    open_ = quoted_ = false;
}

}  // namespace quillnest::kept::csv_records
