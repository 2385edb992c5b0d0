// The command dispatcher: every call from the page (or a headless runner)
// arrives here by name with one JSON object of arguments.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "json/json.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"

namespace quillnest::app {

// The platform services that command bodies reach through the application handle.
struct Services {
    platform::CredentialStore& credentials;
    platform::Folders& folders;
    platform::Notifier& notifier;
    platform::Opener& opener;
    // Where requests go; empty in the product, set by tests only.
    http::Routing routing{};
    // The configuration's plugin sections (the bridge settings among them); none: defaults.
    const json::Value* app_plugins = nullptr;
    // What holds these services (and what they refer to): every task keeps it
    // alive until the task ends, so a task still running when the window
    // closes never reads freed memory. Empty where the caller outlives its tasks.
    std::weak_ptr<const void> owner{};
};

// One answer to one call: ok with the result's JSON text, or a rejection whose
// value is JSON text too (normally a JSON string holding the error's text).
struct Answer {
    bool ok = false;
    std::string json;
};
using Respond = std::function<void(Answer)>;

// Returns false, without answering, when the name matches no command; the
// caller then rejects with not_found_rejection(). Commands that run at once
// answer before returning; tasks answer later from their own thread.
bool invoke_handler(Services& services, std::string_view name, const json::Value& args, Respond respond);
// The same with the arguments as JSON text: the import planners read them
// straight from the text; every other command gets them parsed first.
bool invoke_handler_text(Services& services, std::string_view name, std::string_view args_text, Respond respond);

// The caller's rejection for an unknown command: "Command <name> not found".
std::string not_found_text(std::string_view name);

// True when the command runs at once (inside the call's delivery).
bool runs_at_once(std::string_view name);

// The command table as data, for the interface's generated bindings.
struct ArgSpec {
    std::string_view key;
    std::string_view ts_type;  // "string", "string[]", "JobMeta | null", ...
};
struct CommandSpec {
    std::string_view name;
    bool at_once = false;
    std::string_view module;  // log target: quillnest_lib::commands::<module>
    std::vector<ArgSpec> args;
    std::string_view result_ts;
};
const std::vector<CommandSpec>& command_specs();

// The records named in those types, as TypeScript type texts.
struct RecordSpec {
    std::string name;
    std::string ts_type;
};
const std::vector<RecordSpec>& record_specs();

}  // namespace quillnest::app
