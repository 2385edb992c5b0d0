/*
 * Works out the application's folders from environment variables and returns paths without
 * creating anything. Each lookup goes through absolute(), which turns an unset, empty or relative
 * value into none, so a caller falls through to its HOME default or returns no path. Nothing is
 * cached: the variables are looked up again at each call.
 */
#include "platform/folders_xdg.hpp"

#include <cstdlib>

namespace quillnest::platform {

Environment process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') return std::nullopt;
        // Copied at once, because the text getenv points to may change when the environment does.
        return std::string(v);
    };
}

XdgFolders::XdgFolders(Environment env) : env_(std::move(env)) {}

namespace {
// XDG asks for absolute paths; a relative value is ignored as if unset.
std::optional<std::filesystem::path> absolute(const Environment& env, const char* name) {
    auto v = env(name);
    if (!v) return std::nullopt;
    std::filesystem::path p(*v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}
}  // namespace

std::optional<std::filesystem::path> XdgFolders::app_data_dir() const {
    if (auto d = absolute(env_, "XDG_DATA_HOME")) return *d / app_identifier;
    // With XDG_DATA_HOME set to "data", which is relative, and HOME to /home/u, the result lies
    // under /home/u/.local/share.
    if (auto h = absolute(env_, "HOME")) return *h / ".local" / "share" / app_identifier;
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgFolders::app_cache_dir() const {
    if (auto c = absolute(env_, "XDG_CACHE_HOME")) return *c / app_identifier;
    if (auto h = absolute(env_, "HOME")) return *h / ".cache" / app_identifier;
    return std::nullopt;
}

std::optional<std::filesystem::path> XdgFolders::private_temp_dir() const {
    auto c = app_cache_dir();
    if (!c) return std::nullopt;
    return *c / "tmp";
}

std::vector<std::filesystem::path> XdgFolders::former_temp_dirs() const {
    if (auto r = absolute(env_, "XDG_RUNTIME_DIR")) return {*r / app_identifier};
    return {};
}

}  // namespace quillnest::platform
