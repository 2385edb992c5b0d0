// The data rows of a planner call, read one at a time: either decoded lists
// of texts, or an index into the call's JSON text, so that a large file is
// never held twice. A row's cells are views; texts that had escapes are
// kept in the caller's arena.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace quillnest::import {

using Arena = std::deque<std::string>;

class Rows {
public:
    virtual ~Rows() = default;
    virtual std::size_t size() const = 0;
    // About how many bytes the rows hold, to size a plan's buffers.
    virtual std::size_t bytes_hint() const = 0;
    // Appends the cells of row i to cells.
    virtual void append_row(std::size_t i, std::vector<std::string_view>& cells, Arena& arena) const = 0;
};

class VectorRows final : public Rows {
public:
    explicit VectorRows(const std::vector<std::vector<std::string>>& rows) : rows_(rows) {}
    std::size_t size() const override { return rows_.size(); }
    std::size_t bytes_hint() const override;
    void append_row(std::size_t i, std::vector<std::string_view>& cells, Arena& arena) const override;

private:
    const std::vector<std::vector<std::string>>& rows_;
};

// Rows inside JSON text: `array_text` is the text of the rows argument (an
// array of arrays of strings), checked once when indexed.
class TextRows final : public Rows {
public:
    // Fails with the reader's error (positions relative to array_text).
    static std::expected<TextRows, json::Error> index(std::string_view array_text);
    // Indexes the value at the reader's position, where `text` is the
    // reader's whole text, as part of a larger scan. Nothing when the value
    // is not valid or not rows; the reader is then left anywhere.
    static std::optional<TextRows> index_at(json::Reader& r, std::string_view text);
    std::size_t size() const override { return starts_.size(); }
    std::size_t bytes_hint() const override { return text_.size(); }
    void append_row(std::size_t i, std::vector<std::string_view>& cells, Arena& arena) const override;

private:
    std::string_view text_;
    std::vector<std::size_t> starts_;  // offset of each row's '['
};

// Calls f(index, cells) for each row in order; the cells hold until the
// next call.
template <class F>
void each_row(const Rows& rows, F&& f) {
    std::vector<std::string_view> cells;
    Arena arena;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        cells.clear();
        arena.clear();
        rows.append_row(i, cells, arena);
        f(i, std::span<const std::string_view>(cells.data(), cells.size()));
    }
}

}  // namespace quillnest::import
