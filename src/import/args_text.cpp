#include "import/args_text.hpp"

namespace quillnest::import {

std::expected<ArgsText, json::Error> ArgsText::scan(std::string_view text, std::string_view rows_key) {
    std::optional<TextRows> rows;
    // Rows are checked and indexed in one go; anything else is scanned
    // again plainly, for the same failures as ever.
    auto members = json::Members::scan(text, rows_key, [&](json::Reader& r) {
        rows = TextRows::index_at(r, text);
        return rows.has_value();
    });
    if (!members) return std::unexpected(members.error());
    ArgsText out(std::move(*members));
    out.rows_ = std::move(rows);
    return out;
}

}  // namespace quillnest::import
