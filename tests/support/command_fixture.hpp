// A test fixture that calls commands through the dispatcher, as the page
// does, against the shared fake Admin API, with its data folder in a fresh
// temporary directory.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"
#include "support/fake_admin.hpp"

namespace quillnest::test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class FakeAdminCommands : public ::testing::Test {
protected:
    // With a private temporary folder ("private" beside "data") when the
    // commands under test keep buffers there.
    explicit FakeAdminCommands(bool private_folder = false) : private_folder_(private_folder) {}

    void SetUp() override {
        QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
        fake.reset();
        std::string tmpl = (std::filesystem::temp_directory_path() / "qn-fake-admin-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        if (private_folder_)
            folders.emplace(dir / "data", dir / "private");
        else
            folders.emplace(dir / "data");
        services.emplace(core::call::Services{credentials, *folders, notifier, opener, fake.routing()});
    }
    void TearDown() override {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    core::call::Answer call(std::string_view name, json::Value args) {
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(app::invoke_handler(*services, name, args,
                                        [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return {false, "\"timeout\""};
        return future.get();
    }
    // A call with the test store's domain and token that must succeed; its parsed answer.
    json::Value ok(std::string_view name, json::Value extra = json::Value::object()) {
        json::Value args{{"domain", "test-store"}, {"token", kTestToken}};
        args.update(extra);
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.json;
        return json::parse(a.json).value_or(json::Value());
    }
    // Polls the listing until the operation has finished; its record.
    json::Value finished(const std::string& id) {
        for (int i = 0; i < 20; ++i)
            for (const auto& op : ok("get_bulk_operations"))
                if (op["id"] == id && op["status"] != "Created" && op["status"] != "Running") return op;
        ADD_FAILURE() << "operation did not finish: " << id;
        return {};
    }
    // Waits for an export to finish and downloads it as the page does; the CSV text.
    std::string download_export(const json::Value& op) {
        const std::string id = op.value("id", "");
        const json::Value done = finished(id);
        EXPECT_EQ(done["status"], "Completed");
        const std::filesystem::path dest = dir / ("export-" + std::to_string(++downloads_) + ".csv");
        auto a = call("download_bulk_csv", {{"url", done.value("resultUrl", "")}, {"destPath", dest.string()},
                                            {"opId", id}, {"domain", "test-store"}, {"token", kTestToken},
                                            {"storeId", "store-1"}});
        EXPECT_TRUE(a.ok) << a.json;
        return read_file(dest);
    }
    // Runs a plan's phase (none: nothing) as a bulk import on the fake
    // store; every result line must be clean.
    void apply(const json::Value& phase) {
        if (phase.is_null()) return;
        const json::Value op = ok("start_bulk_import", {{"mutationString", phase["mutation"]},
                                                        {"jsonlContent", phase["jsonl"]},
                                                        {"meta", nullptr}});
        const json::Value done = finished(op.value("id", ""));
        ASSERT_EQ(done["status"], "Completed") << json::write(done);
        const json::Value summary = ok("inspect_bulk_result", {{"url", done["resultUrl"]}});
        EXPECT_EQ(summary.value("errorCount", -1), 0) << json::write(summary);
        EXPECT_EQ(summary.value("unparseableCount", -1), 0) << json::write(summary);
        EXPECT_EQ(summary.value("successCount", -1), summary.value("totalLines", -2)) << json::write(summary);
    }
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard lock(notifier.mutex);
        return notifier.shown;
    }

    FakeAdmin& fake = FakeAdmin::shared();
    std::filesystem::path dir;
    platform::FakeCredentialStore credentials;
    std::optional<platform::FakeFolders> folders;
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    std::optional<core::call::Services> services;

private:
    bool private_folder_;
    int downloads_ = 0;
};

}  // namespace quillnest::test
