/*
 * Works out who changed what in a row when only the exported row's fingerprint survives, not its
 * cells. Where file and store differ, it tries mixes of the two rows until one gives that
 * fingerprint, and that mix is the exported row. Cells the mix took from the file are the store's
 * changes, and the remaining differences are the file's edits.
 */
#include "import/three_way.hpp"

#include <cstdint>
#include <optional>

#include "download/row_fingerprint.hpp"

namespace quillnest::import::three_way {

namespace {

// The cells with the positions of `mask` (bits over `picks`) taken from
// the file and every other from `base`, fingerprinted.
std::string mixed_fingerprint(download::row_fingerprint::Hasher& hasher, Cells base, Cells file,
                              const std::vector<std::size_t>& picks, std::uint32_t mask) {
    hasher.begin();
    std::size_t next = 0;
    for (std::size_t pos = 0; pos < base.size(); ++pos) {
        bool from_file = false;
        // Bit k of the mask stands for picks[k], so picks must be ascending for this single pass
        // to meet them all.
        if (next < picks.size() && picks[next] == pos) {
            from_file = (mask >> next) & 1u;
            ++next;
        }
        hasher.add(from_file ? file[pos] : base[pos]);
    }
    return hasher.finish();
}

// The next larger set of the same size (Gosper's rule).
std::uint32_t next_of_size(std::uint32_t v) {
    // 0011 gives 0101, and 0110 gives 1001. Zero must not come in, since __builtin_ctz(0) is
    // undefined.
    const std::uint32_t t = v | (v - 1);
    return (t + 1) | (((~t & -~t) - 1) >> (__builtin_ctz(v) + 1));
}

}  // namespace

std::string fingerprint(Cells cells) { return download::row_fingerprint::row_fingerprint(cells); }

std::string fingerprint(Cells cells, Hasher& hasher) {
    hasher.begin();
    for (std::string_view c : cells) hasher.add(c);
    return hasher.finish();
}

std::vector<std::size_t> Comparison::edited() const {
    std::vector<std::size_t> out;
    // Undecided lists every difference as the store's, so no cell is claimed as an edit.
    if (outcome == Outcome::Undecided) return out;
    std::size_t s = 0;
    for (std::size_t pos : differing) {
        while (s < store_changed.size() && store_changed[s] < pos) ++s;
        if (s < store_changed.size() && store_changed[s] == pos) continue;
        out.push_back(pos);
    }
    return out;
}

Comparison compare(Cells file, Cells store, std::string_view hash, const Same& same, Hasher* reused) {
    Comparison out;
    for (std::size_t pos = 0; pos < store.size(); ++pos) {
        const std::string_view f = pos < file.size() ? file[pos] : std::string_view{};
        // A cell that `same` accepts is not a difference, so every mix hashes it in the store's
        // text.
        if (f == store[pos] || (same && same(pos, store[pos], f))) continue;
        out.differing.push_back(pos);
    }
    // Up to 2^n mixes are hashed for n differences, and the masks are 32 bits wide, so the limit
    // has to stay well below 32.
    if (out.differing.size() > kMaxTriedCells) {
        out.outcome = Comparison::Outcome::Undecided;
        out.store_changed = out.differing;
        return out;
    }
    // Declared outside the branch because `file` may view it through the search below.
    std::vector<std::string_view> padded;
    if (file.size() < store.size()) {
        padded.assign(file.begin(), file.end());
        padded.resize(store.size());
        file = padded;
    }
    // Fewest store changes first: the store's row as it is comes first.
    std::optional<Hasher> own;
    Hasher& hasher = reused ? *reused : own.emplace();
    const std::size_t n = out.differing.size();
    for (std::size_t size = 0; size <= n; ++size) {
        // The size bits at the top: for n = 4 and size = 2, masks run from 0011 to 1100. Size 0
        // stops after its one mask, before next_of_size sees zero.
        const std::uint32_t last = ((1u << size) - 1) << (n - size);
        for (std::uint32_t mask = (1u << size) - 1;; mask = next_of_size(mask)) {
            if (mixed_fingerprint(hasher, store, file, out.differing, mask) == hash) {
                for (std::size_t k = 0; k < n; ++k)
                    if ((mask >> k) & 1u) out.store_changed.push_back(out.differing[k]);
                out.outcome = out.store_changed.empty() ? Comparison::Outcome::StoreUnchanged
                                                        : Comparison::Outcome::StoreChanged;
                return out;
            }
            if (mask == last) break;
        }
    }
    // Reached, for instance, when both sides changed one cell differently: its exported value is
    // in neither row.
    out.outcome = Comparison::Outcome::Undecided;
    out.store_changed = out.differing;
    return out;
}

bool untouched(Cells file, Cells store, std::string_view hash, const Same& same, Hasher* reused) {
    if (hash.empty()) return false;
    std::optional<Hasher> own;
    Hasher& hasher = reused ? *reused : own.emplace();
    if (fingerprint(file, hasher) == hash) return true;
    if (store.empty() || !same) return false;
    std::vector<std::string_view> read(file.begin(), file.end());
    bool any = false;
    for (std::size_t pos = 0; pos < read.size() && pos < store.size(); ++pos) {
        if (read[pos] == store[pos] || !same(pos, store[pos], read[pos])) continue;
        read[pos] = store[pos];
        any = true;
    }
    // Without a replaced cell the fingerprint would be the one that already failed.
    return any && fingerprint(read, hasher) == hash;
}

}  // namespace quillnest::import::three_way
