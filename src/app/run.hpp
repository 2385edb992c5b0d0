// The process entry of the window program: `run` assembles the window shell and
// hands the main thread to its event loop; the application's setup
// (app/setup.hpp) runs once when the loop is ready, after the window exists.
#pragma once

#include <string_view>
#include <utility>

#include "app/dispatcher.hpp"
#include "core/call.hpp"
#include "shell/bridge.hpp"

namespace quillnest::app {

// Exits with status 101 on the fatal start-up paths. Returns the process's
// exit status when the window is closed. "--automation" lets WebKitWebDriver
// drive the window.
int run(int argc, char** argv);

// The page bridge's dispatcher over the command table.
inline shell::Dispatcher command_dispatcher(core::call::Services& services) {
    return shell::Dispatcher{
        [&services](std::string_view name, const json::Value& args, core::call::Respond respond) {
            return invoke_handler(services, name, args, std::move(respond));
        },
        [](std::string_view name) { return not_found_text(name); },
        [](std::string_view name) { return reads_args_text(name); },
        [&services](std::string_view name, std::string_view args, core::call::Respond respond) {
            return invoke_handler_text(services, name, args, std::move(respond));
        },
        [](std::string_view name) { return runs_at_once(name); },
        [](std::string_view name) { return only_answers(name); },
    };
}

}  // namespace quillnest::app
