// Sources are written as JSON while the lines are, one object a line.
#include "import/line_origins.hpp"

#include "bulk/line_sources.hpp"

namespace quillnest::import {

void PhaseSources::add(std::string_view target, std::span<const std::uint64_t> rows) {
    json_.push_back(json_.empty() ? '[' : ',');
    bulk::line_sources::write_line_source(json_, target, rows);
}

void PhaseSources::attach(std::string& out) const {
    if (json_.empty() || out.empty() || out.back() != '}') return;
    out.pop_back();
    out.append(",\"lineSources\":").append(json_).append("]}");
}

}  // namespace quillnest::import
