// In-memory stand-ins for the platform services, for tests.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"

namespace quillnest::platform {

// Answers with the paths given at construction and never touches the disk. The inherited log_dir
// builds on data_: a data folder of "/t" gives "/t/logs", and no data folder gives no log folder.
class FakeFolders final : public Folders {
public:
    // The cache comes last, so a test that wants one has to pass temp and former too. What is left
    // out reads as absent or empty.
    FakeFolders(std::optional<std::filesystem::path> data, std::optional<std::filesystem::path> temp = std::nullopt,
                std::vector<std::filesystem::path> former = {}, std::optional<std::filesystem::path> cache = std::nullopt)
        : data_(std::move(data)), temp_(std::move(temp)), former_(std::move(former)), cache_(std::move(cache)) {}
    std::optional<std::filesystem::path> app_data_dir() const override { return data_; }
    std::optional<std::filesystem::path> app_cache_dir() const override { return cache_; }
    std::optional<std::filesystem::path> private_temp_dir() const override { return temp_; }
    std::vector<std::filesystem::path> former_temp_dirs() const override { return former_; }

private:
    std::optional<std::filesystem::path> data_;
    std::optional<std::filesystem::path> temp_;
    std::vector<std::filesystem::path> former_;
    std::optional<std::filesystem::path> cache_;
};

// Records what was shown; fails with `failure` when it is set.
class FakeNotifier final : public Notifier {
public:
    // The failure is checked before anything is recorded, so a refused notification leaves the
    // list as it was. It stays in force until the test resets it.
    std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex);
        if (failure) return std::unexpected(*failure);
        shown.emplace_back(title, body);
        return {};
    }
    // Guards the two fields below. A test that reads them while another thread may still notify
    // has to hold it too, and must release it before calling notify, because it is not recursive.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> failure;
};

// Keeps the URLs in call order, repeats included, and launches nothing; a set failure refuses the
// call before the URL is added.
class FakeOpener final : public Opener {
public:
    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mutex);
        if (failure) return std::unexpected(*failure);
        opened.push_back(url);
        return {};
    }
    std::mutex mutex;
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

// A keyring held in a map. Each operation takes the lock, checks the general failure, then its
// own, and only then counts the call and touches the items, so a refused call changes neither.
class FakeCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> read(const std::string& service,
                                                                    const std::string& account) override {
        std::lock_guard lock(mutex);
        if (failure) return std::unexpected(CredentialError{*failure});
        if (read_failure) return std::unexpected(CredentialError{*read_failure});
        // Counted before the lookup, so a read that finds no item counts as well.
        ++reads;
        auto it = items.find({service, account});
        if (it == items.end()) return std::optional<std::string>{};
        return it->second;
    }
    std::expected<void, CredentialError> write(const std::string& service, const std::string& account,
                                               const std::string& secret) override {
        std::lock_guard lock(mutex);
        if (failure) return std::unexpected(CredentialError{*failure});
        if (write_failure) return std::unexpected(CredentialError{*write_failure});
        ++writes;
        // Replaces an earlier secret under the same key: two writes for one account leave one item
        // and a write count of 2.
        items[{service, account}] = secret;
        return {};
    }
    std::expected<void, CredentialError> remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex);
        if (failure) return std::unexpected(CredentialError{*failure});
        if (remove_failure) return std::unexpected(CredentialError{*remove_failure});
        ++removes;
        // Erasing a missing key does nothing, so the call still succeeds and is counted, as the
        // interface promises.
        items.erase({service, account});
        return {};
    }
    std::mutex mutex;
    // Keyed by service and account as a pair, not joined text, so "ab" with "c" stays apart from
    // "a" with "bc".
    std::map<std::pair<std::string, std::string>, std::string> items;
    std::optional<std::string> failure;  // every operation
    // One operation only.
    std::optional<std::string> read_failure;
    std::optional<std::string> write_failure;
    std::optional<std::string> remove_failure;
    int reads = 0, writes = 0, removes = 0;  // successful calls
};

}  // namespace quillnest::platform
