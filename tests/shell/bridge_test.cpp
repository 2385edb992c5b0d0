#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/run.hpp"
#include "platform/fakes.hpp"
#include "shell/bridge.hpp"
#include "shell/main_poster.hpp"
#include "support/temp_dir.hpp"

namespace quillnest::shell {
namespace {

constexpr const char* token = "t0k3n";

class FakeDialogs final : public Dialogs {
public:
    void message(Message m, std::function<void(bool)> done) override {
        messages.push_back(m);
        pending_message = std::move(done);
    }
    void save(SaveOptions o, std::function<void(std::optional<std::string>)> done) override {
        saves.push_back(o);
        pending_path = std::move(done);
    }
    void open(SaveOptions, std::function<void(std::optional<std::string>)> done) override {
        pending_path = std::move(done);
    }
    std::vector<Message> messages;
    std::vector<SaveOptions> saves;
    std::function<void(bool)> pending_message;
    std::function<void(std::optional<std::string>)> pending_path;
};

// What the commands that run on the worker saw: their threads and what
// ran, and a gate that holds a call with {"wait": true} until it opens.
struct WorkerProbe {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    std::vector<std::string> events;
    std::string_view plan_args;  // what the last planner call was handed
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    void saw(std::string event = {}) {
        {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            if (!event.empty()) events.push_back(std::move(event));
        }
        changed.notify_all();
    }
    void note(std::string event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        changed.notify_all();
    }
    // Waits (up to a minute) until `n` calls have begun.
    bool wait_for_calls(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return threads.size() >= n; });
    }
};

// A stand-in for the command dispatcher with one command per answering style.
Dispatcher dispatcher_double(std::vector<std::thread>& threads, WorkerProbe& probe) {
    return Dispatcher{
        [&threads, &probe](std::string_view name, const json::Value& args, core::call::Respond respond) {
            if (name == "sync") {
                probe.saw("sync " + args.dump());
                if (args.value("wait", false)) probe.gate.wait();
                respond({true, args.dump()});
                return true;
            }
            if (name == "sync_silent") return true;
            if (name == "sync_throws") throw std::runtime_error("boom");
            if (name == "echo") {
                respond({true, args.dump()});
                return true;
            }
            if (name == "task") {
                threads.emplace_back([respond, args] { respond({true, args.dump()}); });
                return true;
            }
            if (name == "twice") {
                respond({true, "1"});
                respond({true, "2"});
                return true;
            }
            if (name == "silent") return true;  // forgets to answer
            if (name == "throws") throw std::runtime_error("boom");
            return false;
        },
        [](std::string_view name) { return "Command " + std::string(name) + " not found"; },
        [](std::string_view name) {
            return name == "plan" || name == "plan_throws" || name == "plan_gone" || name == "plan_sync";
        },
        // Answers with the argument text exactly as it was handed over.
        [&probe](std::string_view name, std::string_view args, core::call::Respond respond) {
            if (name == "plan_throws") throw std::runtime_error("boom");
            if (name == "plan_gone") return false;
            if (name == "plan_sync") {
                {
                    std::lock_guard lock(probe.mutex);
                    probe.plan_args = args;
                }
                probe.saw("plan " + std::string(args));
                if (args.find("wait") != std::string_view::npos) probe.gate.wait();
                probe.note("plan done " + std::string(args));
            }
            respond({true, "text:" + std::string(args)});
            return true;
        },
        [](std::string_view name) {
            return name == "sync" || name == "sync_silent" || name == "sync_throws" || name == "sync_gone" ||
                   name == "plan_sync" || name == "plugin:app|version";
        },
        // The planners only answer; "sync" stands for a token write.
        [](std::string_view name) { return name.starts_with("plan"); },
    };
}

struct Harness {
    testing::TempDir tmp;
    platform::FakeFolders folders{tmp.path()};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    FakeDialogs dialogs;
    PluginHost plugins{folders, notifier, opener, dialogs};
    std::vector<std::thread> threads;
    WorkerProbe probe;
    std::mutex mutex;
    std::deque<std::function<void()>> main_queue;
    Bridge bridge{dispatcher_double(threads, probe), plugins,
                  [this](std::function<void()> fn) {
                      std::lock_guard lock(mutex);
                      main_queue.push_back(std::move(fn));
                  },
                  token};

    struct Reply {
        core::call::Answer answer;
        std::thread::id thread;
    };
    std::vector<Reply> replies;

    ~Harness() {
        // A failed test may leave a call waiting at the gate; the bridge's worker must end.
        try {
            probe.open.set_value();
        } catch (const std::future_error&) {
        }
        join();
    }

    void join() {
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
    void run_main_loop() {
        join();
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex);
                if (main_queue.empty()) return;
                fn = std::move(main_queue.front());
                main_queue.pop_front();
            }
            fn();
        }
    }
    // Runs the main loop until `n` replies are in; the worker's answers
    // come through it.
    void wait_for_replies(std::size_t n) {
        for (int turns = 0; replies.size() < n && turns < 20000; ++turns) {
            run_main_loop();
            if (replies.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(replies.size(), n);
    }
    void send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
              std::string_view origin = "quillnest://app", std::string_view window = "main") {
        nlohmann::json m = {{"token", token}, {"cmd", cmd}, {"args", args}};
        bridge.deliver(window, origin, m.dump(),
                       [this](core::call::Answer a) { replies.push_back({std::move(a), std::this_thread::get_id()}); });
    }
    // Sends and returns the one answer it got (after running the main loop).
    core::call::Answer call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
        std::size_t before = replies.size();
        send(cmd, args);
        run_main_loop();
        EXPECT_EQ(replies.size(), before + 1) << cmd;
        return replies.back().answer;
    }
};

std::string rejection(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

TEST(Bridge, ImmediateCommandsAnswerInsideTheDelivery) {
    Harness h;
    h.send("echo", {{"domain", "a.myshopify.com"}});
    ASSERT_EQ(h.replies.size(), 1u);  // before any main-loop turn
    EXPECT_TRUE(h.replies[0].answer.ok);
    EXPECT_EQ(nlohmann::json::parse(h.replies[0].answer.json), nlohmann::json({{"domain", "a.myshopify.com"}}));
}

TEST(Bridge, TaskAnswersArriveOnTheMainThreadThroughTheLoop) {
    Harness h;
    h.send("task", {{"n", 1}});
    h.send("task", {{"n", 2}});
    h.join();
    EXPECT_TRUE(h.replies.empty());  // nothing answered from the task threads themselves
    h.run_main_loop();
    ASSERT_EQ(h.replies.size(), 2u);
    for (const auto& r : h.replies) {
        EXPECT_TRUE(r.answer.ok);
        EXPECT_EQ(r.thread, std::this_thread::get_id());
    }
}

TEST(Bridge, EveryCallGetsExactlyOneAnswer) {
    Harness h;
    struct Case {
        std::string cmd;
        bool ok;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"twice", true, "1"},
        {"silent", false, rejection("Command silent ended without an answer")},
        {"throws", false, rejection("Command throws failed: boom")},
        {"nope", false, rejection("Command nope not found")},
    };
    for (const auto& c : cases) {
        core::call::Answer a = h.call(c.cmd);
        EXPECT_EQ(a.ok, c.ok) << c.cmd;
        EXPECT_EQ(a.json, c.json) << c.cmd;
    }
}

TEST(Bridge, RefusesCallsFromElsewhereAndMalformedMessages) {
    Harness h;
    h.send("echo", {}, "https://evil.example");
    h.send("plugin:store|get", {}, "quillnest://app", "other");
    h.send("plugin:window|set_title", {{"title", "x"}});
    h.bridge.deliver("main", "quillnest://app", R"({"cmd":"echo","args":{}})",
                     [&](core::call::Answer a) { h.replies.push_back({a, {}}); });  // no token
    h.bridge.deliver("main", "quillnest://app", R"({"token":"wrong","cmd":"echo"})",
                     [&](core::call::Answer a) { h.replies.push_back({a, {}}); });
    h.bridge.deliver("main", "quillnest://app", "not json", [&](core::call::Answer a) { h.replies.push_back({a, {}}); });
    h.send("echo", nlohmann::json::array({1}));
    ASSERT_EQ(h.replies.size(), 7u);
    const std::vector<std::string> expected = {
        rejection("Command echo not allowed by ACL"),
        rejection("Command plugin:store|get not allowed by ACL"),
        rejection("Command plugin:window|set_title not allowed by ACL"),
        rejection("Command echo not allowed by ACL"),
        rejection("Command echo not allowed by ACL"),
        rejection("invalid invoke message"),
        rejection("invalid args for command echo: expected an object"),
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FALSE(h.replies[i].answer.ok) << i;
        EXPECT_EQ(h.replies[i].answer.json, expected[i]) << i;
    }
}

TEST(Bridge, TextCommandsGetTheirArgumentTextAndTheSameRefusals) {
    Harness h;
    struct Case {
        std::string message;
        std::string_view origin;
        bool ok;
        std::string json;
    };
    const std::string t = R"("token":"t0k3n",)";
    const std::vector<Case> cases = {
        // The argument text as it came: spacing, escapes and order kept.
        {"{" + t + R"("cmd":"plan","args": {"rows" : [["a\"b","\u00e9"]], "headers":[]} })", "quillnest://app", true,
         R"(text:{"rows" : [["a\"b","\u00e9"]], "headers":[]})"},
        {"{" + t + R"("cmd":"plan"})", "quillnest://app", true, "text:{}"},
        {"{" + t + R"("cmd":"plan","args":null})", "quillnest://app", true, "text:{}"},
        // Members in any order; a repeated one keeps its last value.
        {R"({"args":{"a":1},"cmd":"echo","cmd":"plan",)" + t + R"("args":{"b":2}})", "quillnest://app", true,
         R"(text:{"b":2})"},
        {"{" + t + R"("cmd":"plan","args":[1]})", "quillnest://app", false,
         rejection("invalid args for command plan: expected an object")},
        {"{" + t + R"("cmd":"plan","args":"x"})", "quillnest://app", false,
         rejection("invalid args for command plan: expected an object")},
        // Text the full parse refuses is refused alike, wherever the fault is.
        {"{" + t + R"("cmd":"plan","args":{"rows":[["a",]]}})", "quillnest://app", false,
         rejection("invalid invoke message")},
        {"{" + t + R"("cmd":"plan","args":{"rows":[["a"]])", "quillnest://app", false,
         rejection("invalid invoke message")},
        {"{" + t + "\"cmd\":\"plan\",\"args\":{\"rows\":[[\"\xff\"]]}}", "quillnest://app", false,
         rejection("invalid invoke message")},
        {"{" + t + R"("cmd":"plan","args":{}} x)", "quillnest://app", false, rejection("invalid invoke message")},
        {"{" + t + R"("cmd":["plan"],"args":{}})", "quillnest://app", false, rejection("invalid invoke message")},
        // A leading byte-order mark: the full parse takes it, so the call goes through.
        {"\xef\xbb\xbf{" + t + R"("cmd":"plan","args":{}})", "quillnest://app", false,
         rejection("Command plan not found")},
        // Without the token, or from elsewhere, the origin does not count.
        {R"({"cmd":"plan","args":{}})", "quillnest://app", false, rejection("Command plan not allowed by ACL")},
        {R"({"token":"wrong","cmd":"plan","args":{}})", "quillnest://app", false,
         rejection("Command plan not allowed by ACL")},
        {R"({"token":5,"cmd":"plan","args":{}})", "quillnest://app", false,
         rejection("Command plan not allowed by ACL")},
        {"{" + t + R"("cmd":"plan","args":{}})", "https://evil.example", false,
         rejection("Command plan not allowed by ACL")},
        {"{" + t + R"("cmd":"plan_throws","args":{}})", "quillnest://app", false,
         rejection("Command plan_throws failed: boom")},
        {"{" + t + R"("cmd":"plan_gone","args":{}})", "quillnest://app", false,
         rejection("Command plan_gone not found")},
    };
    for (const auto& c : cases) {
        std::vector<core::call::Answer> answers;
        h.bridge.deliver("main", c.origin, c.message, [&](core::call::Answer a) { answers.push_back(std::move(a)); });
        ASSERT_EQ(answers.size(), 1u) << c.message;  // at once, inside the delivery
        EXPECT_EQ(answers[0].ok, c.ok) << c.message;
        EXPECT_EQ(answers[0].json, c.json) << c.message;
    }
}

// A call too large for one message: its argument text comes in parts and
// its answer leaves in pieces, each the text of whole characters; the call
// itself goes as it would have whole, refusals and all.
TEST(Bridge, ALargeCallComesInPartsAndItsAnswerLeavesInPieces) {
    Harness h;
    std::uint64_t next_call = 1;
    const auto message = [](std::string_view cmd, const nlohmann::json& args, std::optional<std::string> text = {}) {
        return R"({"token":"t0k3n","cmd":)" + nlohmann::json(cmd).dump() + R"(,"args":)" + args.dump() + "}" +
               (text ? "\n" + *text : "");
    };
    const auto deliver = [&](const std::string& text, std::string_view origin = "quillnest://app") {
        const std::size_t before = h.replies.size();
        h.bridge.deliver("main", origin, text,
                         [&](core::call::Answer a) { h.replies.push_back({std::move(a), std::this_thread::get_id()}); });
        h.wait_for_replies(before + 1);
        return h.replies.back().answer;
    };
    // Sends `parts` as one call of `cmd`, then fetches its pieces: the answer's wire text, or the refusal.
    const auto call = [&](std::string_view cmd, const std::vector<std::string>& parts) -> std::string {
        const std::uint64_t id = next_call++;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            nlohmann::json args = {{"call", id}, {"part", k}};
            if (k == 0) args["cmd"] = cmd;
            const core::call::Answer taken = deliver(message("__part", args, parts[k]));
            if (!taken.ok) return "refused " + taken.json;
            EXPECT_EQ(taken.json, "null");
        }
        const core::call::Answer last = deliver(message("__part", {{"call", id}, {"part", parts.size()}, {"end", true}}));
        if (!last.ok) return "refused " + last.json;
        std::string wire;
        const std::size_t count = std::stoul(last.json);
        for (std::size_t k = 0; k < count; ++k) {
            core::call::Answer piece = deliver(message("__piece", {{"call", id}, {"piece", k}}));
            EXPECT_TRUE(piece.ok);
            EXPECT_TRUE(piece.json.empty() || (static_cast<unsigned char>(piece.json[0]) & 0xC0) != 0x80) << k;
            EXPECT_LE(piece.json.size(), LargeCalls::slice_bytes);
            wire += piece.json;
        }
        // Fetched to its end, the answer is gone.
        core::call::Answer again = deliver(message("__piece", {{"call", id}, {"piece", 0}}));
        EXPECT_EQ(again.json, rejection("The call's answer is no longer kept"));
        return wire;
    };

    EXPECT_EQ(call("plan", {R"({"rows":[["a)", R"("]]})"}), R"(1text:{"rows":[["a"]]})");
    EXPECT_EQ(call("plan_sync", {R"({"n":)", "1", "}"}), R"(1text:{"n":1})");  // answered from the worker
    EXPECT_EQ(call("echo", {R"({"a":1})"}), R"(1{"a":1})");
    EXPECT_EQ(call("nope", {"{}"}), "0" + rejection("Command nope not found"));
    EXPECT_EQ(call("plan", {"[1]"}), "0" + rejection("invalid args for command plan: expected an object"));
    // An answer of several pieces, a character of three bytes across the first cut (after the 12 bytes before the cell).
    const std::string cell = std::string(LargeCalls::slice_bytes - 13, 'x') + "\xe2\x82\xac" + std::string(300, 'y');
    EXPECT_EQ(call("plan", {R"({"c":")" + cell.substr(0, 1000), cell.substr(1000) + R"("})"}),
              R"(1text:{"c":")" + cell + R"("})");

    // A part that lost the one before it, an end before the last part, a
    // first part without its command, and parts from elsewhere.
    EXPECT_EQ(deliver(message("__part", {{"call", 50}, {"part", 1}}, "{}")).json,
              rejection("a chunk of the call's arguments went missing"));
    EXPECT_TRUE(deliver(message("__part", {{"call", 51}, {"part", 0}, {"cmd", "plan"}}, "{")).ok);
    EXPECT_EQ(deliver(message("__part", {{"call", 51}, {"part", 2}, {"end", true}})).json,
              rejection("a chunk of the call's arguments went missing"));
    EXPECT_EQ(deliver(message("__part", {{"call", 52}, {"part", 0}}, "{}")).json,
              rejection("invalid args for command __part: no command"));
    EXPECT_EQ(deliver(message("__part", {{"call", 53}, {"part", 0}, {"cmd", "plan"}}, "{}"), "https://evil.example").json,
              rejection("Command __part not allowed by ACL"));
    EXPECT_EQ(deliver(R"({"token":"wrong","cmd":"__part","args":{"call":54,"part":0,"cmd":"plan"}})").json,
              rejection("Command __part not allowed by ACL"));
    EXPECT_EQ(deliver(message("__piece", {{"call", 99}, {"piece", 0}})).json,
              rejection("The call's answer is no longer kept"));
}

// Half of a pasted emoji reaches every command as U+FFFD, through the
// parsed road, the argument-text road and the settings file alike; pairs
// and everything else stay as they came.
TEST(Bridge, LoneSurrogatesReachCommandsAsReplacementCharacters) {
    Harness h;
    const std::string fffd = "\xef\xbf\xbd", grin = "\xf0\x9f\x98\x80";
    struct Case {
        std::string value;   // the JSON text of a string, as the page's JSON.stringify writes it
        std::string parsed;  // what the command reads
        std::string text;    // what a command of the argument text reads
    };
    const std::vector<Case> cases = {
        {R"("Sale \ud83d")", "Sale " + fffd, R"("Sale \ufffd")"},
        {R"("\udc00b")", fffd + "b", R"("\ufffdb")"},
        {R"("\uD83D")", fffd, R"("\ufffd")"},
        {R"("\ud83d\ude00")", grin, R"("\ud83d\ude00")"},
        {R"("\ud83d\ud83d\ude00")", fffd + grin, R"("\ufffd\ud83d\ude00")"},
        {R"("\ud83d\u0041")", fffd + "A", R"("\ufffd\u0041")"},
        {R"("\ude00\ud83d")", fffd + fffd, R"("\ufffd\ufffd")"},
        // An escaped backslash before "ud83d" is text, not an escape.
        {R"("\\ud83d")", "\\ud83d", R"("\\ud83d")"},
        {R"("\"\ud83d")", "\"" + fffd, R"("\"\ufffd")"},
    };
    for (const auto& c : cases) {
        std::vector<core::call::Answer> answers;
        const auto deliver = [&](std::string_view cmd) {
            h.bridge.deliver("main", "quillnest://app",
                             R"({"token":"t0k3n","cmd":")" + std::string(cmd) + R"(","args":{"name":)" + c.value + "}}",
                             [&](core::call::Answer a) { answers.push_back(std::move(a)); });
        };
        deliver("echo");
        deliver("plan");
        ASSERT_EQ(answers.size(), 2u) << c.value;
        ASSERT_TRUE(answers[0].ok) << c.value << " " << answers[0].json;
        EXPECT_EQ(nlohmann::json::parse(answers[0].json).value("name", ""), c.parsed) << c.value;
        EXPECT_EQ(answers[1].json, R"(text:{"name":)" + c.text + "}") << c.value;
    }

    // A saved query's name as the page saves it: kept, and the file written.
    core::call::Answer rid = h.call("plugin:store|load", {{"path", "stores.json"}});
    ASSERT_TRUE(rid.ok) << rid.json;
    std::vector<core::call::Answer> answers;
    const auto page_sends = [&](const std::string& op, const std::string& args) {
        h.bridge.deliver("main", "quillnest://app",
                         R"({"token":"t0k3n","cmd":"plugin:store|)" + op + R"(","args":{"rid":)" + rid.json + args + "}}",
                         [&](core::call::Answer a) { answers.push_back(std::move(a)); });
    };
    page_sends("set", R"(,"key":"exportQueries_x","value":[{"name":"Sale \ud83d"},{"name":"After"}])");
    page_sends("save", "");
    h.run_main_loop();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].ok && answers[1].ok) << answers[0].json << answers[1].json;
    std::ifstream file(h.tmp.path() / "stores.json");
    const auto saved = nlohmann::json::parse(file);
    EXPECT_EQ(saved["exportQueries_x"], nlohmann::json::parse(R"([{"name":"Sale \ufffd"},{"name":"After"}])"));
}

TEST(Bridge, PluginArgumentsGetTheDepthLimitOfCommandArguments) {
    // A page message nested far past the limit never reaches a plugin; one just within it does.
    Harness h;
    core::call::Answer rid = h.call("plugin:store|load", {{"path", "stores.json"}});
    ASSERT_TRUE(rid.ok) << rid.json;
    const auto nested = [](std::size_t levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    const struct {
        std::string value;
        bool kept;
    } cases[] = {
        {nested(100000, '[', ']'), false},
        {"{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + "}", false},
        {nested(127, '[', ']'), false},  // the arguments' 128th level
        {nested(126, '[', ']'), true},
    };
    for (const auto& c : cases) {
        for (const bool value_first : {false, true}) {
            SCOPED_TRACE(std::to_string(c.value.size()) + (value_first ? " before cmd" : ""));
            std::vector<core::call::Answer> answers;
            const std::string args = R"({"rid":)" + rid.json + R"(,"key":"deep","value":)" + c.value + "}";
            const std::string message = value_first
                                            ? R"({"token":"t0k3n","args":)" + args + R"(,"cmd":"plugin:store|set"})"
                                            : R"({"token":"t0k3n","cmd":"plugin:store|set","args":)" + args + "}";
            h.bridge.deliver("main", "quillnest://app", message,
                             [&](core::call::Answer a) { answers.push_back(std::move(a)); });
            h.run_main_loop();
            ASSERT_EQ(answers.size(), 1u);
            if (c.kept) {
                EXPECT_TRUE(answers[0].ok) << answers[0].json;
            } else {
                EXPECT_EQ(answers[0].json,
                          rejection("invalid args for command plugin:store|set: recursion limit exceeded"));
            }
        }
    }
}

// Commands that answer at once run on the worker, and their answers reach
// the page on the main thread through the loop, exactly as they were given.
TEST(Bridge, SynchronousCommandsRunOnTheWorker) {
    Harness h;
    struct Case {
        std::string message;
        bool ok;
        std::string json;
    };
    const std::string t = R"("token":"t0k3n",)";
    const std::vector<Case> cases = {
        {"{" + t + R"("cmd":"sync","args":{"n":1}})", true, R"({"n":1})"},
        {"{" + t + R"("cmd":"plan_sync","args": {"rows" : [["a\"b"]]} })", true, R"(text:{"rows" : [["a\"b"]]})"},
        {"{" + t + R"("cmd":"sync_silent","args":{}})", false, rejection("Command sync_silent ended without an answer")},
        {"{" + t + R"("cmd":"sync_throws","args":{}})", false, rejection("Command sync_throws failed: boom")},
        {"{" + t + R"("cmd":"sync_gone","args":{}})", false, rejection("Command sync_gone not found")},
        // Refused before it is run anywhere.
        {R"({"cmd":"sync","args":{}})", false, rejection("Command sync not allowed by ACL")},
    };
    for (const auto& c : cases) {
        const std::size_t before = h.replies.size();
        h.bridge.deliver("main", "quillnest://app", c.message, [&](core::call::Answer a) {
            h.replies.push_back({std::move(a), std::this_thread::get_id()});
        });
        h.wait_for_replies(before + 1);
        const auto& r = h.replies.back();
        EXPECT_EQ(r.answer.ok, c.ok) << c.message;
        EXPECT_EQ(r.answer.json, c.json) << c.message;
        EXPECT_EQ(r.thread, std::this_thread::get_id()) << c.message;
    }
    std::lock_guard lock(h.probe.mutex);
    ASSERT_EQ(h.probe.threads.size(), 2u);
    for (const auto& id : h.probe.threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A call still on the worker holds back the answers of the calls after it,
// also those answered at once on the main thread; tasks keep their own pace.
TEST(Bridge, AnswersKeepTheOrderOfTheCalls) {
    Harness h;
    h.send("sync", {{"wait", true}, {"n", 1}});
    h.send("echo", {{"n", 2}});
    h.bridge.deliver("main", "quillnest://app", "not json",
                     [&](core::call::Answer a) { h.replies.push_back({std::move(a), std::this_thread::get_id()}); });
    h.send("plugin:app|version");  // a plugin operation stays on the main thread
    h.send("sync", {{"n", 3}});
    h.send("task", {{"n", 4}});
    h.join();
    h.run_main_loop();
    ASSERT_EQ(h.replies.size(), 1u);
    EXPECT_EQ(h.replies[0].answer.json, R"({"n":4})");
    h.probe.open.set_value();
    h.wait_for_replies(6);
    std::vector<std::string> got;
    for (std::size_t i = 1; i < h.replies.size(); ++i) got.push_back(h.replies[i].answer.json);
    EXPECT_EQ(got, (std::vector<std::string>{R"({"n":1,"wait":true})", R"({"n":2})", rejection("invalid invoke message"),
                                             "\"0.1.8\"", R"({"n":3})"}));
    // Once nothing waits, an immediate command answers inside its delivery again.
    h.send("echo", {{"n", 5}});
    ASSERT_EQ(h.replies.size(), 7u);
}

// The program's own wiring: a planner call through the text entry answers
// byte for byte as the same call parsed first.
TEST(Bridge, PlannerCallsAnswerAsParsedCalls) {
    Harness h;
    platform::FakeCredentialStore credentials;
    core::call::Services services{credentials, h.folders, h.notifier, h.opener};
    Dispatcher real = app::command_dispatcher(services);
    // What leaves the main thread: the planners, the token store and the reads' progress, none of which
    // touches GTK or the window.
    std::vector<std::string_view> on_worker;
    for (const auto& spec : app::command_specs())
        if (real.runs_at_once(spec.name)) on_worker.push_back(spec.name);
    EXPECT_EQ(on_worker, (std::vector<std::string_view>{"load_token", "save_token", "delete_token", "load_all_tokens",
                                                        "build_import_plan", "build_collection_import_plan",
                                                        "read_progress"}));
    // Only the planners may be dropped at exit: a token write always runs.
    std::vector<std::string_view> droppable;
    for (const auto& spec : app::command_specs())
        if (real.only_answers(spec.name)) droppable.push_back(spec.name);
    EXPECT_EQ(droppable, (std::vector<std::string_view>{"build_import_plan", "build_collection_import_plan"}));
    Bridge bridge{real, h.plugins,
                  [&h](std::function<void()> fn) {
                      std::lock_guard lock(h.mutex);
                      h.main_queue.push_back(std::move(fn));
                  },
                  token};
    const std::string lists = R"("collectionMetafieldDefs":[],"productDefs":[],"variantDefs":[],"metaobjectLabels":[],)"
                              R"("productHandles":[])";
    const std::vector<std::string> args = {
        R"({"headers":["title","handle","type","TYPE","id","COMMAND"],"rows":[["Summer","summer","SMART","COLLECTION","","CREATE"],)"
        R"(["Old","old","CUSTOM","COLLECTION","gid://shopify/Collection/7","DELETE"]],)" + lists + "}",
        R"({"headers":["title"],"rows":[["a",1]],)" + lists + "}",
        R"({"headers":["title"],)" + lists + "}",
        "{}",
    };
    for (const auto& a : args) {
        core::call::Answer parsed;
        ASSERT_TRUE(app::invoke_handler(services, "build_collection_import_plan", nlohmann::json::parse(a),
                                        [&](core::call::Answer x) { parsed = std::move(x); }));
        const std::size_t before = h.replies.size();
        bridge.deliver("main", "quillnest://app",
                       R"({"token":"t0k3n","cmd":"build_collection_import_plan","args":)" + a + "}",
                       [&](core::call::Answer x) { h.replies.push_back({std::move(x), std::this_thread::get_id()}); });
        h.wait_for_replies(before + 1);
        EXPECT_EQ(h.replies.back().answer.ok, parsed.ok) << a;
        EXPECT_EQ(h.replies.back().answer.json, parsed.json) << a;
    }
}

// The program's own road back: answers go through the main context. Once
// the loop has ended, an answer finds the context free; it must not run on
// the thread that gave it (the worker, a task), and once the window closes
// it is dropped.
TEST(Bridge, AnswersAfterTheLoopEndedAreDroppedNeverRunWhereTheyWereGiven) {
    Harness h;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    auto poster = std::make_unique<MainPoster>(context);
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t posted = 0;
    std::vector<std::pair<std::string, std::thread::id>> answers;
    auto bridge = std::make_unique<Bridge>(dispatcher_double(h.threads, h.probe), h.plugins,
                                           [&, post = poster->poster()](std::function<void()> fn) {
                                               post(std::move(fn));
                                               std::lock_guard lock(mutex);
                                               ++posted;
                                               cv.notify_all();
                                           },
                                           token);
    auto send = [&](const std::string& cmd, int n) {
        nlohmann::json m = {{"token", token}, {"cmd", cmd}, {"args", {{"n", n}}}};
        bridge->deliver("main", "quillnest://app", m.dump(), [&](core::call::Answer a) {
            std::lock_guard lock(mutex);
            answers.emplace_back(a.json, std::this_thread::get_id());
            if (answers.size() == 2) g_main_loop_quit(loop);
        });
    };
    auto wait_posted = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::minutes(1), [&] { return posted >= n; });
    };
    auto answered = [&] {
        std::lock_guard lock(mutex);
        return answers;
    };
    const auto main = std::this_thread::get_id();

    // While the loop runs, both answers arrive on its thread.
    send("sync", 1);
    send("task", 2);
    GSource* guard = g_timeout_source_new_seconds(60);
    g_source_set_callback(guard, +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop, nullptr);
    g_source_attach(guard, context);
    g_main_loop_run(loop);
    g_source_destroy(guard);
    g_source_unref(guard);
    h.join();
    ASSERT_EQ(answered().size(), 2u);
    for (const auto& [json, thread] : answered()) EXPECT_EQ(thread, main) << json;

    // The loop has ended: the worker's and a task's answers wait, unrun.
    send("sync", 3);
    send("task", 4);
    ASSERT_TRUE(wait_posted(4));
    h.join();
    EXPECT_EQ(answered().size(), 2u);
    // The window closes: what waits is dropped, and so is what comes after.
    poster->close();
    send("task", 5);
    h.join();
    ASSERT_TRUE(wait_posted(5));
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(answered().size(), 2u);
    for (const auto& [json, thread] : answered()) EXPECT_EQ(thread, main) << json;

    bridge.reset();
    poster.reset();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

// At exit the call that is running is waited for; planner calls still
// queued are dropped (their answer is all they make), other calls (token
// writes) still run.
TEST(Bridge, ExitWaitsForTheRunningCallOnly) {
    Harness h;
    auto bridge = std::make_unique<Bridge>(dispatcher_double(h.threads, h.probe), h.plugins,
                                           [](std::function<void()>) {}, token);
    auto plan = [&](const std::string& args) {
        bridge->deliver("main", "quillnest://app", R"({"token":"t0k3n","cmd":"plan_sync","args":)" + args + "}",
                        [](core::call::Answer) {});
    };
    plan(R"({"wait":1})");
    ASSERT_TRUE(h.probe.wait_for_calls(1));
    plan(R"({"n":2})");
    plan(R"({"n":3})");
    plan(R"({"n":4})");
    bridge->deliver("main", "quillnest://app", R"({"token":"t0k3n","cmd":"sync","args":{"n":5}})",
                    [](core::call::Answer) {});
    bridge->close();  // the window closes
    std::thread closer([&] {
        bridge.reset();
        h.probe.note("closed");
    });
    h.probe.open.set_value();
    closer.join();
    std::lock_guard lock(h.probe.mutex);
    EXPECT_EQ(h.probe.events, (std::vector<std::string>{R"(plan {"wait":1})", R"(plan done {"wait":1})",
                                                        R"(sync {"n":5})", "closed"}));
}

// A planner's file can be hundreds of megabytes: the worker reads its
// arguments where the message holds them, not from a copy.
TEST(Bridge, TheWorkerReadsPlannerArgumentsInTheMessageItself) {
    Harness h;
    auto text = std::make_shared<std::string>(R"({"token":"t0k3n","cmd":"plan_sync","args":{"rows":[["a"]]}})");
    const std::less_equal<const char*> at_or_before;
    const char* begin = text->data();
    const char* end = begin + text->size();
    h.bridge.deliver("main", "quillnest://app", MessageText{*text, text},
                     [&](core::call::Answer a) { h.replies.push_back({std::move(a), std::this_thread::get_id()}); });
    text.reset();  // the call that waits keeps the message alive
    h.wait_for_replies(1);
    EXPECT_EQ(h.replies[0].answer.json, R"(text:{"rows":[["a"]]})");
    std::lock_guard lock(h.probe.mutex);
    EXPECT_TRUE(at_or_before(begin, h.probe.plan_args.data()) && at_or_before(h.probe.plan_args.data(), end));
}

TEST(Bridge, KeyValueStoreRoundTripThroughThePage) {
    Harness h;
    core::call::Answer rid = h.call("plugin:store|load", {{"path", "stores.json"}});
    ASSERT_TRUE(rid.ok) << rid.json;
    EXPECT_EQ(h.call("plugin:store|load", {{"path", "stores.json"}}).json, rid.json);  // one shared handle
    auto r = nlohmann::json::parse(rid.json);
    EXPECT_EQ(h.call("plugin:store|get", {{"rid", r}, {"key", "theme"}}).json, "[null,false]");
    EXPECT_TRUE(h.call("plugin:store|set", {{"rid", r}, {"key", "theme"}, {"value", "dark"}}).ok);
    EXPECT_EQ(h.call("plugin:store|get", {{"rid", r}, {"key", "theme"}}).json, "[\"dark\",true]");
    EXPECT_TRUE(h.call("plugin:store|save", {{"rid", r}}).ok);
    EXPECT_TRUE(std::filesystem::exists(h.tmp.path() / "stores.json"));
    EXPECT_EQ(h.call("plugin:store|delete", {{"rid", r}, {"key", "theme"}}).json, "true");

    EXPECT_FALSE(h.call("plugin:store|load", {{"path", "../escape.json"}}).ok);
    EXPECT_FALSE(h.call("plugin:store|get", {{"rid", 999}, {"key", "theme"}}).ok);
}

TEST(Bridge, StoreWithoutADataFolderRejects) {
    platform::FakeFolders none{std::nullopt};
    platform::FakeNotifier notifier;
    platform::FakeOpener opener;
    FakeDialogs dialogs;
    PluginHost plugins{none, notifier, opener, dialogs};
    std::optional<core::call::Answer> got;
    plugins.call("plugin:store|load", {{"path", "stores.json"}}, [&](core::call::Answer a) { got = a; });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->json, rejection("the application data folder cannot be resolved"));
}

TEST(Bridge, OpenerNotificationsAndUnsupportedPlugins) {
    Harness h;
    EXPECT_TRUE(h.call("plugin:opener|open_url", {{"url", "https://example.com/a"}}).ok);
    core::call::Answer file = h.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(h.opener.opened, std::vector<std::string>{"https://example.com/a"});

    EXPECT_EQ(h.call("plugin:notification|is_permission_granted").json, "true");
    EXPECT_EQ(h.call("plugin:notification|request_permission").json, "\"granted\"");
    EXPECT_TRUE(h.call("plugin:notification|notify", {{"options", {{"title", "Export"}, {"body", "done"}}}}).ok);
    ASSERT_EQ(h.notifier.shown.size(), 1u);
    EXPECT_EQ(h.notifier.shown[0], (std::pair<std::string, std::string>{"Export", "done"}));
    h.notifier.failure = "no notification service";
    EXPECT_EQ(h.call("plugin:notification|notify", {{"title", "x"}}).json, rejection("no notification service"));

    for (std::string op : {"plugin:updater|check", "plugin:sql|load", "plugin:sql|execute"}) {
        core::call::Answer a = h.call(op);
        EXPECT_FALSE(a.ok) << op;
        EXPECT_NE(a.json.find("not supported"), std::string::npos) << a.json;
    }
    EXPECT_EQ(h.call("plugin:app|version").json, "\"0.1.8\"");
    EXPECT_EQ(h.call("plugin:window|title").json, "\"Quillnest\"");
}

TEST(Bridge, DialogsAnswerWhenTheUserDoes) {
    Harness h;
    h.send("plugin:dialog|message", {{"message", "Delete?"}, {"buttons", "OkCancel"}});
    EXPECT_TRUE(h.replies.empty());
    ASSERT_EQ(h.dialogs.messages.size(), 1u);
    EXPECT_TRUE(h.dialogs.messages[0].with_cancel);
    h.dialogs.pending_message(false);
    ASSERT_EQ(h.replies.size(), 1u);
    EXPECT_EQ(h.replies[0].answer.json, "false");

    h.send("plugin:dialog|save",
           {{"defaultPath", "products.csv"}, {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}});
    ASSERT_EQ(h.dialogs.saves.size(), 1u);
    EXPECT_EQ(h.dialogs.saves[0].default_path, "products.csv");
    ASSERT_EQ(h.dialogs.saves[0].filters.size(), 1u);
    EXPECT_EQ(h.dialogs.saves[0].filters[0].extensions, std::vector<std::string>{"csv"});
    h.dialogs.pending_path(std::nullopt);
    EXPECT_EQ(h.replies.back().answer.json, "null");
    h.send("plugin:dialog|save", {{"defaultPath", "x.csv"}});
    h.dialogs.pending_path("/home/u/x.csv");
    EXPECT_EQ(h.replies.back().answer.json, "\"/home/u/x.csv\"");
}

}  // namespace
}  // namespace quillnest::shell
