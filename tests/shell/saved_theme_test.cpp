/*
 * Checks that a saved theme is read from the settings file only when it is exactly one of two
 * words, and that the script and window colour built from a theme agree with it. The reading test
 * writes each content into one temporary folder, reads the theme, then looks at the file and
 * folder again for side effects. The colour test takes the page's style sheet from the source tree
 * and converts its background to hex, so a change on either side alone fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "shell/saved_theme.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::shell {
namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SavedTheme, ReadsOnlyDarkOrLightAndLeavesTheFileAsItWas) {
    struct Case {
        const char* what;
        std::string content;
        std::optional<std::string> theme;
    };
    // The oversized case is valid JSON with a dark theme, 25 bytes over 1 MiB, so its size is the
    // one thing that can make it yield nothing.
    const Case cases[] = {
        {"dark", R"({"stores":[{"id":"a"}],"theme":"dark","accent":"rose"})", "dark"},
        {"light", R"({"theme":"light"})", "light"},
        {"no theme key", R"({"accent":"rose"})", std::nullopt},
        {"another word", R"({"theme":"Dark"})", std::nullopt},
        {"not a text", R"({"theme":true})", std::nullopt},
        {"not an object", R"(["theme","dark"])", std::nullopt},
        {"cut short", R"({"theme":"dark")", std::nullopt},
        {"not JSON", "theme=dark", std::nullopt},
        {"empty", "", std::nullopt},
        {"oversized", R"({"theme":"dark","pad":")" + std::string(1 << 20, 'x') + "\"}", std::nullopt},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        auto file = dir.path() / settings_file_name;
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before saved_theme opens the file. Opening also truncates what the previous case left.
        std::ofstream(file, std::ios::binary) << c.content;
        EXPECT_EQ(saved_theme(file), c.theme) << c.what;
        EXPECT_EQ(read_all(file), c.content) << c.what;
        // One entry means just the settings file: a lock, backup or temporary file left by reading
        // would make it two.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.what;
    }
    EXPECT_EQ(saved_theme(dir.path() / "missing.json"), std::nullopt);
    EXPECT_EQ(saved_theme(dir.path()), std::nullopt) << "a folder";
}

TEST(SavedTheme, ScriptCarriesOnlyTheTwoWords) {
    EXPECT_NE(theme_script("dark").find(R"(value: "dark")"), std::string::npos);
    EXPECT_NE(theme_script("light").find(R"(value: "light")"), std::string::npos);
    // The argument is neither word, so the script must fall back to light as a whole instead of
    // escaping or embedding it.
    std::string hostile = theme_script(R"(dark"}); alert(1); ({")");
    EXPECT_NE(hostile.find(R"(value: "light")"), std::string::npos);
    EXPECT_EQ(hostile.find("alert"), std::string::npos);
}

// `--background` of a rule of the style sheet (":root" or ".dark"), an
// achromatic oklch colour, as sRGB hex.
std::string background_token(const std::string& css, std::string_view rule) {
    auto at = css.find(std::string(rule) + " {");
    EXPECT_NE(at, std::string::npos) << rule;
    auto value = css.find("--background: oklch(", at);
    EXPECT_NE(value, std::string::npos) << rule;
    // The two colour axes start at 1 so that a value sscanf did not reach fails the zero checks
    // below.
    double lightness = 0, a = 1, b = 1;
    EXPECT_EQ(std::sscanf(css.c_str() + value, "--background: oklch(%lf%% %lf %lf)", &lightness, &a, &b), 3) << rule;
    EXPECT_EQ(a, 0) << rule;
    EXPECT_EQ(b, 0) << rule;
    // With both axes zero, oklch gives equal red, green and blue, each the cube of the lightness.
    // For 50% that is 0.125 linear, about 0.389 after the sRGB curve, byte 99, so "#636363".
    double linear = std::pow(lightness / 100, 3);
    double srgb = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    char hex[8];
    int byte = static_cast<int>(std::lround(srgb * 255));
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", byte, byte, byte);
    return hex;
}

TEST(SavedTheme, WindowBackgroundIsThePagesBackgroundInEachTheme) {
    std::string css = read_all(std::filesystem::path(QUILLNEST_SOURCE_DIR) / "ui/src/theme/theme.css");
    EXPECT_EQ(theme_background("light"), background_token(css, ":root"));
    EXPECT_EQ(theme_background("dark"), background_token(css, ".dark"));
    EXPECT_EQ(theme_background("blue"), theme_background("light"));
}

}  // namespace
}  // namespace quillnest::shell
