#include "kept/row_keys.hpp"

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
        // The typed-row columns close the header: TYPE, ORDER, id[, HASH], COMMAND.
        for (std::size_t i = header_.size(); i-- > 2;) {
            if (header_[i] == "id" && header_[i - 1] == "ORDER" && header_[i - 2] == "TYPE") {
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

void Scanner::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (quoted_) {
            if (quote_seen_) {
                quote_seen_ = false;
                if (c == '"') {
                    field_.push_back('"');
                    continue;
                }
                quoted_ = false;  // the quote closed the field; c is read below
            } else if (c == '"') {
                quote_seen_ = true;
                continue;
            } else {
                if (kept()) field_.push_back(c);
                continue;
            }
        }
        record_open_ = true;
        if (c == '"') {
            quoted_ = true;
        } else if (c == ',') {
            end_field();
        } else if (c == '\n') {
            if (!field_.empty() && field_.back() == '\r') field_.pop_back();
            end_record();
        } else if (kept()) {
            field_.push_back(c);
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

}  // namespace quillnest::kept::row_keys
