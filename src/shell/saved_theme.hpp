// The interface's saved theme, handed to the page before its first paint so
// the loading screen in the page's own markup already has the right colours.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillnest::shell {

// The interface's settings file, a plain name inside the data folder.
inline constexpr std::string_view settings_file_name = "stores.json";

// "dark" or "light" from the file's "theme" key. A missing, unreadable,
// oversized or malformed file, or any other value, is no saved theme. The
// file is only read: setting a bad file aside is the store plugin's job.
std::optional<std::string> saved_theme(const std::filesystem::path& settings_file);

// A document-start script setting window.__QUILLNEST_THEME__, which the
// page's first script reads; anything but "dark" is given as "light".
std::string theme_script(std::string_view theme);

// The page's background in a theme ("dark", anything else is light), as the
// style sheet's `--background` gives it: what the window and the web view
// show until the page has painted, so the start shows no other colour.
std::string_view theme_background(std::string_view theme);

}  // namespace quillnest::shell
