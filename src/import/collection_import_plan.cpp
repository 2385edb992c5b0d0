/*
 * Plans the import of a collections file: each COLLECTION row becomes a create, update or delete
 * line, or is counted as skipped, unchanged or refused, or reported. File-wide checks come first
 * and can stop the whole plan; screen then withholds rows that share a handle or id. The main loop
 * takes each remaining row through its command, the store's collection it stands for, the field
 * limits, the judge or the HASH, and finally collection_input. Every path out of plan ends in
 * finish, which adds the counts and findings behind the three phases. The store and the judge
 * exist only when the caller passes the store's state.
 */
#include "import/collection_import_plan.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "download/row_fingerprint.hpp"
#include "import/collection_input.hpp"
#include "import/collection_store.hpp"
#include "import/field_limits.hpp"
#include "import/row_bases.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::import {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::collection_import_plan";
constexpr std::string_view kMissingColumns =
    "CSV is missing the TYPE/id/COMMAND meta columns \u2014 not a collections export from this app; nothing imported.";
constexpr std::string_view kOtherColumns =
    "the store's collections were read for other columns than this file has \u2014 choose the file again; nothing "
    "imported.";
// How many collections the membership warning names before it ends in an ellipsis.
constexpr std::size_t kLabelsShown = 3;

// A kept export of this store has the row's id.
bool kept_here(const CollectionPlanArgs& a, std::size_t row) {
    if (!a.bases || row >= a.bases->size()) return false;
    const auto& b = a.bases->of(row);
    // A row whose id was found only in another store's exports does not count as kept here.
    return b.why != kept::row_base::Why::NotKept && !b.other_store;
}

bool of_other_store(const CollectionPlanArgs& a, std::size_t row) {
    // The source is used as an index only after proven() holds, so this test has to come before
    // the lookup below.
    if (!a.bases || row >= a.bases->size() || !a.bases->of(row).proven()) return false;
    return a.bases->sources()[static_cast<std::size_t>(a.bases->of(row).source)].other_store;
}

// The row's id is kept only in another store's exports, or its base is one of them.
bool known_other_store(const CollectionPlanArgs& a, std::size_t row) {
    return of_other_store(a, row) || (a.bases && row < a.bases->size() && a.bases->of(row).other_store);
}

// Names a row by its first cell, whichever column that is, shortened and quoted; a row without
// cells gives a quoted empty text.
std::string label(Row row) { return q(excerpt(row.empty() ? std::string_view{} : trimmed(row[0]))); }

// Totals for the answer and the log. Refused collections are not among them; Refusals counts those
// itself.
struct Counts {
    std::uint64_t created = 0, updated = 0, deleted = 0, skipped = 0, unchanged = 0, rewritten = 0;
};

// Collections held back whole, nothing of them sent: each message says why,
// and may name several.
struct Refusals {
    std::vector<std::string> messages;
    // Kept apart from the number of messages: one handle on three rows is one message and three
    // collections.
    std::uint64_t collections = 0;
    void add(std::string message, std::uint64_t count = 1) {
        messages.push_back(std::move(message));
        collections += count;
    }
};

// Writes the members that follow the three phases. Each count starts with a comma, so out must
// already hold the open object with create, update and delete. The findings are moved from, so
// this comes last for them.
void finish(std::string& out, const Counts& c, Findings& f, const Refusals& r, const std::vector<std::uint64_t>& acted,
            const CollectionPlanArgs& a, bool planned = false) {
    put_count(out, "createCount", c.created);
    put_count(out, "updateCount", c.updated);
    put_count(out, "deleteCount", c.deleted);
    put_count(out, "skippedRows", c.skipped);
    put_count(out, "skippedUnchangedRows", c.unchanged);
    put_count(out, "refusedCollectionCount", r.collections);
    put_count(out, "rewrittenCells", c.rewritten);
    // An empty set of bases lets the calls below run the same way when the caller passed none.
    const kept::file_bases::Bases none = kept::file_bases::Bases::none(0);
    const kept::file_bases::Bases& bases = a.bases ? *a.bases : none;
    row_bases::put_bases(out, bases);
    const std::string notice = row_bases::notice(bases, c.updated, "collection");
    // The notice goes in only for a plan that was carried through; the early returns of plan leave
    // it out.
    put_findings(out, std::move(f), acted, &r.messages, planned ? &notice : nullptr);
}

// The rows of collections whose handle, or collection id, opens more than
// one row: the later would silently replace the earlier, and a copied row
// that kept its id would rename the original. One error for each such
// handle or id; its rows are planned into nothing.
std::unordered_set<std::size_t> screen(const CollectionPlanArgs& a, const CollectionColumns& cols, Refusals& refusals) {
    // Holds the same row indices the main loop uses, so that loop can pass over each of these
    // rows.
    std::unordered_set<std::size_t> refused;
    const auto handle_pos = find_header(a.headers, "handle");
    TextMap<std::vector<std::size_t>> by_handle, by_id;
    std::vector<std::string> repeated_handles, repeated_ids;  // in the order of their second rows
    auto note = [](TextMap<std::vector<std::size_t>>& by, std::vector<std::string>& repeated, std::string_view key,
                   std::size_t i) {
        auto& rows = by[std::string(key)];
        // A size of 1 before the push means this is the second row of the key, so the key enters
        // the list once however many rows follow.
        if (rows.size() == 1) repeated.emplace_back(key);
        rows.push_back(i);
    };
    each_row(a.rows, [&](std::size_t i, Row row) {
        // The same test as in the main loop, so rows of other types cannot make a handle look
        // repeated. COMMAND is not looked at: a DELETE row and an UPDATE row with one id are both
        // held back.
        if (cols.type >= row.size() || trimmed(row[cols.type]) != "COLLECTION") return;
        const std::string_view handle = handle_pos ? trimmed(cell(row, *handle_pos)) : std::string_view{};
        if (!handle.empty()) note(by_handle, repeated_handles, handle, i);
        const std::string_view id = trimmed(cell(row, cols.id));
        // Only real collection ids are compared; the blank ids of several new collections are no
        // repeat.
        if (id.starts_with(kCollectionGidPrefix)) note(by_id, repeated_ids, id, i);
    });
    for (const auto& handle : repeated_handles) {
        const auto& rows = by_handle.find(handle)->second;
        refused.insert(rows.begin(), rows.end());
        refusals.add("handle " + q(excerpt(handle)) + " opens " + text::group_digits(rows.size()) +
                         " collections (COLLECTION " + sheet_rows(a.row_numbers, rows) +
                         ") \u2014 each collection needs exactly one row; these collections are skipped",
                     rows.size());
    }
    for (const auto& id : repeated_ids) {
        const auto& rows = by_id.find(id)->second;
        // Rows that repeat a handle as well are told once.
        if (std::all_of(rows.begin(), rows.end(), [&](std::size_t i) { return refused.contains(i); })) continue;
        // Counts only the rows no earlier message has counted, so it must run before the insert.
        // If rows 3 and 4 share a handle and rows 4 and 5 an id, the first message adds 2 and the
        // second adds 1: three collections in all, not four.
        const std::size_t fresh = std::count_if(rows.begin(), rows.end(), [&](std::size_t i) { return !refused.contains(i); });
        refused.insert(rows.begin(), rows.end());
        refusals.add("id " + q(excerpt(id)) + " opens " + text::group_digits(rows.size()) +
                         " collections (COLLECTION " + sheet_rows(a.row_numbers, rows) +
                         ") \u2014 each collection needs exactly one row, and a copied row keeps the id of its "
                         "original: clear the id on the copy; these collections are skipped",
                     fresh);
    }
    return refused;
}

// Builds the whole answer as text. Counts come in by reference so that the caller can log them
// after the text is returned.
std::string plan(const CollectionPlanArgs& a, Counts& counts) {
    std::string out;
    // The answer is open from here on, so each early return must supply the values of create,
    // update and delete before it calls finish.
    out.append("{\"create\":");
    Findings findings;
    Refusals refusals;
    std::vector<std::uint64_t> acted;

    const auto type = find_header(a.headers, "TYPE");
    const auto id = find_header(a.headers, "id");
    const auto command = find_header(a.headers, "COMMAND");
    auto repeated = repeated_headers(a.headers);
    // Comes before the meta columns are used: find_header returns the first match, so with two id
    // columns the second would be ignored silently.
    if (!repeated.empty()) {
        counts.skipped = a.rows.size();
        findings.guard_warnings = std::move(repeated);
        out.append("null,\"update\":null,\"delete\":null");
        finish(out, counts, findings, refusals, acted, a);
        return out;
    }
    if (!type || !id || !command) {
        counts.skipped = a.rows.size();
        findings.guard_warnings.emplace_back(kMissingColumns);
        out.append("null,\"update\":null,\"delete\":null");
        finish(out, counts, findings, refusals, acted, a);
        return out;
    }
    CollectionColumns cols;
    cols.type = *type;
    cols.id = *id;
    cols.command = *command;
    // These four may be absent, unlike the three above. "type" in small letters is the
    // collection's own column and differs from the meta column "TYPE".
    cols.hash = find_header(a.headers, "HASH");
    cols.kind = find_header(a.headers, "type");
    cols.rules = find_header(a.headers, "rules");
    cols.products = find_header(a.headers, "products");

    const MetaobjectResolver resolver = build_metaobject_resolver(a.labels);
    TextMap<std::string> handles;
    // A handle without a known id is left out, and of two entries for one handle the first stays.
    for (const auto& h : a.product_handles)
        if (h.gid) handles.try_emplace(h.handle, *h.gid);
    const DefinitionTypes types = index_definition_types(a.collection_defs);
    const TextMap<std::string> product_ids = index_definition_ids(a.product_defs);
    const TextMap<std::string> variant_ids = index_definition_ids(a.variant_defs);
    TextSet members;
    if (a.member_products) members.insert(a.member_products->begin(), a.member_products->end());
    // A null pointer means there is nothing to look up in, which differs from an empty set: when
    // the caller passes an empty member list, members is empty but its pointer is set.
    const CollectionLookups lookups{resolver.exact.empty() ? nullptr : &resolver,
                                    a.product_handles.empty() ? nullptr : &handles, product_ids, variant_ids,
                                    a.member_products ? &members : nullptr};
    const CollectionLayout layout(a.headers, cols, types);
    // The positions of the data columns in header order. The HASH check below feeds the cells in
    // this order, so a different order would give a different fingerprint.
    std::vector<std::size_t> data_columns;
    for (std::size_t i = 0; i < a.headers.size(); ++i)
        if (!is_meta_column(a.headers[i])) data_columns.push_back(i);
    const auto handle_pos = find_header(a.headers, "handle");
    const FieldLimits limits = FieldLimits::collections(a.headers);

    // With the store's state, the store decides beside the file.
    std::optional<CollectionStore> store;
    std::optional<CollectionJudge> judge;
    if (a.live) {
        store.emplace(*a.live, a.headers, data_columns);
        // State read for other columns cannot be compared cell by cell, so the whole file is
        // turned away and not single rows.
        if (!store->fits()) {
            counts.skipped = a.rows.size();
            findings.guard_warnings.emplace_back(kOtherColumns);
            out.append("null,\"update\":null,\"delete\":null");
            finish(out, counts, findings, refusals, acted, a);
            return out;
        }
        judge.emplace(*store, a.headers, data_columns, cols.hash, cols.id, a.row_numbers);
        // Both calls finish setting up the judge before its first use on a row.
        judge->use_bases(a.bases, a.send_rewritten);
        judge->find_added_columns(a.rows, cols.type);
    }

    // Each phase is written where the answer will hold it: the update phase
    // opens its own buffer with the answer's text for no creates in front,
    // so a file of only updates (or only creates) is never copied whole.
    // Reserved room that is never written costs no memory.
    std::string& create_text = out;
    // This prefix is 24 bytes long. It repeats the opening of the answer, so update_text can
    // become the answer itself when nothing is created.
    std::string update_text = "{\"create\":null,\"update\":";
    const std::size_t update_prefix = update_text.size();
    std::string delete_text;
    create_text.reserve(a.rows.bytes_hint() + 64);
    update_text.reserve(a.rows.bytes_hint() + 64);
    // Each phase remembers where its string ends now, so the prefixes have to be in place first.
    // The phases hold references: the strings may be moved away only after the three finish calls.
    PhaseText creates(create_text);
    PhaseText updates(update_text);
    PhaseText deletes(delete_text);

    std::vector<std::string_view> cells;
    Arena arena;
    // Runs over all rows before any is planned, because the first of two clashing rows must be
    // held back too.
    const std::unordered_set<std::size_t> refused = screen(a, cols, refusals);
    std::string line;
    CollectionInputResult input;
    download::row_fingerprint::Hasher hasher;
    std::size_t membership_count = 0;
    std::string membership_labels;

    for (std::size_t i = 0; i < a.rows.size(); ++i) {
        // The cells are views for this round only; anything needed later, such as a label, is
        // copied into a string of its own.
        cells.clear();
        arena.clear();
        a.rows.append_row(i, cells, arena);
        const Row row(cells.data(), cells.size());
        // A row too short to reach the TYPE column counts as having none, and is skipped like a
        // row of another type.
        if (cols.type >= row.size() || trimmed(row[cols.type]) != "COLLECTION") {
            ++counts.skipped;
            continue;
        }
        // Already counted by screen among the refused collections, so it is not counted as skipped
        // as well.
        if (refused.contains(i)) continue;
        std::string cmd = upper(trimmed(cell(row, cols.command)));
        // A blank COMMAND means UPDATE; " create " and "Create" both read as CREATE.
        if (cmd.empty()) cmd = "UPDATE";
        const std::string_view row_id = trimmed(cell(row, cols.id));
        const bool collection_gid = row_id.size() >= kCollectionGidPrefix.size() && row_id.starts_with(kCollectionGidPrefix);
        if (cmd == "DELETE") {
            // Only the store's state can show that an id is gone. Without it, any collection id is
            // sent for deletion.
            if (collection_gid && store && !store->by_id(row_id)) {
                findings.guard_warnings.push_back("collection " + label(row) +
                                                  ": its id is not on this store (deleted already, or a file of "
                                                  "another store?) \u2014 nothing to delete");
            } else if (collection_gid) {
                line.assign("{\"input\":{\"id\":");
                put_str(line, row_id);
                line.append("}}");
                deletes.add_line(line);
                acted.push_back(i);
                ++counts.deleted;
            } else {
                // A handle does not suffice for a deletion: the row must carry the collection's
                // id.
                findings.coercion_errors.push_back("DELETE: collection row needs a Collection GID in id (got " +
                                                   q(row_id.empty() ? std::string_view("<empty>") : std::string_view(excerpt(row_id))) +
                                                   "); skipped");
            }
            continue;
        }
        if (cmd != "CREATE" && cmd != "UPDATE") {
            findings.coercion_errors.push_back("unknown COMMAND " + q(excerpt(cmd)) +
                                               " (expected CREATE/UPDATE/DELETE); row skipped");
            ++counts.skipped;
            continue;
        }
        // A first answer from the file alone: a row without an id would create. With the store's
        // state, a collection found by its handle turns this to false below.
        bool new_collection = cmd == "CREATE" || row_id.empty();
        const LiveCollection* live = nullptr;
        if (store) {
            const std::string_view handle = handle_pos ? trimmed(cell(row, *handle_pos)) : std::string_view{};
            if (cmd == "CREATE") {
                // A handle the store already has is either this row's own earlier import, which
                // makes choosing the same file again harmless, or another collection, which is a
                // refusal.
                if (const LiveCollection* taken = handle.empty() ? nullptr : store->by_handle(handle)) {
                    // Created already, by this file's earlier import: nothing to do.
                    if (judge->landed(row, *taken)) {
                        ++counts.unchanged;
                        continue;
                    }
                    refusals.add("handle " + q(excerpt(handle)) +
                                 " is taken by a collection of the store \u2014 use its id, or another handle");
                    continue;
                }
            } else if (collection_gid) {
                // The id decides first, so a row whose handle was edited still finds its
                // collection.
                live = store->by_id(row_id);
                const LiveCollection* taken = handle.empty() ? nullptr : store->by_handle(handle);
                // A row of another store's export is this store's collection of its handle.
                if (!live && of_other_store(a, i)) live = taken;
                // The kept export proves that the id belonged to this store, so the collection now
                // using the handle is a different one. Writing to it would overwrite something the
                // file never described.
                if (!live && taken && kept_here(a, i)) {
                    refusals.add("collection " + label(row) + ": " + excerpt(row_id) +
                                 " is no longer on the store (deleted since the export), and its handle " +
                                 q(excerpt(handle)) + " is now collection " + excerpt(taken->id) +
                                 "'s \u2014 nothing of the old collection is written onto the new one; to create it "
                                 "again, clear its id and give it another handle with COMMAND CREATE; collection "
                                 "skipped");
                    continue;
                }
                // Both texts give the same way out, clearing the id and using CREATE; only the
                // reason differs with where the id is known from.
                if (!live) {
                    refusals.add(
                        "collection " + label(row) +
                        (known_other_store(a, i)
                             ? ": it is of another store's export, and this store has no collection of its handle "
                               "\u2014 to create it here, clear its id and set COMMAND to CREATE; collection skipped"
                             : ": its id is not on this store (deleted since the export, or a file of another store?) "
                               "\u2014 to create it again, clear its id and set COMMAND to CREATE; collection skipped"));
                    continue;
                }
            } else if (!row_id.empty()) {
                // An id in another form is refused and not ignored: falling back to the handle
                // could pick a collection the row was not meant for.
                refusals.add("collection " + label(row) + ": its id " + q(excerpt(row_id)) +
                                                   " is not a collection id \u2014 keep the id the export wrote, or "
                                                   "clear it to find the collection by its handle; collection skipped");
                continue;
            } else if (!handle.empty()) {
                // A row without an id is the store's collection of its handle.
                live = store->by_handle(handle);
            }
            // A row without an id whose handle is on the store becomes an update of that
            // collection.
            if (live) new_collection = false;
        }
        // Tests the row as the file has it and before the judge, so a row over a limit is refused
        // even when nothing in it was edited.
        if (auto over = limits.collection_refusal(row, i, a.row_numbers)) {
            refusals.add("collection " + label(row) + ": " + *over + "; collection skipped");
            continue;
        }
        // Without a store collection the file's row is sent as it stands; otherwise the judge's
        // version takes its place. Messages keep naming the file's row.
        Row sent = row;
        bool members_edited = false;
        if (live) {
            auto judged = judge->judge(row, i, *live);
            if (judged.standing == RowStanding::Refused) {
                refusals.add(std::move(judged.refusal));
                continue;
            }
            // Every standing other than Refused and Send means there is nothing to write.
            if (judged.standing != RowStanding::Send) {
                ++counts.unchanged;
                continue;
            }
            sent = judged.row;
            members_edited = judged.members_edited;
        } else if (cols.hash && cmd == "UPDATE") {
            const std::string_view stored = trimmed(cell(row, *cols.hash));
            if (!stored.empty()) {
                hasher.begin();
                // Cells go in untrimmed, so a change of spaces alone counts as an edit here.
                for (std::size_t pos : data_columns) hasher.add(cell(row, pos));
                if (hasher.finish() == stored) {
                    ++counts.unchanged;
                    continue;
                }
            }
        }
        // Opens the line; collection_input adds the value and the closing brace follows below.
        // Assigning afresh also drops what a refused row left behind.
        input.input.assign("{\"input\":");
        // Whether the collection is smart is known only from the store; without a store collection
        // it stays empty.
        const CollectionTarget target{new_collection, live ? std::optional(live->smart) : std::nullopt,
                                      live ? std::optional(row) : std::nullopt};
        if (!collection_input(layout, sent, target, lookups, findings, input)) {
            refusals.add(std::move(input.refusal));
            continue;
        }
        // With the store's state the judge knows whether the membership was really edited; without
        // it, the only sign is that collection_input left a membership out.
        if (live ? members_edited : input.membership_left_out) {
            if (membership_count < kLabelsShown) {
                if (membership_count) membership_labels.append(", ");
                membership_labels.append(label(row));
            } else if (membership_count == kLabelsShown) {
                // Reached once, at the fourth collection; later ones only raise the count. Five
                // collections give three labels, an ellipsis and the number 5.
                membership_labels.append(", \u2026");
            }
            ++membership_count;
        }
        // An edit that cannot be applied (said already) leaves nothing to send.
        if (live && !input.sends) continue;
        input.input.push_back('}');
        if (new_collection) {
            creates.add_line(input.input);
            ++counts.created;
        } else {
            updates.add_line(input.input);
            ++counts.updated;
        }
        // The file's row indices of the lines written, deletions included, in file order; finish
        // hands them on with the findings.
        acted.push_back(i);
    }
    // The judge reports on the file as a whole, so it is closed only after the last row, and its
    // count is read then.
    if (judge) {
        judge->finish(findings);
        counts.rewritten = judge->rewritten_cells();
    }
    if (membership_count)
        findings.guard_warnings.push_back(
            "product membership of " +
            text::counted(membership_count, "existing custom collection", "existing custom collections") + " (" +
            membership_labels +
            ") was not applied: collectionUpdate cannot change it. Edit the membership in Shopify admin.");

    // A phase without lines turns into null in its place. All three must be complete before the
    // texts are joined.
    creates.finish(kCollectionCreateMutation, counts.created);
    updates.finish(kCollectionUpdateMutation, counts.updated);
    deletes.finish(kCollectionDeleteMutation, counts.deleted);
    if (counts.created == 0) {
        // Without creates, out holds only the opening and null, which update_text repeats in its
        // prefix, so the buffer is moved and nothing is copied.
        out = std::move(update_text);
    } else {
        out.append(",\"update\":");
        // The prefix is cut off here because out already has its own create phase and the key just
        // written. The swap below frees the copied buffer at once.
        out.append(std::string_view(update_text).substr(update_prefix));
        std::string().swap(update_text);
    }
    out.append(",\"delete\":");
    out.append(delete_text);
    finish(out, counts, findings, refusals, acted, a, true);
    return out;
}

}  // namespace

// Runs plan inside a log span and then logs the totals. For a file stopped by a file-wide check,
// only the skipped count is not zero.
std::string build_collection_import_plan(const CollectionPlanArgs& args) {
    log::Span span(log::Level::Info, kTarget, "build_collection_import_plan",
                   {log::field("rows", args.rows.size()), log::field("cols", args.headers.size())});
    Counts counts;
    std::string out = plan(args, counts);
    log::info(kTarget, "collection import plan built",
              {log::field("create", counts.created), log::field("update", counts.updated),
               log::field("delete", counts.deleted), log::field("skipped", counts.skipped)});
    return out;
}

}  // namespace quillnest::import
