// A file's ids, each once, found again by the row keys of kept exports: an
// id that ends in a number by its prefix and number (no text is hashed or
// compared for it), any other by its text. Keys come mostly in the file's
// own order, so each lookup tries the slot after the last one found first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::id_index {

inline constexpr std::uint32_t kNone = 0xffffffffu;

class IdIndex {
public:
    // Room for `n` ids; clears what was added.
    void reserve(std::size_t n);
    // The slot of an id, added when new.
    std::uint32_t add(std::string_view id);
    std::string_view text(std::uint32_t slot) const {
        return std::string_view(ids_).substr(at_[slot].first, at_[slot].second);
    }
    std::size_t size() const { return at_.size(); }

    // Finds keys one after another on one thread (one a thread at once):
    // remembers the last prefix and slot.
    class Finder {
    public:
        explicit Finder(const IdIndex& index) : index_(&index) {}
        // The slot of the key's id; kNone when the file has none.
        std::uint32_t find(const exports::KeyView& key);

    private:
        const IdIndex* index_;
        std::uint32_t prefix_ = kNone;
        std::vector<std::uint32_t> by_place_;  // the index's prefix of each place of the keys' prefixes
        std::uint32_t next_ = 0;
    };

private:
    struct Number {
        std::uint32_t prefix = kNone;  // kNone: the id is text only
        std::uint64_t value = 0;
    };
    std::uint32_t prefix_of(std::string_view prefix) const;
    std::uint32_t find_text(std::string_view id) const;
    std::uint32_t find_number(std::uint32_t prefix, std::uint64_t value) const;
    std::size_t number_home(std::uint32_t prefix, std::uint64_t value) const;

    std::vector<std::uint32_t> texts_;    // open addressing over the ids' texts
    std::vector<std::uint32_t> numbers_;  // and over the numbered ones' numbers
    std::vector<std::pair<std::uint64_t, std::uint32_t>> at_;  // per slot: its text in ids_
    std::vector<Number> number_;                               // per slot
    std::vector<std::string> prefixes_;
    std::string ids_;
};

}  // namespace quillnest::kept::id_index
