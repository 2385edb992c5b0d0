// download_bulk_result against the fake Admin API: an operation's result file
// saved unchanged, and the failures that must leave an earlier file alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "app/dispatcher.hpp"
#include "http/client.hpp"
#include "json/json.hpp"
#include "platform/fakes.hpp"
#include "support/fake_admin.hpp"

namespace quillnest {
namespace {

namespace fs = std::filesystem;
using test::FakeAdmin;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ResultFile : public ::testing::Test {
protected:
    void SetUp() override {
        QUILLNEST_REQUIRE_FAKE_ADMIN(fake);
        fake.reset();
        std::string tmpl = (fs::temp_directory_path() / "qn-result-file-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        folders.emplace(dir / "data");
        services.emplace(core::call::Services{credentials, *folders, notifier, opener, fake.routing()});
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    core::call::Answer call(std::string_view name, json::Value args) {
        auto promise = std::make_shared<std::promise<core::call::Answer>>();
        auto future = promise->get_future();
        EXPECT_TRUE(app::invoke_handler(*services, name, args, [promise](core::call::Answer a) { promise->set_value(std::move(a)); }));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "\"timeout\""};
        return future.get();
    }
    json::Value ok(std::string_view name, json::Value extra = json::Value::object()) {
        json::Value args{{"domain", "test-store"}, {"token", test::kTestToken}};
        args.update(extra);
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.json;
        return json::parse(a.json).value_or(json::Value());
    }
    // The result URL of a finished products export.
    std::string finished_export() {
        const json::Value op = ok("start_bulk_export", {{"shopifyQuery", "{ products { edges { node { id handle } } } }"},
                                                        {"columns", {"handle"}},
                                                        {"includeVariants", false},
                                                        {"includeRowHash", false}});
        for (int i = 0; i < 20; ++i)
            for (const auto& o : ok("get_bulk_operations"))
                if (o["id"] == op["id"] && o["status"] == "Completed") return o.value("resultUrl", "");
        ADD_FAILURE() << "export did not complete";
        return {};
    }
    core::call::Answer save(const std::string& url, const fs::path& dest) {
        return call("download_bulk_result", {{"url", url}, {"destPath", dest.string()}});
    }
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard lock(notifier.mutex);
        return notifier.shown;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    FakeAdmin& fake = FakeAdmin::shared();
    fs::path dir;
    platform::FakeCredentialStore credentials;
    std::optional<platform::FakeFolders> folders;
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    std::optional<core::call::Services> services;
};

TEST_F(ResultFile, SavesTheResultFileByteForByte) {
    const std::string url = finished_export();
    ASSERT_FALSE(url.empty());
    http::Client client(http::ClientOptions::files(fake.routing()));
    auto served = client.get(url);
    ASSERT_TRUE(served) << served.error().display();
    ASSERT_EQ(served->status, 200);
    ASSERT_NE(served->body.find("\"handle\":\"red-shirt\""), std::string::npos) << served->body;

    const fs::path dest = dir / "result.jsonl";
    std::ofstream(dest) << "an earlier file\n";
    const auto answer = save(url, dest);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, std::to_string(served->body.size()));
    EXPECT_EQ(read_file(dest), served->body);
    EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{
                           {"Download complete", std::to_string(served->body.size()) + " bytes written to result.jsonl"}}));
    EXPECT_EQ(entries(), 1u);  // the file alone: no partial file left beside it
}

TEST_F(ResultFile, FailuresKeepTheEarlierFile) {
    const std::string url = finished_export();
    ASSERT_FALSE(url.empty());
    std::string tampered = url;
    tampered.back() = tampered.back() == '0' ? '1' : '0';  // the signature no longer matches
    struct Case {
        std::string url;
        std::string text;
        bool prefix;
    };
    const Case cases[] = {
        {tampered, "HTTP 403 Forbidden fetching bulk URL", false},
        {"file:///etc/passwd", "Could not fetch bulk URL: ", true},
        {"ftp://test-store.myshopify.com/r.jsonl", "Could not fetch bulk URL: ", true},
    };
    const fs::path dest = dir / "kept.jsonl";
    for (const auto& c : cases) {
        std::ofstream(dest, std::ios::trunc) << "an earlier file\n";
        notifier.shown.clear();
        const auto answer = save(c.url, dest);
        ASSERT_FALSE(answer.ok) << c.url;
        const std::string text = json::parse(answer.json)->get<std::string>();
        if (c.prefix) EXPECT_TRUE(text.starts_with(c.text)) << text;
        else EXPECT_EQ(text, c.text);
        EXPECT_EQ(shown(), (std::vector<std::pair<std::string, std::string>>{{"Download failed", text}})) << c.url;
        EXPECT_EQ(read_file(dest), "an earlier file\n") << c.url;
        EXPECT_EQ(entries(), 1u) << c.url;
    }

    // A destination that cannot be a file names the path.
    const auto folder = save(url, dir);
    ASSERT_FALSE(folder.ok);
    EXPECT_TRUE(json::parse(folder.json)->get<std::string>().starts_with("Could not create '" + dir.string() + "'"))
        << folder.json;
}

}  // namespace
}  // namespace quillnest
