#include "shell/bridge.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "json/members.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "json/record.hpp"
#include "shell/permissions.hpp"

namespace quillnest::shell {

namespace {

constexpr std::string_view log_target = "quillnest_lib::shell";

// Holds one call's reply until the first answer; later answers are dropped.
// A call whose every answer handle is gone without an answer is rejected, so
// the page's promise always settles.
class Pending {
public:
    Pending(std::string name, std::function<void(core::call::Answer)> reply, PostToMain post, std::thread::id main)
        : name_(std::move(name)), reply_(std::move(reply)), post_(std::move(post)), main_(main) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (!answered_.load()) answer(reject_with("Command " + name_ + " ended without an answer"));
    }

    void answer(core::call::Answer a) {
        if (answered_.exchange(true)) {
            log::warn(log_target, "second answer to one call dropped", {log::field("command", name_)});
            return;
        }
        if (std::this_thread::get_id() == main_) {
            reply_(std::move(a));
        } else {
            post_([reply = reply_, a = std::move(a)]() mutable { reply(std::move(a)); });
        }
    }

private:
    std::string name_;
    std::function<void(core::call::Answer)> reply_;
    PostToMain post_;
    std::thread::id main_;
    std::atomic<bool> answered_{false};
};

// A message for a command that reads its arguments as text, found by one
// strict scan. The scan accepts no text the full parse refuses, and whatever
// it does not take (invalid text, a BOM, any other command) goes the full
// parse's way, so every failure is answered as for any other command.
struct TextMessage {
    std::string name;
    std::optional<std::string> token;
    std::string_view args = "{}";  // absent or null: no arguments
};

std::optional<TextMessage> text_message(std::string_view message, const std::function<bool(std::string_view)>& reads_text) {
    if (!reads_text) return std::nullopt;
    // Only the message's own members are wanted here; the dispatcher looks inside the arguments.
    auto members = json::Members::scan(message, {}, {}, /*inside=*/false);
    if (!members) return std::nullopt;
    auto cmd = members->find("cmd");
    if (!cmd) return std::nullopt;
    auto name = members->decode<std::string>(*cmd);
    if (!name || !reads_text(*name)) return std::nullopt;
    TextMessage m{std::move(*name), std::nullopt};
    if (auto token = members->find("token"))
        if (auto text = members->decode<std::string>(*token)) m.token = std::move(*text);
    if (auto args = members->find("args"); args && *args != "null") m.args = *args;
    return m;
}

// The page's JSON.stringify writes a UTF-16 surrogate without its partner
// (half of a pasted emoji) as a six-character escape that no reader of the
// backend takes. Every such escape becomes that of U+FFFD, rewritten where
// it stands, so no call is refused for its text; a pair stays its
// character. A backslash outside a string is no JSON anyway. Nothing to
// mend: no copy.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
    const auto unit_at = [&](std::size_t at) -> int {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
        int unit = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            const char c = text[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    };
    const auto high = [](int u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto low = [](int u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::optional<std::string> mended;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos;) {
        const int unit = unit_at(at);
        std::size_t next = at + 2;  // any other escape is two characters
        if (unit >= 0) {
            next = at + 6;
            if (high(unit) && low(unit_at(next))) {
                next += 6;
            } else if (high(unit) || low(unit)) {
                if (!mended) mended.emplace(text);
                mended->replace(at + 2, 4, "fffd");
            }
        }
        at = next < text.size() ? text.find('\\', next) : std::string_view::npos;
    }
    return mended;
}

// The messages of a call sent in parts and of its answer fetched in pieces.
struct PartArgs {
    std::uint64_t call = 0;
    std::uint64_t part = 0;
    std::optional<std::string> cmd;  // on the first part: the call's command
    std::optional<bool> end;         // after the last part: the call goes
};
struct PieceArgs {
    std::uint64_t call = 0;
    std::uint64_t piece = 0;
};

}  // namespace
}  // namespace quillnest::shell

namespace quillnest::json {
template <>
struct Record<shell::PartArgs> {
    using R = shell::PartArgs;
    static constexpr std::string_view name = "PartArgs";
    static constexpr auto fields = std::tuple{field("call", &R::call), field("part", &R::part), field("cmd", &R::cmd),
                                              field("end", &R::end)};
};
template <>
struct Record<shell::PieceArgs> {
    using R = shell::PieceArgs;
    static constexpr std::string_view name = "PieceArgs";
    static constexpr auto fields = std::tuple{field("call", &R::call), field("piece", &R::piece)};
};
}  // namespace quillnest::json

namespace quillnest::shell {

// Answers of the calls that answer at once, handed to the page in the
// order the calls came: one that waits for the worker holds back those
// after it. Used on the main thread only.
class Bridge::InOrder {
public:
    using Reply = std::function<void(core::call::Answer)>;
    struct Slot {
        Reply reply;
        std::optional<core::call::Answer> answer;
    };

    // A place for an answer that comes later.
    std::shared_ptr<Slot> reserve(Reply reply) {
        slots_.push_back(std::make_shared<Slot>(Slot{std::move(reply), std::nullopt}));
        return slots_.back();
    }
    void fill(const std::shared_ptr<Slot>& slot, core::call::Answer a) {
        slot->answer = std::move(a);
        flush();
    }
    // An answer ready now: given at once unless earlier ones are awaited.
    void now(const Reply& reply, core::call::Answer a) {
        if (slots_.empty()) return reply(std::move(a));
        slots_.push_back(std::make_shared<Slot>(Slot{reply, std::move(a)}));
    }

private:
    void flush() {
        if (flushing_) return;
        flushing_ = true;
        while (!slots_.empty() && slots_.front()->answer) {
            std::shared_ptr<Slot> s = std::move(slots_.front());
            slots_.pop_front();
            s->reply(std::move(*s->answer));
        }
        flushing_ = false;
    }

    std::deque<std::shared_ptr<Slot>> slots_;
    bool flushing_ = false;
};

// One thread that runs jobs in the order they were posted, started with
// the first job. Jobs that only answer are dropped once it is closed.
class Bridge::Worker {
public:
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void post(std::function<void()> job, bool only_answers) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ && only_answers) return;
            jobs_.push_back({std::move(job), only_answers});
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }
    void close() {
        std::deque<Job> dropped;  // destroyed once the lock is let go
        std::lock_guard lock(mutex_);
        closed_ = true;
        std::deque<Job> kept;
        for (auto& j : jobs_) (j.only_answers ? dropped : kept).push_back(std::move(j));
        jobs_.swap(kept);
    }

private:
    struct Job {
        std::function<void()> run;
        bool only_answers = false;
    };

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front().run);
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool closed_ = false;
    std::thread thread_;
};

Bridge::Bridge(Dispatcher dispatcher, PluginHost& plugins, PostToMain post, std::string token)
    : dispatcher_(std::move(dispatcher)), plugins_(plugins), post_(std::move(post)),
      main_thread_(std::this_thread::get_id()), token_(std::move(token)), in_order_(std::make_shared<InOrder>()),
      pieces_(std::make_shared<LargeCalls>()), worker_(std::make_unique<Worker>()) {}

Bridge::~Bridge() { close(); }

void Bridge::close() { worker_->close(); }

void Bridge::deliver(std::string_view window_label, std::string_view origin, std::string message,
                     std::function<void(core::call::Answer)> reply) {
    auto owned = std::make_shared<const std::string>(std::move(message));
    deliver(window_label, origin, MessageText{*owned, owned}, std::move(reply));
}

void Bridge::deliver(std::string_view window_label, std::string_view origin, MessageText shared,
                     std::function<void(core::call::Answer)> page_reply) {
    if (auto mended = with_lone_surrogates_replaced(shared.text)) {
        auto owned = std::make_shared<const std::string>(std::move(*mended));
        shared = MessageText{*owned, owned};
    }
    const std::string_view message = shared.text;
    // What is answered inside this call keeps its place behind calls still on the worker.
    auto delivering = std::make_shared<bool>(true);
    auto reply = [in_order = in_order_, delivering, page_reply](core::call::Answer a) {
        if (*delivering) in_order->now(page_reply, std::move(a));
        else page_reply(std::move(a));
    };
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{*delivering};

    if (in_pieces(window_label, origin, message, reply)) return;

    // A planner's file can be hundreds of megabytes: its command gets the
    // argument text as it came, not a tree of the whole message first.
    std::optional<TextMessage> text = text_message(message, dispatcher_.reads_text);
    std::string name;
    json::Value args;
    bool from_bridge_script = false;
    if (text) {
        name = std::move(text->name);
        from_bridge_script = text->token && !token_.empty() && *text->token == token_;
    } else {
        // Read without recursion, and nothing kept below the arguments' depth
        // limit: the tree is copied and freed by recursion later on.
        bool too_deep = false;
        // The arguments are one level down: their 128th level fails, as a command's does.
        const nlohmann::json::parser_callback_t within_depth = [&too_deep](int depth,
                                                                         nlohmann::json::parse_event_t event,
                                                                         nlohmann::json&) {
            using Event = nlohmann::json::parse_event_t;
            if ((event != Event::object_start && event != Event::array_start) || depth < json::Reader::kMaxDepth)
                return true;
            too_deep = true;
            return false;
        };
        auto parsed = nlohmann::json::parse(message, within_depth, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
            return reply(reject_with("invalid invoke message"));
        name = parsed["cmd"].get<std::string>();
        if (too_deep) return reply(reject_with("invalid args for command " + name + ": recursion limit exceeded"));
        args = parsed.contains("args") ? std::move(parsed["args"]) : json::Value::object();
        if (args.is_null()) args = json::Value::object();
        from_bridge_script = parsed.contains("token") && parsed["token"].is_string() && !token_.empty() &&
                             parsed["token"].get<std::string>() == token_;
    }

    if (!from_bridge_script) origin = {};
    if (auto allowed = check_invoke(name, window_label, origin); !allowed) {
        log::warn(log_target, "invoke refused", {log::field("command", name), log::field("origin", origin)});
        return reply(reject_with(allowed.error()));
    }
    const bool args_object = text ? text->args.front() == '{' : args.is_object();
    if (!args_object) return reply(reject_with("invalid args for command " + name + ": expected an object"));

    if (dispatcher_.runs_at_once && dispatcher_.runs_at_once(name) && !name.starts_with("plugin:")) {
        on_worker(std::move(name), text ? std::optional<std::string_view>(text->args) : std::nullopt,
                  std::move(shared.owner), std::move(args), std::move(page_reply));
        return;
    }

    auto pending = std::make_shared<Pending>(name, std::move(reply), post_, main_thread_);
    core::call::Respond respond = [pending](core::call::Answer a) { pending->answer(std::move(a)); };

    try {
        if (text) {
            // Read while the message is still there; a task keeps its own copy.
            if (!dispatcher_.invoke_text(name, text->args, respond))
                pending->answer(reject_with(dispatcher_.not_found_text(name)));
            return;
        }
        if (name.starts_with("plugin:")) {
            plugins_.call(name, args, std::move(respond));
            return;
        }
        if (!dispatcher_.invoke(name, args, respond)) pending->answer(reject_with(dispatcher_.not_found_text(name)));
    } catch (const std::exception& e) {
        pending->answer(reject_with("Command " + name + " failed: " + e.what()));
    } catch (...) {
        pending->answer(reject_with("Command " + name + " failed"));
    }
}

bool Bridge::in_pieces(std::string_view window_label, std::string_view origin, std::string_view message,
                       const std::function<void(core::call::Answer)>& reply) {
    // Only the bridge script writes these, token first: any other message goes the common way.
    const std::string token_member = R"({"token":)" + json::quote(token_);
    if (token_.empty() || !message.starts_with(token_member + R"(,"cmd":"__p)")) return false;
    // A part's text follows its head raw, after the head's line: JSON text has no raw line break.
    const std::size_t line = message.find('\n');
    const std::string_view head = message.substr(0, line);
    const std::string_view text = line == std::string_view::npos ? std::string_view{} : message.substr(line + 1);
    auto members = json::Members::scan(head, {}, {}, /*inside=*/false);
    if (!members) return false;
    auto cmd = members->find("cmd");
    if (!cmd) return false;
    auto name = members->decode<std::string>(*cmd);
    if (!name || (*name != "__part" && *name != "__piece")) return false;
    if (auto allowed = check_invoke(*name, window_label, origin); !allowed) {
        log::warn(log_target, "invoke refused", {log::field("command", *name), log::field("origin", origin)});
        reply(reject_with(allowed.error()));
        return true;
    }
    const std::string_view args = members->find("args").value_or("{}");
    if (*name == "__piece") {
        auto piece = members->decode<PieceArgs>(args);
        if (!piece) return reply(reject_with("invalid args for command __piece: " + piece.error().display())), true;
        auto given = pieces_->give(piece->call, piece->piece);
        if (!given) return reply(reject_with("The call's answer is no longer kept")), true;
        return reply({true, std::move(*given)}), true;
    }
    auto part = members->decode<PartArgs>(args);
    if (!part) return reply(reject_with("invalid args for command __part: " + part.error().display())), true;
    if (part->part == 0 && !part->cmd) return reply(reject_with("invalid args for command __part: no command")), true;
    if (part->end.value_or(false)) {
        // The call goes as if it had come whole; its answer is kept for the page to fetch.
        auto whole = pieces_->take(part->call, part->part);
        if (!whole) return reply(reject_with("a chunk of the call's arguments went missing")), true;
        whole->push_back('}');
        deliver(window_label, origin, std::move(*whole), [pieces = pieces_, call = part->call, reply](core::call::Answer a) {
            reply({true, std::to_string(pieces->keep(call, a.ok, std::move(a.json)))});
        });
        return true;
    }
    // The first part begins the whole message the call would have been.
    const std::string start = part->part == 0 ? token_member + R"(,"cmd":)" + json::quote(*part->cmd) + R"(,"args":)" : "";
    if (auto added = pieces_->append(part->call, part->part, start.empty() ? text : start + std::string(text)); !added)
        return reply(reject_with(added.error())), true;
    return reply({true, "null"}), true;
}

void Bridge::on_worker(std::string name, std::optional<std::string_view> args_text, std::shared_ptr<const void> owner,
                       json::Value args, std::function<void(core::call::Answer)> reply) {
    auto slot = in_order_->reserve(std::move(reply));
    const bool only_answers = dispatcher_.only_answers && dispatcher_.only_answers(name);
    worker_->post([this, name = std::move(name), args_text, owner = std::move(owner), args = std::move(args),
                   in_order = in_order_, slot] {
        std::optional<core::call::Answer> out;
        core::call::Respond respond = [&](core::call::Answer a) {
            if (out) {
                log::warn(log_target, "second answer to one call dropped", {log::field("command", name)});
                return;
            }
            out = std::move(a);
        };
        try {
            const bool found = args_text ? dispatcher_.invoke_text(name, *args_text, respond)
                                         : dispatcher_.invoke(name, args, respond);
            if (!found) out = reject_with(dispatcher_.not_found_text(name));
        } catch (const std::exception& e) {
            out = reject_with("Command " + name + " failed: " + e.what());
        } catch (...) {
            out = reject_with("Command " + name + " failed");
        }
        if (!out) out = reject_with("Command " + name + " ended without an answer");
        post_([in_order, slot, a = std::move(*out)]() mutable { in_order->fill(slot, std::move(a)); });
    }, only_answers);
}

}  // namespace quillnest::shell
