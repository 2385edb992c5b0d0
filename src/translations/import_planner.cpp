/*
 * Matches the store's resources against the translator's file one at a time, decides each matched
 * row and builds the JSON lines of the bulk mutation, with the refusals and notices beside them. A
 * row without a market is decided when its resource arrives; a market's row stays in its slot
 * until that market's translations come, or until the end. Rows whose number format cannot be
 * judged yet go to a common waiting list. A slot is written once it has been seen and has no row
 * waiting, and slots are written in file order whatever order the store answers in. The calls must
 * therefore run resource first, then the markets' translations of it, then finish once, which
 * moves the plan out.
 */
#include "translations/import_planner.hpp"

#include <algorithm>
#include <iterator>

#include "import/cells.hpp"
#include "json/json.hpp"
#include "text/number_rewrite.hpp"
#include "text/text.hpp"

namespace quillnest::translations::import_planner {

namespace {

using import_plan_cells::changes_local_form;
using import_plan_cells::is_error_value;
using import_plan_cells::Made;
using import_plan_cells::made_of;
using import_plan_cells::same_text;
using import_plan_cells::spreadsheet_made;
using import_plan_file::Cells;

// Worded to continue a sentence, hence the lower-case start and no full stop: three messages in
// finish append it after their own opening.
constexpr std::string_view kTextAdvice =
    "open the file with the Default content and Translated content columns as Text (in LibreOffice's Text Import "
    "dialog, or Excel's Data > From Text/CSV, set their column type to Text) and choose it again";

std::string counted_rows(std::size_t n) { return text::counted(n, "row", "rows"); }

// The pointer leads into the map and lasts as long as its entry. Null means the key is absent,
// which callers keep apart from a text that is present but empty.
const std::string* find_text(const TextMap& texts, std::string_view key) {
    auto it = texts.find(key);
    return it == texts.end() ? nullptr : &it->second;
}

// A row's two cells the number rule compares, apart.
std::uint64_t source_cell(std::size_t row) { return 2 * std::uint64_t{row}; }
// Row 3 has cells 6 (source) and 7 (translation), so no two cells of the file share a number.
std::uint64_t translated_cell(std::size_t row) { return 2 * std::uint64_t{row} + 1; }

// The view borrows the string's characters, so the optional passed in must outlive the result.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
// Copies the text, so that a row still waiting does not depend on the read's answer, which is let
// go.
std::optional<std::string> own(const std::optional<std::string_view>& s) {
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// At most five named, then how many more.
std::string first_named(std::vector<std::pair<std::size_t, std::string>>& found, std::vector<std::size_t>& at) {
    // Sorting by row makes the message independent of the order in which the store answered.
    std::sort(found.begin(), found.end());
    std::string named;
    for (const auto& [row, what] : found) {
        // Each row is recorded, even those not named, because callers count and list them from
        // here. The vector must come in empty, since its size is also the counter: seven rows give
        // five texts and "; and 2 more".
        at.push_back(row);
        if (at.size() <= 5) named += (named.empty() ? "" : "; ") + what;
    }
    if (at.size() > 5) named += "; and " + text::group_digits(at.size() - 5) + " more";
    return named;
}

// "rewrites numbers (rows 2, 4) and writes true and false in capitals (row 3)":
// each thing the spreadsheet did, with the rows it did it to.
std::string what_was_made(std::span<const std::pair<std::size_t, Made>> kept, std::span<const std::uint64_t> numbers) {
    // The order here is the order of the phrases in the notice. Rows with nothing to name are not
    // put in the kept list, so that value needs no words.
    constexpr std::pair<Made, std::string_view> kWords[] = {
        {Made::number, text::number_rewrite::what_it_does(text::number_rewrite::Rewrite::number)},
        {Made::word_case, text::number_rewrite::what_it_does(text::number_rewrite::Rewrite::word_case)},
        {Made::formula, "computes formulas"},
    };
    std::vector<std::string> named;
    for (const auto& [made, words] : kWords) {
        std::vector<std::size_t> rows;
        // The caller has sorted the list by row, so each group's rows come out ascending.
        for (const auto& k : kept)
            if (k.second == made) rows.push_back(k.first);
        if (!rows.empty()) named.push_back(std::string(words) + " (" + import::sheet_rows(numbers, rows) + ")");
    }
    std::string out;
    // Three phrases join as "a, b and c", two as "a and b". The test for the first comes before
    // the test for the last, so a single phrase gets no joining word.
    for (std::size_t i = 0; i < named.size(); ++i)
        out.append(i == 0 ? "" : i + 1 == named.size() ? " and " : ", ").append(named[i]);
    return out;
}

}  // namespace

// Slots share the file's resource numbers, and the counted flags share its row ordinals, not sheet
// rows. The setup and the reader hold references and views, so the caller's rows, columns, file
// and bases must outlive the planner.
Planner::Planner(Setup setup)
    : setup_(setup),
      reader_(setup.rows, setup.columns),
      slots_(setup.file.resources()),
      counted_(setup.file.size(), false) {
    plan_.mutation = std::string(kBulkRegisterMutation);
    if (setup_.bases) compared_.assign(setup_.bases->exports().size(), 0);
}

// Without a given number, index 0 is sheet row 2, because the header takes row 1.
std::uint64_t Planner::sheet_row(std::size_t row) const {
    return row < setup_.row_numbers.size() ? setup_.row_numbers[row] : row + 2;
}

Planner::Store Planner::Store::of(const StoreView& v) { return {std::string(v.digest), own(v.translation), own(v.source)}; }

// The views point into this object, so it must stay in place and unchanged while they are used.
Planner::StoreView Planner::Store::view() const { return {digest, view_of(translation), view_of(source)}; }

void Planner::resource(std::string_view tail, LiveResource&& live) {
    const auto found = setup_.file.find_resource(tail);
    if (!found) return;
    Slot& slot = slots_[*found];
    // A read that turned to a bulk query gives its first page again.
    if (slot.seen) return;
    slot.seen = true;
    slot.resource_id = std::move(live.resourceId);
    // Each row is decided or put aside before the next read, which would invalidate its cell
    // views. What is put aside is the store's side and the ordinal; the cells are read again
    // later.
    for (const std::uint32_t ordinal : setup_.file.rows_of(*found)) {
        const auto& row = setup_.file.at(ordinal);
        const std::string_view key = setup_.file.field_name(row.field);
        const Cells cells = reader_.read(row.row);
        StoreView store;
        if (const std::string* source = find_text(live.sources, key)) {
            store.source = *source;
            // Noted before the digest is looked up, so a row that cannot be sent still adds its
            // evidence about how the spreadsheet writes numbers.
            forms_.note(*source, cells.source, source_cell(row.row));
        }
        // A translation is sent with the digest of its source text, so a key without one cannot be
        // sent. The slot number is kept for sorting these into file order at the end.
        auto digest = live.digests.find(key);
        if (digest == live.digests.end()) {
            missing_.emplace_back(*found, std::string(setup_.file.resource_id(*found)) + "/" + std::string(key));
            continue;
        }
        store.digest = digest->second;
        // A market's translations come with the read of that market.
        if (row.market) {
            // The translation is left unset here: the ones in this answer are for all markets and
            // would be the wrong text to compare with. The waiting count holds back the resource's
            // line.
            slot.markets.emplace_back(ordinal, Store::of(store));
            ++slot.waiting;
            continue;
        }
        if (const std::string* t = find_text(live.translations, key)) store.translation = *t;
        if (decide(*found, ordinal, cells, store, false) == Outcome::Waits) {
            waiting_.push_back({*found, ordinal, Store::of(store)});
            ++slot.waiting;
        }
    }
    done(*found);
}

// Works on the rows that resource() put aside in the slot. Called before it, this finds none and
// the answer is dropped; called twice for a market, the second call finds that market's rows
// already gone.
void Planner::market_translations(std::uint32_t market, std::string_view tail, TextMap&& translations) {
    const auto found = setup_.file.find_resource(tail);
    if (!found) return;
    Slot& slot = slots_[*found];
    std::erase_if(slot.markets, [&](std::pair<std::uint32_t, Store>& waits) {
        const auto& row = setup_.file.at(waits.first);
        // Rows of the resource's other markets stay in the slot for their own reads.
        if (row.market != market) return false;
        StoreView store = waits.second.view();
        if (const std::string* t = find_text(translations, setup_.file.field_name(row.field))) store.translation = *t;
        if (decide(*found, waits.first, reader_.read(row.row), store, false) == Outcome::Waits) {
            waiting_.push_back({*found, waits.first, std::move(waits.second)});
        } else {
            // Lowered just for a decided row. One that still waits keeps its count, so the
            // resource's line cannot be written without it.
            --slot.waiting;
        }
        return true;
    });
    done(*found);
}

// Runs the checks in order, and the first that applies settles the row: untouched since its
// export, equal to the store, changed on both sides, an earlier export's text, an error value, a
// source that does not match. A row that passes them all is sent. Moving a check changes what is
// refused, since most of them assume the earlier ones have failed. The row may be left waiting
// only while `last` is false.
Planner::Outcome Planner::decide(std::uint32_t slot, std::uint32_t ordinal, const Cells& cells, const StoreView& store,
                                 bool last) {
    const auto& row = setup_.file.at(ordinal);
    const std::uint64_t at = translated_cell(row.row);
    const auto base = setup_.bases ? setup_.bases->base_of(ordinal, cells) : export_base::RowBases::Base{};
    const bool based = base.choice.proven();
    const std::string_view file = cells.content;
    // A row that waited comes through here a second time; the flag keeps it from being counted or
    // noted twice.
    if (!counted_[ordinal]) {
        counted_[ordinal] = true;
        if (based) ++compared_[base.exported_by];
        else ++store_only_;
        // What a spreadsheet rewrote is the export's cell where it has one.
        if (based) forms_.note(base.translation, file, at);
        else if (store.translation) forms_.note(*store.translation, file, at);
    }
    // Named with what the spreadsheet did when that is why the store's text stays.
    auto unchanged = [&](Made named) {
        ++plan_.skippedUnchanged;
        if (named != Made::nothing) kept_.emplace_back(row.row, named);
        return Outcome::Decided;
    };
    // Untouched since its export, whatever the store has now.
    if (based) {
        // Compared with the export, not the store: if "Hallo" was exported, the admin now has "Hi"
        // and the file still says "Hallo", the row is skipped and "Hi" survives.
        if (same_text(base.translation, file)) return unchanged(Made::nothing);
        if (spreadsheet_made(base.translation, file)) {
            // Whether a different number format came from the spreadsheet or the translator
            // depends on the file's other cells, so the answer is put off until they have been
            // noted. If the spreadsheet did not write it, the row goes on as an edit.
            if (!last && changes_local_form(base.translation, file)) return Outcome::Waits;
            if (forms_.spreadsheet_wrote(base.translation, file, at))
                return unchanged(store.translation && same_text(*store.translation, base.translation)
                                     ? made_of(base.translation, file)
                                     : Made::nothing);
        }
    }
    // The store's own text, or the store's text as the spreadsheet left it:
    // nothing to send, nothing in the way.
    if (store.translation) {
        // Comes before the conflict check so that the same edit on both sides is no conflict:
        // exported "Rot", now "Blau" in both the store and the file, ends here as unchanged.
        if (same_text(*store.translation, file)) return unchanged(Made::nothing);
        if (spreadsheet_made(*store.translation, file)) {
            if (!last && changes_local_form(*store.translation, file)) return Outcome::Waits;
            if (forms_.spreadsheet_wrote(*store.translation, file, at)) return unchanged(made_of(*store.translation, file));
        }
    }
    const std::string id(setup_.file.resource_id(slot));
    const std::string key(setup_.file.field_name(row.field));
    // A missing translation reads as empty text, so one deleted in the admin since a non-empty
    // export counts as changed there.
    const std::string now(store.translation.value_or(std::string_view()));
    // Both sides have moved away from the export and differ from each other, for example exported
    // "Rot", now "Blau", file "Gelb". Sending would overwrite the admin's edit, so the row is
    // reported instead.
    if (based && !same_text(now, base.translation)) {
        changed_since_.push_back({row.row, id + " " + key + " (exported \"" + std::string(base.translation) + "\", now \"" +
                                               now + "\" in the admin, \"" + std::string(file) + "\" in the file)"});
        return Outcome::Decided;
    }
    // An earlier export's text over the admin's later one: old, not an edit.
    // A translator's local form of the store's own number is no old text.
    const bool store_differs = !store.translation || !spreadsheet_made(*store.translation, file);
    // Asked just for rows without a proven export while kept exports are at hand. These rows end
    // in a notice, so the rest of the file can still be imported.
    if (!based && setup_.bases && setup_.bases->old_translation(ordinal, cells, store_differs)) {
        held_.push_back({row.row, id + " " + key + " (now \"" + now + "\" in the admin, \"" + std::string(file) + "\" in the file)"});
        return Outcome::Decided;
    }
    // Placed after the comparison with the store, so a cell like #N/A that equals the store's own
    // text has already been skipped as unchanged.
    if (is_error_value(file)) {
        error_values_.push_back({row.row, std::string(file)});
        return Outcome::Decided;
    }
    const std::string_view source = store.source.value_or(std::string_view());
    // Checked last because the source matters just for text about to be sent; a stale source
    // beside an unchanged translation refuses nothing.
    if (!same_text(source, cells.source)) {
        // The source computed as a formula cannot be compared; a number rewritten still reads as it.
        if (is_error_value(cells.source)) {
            source_errors_.push_back({row.row, std::string(cells.source)});
            return Outcome::Decided;
        }
        if (!spreadsheet_made(source, cells.source)) {
            // A new export would come back rewritten the same way.
            (text::number_rewrite::reads_as_number(cells.source) ? number_sources_ : stale_sources_).push_back(row.row);
            return Outcome::Decided;
        }
    }
    send(slots_[slot], ordinal, cells, store, based);
    return Outcome::Decided;
}

void Planner::send(Slot& slot, std::uint32_t ordinal, const Cells& cells, const StoreView& store, bool based) {
    const auto& row = setup_.file.at(ordinal);
    std::string o = "{\"key\":";
    json::write_string(o, setup_.file.field_name(row.field));
    o += ",\"locale\":";
    json::write_string(o, setup_.target_locale);
    // Market number 0 means the row names none, and the field is then left out altogether.
    if (row.market) {
        o += ",\"marketId\":";
        json::write_string(o, setup_.file.market_id(row.market));
    }
    o += ",\"translatableContentDigest\":";
    json::write_string(o, store.digest);
    o += ",\"value\":";
    // The cell as it stands, with its outer spaces, although the comparisons used the trimmed
    // text.
    json::write_string(o, cells.sent);
    o += '}';
    (based ? slot.based : slot.unbased).push_back({row.row, row.field, std::move(o)});
    if (!based) ++unbased_rows_;
}

// A slot finished out of turn stays in memory. If slot 2 is complete while slot 1 is next, nothing
// happens; when slot 1 completes, both are written in one run.
void Planner::done(std::uint32_t slot) {
    if (slot == next_write_) write_ready();
}

// Stops at the first slot that is unseen or has rows waiting. A resource the store does not have
// therefore holds back all later slots until finish passes over it.
void Planner::write_ready() {
    while (next_write_ < slots_.size() && slots_[next_write_].seen && slots_[next_write_].waiting == 0) write(next_write_++);
}

// Rows with a proven export and rows without go to separate lines, so one resource can give two
// lines but is counted once. Callers must pass a slot with no row waiting, as its rows are
// released here.
void Planner::write(std::uint32_t index) {
    Slot& slot = slots_[index];
    auto line = [&](std::vector<Send>& sends, std::string& out, std::vector<bulk::line_sources::LineSource>& sources,
                    std::uint64_t& lines) {
        if (sends.empty()) return;
        // Rows are added as they are decided, so a market's row 4 can stand behind row 5, which
        // had no market to wait for.
        std::sort(sends.begin(), sends.end(), [](const Send& a, const Send& b) { return a.row < b.row; });
        // The newline goes before each line but the first, so the text has none at its end and
        // finish can join the two texts.
        if (lines) out.push_back('\n');
        out += "{\"resourceId\":";
        json::write_string(out, slot.resource_id);
        out += ",\"translations\":[";
        bulk::line_sources::LineSource source{slot.resource_id, {}, {}};
        for (std::size_t i = 0; i < sends.size(); ++i) {
            if (i) out.push_back(',');
            out += sends[i].object;
            // Filled in step with the objects, so the row and field at place i belong to the
            // line's translation i.
            source.rows.push_back(sheet_row(sends[i].row));
            source.fields.emplace_back(setup_.file.field_name(sends[i].field));
        }
        out += "]}";
        sources.push_back(std::move(source));
        ++lines;
    };
    if (!slot.based.empty() || !slot.unbased.empty()) ++resources_with_lines_;
    line(slot.based, plan_.jsonl, plan_.lineSources, based_lines_);
    line(slot.unbased, unbased_jsonl_, unbased_sources_, unbased_lines_);
    // Written: nothing of it is held any longer.
    std::vector<Send>().swap(slot.based);
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // vector's capacity.
    std::vector<Send>().swap(slot.unbased);
    std::string().swap(slot.resource_id);
}

TranslationImportPlan Planner::finish(std::vector<std::string> warnings) {
    // A market's rows whose resource its read did not give: that market has no translation of it.
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        for (auto& [ordinal, store] : slot.markets) {
            // Decided with no translation from the store. It may still have to wait for its number
            // format, as the remaining slots' cells are not yet noted.
            if (decide(i, ordinal, reader_.read(setup_.file.at(ordinal).row), store.view(), false) == Outcome::Waits)
                waiting_.push_back({i, ordinal, std::move(store)});
            else
                --slot.waiting;
        }
        slot.markets.clear();
    }
    // The whole file read, a number's local form is told by its other cells.
    for (auto& w : waiting_) {
        // With `last` true no row can wait again, so the result is not needed. The loop above must
        // have finished first, so that each matched row's cells are noted before any format is
        // judged.
        decide(w.slot, w.ordinal, reader_.read(setup_.file.at(w.ordinal).row), w.store.view(), true);
        --slots_[w.slot].waiting;
    }
    waiting_.clear();
    // Goes on from the first unwritten slot, so nothing is written twice. No row is waiting now,
    // and a slot still unseen is a resource the store did not give.
    for (; next_write_ < slots_.size(); ++next_write_) {
        if (slots_[next_write_].seen) write(next_write_);
        else plan_.unmatchedResources.emplace_back(setup_.file.resource_id(next_write_));
    }
    // Marks where the two kinds meet: with 3 based and 2 unbased lines, the first three are the
    // based ones. The line sources are appended in the same order and must stay in step with the
    // lines.
    plan_.basedLineCount = based_lines_;
    if (unbased_lines_) {
        if (based_lines_) plan_.jsonl.push_back('\n');
        plan_.jsonl += unbased_jsonl_;
        std::string().swap(unbased_jsonl_);
        std::move(unbased_sources_.begin(), unbased_sources_.end(), std::back_inserter(plan_.lineSources));
    }
    plan_.lineCount = based_lines_ + unbased_lines_;
    plan_.resourceCount = resources_with_lines_;
    plan_.unbasedRows = unbased_rows_;
    plan_.storeOnlyRows = store_only_;
    if (setup_.bases)
        for (std::size_t e = 0; e < compared_.size(); ++e)
            if (compared_[e]) {
                const auto& r = setup_.bases->exports()[e];
                plan_.comparedWith.push_back({r.id, r.created, r.store, setup_.bases->other_store(e), compared_[e]});
            }
    plan_.skippedEmpty = setup_.file.skipped_empty();
    plan_.skippedRows = setup_.file.skipped_rows();
    // Puts the keys in file order of their resources; a stable sort keeps the row order within
    // each resource.
    std::stable_sort(missing_.begin(), missing_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& m : missing_) plan_.missingDigestKeys.push_back(std::move(m.second));

    // Each kind refuses the whole file, as a market warning does; the rows
    // kept as the store has them, and those held back, do not.
    plan_.guardWarnings = std::move(warnings);
    const auto& numbers = setup_.row_numbers;
    if (!changed_since_.empty()) {
        std::vector<std::size_t> at;
        const std::string named = first_named(changed_since_, at);
        plan_.guardWarnings.push_back("Translated content of " + counted_rows(at.size()) + " (" +
                                      import::sheet_rows(numbers, at) +
                                      ") was edited in the file and changed in the admin since the export: " + named +
                                      " \u2014 export again and make the edit there; nothing imported");
    }
    // Gives the text of the lowest row as the example and collects all the rows. The list must not
    // be empty, which each caller checks first.
    auto first_of = [](std::vector<std::pair<std::size_t, std::string>>& found, std::vector<std::size_t>& at) {
        std::sort(found.begin(), found.end());
        for (const auto& e : found) at.push_back(e.first);
        return found.front().second;
    };
    if (!error_values_.empty()) {
        std::vector<std::size_t> at;
        const std::string like = first_of(error_values_, at);
        plan_.guardWarnings.push_back("Translated content of " + counted_rows(at.size()) +
                                      " is a spreadsheet error value like " + like + " (" + import::sheet_rows(numbers, at) +
                                      ") \u2014 enter the translation as plain text, not as a formula, and choose the "
                                      "file again; nothing imported");
    }
    if (!source_errors_.empty()) {
        std::vector<std::size_t> at;
        const std::string like = first_of(source_errors_, at);
        plan_.guardWarnings.push_back("Default content of " + counted_rows(at.size()) +
                                      " is a spreadsheet error value like " + like + " (" + import::sheet_rows(numbers, at) +
                                      "), which cannot be checked against the store's source text \u2014 " +
                                      std::string(kTextAdvice) + "; nothing imported");
    }
    if (!number_sources_.empty()) {
        // Rows were added in the order they were decided, which follows the store's answers, not
        // the sheet.
        std::sort(number_sources_.begin(), number_sources_.end());
        plan_.guardWarnings.push_back("Default content of " + counted_rows(number_sources_.size()) +
                                      " reads as a number a spreadsheet rewrote and cannot be matched to the store's "
                                      "source text (" +
                                      import::sheet_rows(numbers, number_sources_) + ") \u2014 " +
                                      std::string(kTextAdvice) + "; nothing imported");
    }
    if (!stale_sources_.empty()) {
        std::sort(stale_sources_.begin(), stale_sources_.end());
        plan_.guardWarnings.push_back("Default content of " + counted_rows(stale_sources_.size()) +
                                      " differs from the store's source text (" +
                                      import::sheet_rows(numbers, stale_sources_) +
                                      ") \u2014 export again to translate the current text; nothing imported");
    }
    if (!kept_.empty()) {
        // Must come before the loop and the notice below, which both take the rows in this order.
        std::sort(kept_.begin(), kept_.end());
        for (const auto& k : kept_) plan_.keptRows.push_back(sheet_row(k.first));
        plan_.notices.push_back("Translated content of " + counted_rows(kept_.size()) +
                                " differs from the store's translation only as a spreadsheet " + what_was_made(kept_, numbers) +
                                " \u2014 " +
                                std::string(text::for_count(kept_.size(), "that row keeps the store's text; to change it, ",
                                                            "those rows keep the store's text; to change them, ")) +
                                std::string(kTextAdvice));
    }
    if (!held_.empty()) {
        std::vector<std::size_t> at;
        const std::string named = first_named(held_, at);
        plan_.notices.push_back("Translated content of " + counted_rows(at.size()) + " (" + import::sheet_rows(numbers, at) +
                                ") is what an earlier export wrote, and the admin has changed it since: " + named +
                                " \u2014 " + std::string(text::for_count(at.size(), "that row keeps", "those rows keep")) +
                                " the admin's text; to write yours, make the edit in a new export");
    }
    // A member is not moved implicitly on return, so without std::move the whole plan would be
    // copied. Afterwards the planner's plan is spent.
    return std::move(plan_);
}

}  // namespace quillnest::translations::import_planner
