// The application context the shell is built with: identity, the window,
// the plugin sections, the window icon and the embedded interface files.
// Built once at start-up from literals; read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/plugins.hpp"

namespace quillnest::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Quillnest";
    std::string page = "index.html";
    double width = 1024;
    double height = 768;
    bool resizable = true;
    bool decorated = true;
    bool centred = false;
    bool maximized = false;
    bool fullscreen = false;
};

struct PackageRecord {
    std::string name = "Quillnest";
    std::string description = "Quillnest";
    std::string version = "0.1.8";
    std::string authors = "you";
    std::string package_name = "quillnest";
};

struct AppContext {
    AppIdentity identity;
    PackageRecord package;
    std::vector<WindowConfig> windows;
    // Plugin sections: "quillnest-bridge", "typegen", "updater".
    nlohmann::json plugins;
    // 32 by 32 RGBA, row by row.
    std::vector<std::uint8_t> icon_rgba;
    std::span<const EmbeddedFile> files;
};

AppContext build_app_context(std::span<const EmbeddedFile> files);

}  // namespace quillnest::shell
