// Where the application keeps its files (data folder, logs, private temp).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quillnest::platform {

class Folders {
public:
    virtual ~Folders() = default;
    // $XDG_DATA_HOME/com.quillnest.quillnest, else ~/.local/share/...; none when neither is set.
    virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
    // app_data_dir()/logs.
    std::optional<std::filesystem::path> log_dir() const {
        auto d = app_data_dir();
        if (!d) return std::nullopt;
        return *d / "logs";
    }
    // $XDG_CACHE_HOME/com.quillnest.quillnest, else ~/.cache/...: what can be
    // made again or lost without harm (kept exports); none when neither is set.
    virtual std::optional<std::filesystem::path> app_cache_dir() const { return std::nullopt; }
    // The private per-user folder for buffer files (not created here).
    virtual std::optional<std::filesystem::path> private_temp_dir() const = 0;
    // Where earlier versions kept buffer files: only ever purged, never written.
    virtual std::vector<std::filesystem::path> former_temp_dirs() const { return {}; }
};

}  // namespace quillnest::platform
