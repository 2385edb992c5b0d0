// The job description that rides at the top of every bulk operation text
// the program submits, as one "# @meta: {...}" comment line. The platform
// keeps the text with the operation, so reading the line back tells what
// the operation was started for; nothing is recorded locally.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace quillnest::bulk::job_meta {

struct JobMarket {
    std::string id;
    std::string name;
    bool operator==(const JobMarket&) const = default;
};

struct JobMeta {
    std::string kind;
    std::optional<std::string> resource_type;
    std::optional<std::string> target_locale;
    std::optional<JobMarket> market;
    std::optional<std::string> filter_query;
    std::optional<std::string> label;
    std::vector<std::string> columns;
    bool include_variants = false;
    bool include_row_hash = false;
    bool operator==(const JobMeta&) const = default;
};

// What the header line holds: the description without its filter query.
struct CompactMeta {
    std::string k;
    std::optional<std::string> rt;
    std::optional<std::string> tl;
    std::optional<JobMarket> mk;
    std::optional<std::string> l;
    std::vector<std::string> c;
    bool v = false;
    bool h = false;
};

inline constexpr std::string_view kHeaderPrefix = "# @meta: ";

CompactMeta to_compact_meta(const JobMeta& meta);

// One JSON object without white space, keys k rt tl mk l c v h, each only
// when it carries something.
std::string compact_json(const CompactMeta& compact);

// The header line and its LF, then the operation without its leading
// Unicode white space.
std::string prepend_meta_header(std::string_view operation, const JobMeta& meta);

// The description held by the first non-blank line, or nothing; never says why.
std::optional<JobMeta> parse_meta_header(std::string_view text);

// A collections export of both kinds reads its custom collections' members
// by a bulk query of its own, whose id rides on the line after the header.
inline constexpr std::string_view kMembersPrefix = "# @members: ";
inline constexpr std::string_view kBulkOperationPrefix = "gid://shopify/BulkOperation/";

// The header line, the line naming the members' operation, then the operation.
std::string prepend_meta_header(std::string_view operation, const JobMeta& meta, std::string_view members_operation);

// The members' operation named on the line after a header line: a bulk
// operation's gid; nothing for any other text.
std::optional<std::string> parse_members_operation(std::string_view text);

// The readable form for log fields: JobMeta { kind: "...", ... }, or None.
std::string debug_text(const std::optional<JobMeta>& meta);

}  // namespace quillnest::bulk::job_meta

namespace quillnest::json {

template <>
struct Record<bulk::job_meta::JobMarket> {
    static constexpr std::string_view name = "JobMarket";
    static constexpr auto fields =
        std::tuple{field("id", &bulk::job_meta::JobMarket::id), field("name", &bulk::job_meta::JobMarket::name)};
};

// Object form: camelCase keys in field order, empty parts left out.
// Array form (reading only): the nine values in field order, at least six.
template <>
struct Record<bulk::job_meta::JobMeta> {
    using M = bulk::job_meta::JobMeta;
    static constexpr std::string_view name = "JobMeta";
    static constexpr auto fields = std::tuple{
        field("kind", &M::kind),
        field_omit("resourceType", &M::resource_type),
        field_omit("targetLocale", &M::target_locale),
        field_omit("market", &M::market),
        field_omit("filterQuery", &M::filter_query),
        field_omit("label", &M::label),
        field_default_omit("columns", &M::columns),
        field_default_omit("includeVariants", &M::include_variants),
        field_default_omit("includeRowHash", &M::include_row_hash),
    };
    static constexpr std::size_t min_elements = 6;
    static constexpr bool length_as_range = true;
};

// The header line's form: the same, with one-letter keys and at least one value.
template <>
struct Record<bulk::job_meta::CompactMeta> {
    using M = bulk::job_meta::CompactMeta;
    static constexpr std::string_view name = "CompactMeta";
    static constexpr auto fields = std::tuple{
        field("k", &M::k),
        field_omit("rt", &M::rt),
        field_omit("tl", &M::tl),
        field_omit("mk", &M::mk),
        field_omit("l", &M::l),
        field_default_omit("c", &M::c),
        field_default_omit("v", &M::v),
        field_default_omit("h", &M::h),
    };
    static constexpr std::size_t min_elements = 1;
    static constexpr bool length_as_range = true;
};

}  // namespace quillnest::json
