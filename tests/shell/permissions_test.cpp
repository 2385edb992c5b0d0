/*
 * Checks who may call what: check_invoke judges a command by its name, window and page origin,
 * opener_scope_allows judges an address to be opened, and origin_of reduces an address to the form
 * of origin that check_invoke compares. A refusal carries the same message whether the name, the
 * window or the origin caused it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/permissions.hpp"

namespace quillnest::shell {
namespace {

TEST(Permissions, GrantDecidesPluginOperationsForTheLocalPageInMain) {
    struct Case {
        std::string name;
        bool allowed;
    };
    // Names starting with "plugin:" need a grant, and matching is case-sensitive. An incomplete
    // name such as "plugin:store" is refused too and does not pass as one of the application's own
    // commands.
    const std::vector<Case> cases = {
        {"plugin:store|get", true},
        {"plugin:store|save", true},
        {"plugin:sql|execute", true},  // granted although outside the plugin's default set
        {"plugin:dialog|message", true},
        {"plugin:dialog|save", true},
        {"plugin:notification|is_permission_granted", true},
        {"plugin:opener|open_url", true},
        {"plugin:updater|check", true},
        {"plugin:window|title", true},
        {"plugin:window|set_title", false},
        {"plugin:window|close", false},
        {"plugin:opener|open_path", false},
        {"plugin:dialog|confirm", false},
        {"plugin:webview|create_webview", false},
        {"plugin:app|app_hide", false},
        {"plugin:store", false},
        {"plugin:", false},
        {"plugin:STORE|get", false},
        {"verify_store", true},  // the application's own commands are not in the grant
        {"no_such_command", true},  // left for the dispatcher to reject
    };
    for (const auto& c : cases) {
        auto r = check_invoke(c.name, "main", "quillnest://app");
        EXPECT_EQ(r.has_value(), c.allowed) << c.name;
        if (!c.allowed) {
            EXPECT_EQ(r.error(), "Command " + c.name + " not allowed by ACL");
        }
    }
}

TEST(Permissions, AnotherWindowOrOriginIsRefusedEverything) {
    struct Case {
        std::string window;
        std::string origin;
    };
    // Each row changes only the window or only the origin, so either one is enough for a refusal;
    // an empty value never counts as a match.
    const std::vector<Case> cases = {
        {"settings", "quillnest://app"},
        {"", "quillnest://app"},
        {"main", "https://evil.example"},
        {"main", "quillnest://other"},
        {"main", "file://"},
        {"main", ""},
    };
    for (const auto& c : cases) {
        // Both names pass for the local page in main, so a refusal here can come only from the
        // window or the origin.
        for (std::string name : {"plugin:store|get", "verify_store"}) {
            auto r = check_invoke(name, c.window, c.origin);
            ASSERT_FALSE(r.has_value()) << name << " " << c.window << " " << c.origin;
            EXPECT_EQ(r.error(), "Command " + name + " not allowed by ACL");
        }
    }
}

TEST(Permissions, OpenerScopeTakesWebMailAndPhoneAddressesOnly) {
    for (std::string url : {"https://example.com/x", "http://example.com", "mailto:a@b.c", "tel:+123", "HTTPS://X"})
        EXPECT_TRUE(opener_scope_allows(url)) << url;
    for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "quillnest://app/", "", "https:",
                            "smb://host/share", " https://x"})
        EXPECT_FALSE(opener_scope_allows(url)) << url;
}

TEST(Permissions, OriginOfAnAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quillnest://app/index.html", "quillnest://app"},
        {"quillnest://app", "quillnest://app"},
        {"QUILLNEST://APP/x?y#z", "quillnest://app"},
        {"https://user@evil.example:8443/p", "https://evil.example:8443"},
        {"quillnest://app@evil/p", "quillnest://evil"},
        {"file:///home/user/a.csv", ""},
        {"about:blank", ""},
        {"", ""},
        {"no scheme", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

}  // namespace
}  // namespace quillnest::shell
