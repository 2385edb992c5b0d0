/*
 * Sets up logging for a program run: it fills the options, installs them and only then routes
 * GLib's messages, so those find an output. The variable is parsed again afterwards to report a
 * bad value.
 */
#include "log/program.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "log/glib_writer.hpp"

namespace quillnest::log {

std::optional<Guard> install_program_logging(std::optional<std::filesystem::path> directory, Console console) {
    Options options;
    options.filter = Filter::from_environment();
    options.directory = std::move(directory);
    options.console = console;
    std::optional<Guard> guard = install(std::move(options));
    route_glib_messages();

    // Said only once the output exists, so the line lands where the user looks.
    if (const char* value = std::getenv("QUILLNEST_LOG"); value != nullptr && !Filter::parse(value)) {
        std::string bad;
        for (const std::string& d : Filter::invalid_directives(value)) {
            if (!bad.empty()) bad += ',';
            bad += d;
        }
        warn("quillnest_lib", "QUILLNEST_LOG is not a valid filter: it is ignored and the default applies",
             {field("invalid", bad), field("default", Filter::kDefaultText)});
    }
    // The caller must hold on to this: once it is destroyed, lines meant for the file are dropped.
    return guard;
}

}  // namespace quillnest::log
