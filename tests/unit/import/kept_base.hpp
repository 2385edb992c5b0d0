// The CSV text an export writes of a table, and a file's export kept as the
// download keeps it, for the planners' tests that compare a file with its
// export.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "download/typed_csv.hpp"
#include "json/json.hpp"
#include "kept/exports.hpp"
#include "kept/fake_exports.hpp"

namespace quillnest::test {

// The table as the export's CSV writer writes it.
inline std::string csv_text(const std::vector<std::vector<std::string>>& table) {
    std::string out;
    for (const auto& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out.push_back(',');
            download::typed_csv::append_csv_field(out, row[i]);
        }
        out.push_back('\n');
    }
    return out;
}

// Keeps `csv` as the download keeps an export of `kind` of `store`, the
// only one in a store of kept exports of its own on the services, and names
// the store in the planner's arguments.
inline void keep_as_base(core::call::Services& services, json::Value& args, std::string_view store,
                         kept::exports::Kind kind, std::string_view csv) {
    auto kept = std::make_shared<kept::fake_exports::FakeStore>();
    auto writer = kept->begin(store);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE((*writer)->append(csv));
    kept::exports::Record record;
    record.kind = kind;
    auto done = (*writer)->finish(std::move(record));
    ASSERT_TRUE(done) << done.error();
    services.kept_exports = kept;
    args["domain"] = store;
}

// From now on every export downloaded through `commands` is kept, as the
// program keeps them, in one store that `planner` compares files with.
inline std::shared_ptr<kept::fake_exports::FakeStore> keep_exports(core::call::Services& commands,
                                                                    core::call::Services& planner) {
    auto kept = std::make_shared<kept::fake_exports::FakeStore>();
    commands.kept_exports = planner.kept_exports = kept;
    return kept;
}
inline void forget_exports(core::call::Services& commands, core::call::Services& planner) {
    commands.kept_exports = planner.kept_exports = nullptr;
}

}  // namespace quillnest::test
