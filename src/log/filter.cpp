/*
 * Turns a filter text such as `info,quillnest_lib=debug,[load{id=7}]=trace` into a list of
 * directives and answers from it whether an event or a span is let through. The text is split at
 * commas, each part is parsed on its own, and one bad part refuses the whole. An event is first
 * judged by the most specific plain directive covering its target; directives with a span part are
 * asked only if that says no, so they can add output but never take it away. max_level_ and
 * has_span_directives_ sum up the list for quick refusals and must agree with it.
 */
#include <charconv>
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

// The index in `names` is the level, so `2`, `warn` and `WARN` all give 2.
std::optional<int> parse_level(std::string_view s) {
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return s[0] - '0';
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

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool valid_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!word_char(c)) return false;
    return true;
}

// A target is one or more segments of letters, digits, '_' and '-', joined by "::".
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    std::size_t seg = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == ':') {
            // A separator needs a segment before it and a second colon right after: `a::b` passes,
            // while `a:b`, `::a` and `a:::b` do not. A trailing `a::` leaves seg at 0 and fails at
            // the end.
            if (seg == 0 || i + 1 >= t.size() || t[i + 1] != ':') return false;
            seg = 0;
            ++i;
            continue;
        }
        if (!word_char(c)) return false;
        ++seg;
    }
    return seg > 0;
}

// Compares whole segments: `a::b` covers `a::b::c` but not `a::bc`. An empty directive would not
// cover `a` here, so callers check for an empty target first.
bool covers(std::string_view directive, std::string_view target) {
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Splits at the commas that stand outside "[...]", so a span's field list stays whole.
std::vector<std::string_view> split_directives(std::string_view text) {
    // `warn,a[b{x=1,y=2}]=debug` gives two parts. The last part is added even when empty, so
    // callers skip empty ones.
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']' && depth > 0) --depth;
        else if (text[i] == ',' && depth == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A field's value as a directive names it: text without quotes, numbers and
// booleans as written.
std::string value_text(const Value& v) {
    // The cases follow the order of the alternatives in Value, so reordering those changes what is
    // compared. A boolean matches only the words, so `{ok=1}` does not match a true value.
    switch (v.index()) {
        case 0: return std::get<0>(v);
        case 1: return std::get<1>(v).text;
        case 2: return std::to_string(std::get<2>(v));
        case 3: return std::to_string(std::get<3>(v));
        case 4: {
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, std::get<4>(v));
            return std::string(buf, r.ptr);
        }
        case 5: return std::get<5>(v) ? "true" : "false";
    }
    return {};
}

}  // namespace

std::optional<Filter::Directive> Filter::parse_directive(std::string_view part) {
    Directive d;
    d.level = static_cast<int>(Level::Trace);  // a directive without "=level" lets everything through
    // The level follows the last '=' outside the span part.
    std::string_view selector = part;
    const std::size_t close = part.rfind(']');
    // Starting at the last ']' passes over the '=' of field matches: in `a[b{x=1}]=debug` the one
    // before `debug` is found, while `a[b{x=1}]` has none there and stays at Trace.
    const std::size_t eq = part.find('=', close == std::string_view::npos ? 0 : close);
    if (eq != std::string_view::npos) {
        const std::optional<int> l = parse_level(trim_ascii(part.substr(eq + 1)));
        if (!l) return std::nullopt;
        d.level = *l;
        selector = trim_ascii(part.substr(0, eq));
        if (selector.empty()) return std::nullopt;
    } else if (const std::optional<int> l = parse_level(part)) {
        d.level = *l;
        return d;  // a bare level: every target
    }

    const std::size_t open = selector.find('[');
    const std::string_view target = trim_ascii(selector.substr(0, open));
    if (!target.empty() && !valid_target(target)) return std::nullopt;
    d.target = std::string(target);
    if (open == std::string_view::npos) return d;

    if (selector.back() != ']') return std::nullopt;
    std::string_view inner = trim_ascii(selector.substr(open + 1, selector.size() - open - 2));
    d.in_spans = true;
    const std::size_t brace = inner.find('{');
    const std::string_view name = trim_ascii(inner.substr(0, brace));
    if (!name.empty()) {
        if (!valid_word(name)) return std::nullopt;
        d.span = std::string(name);
    }
    if (brace != std::string_view::npos) {
        if (inner.back() != '}') return std::nullopt;
        std::string_view list = inner.substr(brace + 1, inner.size() - brace - 2);
        // Runs at least once, so `{}` gives an empty name and is refused, as is a trailing comma.
        while (true) {
            const std::size_t comma = list.find(',');
            const std::string_view item = trim_ascii(list.substr(0, comma));
            const std::size_t feq = item.find('=');
            FieldMatch m;
            const std::string_view fname = trim_ascii(item.substr(0, feq));
            if (!valid_word(fname)) return std::nullopt;
            m.name = std::string(fname);
            if (feq != std::string_view::npos) {
                std::string_view value = trim_ascii(item.substr(feq + 1));
                // value_text gives text without quotes, so they come off here too and `{k="a"}`
                // matches the same as `{k=a}`.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                m.value = std::string(value);
            }
            d.fields.push_back(std::move(m));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    } else if (name.empty()) {
        return std::nullopt;  // "[]" names nothing
    }
    return d;
}

std::vector<std::string> Filter::invalid_directives(std::string_view text) {
    std::vector<std::string> bad;
    bool any = false;
    for (std::string_view part : split_directives(text)) {
        part = trim_ascii(part);
        if (part.empty()) continue;
        any = true;
        if (!parse_directive(part)) bad.emplace_back(part);
    }
    // Text that holds no directive is reported as itself, which keeps the result non-empty exactly
    // when parse returns none.
    if (!any) bad.emplace_back(trim_ascii(text));
    return bad;
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    for (std::string_view part : split_directives(text)) {
        part = trim_ascii(part);
        if (part.empty()) continue;
        std::optional<Directive> d = parse_directive(part);
        if (!d) return std::nullopt;
        if (d->level > f.max_level_) f.max_level_ = d->level;
        if (d->in_spans) f.has_span_directives_ = true;
        f.directives_.push_back(std::move(*d));
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

Filter Filter::default_filter() {
    Filter f;
    Directive all, backend;
    all.level = static_cast<int>(Level::Info);
    backend.target = "quillnest_lib";
    backend.level = static_cast<int>(Level::Debug);
    f.directives_ = {all, backend};
    // This list does not pass through parse, so the maximum is set by hand; allows refuses a level
    // above it whatever the directives say.
    f.max_level_ = static_cast<int>(Level::Debug);
    return f;
}

Filter Filter::from_environment() {
    const char* value = std::getenv("QUILLNEST_LOG");
    if (value == nullptr) return default_filter();
    // Text that parse refuses, an empty one included, gives the default just as an unset variable
    // does.
    return parse(value).value_or(default_filter());
}

bool Filter::allows(Level level, std::string_view target) const {
    const int l = static_cast<int>(level);
    if (l > max_level_) return false;
    std::size_t best = 0;
    bool found = false;
    // Stays 0 when no plain directive covers the target, so no level of 1 or above gets through.
    int limit = 0;
    // Later directives win over earlier ones of the same specificity.
    for (const Directive& d : directives_) {
        if (d.in_spans) continue;
        if (!d.target.empty() && !covers(d.target, target)) continue;
        // Only a strictly shorter target is passed over. With `info,quillnest_lib=debug`, a debug
        // event (4) of `quillnest_lib::x` ends with limit 4 and passes; one of `glib` ends with
        // limit 3 and does not.
        if (found && d.target.size() < best) continue;
        found = true;
        best = d.target.size();
        limit = d.level;
    }
    return l <= limit;
}

bool Filter::matches(const Directive& d, std::string_view target, std::string_view name, const Fields& fields) const {
    if (!d.target.empty() && !covers(d.target, target)) return false;
    if (d.span && *d.span != name) return false;
    for (const FieldMatch& m : d.fields) {
        // The loop below has no break, so the last field of a repeated name is the one compared. A
        // match without a value needs only the field's presence.
        const Field* found = nullptr;
        for (const Field& f : fields)
            if (f.name == m.name) found = &f;
        if (found == nullptr) return false;
        if (m.value && value_text(found->value) != *m.value) return false;
    }
    return true;
}

bool Filter::matches(const Directive& d, const detail::SpanFrame& span) const {
    return matches(d, span.target, span.name, span.fields);
}

bool Filter::allows(Level level, std::string_view target, std::span<const detail::SpanFrame* const> spans) const {
    if (allows(level, target)) return true;
    if (!has_span_directives_ || spans.empty()) return false;
    const int l = static_cast<int>(level);
    for (const Directive& d : directives_) {
        // The directive must itself reach the event's level: with `warn,[load]=debug`, a debug
        // event inside the span `load` passes and a trace event does not.
        if (!d.in_spans || d.level < l) continue;
        for (const detail::SpanFrame* s : spans)
            if (matches(d, *s)) return true;
    }
    return false;
}

// A span directive set to `off` has level 0 and shows no span. Plain directives are not asked, so
// without a span directive the answer is false whatever the target.
bool Filter::shows_span(std::string_view target, std::string_view name, const Fields& fields) const {
    if (!has_span_directives_) return false;
    for (const Directive& d : directives_)
        if (d.in_spans && d.level > 0 && matches(d, target, name, fields)) return true;
    return false;
}

}  // namespace quillnest::log
