// Calls too large for one message each way: the page sends a call's
// argument text in chunks, and fetches its answer in slices, each small
// enough for the page's thread to take between two frames. Used on the main
// thread only; nothing large is copied but a slice as it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillnest::shell {

class LargeCalls {
public:
    static constexpr std::size_t slice_bytes = std::size_t{1} << 20;
    // Calls whose chunks are still coming, and answers not yet fetched to
    // their end: a page that went away mid-call leaves one behind, and the
    // oldest goes first.
    static constexpr std::size_t max_open = 4;
    static constexpr std::size_t max_kept = 16;

    // Chunk `index` of call `call`'s text; chunk 0 begins the call afresh. An
    // error text when a chunk before it is missing.
    std::expected<void, std::string> append(std::uint64_t call, std::uint64_t index, std::string_view text);
    // The call's text once all its `chunks` have come, forgotten here.
    std::optional<std::string> take(std::uint64_t call, std::uint64_t chunks);

    // Keeps a call's answer, "1" (ok) or "0" then its JSON text, in slices
    // cut between UTF-8 characters; their number (at least one).
    std::size_t keep(std::uint64_t call, bool ok, std::string json);
    // Slice `index` of the call's answer; the answer is forgotten once its
    // last slice is given.
    std::optional<std::string> give(std::uint64_t call, std::size_t index);

private:
    struct Text {
        std::uint64_t call;
        std::uint64_t next;
        std::string text;
    };
    struct Answer {
        std::uint64_t call;
        char kind;
        std::string json;
        std::vector<std::size_t> cuts;  // where each slice begins in kind + json, then the end
    };
    std::deque<Text> open_;
    std::deque<Answer> kept_;
};

}  // namespace quillnest::shell
