/*
 * Writes a job description as one JSON comment line at the head of an operation text and reads it
 * back from such a text. On the way out a JobMeta is narrowed to a CompactMeta, encoded and put
 * before the operation; on the way in the same steps run backwards. The filter query is dropped in
 * between, so a description that had one does not compare equal after a round trip. Readers skip
 * blank lines and give up at the first other line that lacks the expected prefix.
 */
#include "bulk/job_meta.hpp"


#include "text/text.hpp"

namespace quillnest::bulk::job_meta {

// The values are positional and must follow CompactMeta's field order. The two flags at the end
// are both bool, so swapping them would still compile.
CompactMeta to_compact_meta(const JobMeta& meta) {
    return CompactMeta{meta.kind,    meta.resource_type, meta.target_locale,    meta.market,
                       meta.label,   meta.columns,       meta.include_variants, meta.include_row_hash};
}

std::string compact_json(const CompactMeta& compact) { return json::encode(compact); }

std::string prepend_meta_header(std::string_view operation, const JobMeta& meta) {
    const std::string_view body = text::trim_start(operation);
    std::string out(kHeaderPrefix);
    out += compact_json(to_compact_meta(meta));
    out.reserve(out.size() + 1 + body.size());
    out.push_back('\n');
    out.append(body);
    return out;
}

std::string prepend_meta_header(std::string_view operation, const JobMeta& meta, std::string_view members_operation) {
    std::string line(kMembersPrefix);
    line.append(members_operation).push_back('\n');
    // The members line becomes the start of the body, so the two-argument overload puts the header
    // above it: header, members line, operation.
    return prepend_meta_header(line + std::string(text::trim_start(operation)), meta);
}

namespace {

// The first non-blank line of the text from `text` on, without its line end;
// `text` moves past it.
std::optional<std::string_view> next_line(std::string_view& text) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // Without a further LF the rest becomes empty, which ends the loop after the last line.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!text::trim(line).empty()) return line;
    }
    return std::nullopt;
}

}  // namespace

// The header is checked by its prefix alone, so its JSON may be malformed and the id is still
// returned. Blank lines between the two lines are skipped.
std::optional<std::string> parse_members_operation(std::string_view text) {
    const auto header = next_line(text);
    if (!header || !header->starts_with(kHeaderPrefix)) return std::nullopt;
    const auto line = next_line(text);
    if (!line || !line->starts_with(kMembersPrefix)) return std::nullopt;
    const std::string_view id = text::trim(line->substr(kMembersPrefix.size()));
    // An id without the prefix yields an empty number and fails the same test as a prefix with no
    // digits. After the prefix, "12" passes and "12a" does not.
    const std::string_view number = id.starts_with(kBulkOperationPrefix) ? id.substr(kBulkOperationPrefix.size()) : "";
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::string(id);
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
        json::Reader r(text::trim(line.substr(kHeaderPrefix.size())));
        CompactMeta c;
        if (!json::Codec<CompactMeta>::read(r, c) || !r.finish()) return std::nullopt;
        // Also positional: the nullopt fills filter_query, which sits between market and label and
        // has no counterpart in CompactMeta.
        return JobMeta{std::move(c.k), std::move(c.rt), std::move(c.tl), std::move(c.mk), std::nullopt,
                       std::move(c.l), std::move(c.c),  c.v,             c.h};
    }
    return std::nullopt;
}

// Unlike the header line, this form shows the filter query and writes out false flags.
std::string debug_text(const std::optional<JobMeta>& meta) {
    if (!meta) return "None";
    const JobMeta& m = *meta;
    std::string out = "JobMeta { kind: ";
    text::append_quoted(out, m.kind);
    out += ", resource_type: ";
    out += text::quoted_optional(m.resource_type);
    out += ", target_locale: ";
    out += text::quoted_optional(m.target_locale);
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
    out += text::quoted_optional(m.filter_query);
    out += ", label: ";
    out += text::quoted_optional(m.label);
    out += ", columns: ";
    out += text::quoted_list(m.columns);
    out += ", include_variants: ";
    out += m.include_variants ? "true" : "false";
    out += ", include_row_hash: ";
    out += m.include_row_hash ? "true" : "false";
    out += " }";
    return out;
}

}  // namespace quillnest::bulk::job_meta
