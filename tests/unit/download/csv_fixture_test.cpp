// The CSV file that the interface's reader is tested against is what this
// writer writes: the cells of typed_csv_cells.json, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "download/typed_csv.hpp"

namespace quillnest {
namespace {

std::string read_data(const std::string& name) {
    std::ifstream in(std::string(QUILLNEST_SOURCE_DIR) + "/ui/src/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TypedCsvFixture, WriterProducesTheInterfaceFixture) {
    const auto doc = json::parse(read_data("typed_csv_cells.json"));
    ASSERT_TRUE(doc);
    std::string written;
    download::typed_csv::CsvWriter writer([&](std::string_view bytes) -> std::expected<void, core::error::IoError> {
        written.append(bytes);
        return {};
    });
    for (const auto& row : doc->at("rows")) {
        const auto cells = row.get<std::vector<std::string>>();
        ASSERT_TRUE(writer.write_record(std::span<const std::string>(cells)));
    }
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(written, read_data("typed_csv_cells.csv"));
}

}  // namespace
}  // namespace quillnest
