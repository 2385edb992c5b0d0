#include "bulk/job_meta.hpp"

#include <array>

#include "text/text.hpp"

namespace quillnest::bulk::job_meta {

namespace {

using json::Codec;
using json::Reader;
using json::Status;
using json::Value;

// Both JSON forms and the header's compact form read into the same slots,
// one per field of JobMeta in declared order; they differ in their keys and
// in which slots an array holds.
struct Layout {
    std::string_view name;
    std::array<std::string_view, 9> keys;  // per slot; empty: the form has no key for it
    std::array<int, 9> positions;          // slot of each array position
    std::size_t max_len;
    std::size_t min_len;
};

constexpr Layout kFull{
    "JobMeta",
    {"kind", "resourceType", "targetLocale", "market", "filterQuery", "label", "columns", "includeVariants",
     "includeRowHash"},
    {0, 1, 2, 3, 4, 5, 6, 7, 8},
    9,
    6,
};

constexpr Layout kCompact{
    "CompactMeta",
    {"k", "rt", "tl", "mk", "", "l", "c", "v", "h"},
    {0, 1, 2, 3, 5, 6, 7, 8, -1},
    8,
    1,
};

int slot_of(const Layout& layout, std::string_view key) {
    for (std::size_t i = 0; i < layout.keys.size(); ++i)
        if (!layout.keys[i].empty() && layout.keys[i] == key) return static_cast<int>(i);
    return -1;
}

template <class M>
Status get(Reader& r, M& m) {
    return Codec<M>::read(r, m);
}
template <class M>
Status get(const Value& v, M& m) {
    return Codec<M>::from(v, m);
}

template <class Source>
Status read_slot(Source& src, JobMeta& m, int slot) {
    switch (slot) {
        case 0: return get(src, m.kind);
        case 1: return get(src, m.resource_type);
        case 2: return get(src, m.target_locale);
        case 3: return get(src, m.market);
        case 4: return get(src, m.filter_query);
        case 5: return get(src, m.label);
        case 6: return get(src, m.columns);
        case 7: return get(src, m.include_variants);
        default: return get(src, m.include_row_hash);
    }
}

std::string expected_text(const Layout& layout) { return "struct " + std::string(layout.name); }

std::string length_text(std::size_t n, const Layout& layout) {
    return "invalid length " + std::to_string(n) + ", expected " + expected_text(layout) + " with " +
           std::to_string(layout.min_len) + " to " + std::to_string(layout.max_len) + " elements";
}

std::string missing_kind(const Layout& layout) { return "missing field `" + std::string(layout.keys[0]) + "`"; }

Status read_object(Reader& r, JobMeta& out, const Layout& layout) {
    if (auto s = r.enter(); !s) return s;
    r.eat();
    unsigned seen = 0;
    bool first = true;
    while (true) {
        auto more = r.next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        r.eat();
        auto key = r.string_body();
        if (!key) return std::unexpected(key.error());
        const int slot = slot_of(layout, *key);
        if (slot >= 0 && ((seen >> slot) & 1)) {
            std::string msg = "duplicate field `" + std::string(*key) + "`";
            r.peek_ws();
            return std::unexpected(r.fail_here(std::move(msg)));
        }
        if (auto s = r.colon(); !s) return s;
        if (slot < 0) {
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        if (auto s = read_slot(r, out, slot); !s) return s;
        seen |= 1u << slot;
    }
    r.eat();
    r.leave();
    if (!(seen & 1u)) return std::unexpected(r.fail_here(missing_kind(layout)));
    return {};
}

Status read_array(Reader& r, JobMeta& out, const Layout& layout) {
    if (auto s = r.enter(); !s) return s;
    r.eat();
    bool first = true;
    std::size_t n = 0;
    for (; n < layout.max_len; ++n) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = read_slot(r, out, layout.positions[n]); !s) return s;
    }
    if (n == layout.max_len) {
        if (auto s = r.end_sequence(); !s) return s;
        r.leave();
        return {};
    }
    r.eat();
    r.leave();
    if (n < layout.min_len) return std::unexpected(r.fail_here(length_text(n, layout)));
    return {};
}

Status read_meta(Reader& r, JobMeta& out, const Layout& layout) {
    const int c = r.peek_ws();
    if (c == '{') return read_object(r, out, layout);
    if (c == '[') return read_array(r, out, layout);
    return std::unexpected(r.invalid_type(expected_text(layout)));
}

Status meta_from(const Value& v, JobMeta& out, const Layout& layout) {
    if (v.is_object()) {
        bool has_kind = false;
        for (const auto& [key, member] : v.items()) {
            const int slot = slot_of(layout, key);
            if (slot < 0) continue;
            if (auto s = read_slot(member, out, slot); !s) return s;
            has_kind = has_kind || slot == 0;
        }
        if (!has_kind) return std::unexpected(json::Error{missing_kind(layout)});
        return {};
    }
    if (v.is_array()) {
        if (v.size() < layout.min_len || v.size() > layout.max_len)
            return std::unexpected(json::Error{length_text(v.size(), layout)});
        for (std::size_t n = 0; n < v.size(); ++n)
            if (auto s = read_slot(v[n], out, layout.positions[n]); !s) return s;
        return {};
    }
    return std::unexpected(json::detail::invalid_type(v, expected_text(layout)));
}

void write_member(std::string& out, std::string_view key, std::string_view text) {
    out.append(",\"").append(key).append("\":");
    json::write_string(out, text);
}

void write_market(std::string& out, std::string_view key, const JobMarket& m) {
    out.append(",\"").append(key).append("\":{\"id\":");
    json::write_string(out, m.id);
    out.append(",\"name\":");
    json::write_string(out, m.name);
    out.push_back('}');
}

void write_list(std::string& out, std::string_view key, const std::vector<std::string>& list) {
    out.append(",\"").append(key).append("\":[");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out.push_back(',');
        json::write_string(out, list[i]);
    }
    out.push_back(']');
}

void debug_opt(std::string& out, const std::optional<std::string>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    text::append_quoted(out, *v);
    out += ")";
}

}  // namespace

CompactMeta to_compact_meta(const JobMeta& meta) {
    return CompactMeta{meta.kind,    meta.resource_type, meta.target_locale,    meta.market,
                       meta.label,   meta.columns,       meta.include_variants, meta.include_row_hash};
}

std::string compact_json(const CompactMeta& c) {
    std::string out = "{\"k\":";
    json::write_string(out, c.k);
    if (c.rt) write_member(out, "rt", *c.rt);
    if (c.tl) write_member(out, "tl", *c.tl);
    if (c.mk) write_market(out, "mk", *c.mk);
    if (c.l) write_member(out, "l", *c.l);
    if (!c.c.empty()) write_list(out, "c", c.c);
    if (c.v) out += ",\"v\":true";
    if (c.h) out += ",\"h\":true";
    out.push_back('}');
    return out;
}

std::string prepend_meta_header(std::string_view operation, const JobMeta& meta) {
    const std::string_view body = text::trim_start(operation);
    std::string out(kHeaderPrefix);
    out += compact_json(to_compact_meta(meta));
    out.reserve(out.size() + 1 + body.size());
    out.push_back('\n');
    out.append(body);
    return out;
}

std::optional<JobMeta> parse_meta_header(std::string_view text) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (text::trim(line).empty()) continue;

        // Only the first non-blank line may hold the header, from its first byte.
        if (!line.starts_with(kHeaderPrefix)) return std::nullopt;
        Reader r(text::trim(line.substr(kHeaderPrefix.size())));
        JobMeta meta;
        if (!read_meta(r, meta, kCompact) || !r.finish()) return std::nullopt;
        return meta;
    }
    return std::nullopt;
}

std::string debug_text(const std::optional<JobMeta>& meta) {
    if (!meta) return "None";
    const JobMeta& m = *meta;
    std::string out = "JobMeta { kind: ";
    text::append_quoted(out, m.kind);
    out += ", resource_type: ";
    debug_opt(out, m.resource_type);
    out += ", target_locale: ";
    debug_opt(out, m.target_locale);
    out += ", market: ";
    if (m.market) {
        out += "Some(JobMarket { id: ";
        text::append_quoted(out, m.market->id);
        out += ", name: ";
        text::append_quoted(out, m.market->name);
        out += " })";
    } else {
        out += "None";
    }
    out += ", filter_query: ";
    debug_opt(out, m.filter_query);
    out += ", label: ";
    debug_opt(out, m.label);
    out += ", columns: [";
    for (std::size_t i = 0; i < m.columns.size(); ++i) {
        if (i) out += ", ";
        text::append_quoted(out, m.columns[i]);
    }
    out += "], include_variants: ";
    out += m.include_variants ? "true" : "false";
    out += ", include_row_hash: ";
    out += m.include_row_hash ? "true" : "false";
    out += " }";
    return out;
}

}  // namespace quillnest::bulk::job_meta

namespace quillnest::json {

Status Codec<bulk::job_meta::JobMeta>::read(Reader& r, bulk::job_meta::JobMeta& out) {
    out = {};
    return bulk::job_meta::read_meta(r, out, bulk::job_meta::kFull);
}

Status Codec<bulk::job_meta::JobMeta>::from(const Value& v, bulk::job_meta::JobMeta& out) {
    out = {};
    return bulk::job_meta::meta_from(v, out, bulk::job_meta::kFull);
}

void Codec<bulk::job_meta::JobMeta>::write(std::string& out, const bulk::job_meta::JobMeta& v) {
    out.append("{\"kind\":");
    write_string(out, v.kind);
    if (v.resource_type) bulk::job_meta::write_member(out, "resourceType", *v.resource_type);
    if (v.target_locale) bulk::job_meta::write_member(out, "targetLocale", *v.target_locale);
    if (v.market) bulk::job_meta::write_market(out, "market", *v.market);
    if (v.filter_query) bulk::job_meta::write_member(out, "filterQuery", *v.filter_query);
    if (v.label) bulk::job_meta::write_member(out, "label", *v.label);
    if (!v.columns.empty()) bulk::job_meta::write_list(out, "columns", v.columns);
    if (v.include_variants) out.append(",\"includeVariants\":true");
    if (v.include_row_hash) out.append(",\"includeRowHash\":true");
    out.push_back('}');
}

}  // namespace quillnest::json
