#include "shell/saved_theme.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"

namespace quillnest::shell {

namespace {
// Far above any real settings file; a bigger one is not read before the
// first paint (the page still reads it through the store plugin).
constexpr std::uintmax_t max_settings_bytes = 1 << 20;
}  // namespace

std::optional<std::string> saved_theme(const std::filesystem::path& given) {
    // Reached as the settings store reaches it: no link another user owns in a shared folder is followed.
    auto settings_file = platform::walk_path(given, true);
    if (!settings_file) return std::nullopt;
    std::error_code ec;
    auto size = std::filesystem::file_size(*settings_file, ec);
    if (ec || size > max_settings_bytes) return std::nullopt;
    std::ifstream in(*settings_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto it = doc.find("theme");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    const auto& theme = it->get_ref<const std::string&>();
    if (theme != "dark" && theme != "light") return std::nullopt;
    return theme;
}

std::string theme_script(std::string_view theme) {
    // Only the two fixed words ever reach the script text.
    std::string_view value = theme == "dark" ? "dark" : "light";
    return "Object.defineProperty(window, \"__QUILLNEST_THEME__\", { value: \"" + std::string(value) +
           "\", writable: false, configurable: false });\n";
}

std::string_view theme_background(std::string_view theme) {
    // oklch(14.5% 0 0) and oklch(100% 0 0) in sRGB.
    return theme == "dark" ? "#0a0a0a" : "#ffffff";
}

}  // namespace quillnest::shell
