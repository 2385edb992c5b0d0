/*
 * Feeds the export's pieces through a record splitter and copies out the header and the records
 * whose row number is asked for. One cursor moves through `places` as rows go by, so the places
 * must ascend; a smaller one after a larger would never be met.
 */
#include "kept/named_rows.hpp"

#include "kept/csv_records.hpp"

namespace quillnest::kept::named_rows {

std::expected<Picked, std::string> pick(const exports::Store& store, std::string_view domain, std::string_view id,
                                        std::span<const std::uint32_t> places) {
    Picked out;
    out.at.reserve(places.size());
    csv_records::Splitter splitter;
    bool header = true;
    std::uint64_t row = 0;
    std::size_t next = 0;
    const auto take = [&](std::string_view record) {
        if (header) {
            out.header.assign(record);
            header = false;
            return;
        }
        if (next < places.size() && places[next] == row) {
            // Noted before the append, while the text's size is still this record's offset.
            out.at.push_back({out.text.size(), record.size()});
            out.text.append(record);
            // A place asked twice is the same record.
            while (++next < places.size() && places[next] == row) out.at.push_back(out.at.back());
        }
        ++row;
    };
    auto streamed = store.stream(domain, id, [&](std::string_view piece) {
        splitter.feed(piece, take);
        // Ends the stream once the last place is filled.
        return next < places.size();
    });
    if (!streamed) return std::unexpected(streamed.error());
    if (next < places.size()) splitter.finish(take);
    // For example, place 7 in an export of 5 data rows is still waiting here.
    if (next < places.size()) return std::unexpected(std::string("the kept export has fewer rows than its row keys"));
    return out;
}

}  // namespace quillnest::kept::named_rows
