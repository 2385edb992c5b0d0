#include "kept/row_keys.hpp"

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
