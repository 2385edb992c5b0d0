// A planner call's arguments read straight from the call's JSON text: one
// scan finds where each top-level member's value lies, and each argument is
// then decoded from its own span, so the file's rows are never built as a
// tree. Reader errors keep their positions in the whole text.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/rows.hpp"
#include "json/record.hpp"

namespace quillnest::import {

class ArgsText {
public:
    // The text must be one JSON object; a repeated key keeps its last value.
    // The member `rows_key`, when it holds rows, is indexed by the same scan.
    static std::expected<ArgsText, json::Error> scan(std::string_view text, std::string_view rows_key = {});

    // The value text of a member, if present.
    std::optional<std::string_view> find(std::string_view key) const;
    // The rows indexed by the scan, if the member was rows.
    std::optional<TextRows> take_rows() { return std::exchange(rows_, std::nullopt); }

    template <class T>
    std::expected<T, json::Error> decode(std::string_view value) const {
        auto r = json::decode<T>(value);
        if (!r) return std::unexpected(place(r.error(), value));
        return r;
    }

    // An error of a reader run over `value` with its position in the text.
    json::Error place(json::Error e, std::string_view value) const;

private:
    std::string_view text_;
    std::vector<std::pair<std::string, std::string_view>> members_;
    std::optional<TextRows> rows_;
};

}  // namespace quillnest::import
