/*
 * Builds the GTK window around one WebKit web view and joins the page in it to the backend. The
 * page's files come out of the asset cache through a custom URI scheme; its calls arrive as script
 * messages, which go to the bridge and are answered later on the same reply object. Navigation off
 * the app's own origin is kept out of the view, and followed links go to the desktop. A close
 * first asks the page whether something still waits on it. Callbacks reach the shared State
 * through a raw pointer, so it has to stay at one address while GTK and WebKit can call in.
 */
#include "shell/window.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "log/log.hpp"
#include "platform/opener_gio.hpp"
#include "shell/main_poster.hpp"
#include "shell/page_scripts.hpp"
#include "shell/permissions.hpp"
#include "shell/saved_theme.hpp"
#include "shell/startup_trace.hpp"

namespace quillnest::shell {

namespace {

constexpr std::string_view log_target = "quillnest_lib::shell";

// Shows native dialogs without blocking: each method returns at once, and the callback it was
// given runs from the main loop when the user answers. Until set_parent is called the dialogs have
// no parent window.
class GtkDialogs final : public Dialogs {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    void message(Message m, std::function<void(bool)> done) override {
        // The "%s" format keeps percent signs in the message literal, so a text such as "50% done"
        // is shown as written.
        GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                                   m.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                                   m.with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                                   m.text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), m.title.c_str());
        // A GTK signal carries only a plain function pointer and one data pointer, so the callback
        // moves to the heap. The response handler calls it once and then deletes it.
        auto* cb = new std::function<void(bool)>(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                             // Only the OK button counts as true. Cancel, Escape and closing the
                             // dialog from its title bar arrive as other response codes and give
                             // false.
                             auto* f = static_cast<std::function<void(bool)>*>(data);
                             (*f)(response == GTK_RESPONSE_OK);
                             delete f;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         cb);
        gtk_widget_show(dialog);
    }

    void save(SaveOptions o, std::function<void(std::optional<std::string>)> done) override {
        choose(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(o), std::move(done));
    }
    void open(SaveOptions o, std::function<void(std::optional<std::string>)> done) override {
        choose(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(o), std::move(done));
    }

private:
    // Shared by save and open. The callback gets the chosen path, or an empty optional when the
    // user cancels or the choice has no local file name.
    void choose(GtkFileChooserAction action, SaveOptions o, std::function<void(std::optional<std::string>)> done) {
        bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
        std::string title = !o.title.empty() ? o.title : (saving ? "Save File" : "Open File");
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent_, action,
                                                                    saving ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        if (saving) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!o.default_path.empty()) {
            std::filesystem::path p(o.default_path);
            // The folder is preset only from an absolute path: "/home/u/notes.json" gives the
            // folder "/home/u", while a bare "notes.json" leaves the folder to GTK. When saving,
            // the last part is offered as the file name in both cases; when opening, it is not
            // used.
            if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
            if (saving) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        }
        for (const auto& f : o.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Extensions are expected without their dot: "json" becomes the pattern "*.json".
            for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
            // A new filter has a floating reference, which the chooser takes over, so nothing is
            // released here.
            gtk_file_chooser_add_filter(fc, filter);
        }
        auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                             auto* f = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                             std::optional<std::string> chosen;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 // GTK returns a newly allocated string, or null for a choice that
                                 // is not a local file; null leaves the result empty, just like a
                                 // cancel.
                                 if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                                     chosen = name;
                                     g_free(name);
                                 }
                             }
                             (*f)(std::move(chosen));
                             delete f;
                             // The native chooser is a plain object and no widget, so no parent
                             // container owns it. The reference from its creation is held until
                             // the answer and dropped here.
                             g_object_unref(d);
                         }),
                         cb);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    GtkWindow* parent_ = nullptr;
};

// Joins two random version 4 UUIDs: 2 × 36 = 72 characters, with 2 × 122 = 244 random bits.
std::string random_token() {
    gchar* a = g_uuid_string_random();
    gchar* b = g_uuid_string_random();
    std::string t = std::string(a) + b;
    g_free(a);
    g_free(b);
    return t;
}

// Read back from the page when tracing start-up: the paint and user timing
// entries, the navigation and each resource, as wall-clock milliseconds.
// Empty until the interface has marked its first painted frame.
constexpr std::string_view timing_probe = R"js((() => {
  const o = performance.timeOrigin, at = (t) => +(o + t).toFixed(3);
  const marks = performance.getEntriesByType("mark").map((e) => [e.name, at(e.startTime)]);
  if (!marks.some((m) => m[0] === "quillnest:first-paint")) return "";
  const paint = performance.getEntriesByType("paint").map((e) => [e.name, at(e.startTime)]);
  const n = performance.getEntriesByType("navigation")[0];
  const nav = n && { start: at(0), responseEnd: at(n.responseEnd), domInteractive: at(n.domInteractive),
    domContentLoaded: at(n.domContentLoadedEventEnd), load: at(n.loadEventEnd) };
  const resources = performance.getEntriesByType("resource").map((e) =>
    [e.name.replace(/^[a-z]+:\/\/[^/]*/, ""), at(e.startTime), at(e.responseEnd)]);
  return JSON.stringify({ paint, marks, nav, resources });
})())js";

// What the page's first script finds without a saved theme: the web view
// reports a dark colour-scheme preference when the GTK theme is a dark one.
bool system_prefers_dark(GtkWidget* widget) {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    // g_object_get hands out a copy of the theme name, which is why it is freed below. The name
    // stays null when the setting has no value.
    g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    bool dark = prefer_dark || (name != nullptr && g_str_has_suffix(name, "-dark"));
    g_free(name);
    const char* forced = g_getenv("GTK_THEME");
    // GTK_THEME names a variant after a colon, so "Adwaita:dark" counts as dark here, while the
    // theme setting above is matched on a "-dark" ending. Any one of the three signs is enough.
    return dark || (forced != nullptr && g_str_has_suffix(forced, ":dark"));
}

// Gives the same colour to three layers: the web view, the window's CSS and the underlying GDK
// window. A layer left out could show its own default colour before the page paints.
void paint_background(GtkWidget* window, WebKitWebView* view, std::string_view theme) {
    std::string colour(theme_background(theme));
    GdkRGBA rgba;
    // The hex colour becomes fractions: "#0a0a0a" gives 10 / 255, about 0.039, for red, green and
    // blue, with alpha 1.
    gdk_rgba_parse(&rgba, colour.c_str());
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so this one can go.
    g_object_unref(css);
    // The X server fills a newly mapped window with its background before
    // GTK draws anything: that first frame takes the colour too.
    gtk_widget_realize(window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

// Holds what the callbacks need between events. The context, assets and services are references,
// so their owners must outlive the window. The members are built in the order they are declared
// and destroyed in reverse, and that order matters: the plugin host is given the dialogs, and the
// bridge is given the plugin host, the poster and the token.
struct MainWindow::State {
    const AppContext& context;
    AssetCache& assets;
    core::call::Services& services;
    WindowOptions options;
    std::string token;
    GtkDialogs dialogs;
    PluginHost plugins;
    MainPoster poster;  // answers back to the main loop; closed first at exit
    Bridge bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::string label;
    // Reading the page's timing back (start-up trace only).
    guint probe_source = 0;
    // Passed to both script evaluations, the timing probe and the close question, and cancelled in
    // the destructor.
    GCancellable* probe_cancel = g_cancellable_new();
    // A close the page is being asked about, its question on screen, and
    // the close that goes ahead.
    bool asking = false;
    // Non-null exactly while the question is waiting for its answer; a further close then brings
    // it to the front instead of opening a second one.
    GtkWidget* question = nullptr;
    bool closing = false;

    // The context must list at least one window, because front() is read here for the label and
    // again when the window is configured. The same label goes with each message handed to the
    // bridge.
    State(const AppContext& ctx, AssetCache& a, core::call::Services& s, Dispatcher d, WindowOptions o)
        : context(ctx), assets(a), services(s), options(o), token(random_token()),
          plugins(s.folders, s.notifier, s.opener, dialogs, ctx.identity),
          bridge(std::move(d), plugins, poster.poster(), token),
          label(ctx.windows.front().label) {}
    ~State() {
        close();
        // A pending timer holds a pointer to this object and would fire into freed memory. The id
        // is zero when no timer is pending, and removing a source that is gone makes GLib
        // complain.
        if (probe_source != 0) g_source_remove(probe_source);
        g_cancellable_cancel(probe_cancel);
        g_object_unref(probe_cancel);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The window is closing: no answer reaches the page any more, and the
    // bridge drops the planner calls it has not begun; the bridge itself
    // then waits for the call that runs.
    void close() {
        // Reached from the window's destroy signal and again from the destructor, so both of these
        // must accept a second call. The poster goes first, which shuts the way back to the page
        // before the bridge waits for its running call.
        poster.close();
        bridge.close();
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static void trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer);
    static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer);
    static gboolean probe_timing(gpointer data);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    void ask_before_close(const std::string& text);
    void close_window() {
        // Destroying the widget directly sends no delete-event, so this does not come back through
        // on_delete and ask the page again.
        closing = true;
        gtk_widget_destroy(window);
    }
};

// The page says what still waits on it (a question, or nothing); a page
// that does not answer does not keep the window: a second close goes.
constexpr std::string_view close_question_probe =
    "(() => { try { const f = window.__quillnestCloseQuestion; const q = f ? f() : null; "
    "return typeof q === 'string' ? q : ''; } catch (e) { return ''; } })()";

// Returning TRUE keeps the window, and FALSE lets GTK go on and destroy it. The page lives in
// another process and can answer only through the main loop, so the first close is held back and
// the callback below finishes it: an empty answer closes the window, any text is put to the user.
gboolean MainWindow::State::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->question != nullptr) {
        gtk_window_present(GTK_WINDOW(self->question));
        return TRUE;
    }
    if (self->closing || self->asking) return FALSE;
    self->asking = true;
    webkit_web_view_evaluate_javascript(
        self->view, close_question_probe.data(), static_cast<gssize>(close_question_probe.size()), nullptr, nullptr,
        self->probe_cancel,
        +[](GObject* view, GAsyncResult* result, gpointer d) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // After an error the value is null and the answer stays empty, the same as when the
            // page has nothing waiting. A page whose script fails therefore does not hold the
            // window open.
            if (error != nullptr) g_error_free(error);
            std::string asked;
            if (value != nullptr && jsc_value_is_string(value)) {
                gchar* q = jsc_value_to_string(value);
                asked = q;
                g_free(q);
            }
            if (value != nullptr) g_object_unref(value);
            auto* st = static_cast<State*>(d);
            st->asking = false;
            if (st->closing) return;
            if (asked.empty()) return st->close_window();
            st->ask_before_close(asked);
        },
        self);
    // The window stays for now; the callback above decides once the page has replied.
    return TRUE;
}

void MainWindow::State::ask_before_close(const std::string& text) {
    GtkWidget* dialog = question = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), context.identity.window_title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Close", GTK_RESPONSE_CLOSE);
    // Pressing Enter takes the default button, so a stray key keeps the window open.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         auto* st = static_cast<State*>(data);
                         gtk_widget_destroy(GTK_WIDGET(d));
                         // Cleared on each answer, so that after a Cancel the next close starts
                         // over and asks the page again.
                         st->question = nullptr;
                         // Escape and the dialog's own close button give other response codes and
                         // count as Cancel.
                         if (response == GTK_RESPONSE_CLOSE) st->close_window();
                     }),
                     this);
    gtk_widget_show_all(dialog);
}

// Answers one request for a file of the app's own scheme. Every path through here must finish the
// request exactly once, either with an error or with a response, or the page would wait for it
// forever.
void MainWindow::State::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<State*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto not_found = [&] {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
    };
    // The handler is registered for the whole scheme, so a URI with the right scheme but another
    // host also arrives here; it gets the same answer as a missing file.
    if (origin_of(uri) != app_origin) return not_found();
    const char* path = webkit_uri_scheme_request_get_path(request);
    Resolved r = resolve_asset(self->assets.files(), path != nullptr ? path : "");
    for (const auto& tried : r.tried)
        log::debug(log_target, "asset fallback", {log::field("missing", tried)});
    if (r.file == nullptr) return not_found();
    gint64 began = startup_trace_enabled() ? g_get_monotonic_time() : 0;
    auto body = self->assets.get(*r.file);
    if (!body) {
        log::error(log_target, "embedded file unreadable", {log::field("error", body.error())});
        return not_found();
    }
    // The cache keeps the bytes for the life of the window: served without a copy.
    gsize size = body->size();
    // g_bytes_new_static neither copies nor frees the data. WebKit reads the stream after this
    // function has returned, so a cache entry dropped or moved in the meantime would leave it
    // reading dead memory.
    GBytes* bytes = g_bytes_new_static(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The temporary string supplies the terminating zero that a C function needs and lives until
    // the call returns; WebKit keeps its own copy.
    webkit_uri_scheme_response_set_content_type(response, std::string(mime_type(r.file->path)).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    if (startup_trace_enabled())
        startup_trace("served " + std::string(r.file->path) + " " + std::to_string(r.file->brotli.size()) + " -> " +
                      std::to_string(size) + " bytes, ready in " + std::to_string(g_get_monotonic_time() - began) +
                      " us");
    // WebKit holds its own references while it reads, so these three are only the ones taken
    // above.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Passes a page message to the bridge and returns before the answer exists. The reply object is
// kept alive by a reference of its own until the answer callback has used it.
gboolean MainWindow::State::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer data) {
    auto* self = static_cast<State*>(data);
    // The text as JavaScriptCore handed it over, shared with a call that runs later.
    MessageText text;
    // A message that is not a string leaves the text empty and is still delivered, so the bridge
    // is the one to settle it.
    if (jsc_value_is_string(message)) {
        gchar* s = jsc_value_to_string(message);
        text = {s, std::shared_ptr<const void>(s, g_free)};
    }
    // The origin comes from the view's current address and not from anything the message says
    // about itself. Before a page is loaded the address can be null, which is read as an empty
    // one.
    const gchar* page = webkit_web_view_get_uri(self->view);
    std::string origin = origin_of(page != nullptr ? page : "");
    webkit_script_message_reply_ref(reply);
    self->bridge.deliver(self->label, origin, std::move(text), [reply](core::call::Answer a) {
        // "1" or "0", then the JSON text of the value, handed over as the
        // reply's message text: no JavaScript value is made on this side.
        // WebKit reads a reply value in the script context it holds at the
        // moment of the reply, and lets that context go after 10 s without
        // messages; a value made in the message's context after a longer
        // call (a store that takes its time over a large bulk result) would be
        // read by another JavaScript machine than its own, which can corrupt
        // either heap.
        std::string wire = (a.ok ? "1" : "0") + a.json;
        // WebKit expects UTF-8 here. Invalid bytes are replaced with U+FFFD, so the page still
        // gets a reply, though the replaced characters are lost.
        if (!g_utf8_validate(wire.data(), static_cast<gssize>(wire.size()), nullptr)) {
            gchar* valid = g_utf8_make_valid(wire.data(), static_cast<gssize>(wire.size()));
            wire = valid;
            g_free(valid);
        }
        // This rejects the page's promise for successes too, so the page has to read the answer
        // from the rejection and look at the first character: a successful {"n":2} travels as
        // 1{"n":2}.
        webkit_script_message_reply_return_error_message(reply, wire.c_str());
        webkit_script_message_reply_unref(reply);
    });
    // TRUE tells WebKit that the message is handled and the reply may come later.
    return TRUE;
}

// Returning FALSE leaves the decision to WebKit's default, which lets the load go on. TRUE means
// it has been settled here, and that requires a call on the decision first.
gboolean MainWindow::State::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    std::string origin = origin_of(uri);
    // Only a navigation inside the view can pass here. A request for a new window goes on to the
    // refusal below even for the app's own origin, so no second view is opened.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (origin == app_origin || uri == "about:blank"))
        return FALSE;

    // Everything else stays out of the web view; a link the user followed
    // to a web, mail or phone address opens with the desktop's handler.
    webkit_policy_decision_ignore(decision);
    // A target="_blank" link arrives as a new-window request and counts as followed. A script that
    // sets the page's location is neither that nor a click, so it is refused and not sent to the
    // desktop.
    bool followed_link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed_link && platform::openable_url(uri)) {
        if (auto r = self->services.opener.open_url(uri); !r)
            log::warn(log_target, "opening a link failed", {log::field("error", r.error())});
        return TRUE;
    }
    // Only the origin is logged, not the full address. Where there is none, the first five
    // characters show the kind: "data:text/html,x" is logged as "data:".
    log::info(log_target, "navigation refused", {log::field("origin", origin.empty() ? uri.substr(0, 5) : origin)});
    return TRUE;
}

void MainWindow::State::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<State*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quillnest");
    webkit_application_info_set_version(info, 0, 1, 8);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver asks for a view to control and gets the one already in the window. WebKit accepts
    // it only because the view was created with is-controlled-by-automation set.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                         return static_cast<State*>(d)->view;
                     }),
                     self);
}

// A page whose web process died or stopped answering shows nothing of why;
// the log keeps it.
void MainWindow::State::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "ended by the program";
    log::error(log_target, "the page's web process ended", {log::field("reason", why)});
}

// The property changes in both directions, so a page that hangs and recovers leaves a warning and
// then an info line.
void MainWindow::State::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    if (webkit_web_view_get_is_web_process_responsive(view)) log::info(log_target, "the page answers again");
    else log::warn(log_target, "the page stopped answering");
}

void MainWindow::State::trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Indexed by WebKit's load event values, which run from 0 for started to 3 for finished; the
    // order of the names must follow them.
    static constexpr const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    startup_trace(names[event]);
    auto* self = static_cast<State*>(data);
    // The page's timing exists only once a document is committed. A timer already pending is left
    // alone, so a further commit does not start a second one beside it.
    if (event == WEBKIT_LOAD_COMMITTED && self->probe_source == 0)
        self->probe_source = g_timeout_add(5, &State::probe_timing, self);
}

// Runs once per timer. If the page has not marked its first paint, the reply sets a new timer, so
// each wait of 5 ms begins after the previous answer and slow replies do not pile up.
gboolean MainWindow::State::probe_timing(gpointer data) {
    auto* self = static_cast<State*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten; the destructor would
    // otherwise try to remove a source that no longer exists.
    self->probe_source = 0;
    webkit_web_view_evaluate_javascript(
        self->view, timing_probe.data(), static_cast<gssize>(timing_probe.size()), nullptr, nullptr,
        self->probe_cancel,
        +[](GObject* view, GAsyncResult* result, gpointer d) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (error != nullptr) {
                bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_error_free(error);
                // The cancel comes from the destructor, so the state behind the data pointer may
                // be gone and must not be touched. Other errors fall through with an empty text
                // and lead to another try.
                if (cancelled) return;
            }
            auto* st = static_cast<State*>(d);
            std::string text;
            if (value != nullptr && jsc_value_is_string(value)) {
                gchar* s = jsc_value_to_string(value);
                text = s;
                g_free(s);
            }
            if (value != nullptr) g_object_unref(value);
            if (text.empty()) st->probe_source = g_timeout_add(5, &State::probe_timing, st);
            else startup_trace("page " + text);
        },
        self);
    return G_SOURCE_REMOVE;
}

MainWindow::MainWindow(const AppContext& context, AssetCache& assets, core::call::Services& services,
                       Dispatcher dispatcher, WindowOptions options)
    : state_(std::make_unique<State>(context, assets, services, std::move(dispatcher), options)) {
    // The signal handlers below are given this address. The state sits on the heap behind a
    // unique_ptr, so the address holds for as long as the window object owns it.
    State& s = *state_;
    const WindowConfig& config = context.windows.front();

    startup_trace("window: start");
    s.web_context = webkit_web_context_get_default();
    if (startup_trace_enabled())
        g_signal_connect(s.web_context, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext*, gpointer) { startup_trace("web process launching"); }),
                         nullptr);
    // Has to happen before the first load, since the start page itself is fetched through this
    // scheme.
    webkit_web_context_register_uri_scheme(s.web_context, std::string(app_scheme).c_str(), &State::serve, &s,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
    // Pages of the scheme then count as a secure context, which some web features demand, and the
    // next call lets the scheme take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
    if (options.automation) {
        webkit_web_context_set_automation_allowed(s.web_context, TRUE);
        g_signal_connect(s.web_context, "automation-started", G_CALLBACK(&State::on_automation_started), &s);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The script carries the same token the bridge was built with, so both ends hold one value for
    // the life of this window.
    std::string bridge = bridge_script(s.token);
    // The page paints its loading screen before its scripts run; with the
    // saved theme at hand it is drawn in the right colours from the first frame.
    std::optional<std::string> saved;
    if (auto dir = services.folders.app_data_dir()) saved = saved_theme(*dir / settings_file_name);
    std::string theme = saved ? theme_script(*saved) : std::string();
    for (std::string_view source : {std::string_view(bridge), opener_script(), dialog_script(), notification_script(),
                                    std::string_view(theme)}) {
        // Without a saved theme the last script is empty and is not added, which leaves
        // window.__QUILLNEST_THEME__ undefined for the page.
        if (source.empty()) continue;
        WebKitUserScript* script = webkit_user_script_new(std::string(source).c_str(),
                                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // Connected before the handler is registered, so no message can arrive unheard. The part after
    // "::" must equal the registered handler name, or the signal would not reach this function.
    g_signal_connect(content, "script-message-with-reply-received::quillnest", G_CALLBACK(&State::on_message), &s);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler.data(), nullptr);

    // These properties can be set only while the object is being constructed, so they are passed
    // here and cannot be changed afterwards.
    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context,
                                          "user-content-manager", content, "is-controlled-by-automation",
                                          options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(s.view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // What the interface never uses: nothing of it is set up in the web process.
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    g_signal_connect(s.view, "decide-policy", G_CALLBACK(&State::on_decide_policy), &s);
    g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(&State::on_web_process_terminated), nullptr);
    g_signal_connect(s.view, "notify::is-web-process-responsive", G_CALLBACK(&State::on_responsive_changed), nullptr);
    if (startup_trace_enabled()) g_signal_connect(s.view, "load-changed", G_CALLBACK(&State::trace_load), &s);
    startup_trace("window: web view made");

    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(s.window);
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_decorated(w, config.decorated);
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_set_role(w, config.label.c_str());
    // Only a 32 by 32 image with four bytes per pixel fits, 4096 bytes in all; with any other size
    // the window gets no icon of its own.
    if (context.icon_rgba.size() == 32 * 32 * 4) {
        // The pixbuf points into the context's bytes without copying them, so they must stay
        // unchanged while the icon is in use. One row is 32 × 4 = 128 bytes.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                                   32 * 4, nullptr, nullptr);
        gtk_window_set_icon(w, icon);
        g_object_unref(icon);
    }
    // Until the page has painted, the window and the web view show the
    // background of the theme the page starts in.
    paint_background(s.window, s.view, saved ? std::string_view(*saved) : system_prefers_dark(s.window) ? "dark" : "light");
    s.dialogs.set_parent(w);
    // Ends the main loop. It returns only after the running handlers are done, so the second
    // destroy handler, connected at the end of this constructor, still closes the poster and the
    // bridge first.
    g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(s.window, "delete-event", G_CALLBACK(&State::on_delete), &s);
    // The container takes over the view's floating reference, so the view lives and dies with the
    // window.
    gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));

    std::string start = std::string(app_origin) + "/" + config.page;
    webkit_web_view_load_uri(s.view, start.c_str());
    startup_trace("window: load requested");
    gtk_widget_show_all(s.window);
    // Key presses reach the page from the start, without a click into it first.
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
    startup_trace("window: shown");
    // From the moment the window goes, no answer reaches the page.
    g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<State*>(data)->close(); }),
                     &s);
}

// Defined here because the unique_ptr must see the complete State in order to delete it.
MainWindow::~MainWindow() = default;

}  // namespace quillnest::shell
