#include <gtest/gtest.h>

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
        std::ofstream(file, std::ios::binary) << c.content;
        EXPECT_EQ(saved_theme(file), c.theme) << c.what;
        EXPECT_EQ(read_all(file), c.content) << c.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.what;
    }
    EXPECT_EQ(saved_theme(dir.path() / "missing.json"), std::nullopt);
    EXPECT_EQ(saved_theme(dir.path()), std::nullopt) << "a folder";
}

TEST(SavedTheme, ScriptCarriesOnlyTheTwoWords) {
    EXPECT_NE(theme_script("dark").find(R"(value: "dark")"), std::string::npos);
    EXPECT_NE(theme_script("light").find(R"(value: "light")"), std::string::npos);
    std::string hostile = theme_script(R"(dark"}); alert(1); ({")");
    EXPECT_NE(hostile.find(R"(value: "light")"), std::string::npos);
    EXPECT_EQ(hostile.find("alert"), std::string::npos);
}

}  // namespace
}  // namespace quillnest::shell
