// The page scripts of the dialog and notification plugins, run by Node with a
// recording stand-in for the bridge (the real web view runs them end to end).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/page_scripts.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::shell {
namespace {

// Runs the scripts, then `body`; gives what the body printed last.
std::string run_in_node(const std::string& body) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "no node";
    quillnest::testing::TempDir dir;
    const auto file = dir.path() / "page.js";
    {
        std::ofstream js(file);
        js << "globalThis.window = globalThis;\n"
              "const calls = [];\n"
              "window.__QUILLNEST__ = { invoke: (cmd, args) => { calls.push([cmd, args]);\n"
              "  return cmd === 'plugin:dialog|confirm' ? Promise.reject('Command ' + cmd + ' not allowed by ACL')\n"
              "                                         : Promise.resolve(null); } };\n"
           << dialog_script() << "\n" << notification_script() << "\n" << body << "\n";
    }
    const std::string command = "node '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
}

TEST(PageScripts, ConfirmIsRefusedAndAnswersFalse) {
    const std::string out = run_in_node(
        "const answer = window.confirm('Delete this store?');\n"
        "if (answer) console.log('went ahead');\n"
        "setTimeout(() => console.log(JSON.stringify({ answer, calls })), 10);");
    if (out == "no node") GTEST_SKIP() << "node is not installed";
    const auto r = nlohmann::json::parse(out);
    EXPECT_EQ(r["answer"], false);
    ASSERT_EQ(r["calls"].size(), 1u) << out;
    EXPECT_EQ(r["calls"][0][0], "plugin:dialog|confirm");
    EXPECT_EQ(r["calls"][0][1]["message"], "Delete this store?");
}

TEST(PageScripts, NotificationSendsItsTitleBodyAndOptions) {
    const std::string out = run_in_node(
        "const n = new Notification('Export finished', { body: 'Bulk Operation #7', tag: 'op-7', icon: 'i.png', "
        "title: 'ignored' });\n"
        "new Notification(42);\n"
        "console.log(JSON.stringify({ title: n.title, body: n.body, tag: n.tag, calls, permission: Notification.permission }));");
    if (out == "no node") GTEST_SKIP() << "node is not installed";
    const auto r = nlohmann::json::parse(out);
    EXPECT_EQ(r["title"], "Export finished");
    EXPECT_EQ(r["body"], "Bulk Operation #7");
    EXPECT_EQ(r["tag"], "op-7");
    EXPECT_EQ(r["permission"], "granted");
    ASSERT_EQ(r["calls"].size(), 2u) << out;
    EXPECT_EQ(r["calls"][0][0], "plugin:notification|notify");
    EXPECT_EQ(r["calls"][0][1], nlohmann::json::parse(
        R"({"options":{"title":"Export finished","body":"Bulk Operation #7","tag":"op-7","icon":"i.png"}})"));
    EXPECT_EQ(r["calls"][1][1], nlohmann::json::parse(R"({"options":{"title":"42","body":""}})"));
}

}  // namespace
}  // namespace quillnest::shell
