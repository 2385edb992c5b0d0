/*
 * Decides after each page of a paged read whether the read goes on, and fails it once the replies
 * show no end in sight. The caller passes each id of a page to `item`, then calls `next` once,
 * which closes the page: it adds up the counts, checks the reply and moves the cursor. Cursor,
 * fingerprint and short-page flag are stored for later pages only while the read continues.
 */
#include "core/paging.hpp"

#include <algorithm>
#include <utility>

#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::core::paging {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::graphql";
constexpr std::uint64_t kPrintStart = 14695981039346656037ull;  // FNV-1a 64
constexpr std::uint64_t kPrintPrime = 1099511628211ull;

error::ShopifyError malformed(std::string message, const json::Value& page_info) {
    log::error(kTarget, "JSON parse error", {log::display("error", message)});
    return error::ShopifyError::Parse{std::move(message), json::write(page_info)};
}

}  // namespace

void PageWalk::item(std::string_view id) {
    // `next` zeroes the count but leaves the old print, so the first id of a page has to start it
    // afresh.
    if (page_items_++ == 0) page_print_ = kPrintStart;
    for (unsigned char c : id) page_print_ = (page_print_ ^ c) * kPrintPrime;
    // A byte no UTF-8 text holds ends each id, so two pages differ whenever their ids do.
    page_print_ = (page_print_ ^ 0xff) * kPrintPrime;
}

error::ShopifyError PageWalk::past_bound() const {
    std::string text = "The store gives more than " + quillnest::text::group_digits(bound_.max_items) + " " + std::string(bound_.items) +
                       "; the read was stopped after " + quillnest::text::counted(pages_, "page", "pages") + ".";
    log::error(kTarget, "paged read past its bound", {log::display("error", text)});
    return error::ShopifyError::Message{std::move(text)};
}

std::expected<bool, error::ShopifyError> PageWalk::next(const json::Value* page_info) {
    ++pages_;
    // Taken and zeroed in one step, so the next page counts from 0 whichever return below is
    // taken.
    const std::uint64_t on_page = std::exchange(page_items_, 0);
    items_ += on_page;
    const std::uint64_t print = on_page ? page_print_ : 0;

    // Checked before pageInfo, so a last page can fail too: with a bound of 100, a total of 101
    // fails here even when the store says there is no more, while exactly 100 passes.
    if (items_ > bound_.max_items) return std::unexpected(past_bound());

    if (!page_info || !page_info->is_object()) return false;
    auto has_next = page_info->find("hasNextPage");
    if (has_next == page_info->end() || !has_next->is_boolean() || !has_next->get<bool>()) return false;
    auto end_cursor = page_info->find("endCursor");
    if (end_cursor == page_info->end() || !end_cursor->is_string())
        return std::unexpected(malformed("pageInfo says hasNextPage but gives no endCursor", *page_info));
    const std::string& next = end_cursor->get_ref<const std::string&>();
    // The current cursor is also in `cursors_`; testing it first only gives the failure its more
    // exact text.
    if (cursor_ && next == *cursor_)
        return std::unexpected(malformed("pageInfo says hasNextPage but gives the endCursor it was asked with", *page_info));
    if (cursors_.contains(next))
        return std::unexpected(
            malformed("pageInfo says hasNextPage but gives the endCursor of an earlier page again", *page_info));
    if (on_page == 0)
        return std::unexpected(
            malformed("pageInfo says hasNextPage after page " + std::to_string(pages_) + ", which gives nothing",
                      *page_info));
    // Each page that led to another left one print, in order, so the index plus 1 is that page's
    // number.
    if (auto seen = std::find(contents_.begin(), contents_.end(), print); seen != contents_.end())
        return std::unexpected(malformed("pageInfo says hasNextPage but page " + std::to_string(pages_) +
                                             " gives the same items as page " +
                                             std::to_string(seen - contents_.begin() + 1),
                                         *page_info));
    // A short page that says there is more can be the store's own way; two in a row are no end in sight.
    const bool short_page = bound_.page_size != 0 && on_page < bound_.page_size;
    // With 50 asked, pages of 30 and then 20 that both say there is more fail at the second; 30,
    // 50, 20 goes on, because the full page clears the flag.
    if (short_page && short_page_)
        return std::unexpected(malformed("pageInfo says hasNextPage but pages " + std::to_string(pages_ - 1) + " and " +
                                             std::to_string(pages_) + " each give fewer items than asked (" +
                                             std::to_string(on_page) + " of " + std::to_string(bound_.page_size) + ")",
                                         *page_info));
    short_page_ = short_page;
    // A next page would hold one item more at least.
    if (items_ >= bound_.max_items) return std::unexpected(past_bound());
    // Stored only after the checks: the print belongs to the page just read, the cursor to the
    // page to come.
    contents_.push_back(print);
    cursors_.insert(next);
    cursor_ = next;
    return true;
}

}  // namespace quillnest::core::paging
