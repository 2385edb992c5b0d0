// The bridge settings for the browser install: where the bridge service
// lives, the callback path it sends the browser back to, and how long to wait.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace quillnest::store::install_bridge {

// The plugin section that holds the settings.
inline constexpr std::string_view kPluginKey = "quillnest-bridge";
// The bridge service's base URL: scheme and host, no trailing "/".
inline constexpr std::string_view kDefaultBase = "https://bridge.quillnest.app";

struct BridgeConfig {
    std::string base{kDefaultBase};
    std::string callbackPath = "/cb";
    std::uint64_t timeoutSeconds = 300;
};

// Reads the `quillnest-bridge` entry of the application's plugin sections
// (an object, or an array of two or three values in field order). A missing
// or unusable entry gives the defaults and one WARN event. Never fails.
BridgeConfig load_bridge_config(const json::Value& plugins);

}  // namespace quillnest::store::install_bridge
