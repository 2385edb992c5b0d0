// Folders after the XDG base directories, read from an environment snapshot.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace quillnest::platform {

// Looks a variable up; empty or unset both read as none.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();

inline constexpr const char* app_identifier = "com.quillnest.quillnest";

class XdgFolders final : public Folders {
public:
    explicit XdgFolders(Environment env = process_environment());
    // $XDG_DATA_HOME/<id>, else $HOME/.local/share/<id>.
    std::optional<std::filesystem::path> app_data_dir() const override;
    // $XDG_CACHE_HOME/<id>, else $HOME/.cache/<id>.
    std::optional<std::filesystem::path> app_cache_dir() const override;
    // app_cache_dir()/tmp ($XDG_CACHE_HOME/<id>/tmp, else $HOME/.cache/<id>/tmp: on disk, as a
    // large store's buffer would fill the small memory-backed runtime folder.
    std::optional<std::filesystem::path> private_temp_dir() const override;
    // $XDG_RUNTIME_DIR/<id>, where buffers used to go.
    std::vector<std::filesystem::path> former_temp_dirs() const override;

private:
    Environment env_;
};

}  // namespace quillnest::platform
