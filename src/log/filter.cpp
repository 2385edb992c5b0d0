#include <cstdlib>
#include <optional>
#include <string_view>

#include "log/log.hpp"

namespace quillnest::log {
namespace {

std::string_view trim_ascii(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<int> parse_level(std::string_view s) {
    static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
    for (int i = 0; i < 6; ++i) {
        const std::string_view name = names[i];
        if (s.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < s.size() && same; ++k) {
            char c = s[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == name[k];
        }
        if (same) return i;
    }
    return std::nullopt;
}

// A target is one or more segments of letters, digits, '_' and '-', joined by "::".
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    std::size_t seg = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == ':') {
            if (seg == 0 || i + 1 >= t.size() || t[i + 1] != ':') return false;
            seg = 0;
            ++i;
            continue;
        }
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!word) return false;
        ++seg;
    }
    return seg > 0;
}

bool covers(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = trim_ascii(text.substr(0, comma));
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            std::string_view target;
            std::string_view level = part;
            if (eq != std::string_view::npos) {
                target = trim_ascii(part.substr(0, eq));
                level = trim_ascii(part.substr(eq + 1));
                if (!valid_target(target)) return std::nullopt;
            }
            const std::optional<int> l = parse_level(level);
            if (!l) return std::nullopt;
            f.directives_.push_back({std::string(target), *l});
            if (*l > f.max_level_) f.max_level_ = *l;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

Filter Filter::default_filter() {
    Filter f;
    f.directives_ = {{"", static_cast<int>(Level::Info)}, {"quillnest_lib", static_cast<int>(Level::Debug)}};
    f.max_level_ = static_cast<int>(Level::Debug);
    return f;
}

Filter Filter::from_environment() {
    const char* value = std::getenv("QUILLNEST_LOG");
    if (value == nullptr) return default_filter();
    return parse(value).value_or(default_filter());
}

bool Filter::allows(Level level, std::string_view target) const {
    const int l = static_cast<int>(level);
    if (l > max_level_) return false;
    std::size_t best = 0;
    bool found = false;
    int limit = 0;
    // Later directives win over earlier ones of the same specificity.
    for (const Directive& d : directives_) {
        if (!d.target.empty() && !covers(d.target, target)) continue;
        if (found && d.target.size() < best) continue;
        found = true;
        best = d.target.size();
        limit = d.level;
    }
    return l <= limit;
}

}  // namespace quillnest::log
