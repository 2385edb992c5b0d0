// The CSV rows each JSONL line of a plan's phase came from, gathered beside
// the lines and written into the phase, so that the result inspection can
// name a failed line by its product and rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillnest::import {

class PhaseSources {
public:
    // The source of the phase's next line.
    void add(std::string_view target, std::span<const std::uint64_t> rows);
    // Puts `,"lineSources":[...]` into the phase object that ends `out`;
    // a phase written as null is left alone.
    void attach(std::string& out) const;

private:
    std::string json_;
};

}  // namespace quillnest::import
