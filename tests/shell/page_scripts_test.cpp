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

// Runs `script` in Node, then `body`; gives what the body printed last.
std::string run_script_in_node(const std::string& script, const std::string& body) {
    // Callers look for this exact text and skip their test, so a machine without Node does not
    // count as a failure.
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "no node";
    // Has to outlive the pclose below, as Node reads the script from this folder.
    quillnest::testing::TempDir dir;
    const auto file = dir.path() / "page.js";
    {
        // The inner block closes the stream, so the file is complete before Node starts.
        std::ofstream js(file);
        // Makes window the global object itself, so what a script sets on window, such as
        // Notification, can be used by its bare name in the body.
        js << "globalThis.window = globalThis;\n" << script << "\n" << body << "\n";
    }
    // Error output joins the same pipe, so a message from a failing script can end up in the
    // returned text and in the test's failure report.
    const std::string command = "node '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Keeps only the last line: "went ahead\n{...}" gives "{...}", and output without a line break
    // is returned whole. The tests therefore print their JSON result last.
    return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
}

// The dialog and notification scripts over a recording stand-in for the bridge.
std::string run_in_node(const std::string& body) {
    return run_script_in_node(
        "const calls = [];\n"
        "window.__QUILLNEST__ = { invoke: (cmd, args) => { calls.push([cmd, args]);\n"
        "  return cmd === 'plugin:dialog|confirm' ? Promise.reject('Command ' + cmd + ' not allowed by ACL')\n"
        "                                         : Promise.resolve(null); } };\n" +
            std::string(dialog_script()) + "\n" + std::string(notification_script()),
        body);
}

// The bridge script over a stand-in for WebKit's message handler: each
// message is recorded and answered as the window answers, with the reply's
// message text; `answers` are given in turn.
std::string run_bridge_in_node(const std::string& answers, const std::string& body) {
    // answers is JavaScript source for an array and is pasted in unquoted. Each reply arrives as a
    // rejection, even a success; the first character of its message tells them apart, 1 for a
    // result and 0 for an error.
    return run_script_in_node(
        "const sent = []; const answers = " + answers + ";\n"
        "window.webkit = { messageHandlers: { quillnest: { postMessage: (text) => { sent.push(text);\n"
        "  return Promise.reject({ message: answers.shift() }); } } } };\n" + bridge_script("t0ken"),
        body);
}

TEST(PageScripts, ConfirmIsRefusedAndAnswersFalse) {
    // confirm has to give its answer at once although the bridge replies through a promise. The
    // short timer lets the rejected call settle before printing; if the script left that rejection
    // unhandled, current Node would stop with an error first.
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
    // The title comes from the first argument, so the one among the options must have no effect.
    // The second notification covers a title that is not a string and missing options.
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
    // Two notifications, two calls: reading the permission sends nothing over the bridge.
    ASSERT_EQ(r["calls"].size(), 2u) << out;
    EXPECT_EQ(r["calls"][0][0], "plugin:notification|notify");
    // Compared as parsed JSON, so key order does not matter. In the second call the number has
    // become the text "42", the body is an empty string, and tag and icon are left out.
    EXPECT_EQ(r["calls"][0][1], nlohmann::json::parse(
        R"({"options":{"title":"Export finished","body":"Bulk Operation #7","tag":"op-7","icon":"i.png"}})"));
    EXPECT_EQ(r["calls"][1][1], nlohmann::json::parse(R"({"options":{"title":"42","body":""}})"));
}

TEST(PageScripts, ALargeCallGoesInPartsOneAfterAnotherAndItsAnswerComesInPieces) {
    // The replies in order: two for the parts of the plan, '12' for its end (success, two pieces),
    // two for the pieces, an error for a third piece, and an error for the last call. The array
    // instead of a function and the part that is no text fail within the page and use up no reply.
    const std::string out = run_bridge_in_node(
        R"(['1null', '1null', '12', '11{"a":', '1[1]}', '0"The call\'s answer is no longer kept"', '0"lost"'])",
        "const q = window.__QUILLNEST__;\n"
        "const from = (list) => async () => (list.length > 0 ? list.shift() : null);\n"
        "(async () => {\n"
        "  const notParts = await q.invokeParts('x', ['{}']).catch((e) => 'rejected: ' + e);\n"
        "  const call = await q.invokeParts('build_import_plan', from(['{\"rows\":[[\"a', '\"]]}']));\n"
        "  const pieces = [await q.answerPiece(call.call, 0), await q.answerPiece(call.call, 1)];\n"
        "  const gone = await q.answerPiece(call.call, 2).catch((e) => 'rejected: ' + e);\n"
        "  const noText = await q.invokeParts('x', from([5])).catch((e) => 'rejected: ' + e);\n"
        "  const lost = await q.invokeParts('x', from(['{}'])).catch((e) => 'rejected: ' + e);\n"
        "  console.log(JSON.stringify({ notParts, call, pieces, gone, noText, lost, sent }));\n"
        "})();");
    if (out == "no node") GTEST_SKIP() << "node is not installed";
    const auto r = nlohmann::json::parse(out);
    EXPECT_EQ(r["notParts"], "rejected: the arguments' parts come from a function");
    EXPECT_EQ(r["call"], nlohmann::json::parse(R"({"call":1,"pieces":2})"));
    // The bridge removes only the first character of each reply. The 1 still leading the first
    // piece belongs to the answer itself, whose pieces join to 1{"a":[1]}.
    EXPECT_EQ(r["pieces"], nlohmann::json::parse(R"(["1{\"a\":", "[1]}"])"));
    EXPECT_EQ(r["gone"], "rejected: The call's answer is no longer kept");
    EXPECT_EQ(r["noText"], "rejected: a part of the arguments is no text");
    EXPECT_EQ(r["lost"], "rejected: lost");
    // Each part waits for the one before, its text raw after the first
    // line; the command goes with the first, and every message starts
    // with the token, as the shell looks for it.
    ASSERT_EQ(r["sent"].size(), 7u) << out;
    const std::string head = R"({"token":"t0ken","cmd":)";
    EXPECT_EQ(r["sent"][0], head + R"("__part","args":{"call":1,"part":0,"cmd":"build_import_plan"}})" + "\n" + R"({"rows":[["a)");
    EXPECT_EQ(r["sent"][1], head + R"("__part","args":{"call":1,"part":1}})" + "\n" + R"("]]})");
    // When the source function gives null, the end is announced in a message of its own, numbered
    // like a part but without text after it.
    EXPECT_EQ(r["sent"][2], head + R"("__part","args":{"call":1,"part":2,"end":true}})");
    EXPECT_EQ(r["sent"][3], head + R"("__piece","args":{"call":1,"piece":0}})");
    EXPECT_EQ(r["sent"][5], head + R"("__piece","args":{"call":1,"piece":2}})");
    // The number is 3 because the call whose part was no text had already taken 2, while the
    // rejected array took none. No end message follows, since the error reply stops the call.
    EXPECT_EQ(r["sent"][6], head + R"("__part","args":{"call":3,"part":0,"cmd":"x"}})" + "\n{}");
}

}  // namespace
}  // namespace quillnest::shell
