// The rows of a product export read straight from the fast parser's tape.
// Each column's key paths are resolved once per file into accessors; each
// record's cells are read from its lines' tapes, never built into a tree,
// and the CSV bytes are those the re-nesting (bulk_jsonl.hpp) writes. A
// record with a line the tape cannot stand for (text only the strict
// reader reads, a member the re-nesting would overwrite, a child the
// parent check refuses) is read again from its first line through the
// re-nesting itself, so failures and their texts are its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "download/bulk_jsonl.hpp"
#include "json/json.hpp"

namespace quillnest::download::tape_rows {

class RecordRows {
public:
    // `tape` false (and collection exports): every line through the re-nesting.
    explicit RecordRows(const bulk_jsonl::FlushInputs& in, bool tape = true);
    ~RecordRows();
    RecordRows(const RecordRows&) = delete;
    RecordRows& operator=(const RecordRows&) = delete;

    // One trimmed, non-empty line, with take_bulk_jsonl_line's outcomes (a
    // line that is not JSON is given in `bad`). The text must stay valid
    // until the next record starts or finish().
    std::expected<void, core::error::ChainedError> take(std::string_view line, std::optional<json::Error>& bad);
    // The rows of the last record.
    std::expected<void, core::error::ChainedError> finish();
    // Rows written since the last restart().
    std::uint64_t rows() const;
    // Records since the last restart() whose rows were read from the tape.
    std::uint64_t tape_records() const;
    // Ready for another run of lines, keeping the buffers.
    void restart();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillnest::download::tape_rows
