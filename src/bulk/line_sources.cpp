// Each source is written straight into the planner's answer, so a plan of
// many lines keeps no copy of its records.
#include "bulk/line_sources.hpp"

#include <charconv>

#include "json/json.hpp"

namespace quillnest::bulk::line_sources {

void write_line_source(std::string& out, std::string_view target, std::span<const std::uint64_t> rows,
                       std::span<const std::string_view> fields) {
    out.append("{\"target\":");
    json::write_string(out, target);
    out.append(",\"rows\":[");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out.push_back(',');
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rows[i]);
        out.append(buf, end);
    }
    out.push_back(']');
    if (!fields.empty()) {
        out.append(",\"fields\":[");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) out.push_back(',');
            json::write_string(out, fields[i]);
        }
        out.push_back(']');
    }
    out.push_back('}');
}

}  // namespace quillnest::bulk::line_sources
