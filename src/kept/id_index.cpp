/*
 * Gives each distinct id of a file a slot, counted from 0 in the order of adding, and finds that
 * slot again. Texts lie end to end in one string, while two open-addressed tables hold slot
 * numbers: one for ids with a prefix and number, one for the rest. A Finder remembers prefixes it
 * looked up, misses included, so adding ids or reserving after it has begun leaves it with stale
 * answers.
 */
#include "kept/id_index.hpp"

#include <algorithm>
#include <functional>

#include "kept/row_keys.hpp"

namespace quillnest::kept::id_index {

namespace {
// Marks a place not looked up yet, as against kNone, which is a remembered miss.
constexpr std::uint32_t kUnknown = 0xfffffffeu;
}

void IdIndex::reserve(std::size_t n) {
    // A power of two, so that size - 1 works as a mask, and at least 2 * n: for 9 ids, 16 doubles
    // to 32.
    std::size_t size = 16;
    while (size < 2 * n) size <<= 1;
    texts_.assign(size, kNone);
    numbers_.assign(size, kNone);
    at_.clear();
    number_.clear();
    prefixes_.clear();
    ids_.clear();
    at_.reserve(n);
    number_.reserve(n);
}

std::size_t IdIndex::number_home(std::uint32_t prefix, std::uint64_t value) const {
    // The home is just where probing starts. Ids that share one cost extra steps, not wrong
    // answers, since find_number compares value and prefix.
    const std::uint64_t h = (value ^ (std::uint64_t{prefix} << 56)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(h >> 32) & (numbers_.size() - 1);
}

std::uint32_t IdIndex::prefix_of(std::string_view prefix) const {
    for (std::size_t p = 0; p < prefixes_.size(); ++p)
        if (prefixes_[p] == prefix) return static_cast<std::uint32_t>(p);
    return kNone;
}

std::uint32_t IdIndex::find_text(std::string_view id) const {
    // Before the first reserve there is no table, and the mask size - 1 would wrap around.
    if (texts_.empty()) return kNone;
    for (std::size_t h = std::hash<std::string_view>{}(id) & (texts_.size() - 1); texts_[h] != kNone;
         h = (h + 1) & (texts_.size() - 1))
        if (text(texts_[h]) == id) return texts_[h];
    return kNone;
}

std::uint32_t IdIndex::find_number(std::uint32_t prefix, std::uint64_t value) const {
    if (numbers_.empty()) return kNone;
    for (std::size_t h = number_home(prefix, value); numbers_[h] != kNone; h = (h + 1) & (numbers_.size() - 1)) {
        const Number& n = number_[numbers_[h]];
        if (n.value == value && n.prefix == prefix) return numbers_[h];
    }
    return kNone;
}

std::uint32_t IdIndex::add(std::string_view id) {
    // Keeps at least half of each table empty, so that a probe meets a kNone and ends. With 16
    // cells the ninth id grows them to 32. Ids go back in slot order, so slots handed out earlier
    // stay valid.
    if (2 * (at_.size() + 1) > texts_.size()) {
        // Grown by adding everything again into tables twice the size.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> at = std::move(at_);
        std::string ids = std::move(ids_);
        reserve(std::max<std::size_t>(at.size() + 1, texts_.size()));
        for (const auto& [begin, size] : at) add(std::string_view(ids).substr(begin, size));
    }
    // A numbered id is only ever asked for by its number: its text is not hashed.
    Number number;
    const auto n = row_keys::numbered(id);
    if (n) {
        number.prefix = prefix_of(n->prefix);
        if (number.prefix == kNone) {
            number.prefix = static_cast<std::uint32_t>(prefixes_.size());
            prefixes_.emplace_back(n->prefix);
        }
        number.value = n->number;
        if (const std::uint32_t slot = find_number(number.prefix, number.value); slot != kNone) return slot;
    } else if (const std::uint32_t slot = find_text(id); slot != kNone) {
        return slot;
    }
    const auto slot = static_cast<std::uint32_t>(at_.size());
    // The offset is the length of ids_ before the append: "ab" then "cde" give (0, 2) and (2, 3).
    at_.emplace_back(static_cast<std::uint64_t>(ids_.size()), static_cast<std::uint32_t>(id.size()));
    ids_.append(id);
    // Text ids get an entry too, with prefix kNone, so that number_ and at_ share their slots.
    number_.push_back(number);
    if (n) {
        std::size_t k = number_home(number.prefix, number.value);
        while (numbers_[k] != kNone) k = (k + 1) & (numbers_.size() - 1);
        numbers_[k] = slot;
    } else {
        std::size_t h = std::hash<std::string_view>{}(id) & (texts_.size() - 1);
        while (texts_[h] != kNone) h = (h + 1) & (texts_.size() - 1);
        texts_[h] = slot;
    }
    return slot;
}

std::uint32_t IdIndex::Finder::find(const exports::KeyView& key) {
    const IdIndex& x = *index_;
    std::uint32_t slot = kNone;
    if (key.is_numbered) {
        if (key.prefix_place >= 0) {
            // Packed keys name their prefix by its place: its text is looked up once.
            const auto place = static_cast<std::size_t>(key.prefix_place);
            // Places are not forgotten between calls, so one must mean the same prefix in all keys
            // given to this Finder.
            if (place >= by_place_.size()) by_place_.resize(place + 1, kUnknown);
            if (by_place_[place] == kUnknown) by_place_[place] = x.prefix_of(key.prefix);
            prefix_ = by_place_[place];
        } else if (prefix_ == kNone || key.prefix != x.prefixes_[prefix_]) {
            // Keys of one prefix come in runs: its text is compared, not looked up again.
            prefix_ = x.prefix_of(key.prefix);
        }
        if (prefix_ == kNone) return kNone;
        // A text id in the next slot cannot match here: its prefix is kNone, and prefix_ is not.
        if (next_ < x.number_.size() && x.number_[next_].value == key.number && x.number_[next_].prefix == prefix_)
            slot = next_;
        else
            slot = x.find_number(prefix_, key.number);
    } else {
        slot = next_ < x.at_.size() && x.text(next_) == key.id ? next_ : x.find_text(key.id);
    }
    // A miss leaves next_ alone, so a key the file lacks does not break the run: after slot 4,
    // slot 5 is still tried first.
    if (slot != kNone) next_ = slot + 1;
    return slot;
}

}  // namespace quillnest::kept::id_index
