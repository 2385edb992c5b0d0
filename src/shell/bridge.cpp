#include "shell/bridge.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "import/args_text.hpp"
#include "log/log.hpp"
#include "shell/permissions.hpp"

namespace quillnest::shell {

namespace {

constexpr std::string_view log_target = "quillnest_lib::shell";

// Holds one call's reply until the first answer; later answers are dropped.
// A call whose every answer handle is gone without an answer is rejected, so
// the page's promise always settles.
class Pending {
public:
    Pending(std::string name, std::function<void(core::call::Answer)> reply, PostToMain post, std::thread::id main)
        : name_(std::move(name)), reply_(std::move(reply)), post_(std::move(post)), main_(main) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (!answered_.load()) answer(reject_with("Command " + name_ + " ended without an answer"));
    }

    void answer(core::call::Answer a) {
        if (answered_.exchange(true)) {
            log::warn(log_target, "second answer to one call dropped", {log::field("command", name_)});
            return;
        }
        if (std::this_thread::get_id() == main_) {
            reply_(std::move(a));
        } else {
            post_([reply = reply_, a = std::move(a)]() mutable { reply(std::move(a)); });
        }
    }

private:
    std::string name_;
    std::function<void(core::call::Answer)> reply_;
    PostToMain post_;
    std::thread::id main_;
    std::atomic<bool> answered_{false};
};

// A message for a command that reads its arguments as text, found by one
// strict scan. The scan accepts no text the full parse refuses, and whatever
// it does not take (invalid text, a BOM, any other command) goes the full
// parse's way, so every failure is answered as for any other command.
struct TextMessage {
    std::string name;
    std::optional<std::string> token;
    std::string_view args = "{}";  // absent or null: no arguments
};

std::optional<TextMessage> text_message(std::string_view message, const std::function<bool(std::string_view)>& reads_text) {
    if (!reads_text) return std::nullopt;
    auto members = import::ArgsText::scan(message);
    if (!members) return std::nullopt;
    auto cmd = members->find("cmd");
    if (!cmd) return std::nullopt;
    auto name = members->decode<std::string>(*cmd);
    if (!name || !reads_text(*name)) return std::nullopt;
    TextMessage m{std::move(*name), std::nullopt};
    if (auto token = members->find("token"))
        if (auto text = members->decode<std::string>(*token)) m.token = std::move(*text);
    if (auto args = members->find("args"); args && *args != "null") m.args = *args;
    return m;
}

}  // namespace

Bridge::Bridge(Dispatcher dispatcher, PluginHost& plugins, PostToMain post, std::string token)
    : dispatcher_(std::move(dispatcher)), plugins_(plugins), post_(std::move(post)),
      main_thread_(std::this_thread::get_id()), token_(std::move(token)) {}

void Bridge::deliver(std::string_view window_label, std::string_view origin, std::string_view message,
                     std::function<void(core::call::Answer)> reply) {
    // A planner's file can be hundreds of megabytes: its command gets the
    // argument text as it came, not a tree of the whole message first.
    std::optional<TextMessage> text = text_message(message, dispatcher_.reads_text);
    std::string name;
    json::Value args;
    bool from_bridge_script = false;
    if (text) {
        name = std::move(text->name);
        from_bridge_script = text->token && !token_.empty() && *text->token == token_;
    } else {
        auto parsed = nlohmann::json::parse(message, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
            return reply(reject_with("invalid invoke message"));
        name = parsed["cmd"].get<std::string>();
        args = parsed.contains("args") ? std::move(parsed["args"]) : json::Value::object();
        if (args.is_null()) args = json::Value::object();
        from_bridge_script = parsed.contains("token") && parsed["token"].is_string() && !token_.empty() &&
                             parsed["token"].get<std::string>() == token_;
    }

    if (!from_bridge_script) origin = {};
    if (auto allowed = check_invoke(name, window_label, origin); !allowed) {
        log::warn(log_target, "invoke refused", {log::field("command", name), log::field("origin", origin)});
        return reply(reject_with(allowed.error()));
    }
    const bool args_object = text ? text->args.front() == '{' : args.is_object();
    if (!args_object) return reply(reject_with("invalid args for command " + name + ": expected an object"));

    auto pending = std::make_shared<Pending>(name, std::move(reply), post_, main_thread_);
    core::call::Respond respond = [pending](core::call::Answer a) { pending->answer(std::move(a)); };

    try {
        if (text) {
            // Answered before it returns, while the message is still there.
            if (!dispatcher_.invoke_text(name, text->args, respond))
                pending->answer(reject_with(dispatcher_.not_found_text(name)));
            return;
        }
        if (name.starts_with("plugin:")) {
            plugins_.call(name, args, std::move(respond));
            return;
        }
        if (!dispatcher_.invoke(name, args, respond)) pending->answer(reject_with(dispatcher_.not_found_text(name)));
    } catch (const std::exception& e) {
        pending->answer(reject_with("Command " + name + " failed: " + e.what()));
    } catch (...) {
        pending->answer(reject_with("Command " + name + " failed"));
    }
}

}  // namespace quillnest::shell
