// One paged read of a connection, kept bounded: the cursor to ask the next
// page with, and the end of a read whose store would page for ever (a cursor
// that never moves, one that comes round again, the same page under a fresh
// cursor, or pages past what the read can hold).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "json/json.hpp"

namespace quillnest::core::paging {

// The most items one read can hold, and what they are for the failure text
// ("variants of one product").
struct Bound {
    std::uint64_t max_items;
    std::string_view items;
    // The items each page is asked for; 0 where it is not known (see asked()).
    std::uint64_t page_size = 0;
};

class PageWalk {
public:
    explicit PageWalk(Bound bound) : bound_(bound) {}

    // The cursor to ask the next page with; none for the first page.
    const std::optional<std::string>& cursor() const { return cursor_; }
    std::uint64_t pages() const { return pages_; }

    // The items the next page is asked for, where it changes from page to page.
    void asked(std::uint64_t page_size) { bound_.page_size = page_size; }

    // One item of the page just read, by its id.
    void item(std::string_view id);

    // After the page's items: whether there is a next page (then cursor()
    // asks for it). Only the JSON value true of `hasNextPage` says there is.
    // A page that says so fails the read when it gives no text `endCursor`,
    // a cursor this read has had before, no items, or the same items as an
    // earlier page, or when it and the page before it each gave fewer items
    // than asked (a store that pages on for ever under fresh ids); a read
    // that holds more items than its bound fails, and so does one at its
    // bound that says there is more.
    std::expected<bool, error::ShopifyError> next(const json::Value* page_info);

private:
    error::ShopifyError past_bound() const;

    Bound bound_;
    std::optional<std::string> cursor_;
    std::unordered_set<std::string> cursors_;
    std::vector<std::uint64_t> contents_;  // one fingerprint per page
    std::uint64_t pages_ = 0;
    std::uint64_t items_ = 0;
    std::uint64_t page_items_ = 0;
    std::uint64_t page_print_ = 0;
    bool short_page_ = false;  // the last page gave fewer items than asked, and said there was more
};

}  // namespace quillnest::core::paging
