// The translations import plan made as the store's resources come: each
// resource the file names is met with the file's rows of it and their
// bases, decided and let go, so that neither the store's answer nor the
// file is held twice. Rows that wait (a market's, whose translations come
// with a later read; a number in another local form, which the whole file
// decides) are decided at the end. The lines follow the file's order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "import/rows.hpp"
#include "translations/export_base.hpp"
#include "translations/import_plan.hpp"
#include "translations/import_plan_cells.hpp"
#include "translations/import_plan_file.hpp"

namespace quillnest::translations::import_planner {

class Planner {
public:
    struct Setup {
        const import_plan_file::Columns& columns;
        const import_plan_file::FileRows& file;
        const import::Rows& rows;
        std::string_view target_locale;
        std::span<const std::uint64_t> row_numbers;  // empty: rows count from 2
        const export_base::RowBases* bases = nullptr;  // none: no kept export was looked for
    };
    explicit Planner(Setup setup);

    // A resource of the store with its translations for all markets, under
    // the gid tail of its id; resources the file does not name, and a
    // resource given again, are passed by.
    void resource(std::string_view tail, LiveResource&& live);
    // A market's translations of a resource (`market`: the file's number of it).
    void market_translations(std::uint32_t market, std::string_view tail, TextMap&& translations);
    // Everything read: the rows still waiting are decided and the plan made.
    TranslationImportPlan finish(std::vector<std::string> warnings);

private:
    // What the store has of a row: views of the read's answer while it is
    // decided, kept for a row that waits.
    struct StoreView {
        std::string_view digest;
        std::optional<std::string_view> translation, source;
    };
    struct Store {
        std::string digest;
        std::optional<std::string> translation, source;
        static Store of(const StoreView& v);
        StoreView view() const;
    };
    struct Send {
        std::uint32_t row;  // the file row, to keep a line in row order
        std::uint32_t field;
        std::string object;
    };
    struct Slot {
        bool seen = false;
        std::uint32_t waiting = 0;  // rows still to decide
        std::string resource_id;
        std::vector<Send> based, unbased;
        std::vector<std::pair<std::uint32_t, Store>> markets;  // a market's rows and what the first read gave
    };
    struct Waiting {
        std::uint32_t slot, ordinal;
        Store store;
    };
    enum class Outcome { Decided, Waits };

    // `last`: everything is read, so a number's local form can be told.
    Outcome decide(std::uint32_t slot, std::uint32_t ordinal, const import_plan_file::Cells& cells,
                   const StoreView& store, bool last);
    void send(Slot& slot, std::uint32_t ordinal, const import_plan_file::Cells& cells, const StoreView& store,
              bool based);
    void done(std::uint32_t slot);
    void write_ready();
    void write(std::uint32_t slot);
    std::uint64_t sheet_row(std::size_t row) const;

    Setup setup_;
    import_plan_file::CellReader reader_;
    import_plan_cells::LocalForms forms_;
    std::vector<Slot> slots_;
    std::vector<bool> counted_;  // per file row: counted with its export or the store
    std::uint32_t next_write_ = 0;
    std::vector<Waiting> waiting_;

    TranslationImportPlan plan_;
    std::string unbased_jsonl_;
    std::vector<bulk::line_sources::LineSource> unbased_sources_;
    std::uint64_t based_lines_ = 0, unbased_lines_ = 0, resources_with_lines_ = 0;
    std::vector<std::uint64_t> compared_;  // per export read
    std::uint64_t store_only_ = 0, unbased_rows_ = 0;
    std::vector<std::pair<std::uint32_t, std::string>> missing_;  // by slot
    std::vector<std::pair<std::size_t, std::string>> error_values_, source_errors_, changed_since_, held_;
    std::vector<std::size_t> stale_sources_, number_sources_;
    // Rows kept as the store has them, with what the spreadsheet did to each.
    std::vector<std::pair<std::size_t, import_plan_cells::Made>> kept_;
};

}  // namespace quillnest::translations::import_planner
