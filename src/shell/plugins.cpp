/*
 * Answers the plugin operations that the page asks for. PluginHost::call splits the name, answers
 * simple queries itself and passes store, dialog and notification operations to their own methods,
 * which reply through respond. A store must first be opened with load, which gives out a number,
 * the rid, that later store operations send back to find it. Dialog answers come through a
 * callback that holds its own copy of respond. Apart from the opener's URL scope, no permission is
 * tested here, so the name must have been granted before.
 */
#include "shell/plugins.hpp"

#include "log/log.hpp"
#include "shell/permissions.hpp"

namespace quillnest::shell {

namespace {

constexpr std::string_view log_target = "quillnest_lib::shell";

// A missing key, a value that is no string and arguments that are no object all give an empty
// text, so callers cannot tell these cases from an empty string.
std::string text_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return {};
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A store file is a plain name inside the data folder.
bool plain_file_name(const std::string& name) {
    // These checks keep the joined path directly inside the data folder. An absolute name would
    // otherwise replace the folder in the path join, and ".." would climb out of it.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::vector<Dialogs::FileFilter> filters_arg(const nlohmann::json& args) {
    std::vector<Dialogs::FileFilter> out;
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return out;
    // Entries that are not objects are skipped, as are extensions that are not strings. An object
    // with neither field still yields an empty filter.
    for (const auto& f : args["filters"]) {
        if (!f.is_object()) continue;
        Dialogs::FileFilter filter;
        if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& e : f["extensions"])
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        out.push_back(std::move(filter));
    }
    return out;
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
    // The library's default handler throws on invalid UTF-8, which would leave a call without an
    // answer. The -1 keeps the text on one line.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::call::Answer resolve_with(const nlohmann::json& value) { return {true, json_text(value)}; }

// The text is encoded as a JSON string, so its quotes are escaped: no becomes "no", which the page
// can parse like any other value.
core::call::Answer reject_with(std::string_view text) { return {false, json_text(nlohmann::json(std::string(text)))}; }

PluginHost::PluginHost(platform::Folders& folders, platform::Notifier& notifier, platform::Opener& opener,
                       Dialogs& dialogs, AppIdentity identity)
    : folders_(folders), notifier_(notifier), opener_(opener), dialogs_(dialogs), identity_(std::move(identity)) {}

void PluginHost::call(std::string_view name, const nlohmann::json& args, core::call::Respond respond) {
    // name is "plugin:<plugin>|<op>"
    std::string_view rest = name.substr(std::string_view("plugin:").size());
    // "plugin:store|get" leaves "store|get", with the bar at 5, so plugin is "store" and op is
    // "get". Without a bar the whole rest is the plugin and op stays empty. Both are views into
    // name, which must stay valid during the call.
    auto bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view op = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);

    // These methods get respond by reference to this call's own parameter, so one that answers
    // after returning must copy it.
    if (plugin == "store") return store(op, args, respond);
    if (plugin == "dialog") return dialog(op, args, respond);
    if (plugin == "notification") return notification(op, args, respond);
    if (plugin == "opener" && op == "open_url") {
        std::string url = text_arg(args, "url");
        // The scope is tested before the opener is touched. A missing url arrives as an empty
        // text, matches no prefix and is rejected here too.
        if (!opener_scope_allows(url)) return respond(reject_with("Not allowed to open url " + url));
        auto r = opener_.open_url(url);
        if (!r) return respond(reject_with(r.error()));
        return respond(resolve_with(nullptr));
    }
    if (plugin == "app") {
        if (op == "name") return respond(resolve_with(identity_.name));
        if (op == "version") return respond(resolve_with(identity_.version));
        if (op == "identifier") return respond(resolve_with(identity_.identifier));
        if (op == "supports_multiple_windows") return respond(resolve_with(false));
    }
    if (plugin == "window" && op == "title") return respond(resolve_with(identity_.window_title));
    // The grant lists operations of both plugins, so the page can reach this point; they get a
    // clear refusal and a log entry.
    if (plugin == "updater" || plugin == "sql") {
        log::debug(log_target, "page asked for an unsupported operation", {log::field("command", name)});
        return respond(reject_with(std::string(plugin == "sql" ? "SQL" : "The updater") +
                                   " is not supported in this build (" + std::string(name) + ")"));
    }
    respond(reject_with(std::string(name) + " is not supported in this build"));
}

// Only an unsigned JSON integer is taken, so -1, 1.5 and "1" are refused. error is set just when
// the result is null. The store stays owned by stores_, and callers must not delete it.
KeyValueStore* PluginHost::store_by_rid(const nlohmann::json& args, std::string& error) {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned()) {
        error = "store operation without a valid rid";
        return nullptr;
    }
    auto it = stores_.find(args["rid"].get<std::uint64_t>());
    if (it == stores_.end()) {
        error = "no store is open under that rid";
        return nullptr;
    }
    return it->second.get();
}

void PluginHost::store(std::string_view op, const nlohmann::json& args, core::call::Respond& respond) {
    if (op == "load" || op == "get_store") {
        std::string name = text_arg(args, "path");
        if (!plain_file_name(name)) return respond(reject_with("store path must be a plain file name: " + name));
        // A second load of the same name gets the first rid and does not read the file again, so
        // both callers share one store. For a name not yet open, get_store answers null and opens
        // nothing.
        if (auto it = rid_by_name_.find(name); it != rid_by_name_.end()) return respond(resolve_with(it->second));
        if (op == "get_store") return respond(resolve_with(nullptr));
        auto dir = folders_.app_data_dir();
        if (!dir) return respond(reject_with("the application data folder cannot be resolved"));
        auto loaded = KeyValueStore::load(*dir / name);
        if (!loaded) return respond(reject_with(loaded.error()));
        if (loaded->set_aside())
            log::warn(log_target, "store file was not a JSON object; moved aside",
                      {log::display("file", loaded->set_aside()->string())});
        // The number is taken only after loading succeeded, so a failed load registers nothing and
        // can be tried again. The first two names opened get 1 and 2.
        std::uint64_t rid = next_rid_++;
        stores_[rid] = std::make_unique<KeyValueStore>(std::move(*loaded));
        rid_by_name_[name] = rid;
        return respond(resolve_with(rid));
    }

    // Every operation from here on needs an open store, so an unknown operation without a valid
    // rid gets the rid error first.
    std::string error;
    KeyValueStore* s = store_by_rid(args, error);
    if (s == nullptr) return respond(reject_with(error));
    std::string key = text_arg(args, "key");
    if (op == "get") {
        auto v = s->get(key);
        // [value, present]: a stored null is told apart from a missing key.
        return respond(resolve_with(v ? nlohmann::json::array({*v, true}) : nlohmann::json::array({nullptr, false})));
    }
    if (op == "set") {
        // store_by_rid has already made sure that args is an object. The test must come before the
        // read, because indexing a const object by a missing key is undefined in this JSON
        // library.
        if (!args.contains("value")) return respond(reject_with("store set without a value"));
        s->set(key, args["value"]);
        return respond(resolve_with(nullptr));
    }
    if (op == "delete") return respond(resolve_with(s->erase(key)));
    if (op == "has") return respond(resolve_with(s->has(key)));
    if (op == "keys") return respond(resolve_with(s->keys()));
    if (op == "length") return respond(resolve_with(s->entries().size()));
    if (op == "entries") {
        nlohmann::json out = nlohmann::json::array();
        // Both ends of the loop call entries(), so it has to return a reference to one object;
        // iterators of two copies cannot be compared.
        for (auto it = s->entries().begin(); it != s->entries().end(); ++it)
            out.push_back(nlohmann::json::array({it.key(), it.value()}));
        return respond(resolve_with(out));
    }
    if (op == "values") {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& v : s->entries()) out.push_back(v);
        return respond(resolve_with(out));
    }
    // reset is handled just like clear, and no default values are put back.
    if (op == "clear" || op == "reset") {
        s->clear();
        return respond(resolve_with(nullptr));
    }
    if (op == "save") {
        auto r = s->save();
        // A failed save leaves the store open under its rid, so the page can try again.
        if (!r) {
            log::warn(log_target, "store save failed", {log::field("error", r.error())});
            return respond(reject_with(r.error()));
        }
        return respond(resolve_with(nullptr));
    }
    if (op == "reload") {
        auto r = s->reload();
        if (!r) return respond(reject_with(r.error()));
        return respond(resolve_with(nullptr));
    }
    respond(reject_with("plugin:store|" + std::string(op) + " is not supported in this build"));
}

void PluginHost::dialog(std::string_view op, const nlohmann::json& args, core::call::Respond& respond) {
    if (op == "message") {
        Dialogs::Message m;
        m.text = text_arg(args, "message");
        m.title = text_arg(args, "title");
        if (m.title.empty()) m.title = identity_.window_title;
        // Only the exact text "OkCancel" adds the second button. Likewise, each kind other than
        // "warning", such as "info" or "error", gives a plain message.
        m.with_cancel = text_arg(args, "buttons") == "OkCancel";
        m.warning = text_arg(args, "kind") == "warning";
        // The copy of respond in the lambda keeps it usable after call has returned, when the user
        // finally presses a button.
        return dialogs_.message(std::move(m), [respond](bool ok) { respond(resolve_with(ok)); });
    }
    if (op == "save" || op == "open") {
        Dialogs::SaveOptions o;
        o.title = text_arg(args, "title");
        o.default_path = text_arg(args, "defaultPath");
        o.filters = filters_arg(args);
        // Saving and opening share this callback. A cancelled dialog resolves with null and does
        // not reject, so the page must test for null.
        auto done = [respond](std::optional<std::string> path) {
            respond(path ? resolve_with(*path) : resolve_with(nullptr));
        };
        if (op == "save") return dialogs_.save(std::move(o), std::move(done));
        return dialogs_.open(std::move(o), std::move(done));
    }
    respond(reject_with("plugin:dialog|" + std::string(op) + " is not supported in this build"));
}

void PluginHost::notification(std::string_view op, const nlohmann::json& args, core::call::Respond& respond) {
    // Desktop notifications need no permission here: the state is always "granted".
    if (op == "is_permission_granted") return respond(resolve_with(true));
    if (op == "request_permission" || op == "permission_state") return respond(resolve_with("granted"));
    if (op == "check_permissions") return respond(resolve_with({{"display", "granted"}}));
    if (op == "notify" || op == "show") {
        // The options may be wrapped or be the arguments themselves: {"options":{"title":"Hi"}}
        // and {"title":"Hi"} show the same title. Only title and body are passed on; other options
        // are ignored.
        const nlohmann::json& options = args.is_object() && args.contains("options") ? args["options"] : args;
        std::string title = text_arg(options, "title");
        std::string body = text_arg(options, "body");
        auto r = notifier_.notify(title, body);
        if (!r) {
            log::warn(log_target, "notification failed", {log::field("error", r.error())});
            return respond(reject_with(r.error()));
        }
        return respond(resolve_with(nullptr));
    }
    // Granted operations without a branch above, such as "cancel" or "batch", end here with a
    // rejection.
    respond(reject_with("plugin:notification|" + std::string(op) + " is not supported in this build"));
}

}  // namespace quillnest::shell
