/*
 * Reads the bridge settings out of the plugin sections of the application configuration.
 * load_bridge_config looks up the one entry and decode turns it into a BridgeConfig or refuses it,
 * without mixing given values and defaults for a bad entry.
 */
#include "store/install_bridge.hpp"

#include <optional>

#include "log/log.hpp"

namespace quillnest::store::install_bridge {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::bridge";

// A whole number without sign, fraction or exponent.
std::optional<std::uint64_t> whole_number(const json::Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // Covers a number held as signed: 300 passes, -1 does not. A number held as floating point,
    // such as 30.0, matches neither test.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// The entry is taken or rejected whole.
std::optional<BridgeConfig> decode(const json::Value& v) {
    const json::Value* base = nullptr;
    const json::Value* path = nullptr;
    const json::Value* timeout = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("base"); it != v.end()) base = &*it;
        if (auto it = v.find("callbackPath"); it != v.end()) path = &*it;
        if (auto it = v.find("timeoutSeconds"); it != v.end()) timeout = &*it;
    } else if (v.is_array() && (v.size() == 2 || v.size() == 3)) {
        // By position: base, callback path, then the timeout if there are three values.
        base = &v[0];
        path = &v[1];
        if (v.size() == 3) timeout = &v[2];
    } else {
        return std::nullopt;
    }
    // The first two settings are required; leaving out either one discards the entry, even if the
    // other is good.
    if (!base || !base->is_string() || !path || !path->is_string()) return std::nullopt;
    BridgeConfig config;
    config.base = base->get<std::string>();
    config.callbackPath = path->get<std::string>();
    // An absent timeout keeps the default of 300 from BridgeConfig. One that is present but
    // unusable, null included, rejects the whole entry.
    if (timeout) {
        auto seconds = whole_number(*timeout);
        if (!seconds) return std::nullopt;
        config.timeoutSeconds = *seconds;
    }
    return config;
}

}  // namespace

BridgeConfig load_bridge_config(const json::Value& plugins) {
    if (plugins.is_object()) {
        if (auto it = plugins.find(kPluginKey); it != plugins.end()) {
            if (auto config = decode(*it)) return std::move(*config);
        }
    }
    // Reached when the sections are no object, when the key is missing and when decode refused the
    // entry; the event does not say which.
    log::warn(kTarget, "no bridge config in the application configuration, using defaults",
              {log::field("plugin", kPluginKey)});
    return BridgeConfig{};
}

}  // namespace quillnest::store::install_bridge
