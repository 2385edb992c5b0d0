// One command call as its wrapper sees it: the arguments read in order by
// key (the first missing or undecodable one rejects the call), the span the
// body runs in, and the answer built from the body's result. Also what every
// call carries: the platform services, the command's entry in the table and
// the answer's shape.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/progress.hpp"
#include "http/client.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "kept/exports.hpp"
#include "log/log.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"

namespace quillnest::core::call {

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
    // How far the store reads the page waits on have got (read_progress).
    std::shared_ptr<progress::Board> progress = std::make_shared<progress::Board>();
    // The downloaded exports kept for comparing files with; none: nothing is kept.
    std::shared_ptr<kept::exports::Store> kept_exports{};
};

// One answer to one call: ok with the result's JSON text, or a rejection whose
// value is JSON text too (normally a JSON string holding the error's text).
struct Answer {
    bool ok = false;
    std::string json;
};
using Respond = std::function<void(Answer)>;

// A command's entry in the table, as data (the interface's generated bindings read it too).
struct ArgSpec {
    std::string_view key;
    std::string_view ts_type;  // "string", "string[]", "JobMeta | null", ...
    bool may_omit = false;     // the bindings let a caller leave it out
};
struct CommandSpec {
    std::string_view name;
    bool at_once = false;
    std::string_view module;  // log target: quillnest_lib::commands::<module>
    std::vector<ArgSpec> args;
    std::string_view result_ts;
};

class Call {
public:
    // A call's text that names a member twice, at any level, is refused
    // before its arguments are parsed (the dispatcher), so the parsed value
    // holds every member there is.
    Call(Services& services, const CommandSpec& spec, const json::Value& args)
        : services_(services), spec_(spec), args_(args) {}

    // Absent keys are fine for std::optional types; null decodes as absent there.
    template <class T>
    std::optional<T> arg(std::string_view key) {
        if (rejection_) return std::nullopt;
        const json::Value* v = nullptr;
        if (args_.is_object()) {
            auto it = args_.find(key);
            if (it != args_.end()) v = &*it;
        }
        if (!v) {
            if constexpr (json::detail::is_optional<T>::value) return T{};
            rejection_ = "command " + std::string(spec_.name) + " missing required key " + std::string(key);
            return std::nullopt;
        }
        auto decoded = json::decode_value<T>(*v);
        if (!decoded) return invalid(key, decoded.error());
        return std::move(*decoded);
    }

    bool rejected() const { return rejection_.has_value(); }
    Answer rejection() const { return Answer{false, json::quote(*rejection_)}; }

    Services& services() { return services_; }
    const CommandSpec& spec() const { return spec_; }
    std::string target() const { return "quillnest_lib::commands::" + std::string(spec_.module); }

    // The INFO span named after the command, with the given fields.
    log::Span span(log::Fields fields) const { return log::Span(log::Level::Info, target(), spec_.name, std::move(fields)); }

private:
    std::nullopt_t invalid(std::string_view key, const json::Error& e) {
        rejection_ = "invalid args `" + std::string(key) + "` for command `" + std::string(spec_.name) + "`: " + e.display();
        return std::nullopt;
    }

    Services& services_;
    const CommandSpec& spec_;
    const json::Value& args_;
    std::optional<std::string> rejection_;
};

// The body's result as the call's answer: the value in compact JSON, or the
// error's display text as a JSON string.
template <class T>
Answer answer(const std::expected<T, error::AppError>& r) {
    if (!r) return Answer{false, r.error().to_json()};
    if constexpr (std::is_void_v<T>) {
        return Answer{true, "null"};
    } else {
        return Answer{true, json::encode(*r)};
    }
}

using Wrapper = Answer (*)(Call&);

}  // namespace quillnest::core::call
