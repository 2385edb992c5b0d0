/*
 * Installs logging first, so the start event goes through it, then purges stale buffers and hands
 * the log guard to the caller.
 */
#include "app/setup.hpp"

#include "log/program.hpp"
#include "translations/buffers.hpp"

namespace quillnest::app {

std::optional<log::Guard> setup(const platform::Folders& folders) {
    std::optional<log::Guard> guard = log::install_program_logging(folders.log_dir());
    log::info("quillnest_lib", "quillnest starting", {log::field("version", "0.1.8")});
    translations::buffers::purge_stale_translation_buffers(folders);
    return guard;
}

}  // namespace quillnest::app
