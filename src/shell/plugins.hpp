// The shell's own operations that the page reaches as "plugin:<name>|<op>":
// the key-value store, dialogs, notifications, the opener, and the few
// application and window queries; the rest answer "not supported".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/call.hpp"
#include "platform/folders.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "shell/kv_store.hpp"

namespace quillnest::shell {

// Native dialogs; each answers once, later, on the main thread.
class Dialogs {
public:
    struct Message {
        std::string text;
        std::string title;
        bool with_cancel = false;  // "OK" and "Cancel" instead of "OK" alone
        bool warning = false;
    };
    struct FileFilter {
        std::string name;
        std::vector<std::string> extensions;
    };
    struct SaveOptions {
        std::string title;
        std::string default_path;
        std::vector<FileFilter> filters;
    };
    virtual ~Dialogs() = default;
    // true for OK, false for Cancel or a closed dialog.
    virtual void message(Message m, std::function<void(bool)> done) = 0;
    // The chosen path, or none when the user cancelled.
    virtual void save(SaveOptions o, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void open(SaveOptions o, std::function<void(std::optional<std::string>)> done) = 0;
};

struct AppIdentity {
    std::string name = "Quillnest";
    std::string version = "0.1.8";
    std::string identifier = "com.quillnest.quillnest";
    std::string window_title = "Quillnest";
};

// JSON text for an answer; invalid UTF-8 in strings becomes U+FFFD.
std::string json_text(const nlohmann::json& value);
core::call::Answer resolve_with(const nlohmann::json& value);
core::call::Answer reject_with(std::string_view text);

class PluginHost {
public:
    PluginHost(platform::Folders& folders, platform::Notifier& notifier, platform::Opener& opener, Dialogs& dialogs,
               AppIdentity identity = {});
    // `name` is a granted "plugin:..." operation; answers once through respond.
    void call(std::string_view name, const nlohmann::json& args, core::call::Respond respond);

private:
    void store(std::string_view op, const nlohmann::json& args, core::call::Respond& respond);
    void dialog(std::string_view op, const nlohmann::json& args, core::call::Respond& respond);
    void notification(std::string_view op, const nlohmann::json& args, core::call::Respond& respond);
    KeyValueStore* store_by_rid(const nlohmann::json& args, std::string& error);

    platform::Folders& folders_;
    platform::Notifier& notifier_;
    platform::Opener& opener_;
    Dialogs& dialogs_;
    AppIdentity identity_;
    // One handle per file name, for the life of the process.
    std::map<std::string, std::uint64_t> rid_by_name_;
    std::map<std::uint64_t, std::unique_ptr<KeyValueStore>> stores_;
    std::uint64_t next_rid_ = 1;
};

}  // namespace quillnest::shell
