/*
 * Checks how the application's folders follow from environment variables, and which addresses the
 * opener hands on. The environment is passed in as a function, so each case runs on its own set of
 * variables and the process's real ones play no part.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "platform/folders_xdg.hpp"
#include "platform/opener_gio.hpp"

namespace quillnest::platform {
namespace {

Environment env_of(std::map<std::string, std::string> vars) {
    // Copies the map, since the function outlives the parameter. An empty variable is reported as
    // unset, which is how the row with an empty XDG_DATA_HOME reaches XdgFolders.
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
}

TEST(XdgFolders, DataLogAndPrivateTempFolders) {
    // Buffers go to the cache folder on disk, never the memory-backed runtime
    // folder, which is named only as where earlier versions left them.
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> data;
        std::optional<std::string> temp;
        std::vector<std::string> former;
    };
    // A relative path is ignored like an unset one: XDG_CACHE_HOME "relative/cache" falls back to
    // .cache under HOME. Without HOME there is nothing to fall back on, so data and temp are empty
    // while the former folder, taken from XDG_RUNTIME_DIR alone, is still named.
    const std::vector<Case> cases = {
        {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
         "/x/data/com.quillnest.quillnest",
         "/home/u/.cache/com.quillnest.quillnest/tmp",
         {"/run/user/1/com.quillnest.quillnest"}},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.quillnest.quillnest",
         "/home/u/.cache/com.quillnest.quillnest/tmp", {}},
        {{{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_RUNTIME_DIR", "relative"}},
         "/home/u/.local/share/com.quillnest.quillnest", "/c/com.quillnest.quillnest/tmp", {}},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}, {"XDG_CACHE_HOME", "relative/cache"}},
         "/home/u/.local/share/com.quillnest.quillnest", "/home/u/.cache/com.quillnest.quillnest/tmp", {}},
        {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.quillnest.quillnest",
         "/home/u/.cache/com.quillnest.quillnest/tmp", {}},
        {{{"XDG_RUNTIME_DIR", "/run/user/1"}}, std::nullopt, std::nullopt, {"/run/user/1/com.quillnest.quillnest"}},
        {{}, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        XdgFolders folders(env_of(c.env));
        auto data = folders.app_data_dir();
        EXPECT_EQ(data ? std::optional<std::string>(data->string()) : std::nullopt, c.data);
        // The log folder is always "logs" inside the data folder, and is missing whenever that is.
        auto logs = folders.log_dir();
        EXPECT_EQ(logs ? std::optional<std::string>(logs->string()) : std::nullopt,
                  c.data ? std::optional<std::string>(*c.data + "/logs") : std::nullopt);
        auto temp = folders.private_temp_dir();
        EXPECT_EQ(temp ? std::optional<std::string>(temp->string()) : std::nullopt, c.temp);
        std::vector<std::string> former;
        for (const auto& p : folders.former_temp_dirs()) former.push_back(p.string());
        EXPECT_EQ(former, c.former);
    }
}

TEST(GioOpener, HandsOnWebMailAndPhoneAddressesOnly) {
    for (std::string url : {"https://example.com", "http://x", "mailto:a@b.c", "tel:+1", "HTTPS://X.Y"})
        EXPECT_TRUE(openable_url(url)) << url;
    for (std::string url : {"file:///etc/passwd", "https:", "javascript:x", "ssh://h", "", "mailto:", "x-https://y"})
        EXPECT_FALSE(openable_url(url)) << url;
    GioOpener opener;
    auto r = opener.open_url("file:///etc/passwd");
    ASSERT_FALSE(r.has_value());
    // The scheme is an accepted one, yet the line break in the address is enough for open_url to
    // refuse it.
    EXPECT_FALSE(opener.open_url("https://example.com/\nrm").has_value());
}

}  // namespace
}  // namespace quillnest::platform
