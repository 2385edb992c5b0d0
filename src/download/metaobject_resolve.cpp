/*
 * Finds the metaobject ids in a result file that have no label yet, and fetches labels for a list
 * of ids from the store. The scan streams the file line by line, puts each line through a cheap
 * byte search before walking its JSON, and drops the ids with a known label once the stream has
 * ended. The lookup cuts its ids into batches and sends one query per batch, whose aliases carry
 * each id's position, so answers are matched by index. The two halves share no state.
 */
#include "download/metaobject_resolve.hpp"

#include <cstring>

#include "bulk/jsonl_lines.hpp"
#include "download/result_stream.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"

namespace quillnest::download::metaobject_resolve {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::metaobject_resolve";
constexpr std::string_view kMetaobjectPrefix = "gid://shopify/Metaobject/";

bool is_metaobject_gid(std::string_view s) { return s.size() >= kMetaobjectPrefix.size() && s.starts_with(kMetaobjectPrefix); }

// Found ids go to `found`; a part that does not parse is cut back off it.
bool walk(json::Reader& r, std::vector<std::string>& found);

// Calls back into walk for text that opens with '[', so arrays inside strings inside arrays are
// followed too. It reports no failure: bad inner text costs only its own ids, and the outer walk
// goes on.
void string_value(std::string_view s, std::vector<std::string>& found) {
    if (is_metaobject_gid(s)) {
        found.emplace_back(s);
        return;
    }
    if (s.empty() || s.front() != '[') return;
    const std::string inner(s);  // the reader's view ends with the next string
    // With two ids already found, an inner array that yields a third and then breaks off is cut
    // back to two.
    const std::size_t mark = found.size();
    json::Reader r(inner);
    if (!walk(r, found) || !r.finish()) found.resize(mark);
}

// Returns false at the first malformed piece and may leave ids from before it in `found`, so the
// caller has to discard them. The reader is abandoned then, which is why the failing paths skip
// leave().
bool walk(json::Reader& r, std::vector<std::string>& found) {
    switch (r.peek_ws()) {
        case '"': {
            r.eat();
            auto s = r.string_body();
            if (!s) return false;
            string_value(*s, found);
            return true;
        }
        case '[': {
            if (!r.enter()) return false;
            r.eat();
            bool first = true;
            while (true) {
                auto more = r.next_element(first);
                if (!more) return false;
                if (!*more) break;
                if (!walk(r, found)) return false;
            }
            r.eat();
            r.leave();
            return true;
        }
        case '{': {
            if (!r.enter()) return false;
            r.eat();
            bool first = true;
            while (true) {
                auto more = r.next_key(first);
                if (!more) return false;
                if (!*more) break;
                r.eat();
                // The key is read only to get past it; its text is dropped.
                if (!r.string_body()) return false;
                if (!r.colon()) return false;
                if (!walk(r, found)) return false;
            }
            r.eat();
            r.leave();
            return true;
        }
        // Numbers, true, false and null hold no id; skip_value also decides whether there is a
        // value here at all.
        default: return r.skip_value().has_value();
    }
}

bool contains(std::string_view hay, std::string_view needle) {
    return memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// True when the text holds a \u or \/ escape, through which an id could
// be written without its plain bytes; an escaped backslash is passed over.
bool has_hiding_escape(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)))) && p + 1 < end) {
        if (p[1] == 'u' || p[1] == '/') return true;
        p += 2;
    }
    return false;
}

}  // namespace

void collect_metaobject_gids(const json::Value& value, GidSet& out) {
    switch (value.type()) {
        case json::Value::value_t::string: {
            const auto& s = value.get_ref<const std::string&>();
            if (is_metaobject_gid(s)) {
                out.insert(s);
            } else if (!s.empty() && s.front() == '[') {
                // Text that only looks like an array fails to parse and adds nothing.
                auto inner = json::parse(s);
                if (inner && inner->is_array())
                    for (const auto& e : *inner) collect_metaobject_gids(e, out);
            }
            return;
        }
        case json::Value::value_t::array:
            for (const auto& e : value) collect_metaobject_gids(e, out);
            return;
        case json::Value::value_t::object:
            for (const auto& [k, v] : value.items()) collect_metaobject_gids(v, out);
            return;
        default: return;
    }
}

void collect_metaobject_gids_in_line(std::string_view line, GidSet& out) {
    // An id can only hide from a byte search behind an escape.
    if (!contains(line, kMetaobjectPrefix) && !has_hiding_escape(line)) return;
    // Gathered apart from `out`, because an error late in the line must also void the ids before
    // it.
    std::vector<std::string> found;
    json::Reader r(line);
    if (!walk(r, found) || !r.finish()) return;
    for (auto& id : found) out.insert(std::move(id));
}

std::expected<GidSet, core::error::ChainedError> scan_unresolved_metaobject_gids(const std::string& url,
                                                                          const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                                          const http::Routing& routing) {
    auto stream = result_stream::open_result(url, routing);
    if (!stream) return std::unexpected(std::move(stream.error()));

    GidSet found;
    bulk::jsonl_lines::LineSource lines(std::move(*stream));
    while (true) {
        auto line = lines.next();
        if (!line) return std::unexpected(result_stream::line_failure(std::move(line.error())));
        if (!*line) break;
        collect_metaobject_gids_in_line((*line)->text, found);
    }
    // Filtering after the stream costs one lookup per distinct id, however often it occurs. erase
    // returns the next iterator, since the erased one is no longer valid.
    for (auto it = found.begin(); it != found.end();) it = labels.contains(*it) ? found.erase(it) : std::next(it);
    log::debug(kTarget, "scan: unresolved metaobject gids",
               {log::field("unresolved", static_cast<std::uint64_t>(found.size()))});
    return found;
}

// Two ids give "query Resolve($id0: ID!, $id1: ID!)" with the fields m0 and m1, and variables id0
// and id1. Ids travel as variables, so they need no quoting in the document. An empty batch would
// leave empty parentheses, which GraphQL rejects.
ResolveQuery build_metaobject_resolve_query(std::span<const std::string> batch) {
    ResolveQuery q;
    q.variables = json::Value::object();
    std::string lines;
    q.document = "query Resolve(";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::string n = std::to_string(i);
        if (i) q.document.append(", ");
        q.document.append("$id").append(n).append(": ID!");
        lines.append("  m").append(n).append(": metaobject(id: $id").append(n).append(") { displayName handle }\n");
        q.variables["id" + n] = batch[i];
    }
    q.document.append(") {\n").append(lines).append("}");
    return q;
}

std::expected<download::metaobject_cache::MetaobjectLabelMap, core::error::ChainedError> resolve_metaobject_labels(
    core::graphql::ShopifyClient& client, std::span<const std::string> ids) {
    download::metaobject_cache::MetaobjectLabelMap resolved;
    if (ids.empty()) return resolved;
    resolved.reserve(ids.size());
    std::uint64_t chunks = 0;
    // 120 ids go out as 50, 50 and 20; the aliases start again at m0 in each batch, so i indexes
    // the batch and not `ids`.
    for (std::size_t start = 0; start < ids.size(); start += kBatchSize) {
        const auto batch = ids.subspan(start, std::min(kBatchSize, ids.size() - start));
        ++chunks;
        ResolveQuery q = build_metaobject_resolve_query(batch);
        auto data = client.execute(q.document, std::move(q.variables));
        if (!data) return std::unexpected(core::error::display_error(std::move(data.error())));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!data->is_object()) break;
            auto it = data->find("m" + std::to_string(i));
            // An id the store answers with null is passed over, and the rest of the batch still
            // counts.
            if (it == data->end() || !it->is_object()) continue;
            // A missing, null or non-text field becomes an empty view, which choose_label treats
            // as absent. The views point into `data`, so the label is copied before it goes into
            // the map.
            auto text = [&](std::string_view key) -> std::string_view {
                auto m = it->find(key);
                return m != it->end() && m->is_string() ? std::string_view(m->get_ref<const std::string&>())
                                                        : std::string_view();
            };
            // An empty displayName with the handle "blue-cotton" gives "blue-cotton"; with both
            // empty the id stays out of the map and counts as missing below.
            if (auto label = download::metaobject_cache::choose_label(text("displayName"), text("handle")))
                resolved.insert_or_assign(batch[i], std::string(*label));
        }
    }
    log::debug(kTarget, "JIT metaobject lookup complete",
               {log::field("resolved", static_cast<std::uint64_t>(resolved.size())),
                log::field("requested", static_cast<std::uint64_t>(ids.size())), log::field("chunks", chunks)});
    // The difference is the number of missing ids only when `ids` holds no duplicates, as the map
    // keeps one entry per id.
    if (resolved.size() < ids.size())
        log::warn(kTarget, "some metaobject gids did not resolve (deleted or no access)",
                  {log::field("missing", static_cast<std::uint64_t>(ids.size() - resolved.size()))});
    return resolved;
}

}  // namespace quillnest::download::metaobject_resolve
