// The page bridge: one message from the page becomes one call of a plugin
// operation or of the command dispatcher, and gets exactly one answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app/dispatcher.hpp"
#include "shell/plugins.hpp"

namespace quillnest::shell {

// The command dispatcher as the bridge sees it (app::invoke_handler,
// app::not_found_text, app::reads_args_text and app::invoke_handler_text in
// the program; a double in tests). Commands that read_text get the text of
// their arguments, never parsed as a whole; without it every call is parsed.
struct Dispatcher {
    std::function<bool(std::string_view, const json::Value&, core::call::Respond)> invoke;
    std::function<std::string(std::string_view)> not_found_text;
    std::function<bool(std::string_view)> reads_text;
    std::function<bool(std::string_view, std::string_view, core::call::Respond)> invoke_text;
};

// Runs a function on the main loop's thread, later.
using PostToMain = std::function<void(std::function<void()>)>;

class Bridge {
public:
    // Constructed on the main thread; that thread is where answers go.
    // `token` is the secret the page's bridge script puts into every message.
    Bridge(Dispatcher dispatcher, PluginHost& plugins, PostToMain post, std::string token);

    // `message` is the page's JSON text {"token": ..., "cmd": name, "args": {...}};
    // a message without the right token is treated as coming from elsewhere.
    // `reply` runs exactly once, on the main thread: inside this call for
    // operations that answer at once, from the main loop for the others.
    void deliver(std::string_view window_label, std::string_view origin, std::string_view message,
                 std::function<void(core::call::Answer)> reply);

private:
    Dispatcher dispatcher_;
    PluginHost& plugins_;
    PostToMain post_;
    std::thread::id main_thread_;
    std::string token_;
};

}  // namespace quillnest::shell
