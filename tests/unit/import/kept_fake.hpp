// A store of kept exports held in memory, and the CSV text an export writes
// of a table, for the planners' tests that compare a file with its export.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kept/exports.hpp"

namespace quillnest::test {

class FakeKeptExports final : public kept::exports::Store {
public:
    // Keeps the text under `folder` with its record (id and store as given).
    void keep(std::string folder, kept::exports::Record record, std::string csv) {
        kept_[folder].emplace_back(std::move(record), std::move(csv));
    }
    std::expected<std::unique_ptr<kept::exports::Writer>, std::string> begin(std::string_view) override {
        return std::unexpected("not kept here");
    }
    std::vector<kept::exports::Record> list(std::string_view store) const override {
        std::vector<kept::exports::Record> out;
        if (auto it = kept_.find(std::string(store)); it != kept_.end())
            for (const auto& [r, text] : it->second) out.push_back(r);
        return out;
    }
    std::vector<std::string> stores() const override {
        std::vector<std::string> out;
        for (const auto& [s, _] : kept_) out.push_back(s);
        return out;
    }
    std::expected<std::string, std::string> read(std::string_view store, std::string_view id) const override {
        if (auto it = kept_.find(std::string(store)); it != kept_.end())
            for (const auto& [r, text] : it->second)
                if (r.id == id) return text;
        return std::unexpected("no kept export " + std::string(id));
    }
    std::expected<std::vector<kept::exports::RowKey>, std::string> keys(std::string_view, std::string_view) const override {
        return std::unexpected("no keys kept here");
    }
    void forget(std::string_view store) override { kept_.erase(std::string(store)); }

private:
    std::map<std::string, std::vector<std::pair<kept::exports::Record, std::string>>, std::less<>> kept_;
};

// The table as the export's CSV writer writes it.
inline std::string csv_text(const std::vector<std::vector<std::string>>& table) {
    std::string out;
    for (const auto& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out.push_back(',');
            const std::string& c = row[i];
            if (c.find_first_of(",\"\r\n") == std::string::npos) {
                out.append(c);
                continue;
            }
            out.push_back('"');
            for (char ch : c) {
                if (ch == '"') out.push_back('"');
                out.push_back(ch);
            }
            out.push_back('"');
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace quillnest::test
