// The page bridge: one message from the page becomes one call of a plugin
// operation or of the command dispatcher, and gets exactly one answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/call.hpp"
#include "json/json.hpp"
#include "shell/large_calls.hpp"
#include "shell/plugins.hpp"

namespace quillnest::shell {

// The command dispatcher as the bridge sees it (app::invoke_handler,
// app::not_found_text, app::reads_args_text, app::invoke_handler_text and
// app::runs_at_once in the program; a double in tests). Commands that
// reads_text get the text of their arguments, never parsed as a whole;
// without it every call is parsed. Commands that runs_at_once (they answer
// before they return, and touch neither GTK nor the window) run on the
// bridge's worker thread so that a long one never holds the main loop;
// without it they run inside the delivery.
struct Dispatcher {
    std::function<bool(std::string_view, const json::Value&, core::call::Respond)> invoke;
    std::function<std::string(std::string_view)> not_found_text;
    std::function<bool(std::string_view)> reads_text;
    std::function<bool(std::string_view, std::string_view, core::call::Respond)> invoke_text;
    std::function<bool(std::string_view)> runs_at_once = {};
    // Calls whose answer is all they make (the planners): those the worker
    // has not begun when the window closes are dropped.
    std::function<bool(std::string_view)> only_answers = {};
};

// Runs a function on the main loop's thread, later (MainPoster in the program).
using PostToMain = std::function<void(std::function<void()>)>;

// A message's text and what keeps it alive: a call that runs later holds
// the owner and a view of its arguments, not a copy of them.
struct MessageText {
    std::string_view text;
    std::shared_ptr<const void> owner;
};

class Bridge {
public:
    // Constructed on the main thread; that thread is where answers go.
    // `token` is the secret the page's bridge script puts into every message.
    Bridge(Dispatcher dispatcher, PluginHost& plugins, PostToMain post, std::string token);
    // Closes, then waits for the worker: for the call it runs and the calls
    // still queued that close() kept.
    ~Bridge();
    // The window is closing: planner calls the worker has not begun, and any
    // that come later, are dropped unanswered (nothing would receive their
    // answer); the call that runs and the other queued calls (token writes)
    // still run to their end.
    void close();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // `message` is the page's JSON text {"token": ..., "cmd": name, "args": {...}};
    // a message without the right token is treated as coming from elsewhere.
    // An escaped UTF-16 surrogate without its partner (half of a pasted
    // emoji) reaches every command as U+FFFD, never as a refused message.
    // `reply` runs exactly once, on the main thread: inside this call for
    // operations that answer at once, from the main loop for the others.
    // Calls that answer at once (on the worker or here) are answered in the
    // order they came.
    void deliver(std::string_view window_label, std::string_view origin, MessageText message,
                 std::function<void(core::call::Answer)> reply);
    void deliver(std::string_view window_label, std::string_view origin, std::string message,
                 std::function<void(core::call::Answer)> reply);

private:
    class InOrder;
    // A call too large for one message each way (commands "__part" and
    // "__piece" of the bridge script): true when `message` was one.
    bool in_pieces(std::string_view window_label, std::string_view origin, std::string_view message,
                   const std::function<void(core::call::Answer)>& reply);
    class Worker;
    // Runs the call on the worker; its answer comes back through the main loop.
    void on_worker(std::string name, std::optional<std::string_view> args_text, std::shared_ptr<const void> owner,
                   json::Value args, std::function<void(core::call::Answer)> reply);

    Dispatcher dispatcher_;
    PluginHost& plugins_;
    PostToMain post_;
    std::thread::id main_thread_;
    std::string token_;
    std::shared_ptr<InOrder> in_order_;
    std::shared_ptr<LargeCalls> pieces_;
    std::unique_ptr<Worker> worker_;  // last: stopped before the rest goes
};

}  // namespace quillnest::shell
