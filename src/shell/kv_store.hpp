// A JSON object kept in one file: loaded once, changed in memory, saved
// atomically (a complete new file replaces the old one, or nothing changes).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillnest::shell {

class KeyValueStore {
public:
    // A missing file is an empty store. A file that is not a JSON object is
    // moved aside (name + ".corrupt-<n>") so a later save cannot destroy it,
    // and the store starts empty; `set_aside` then names where it went.
    static std::expected<KeyValueStore, std::string> load(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    const std::optional<std::filesystem::path>& set_aside() const { return set_aside_; }

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    bool erase(const std::string& key);  // true when the key was there
    bool has(const std::string& key) const { return data_.contains(key); }
    void clear() { data_ = nlohmann::json::object(); }
    const nlohmann::json& entries() const { return data_; }
    std::vector<std::string> keys() const;

    // Writes the whole store: a temporary file in the same folder, flushed,
    // then renamed over the old one. The folder is created when missing.
    std::expected<void, std::string> save() const;
    // Reads the file again, dropping unsaved changes.
    std::expected<void, std::string> reload();

private:
    explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}
    std::filesystem::path file_;
    nlohmann::json data_ = nlohmann::json::object();
    std::optional<std::filesystem::path> set_aside_;
};

}  // namespace quillnest::shell
