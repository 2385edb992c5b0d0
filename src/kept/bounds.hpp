// How much a store keeps: a number of exports of each kind (products;
// collections; translations of one resource type, locale and market), so
// that one kind never pushes out another's, and bytes over every kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::kept::bounds {

struct Bounds {
    std::size_t max_exports = 30;                      // of each kind, a store
    std::uint64_t max_bytes = std::uint64_t{2} << 30;  // a store, every kind together, as stored
};

// What puts two exports under one count.
std::string kind_key(const exports::Record& record);

struct Kept {
    const exports::Record* record;
    std::uint64_t bytes;  // as stored
};

// For a store's exports, newest first, whether each goes: the oldest of a
// kind past its count, then, past the bytes, the oldest of the store.
std::vector<bool> past_bounds(std::span<const Kept> newest_first, const Bounds& bounds);

}  // namespace quillnest::kept::bounds
