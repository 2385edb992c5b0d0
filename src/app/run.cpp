#include "app/run.hpp"

#include <pthread.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "core/migrations.hpp"
#include "kept/disk_exports.hpp"
#include "platform/credential_store_secret.hpp"
#include "platform/folders_xdg.hpp"
#include "platform/notifier_libnotify.hpp"
#include "platform/opener_gio.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_cache.hpp"
#include "shell/assets.hpp"
#include "shell/startup_trace.hpp"
#include "shell/window.hpp"

namespace quillnest::app {

using shell::AppContext;
using shell::Dispatcher;
using shell::EmbeddedFile;
using shell::MainWindow;
using shell::WindowOptions;
using shell::build_app_context;
using shell::embedded_files;

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "quillnest: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(101);
}

// What the shell is assembled from, in registration order.
struct Registrations {
    std::optional<log::Guard> (*setup_hook)(const platform::Folders&) = nullptr;
    struct Plugin {
        std::string name;
        nlohmann::json settings;
    };
    std::vector<Plugin> plugins;
    // The SQL plugin's migration list, under its database address.
    std::string_view database_url;
    std::span<const core::migrations::Migration> migrations;
    Dispatcher handler;
};

Registrations assemble(core::call::Services& services) {
    Registrations r;
    r.setup_hook = &app::setup;
    // Registered as configuration only: no update check starts and no
    // database is opened; the page's updater and SQL operations answer
    // "not supported".
    r.plugins.push_back({"updater", nlohmann::json::object()});
    // The migrations are registered and never applied: no database is opened.
    r.database_url = core::migrations::kDatabaseUrl;
    r.migrations = core::migrations::all();
    r.plugins.push_back({"sql", nlohmann::json::object()});
    r.plugins.push_back({"store", nlohmann::json::object()});
    r.plugins.push_back({"opener", nlohmann::json::object()});
    r.plugins.push_back({"dialog", nlohmann::json::object()});
    r.plugins.push_back({"notification", nlohmann::json::object()});
    r.handler = command_dispatcher(services);
    return r;
}

struct ContextJob {
    std::span<const EmbeddedFile> files;
    std::unique_ptr<AppContext> context;
};

void* build_app_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = std::make_unique<AppContext>(build_app_context(job->files));
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// The context is built on a thread of its own (with a big stack) while GTK
// starts on this one; `finish` waits for it.
pthread_t start_context_build(ContextJob& job) {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, context_stack_bytes) != 0 ||
        pthread_create(&thread, &attr, &build_app_context_thread, &job) != 0)
        fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "gen-app-context");
    return thread;
}

std::unique_ptr<AppContext> finish_context_build(pthread_t thread, ContextJob& job) {
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "quillnest: the generated application context failed during its creation\n");
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(job.context);
}

struct HeldServices {
    platform::XdgFolders folders;
    platform::LibnotifyNotifier notifier;
    platform::GioOpener opener;
    platform::SecretCredentialStore credentials;
    json::Value plugins;
    core::call::Services services{credentials, folders, notifier, opener};
};

struct Shell {
    core::call::Services& services;
    const AppContext& context;
    shell::AssetCache& assets;
    Dispatcher handler;
    std::optional<log::Guard> (*setup_hook)(const platform::Folders&);
    WindowOptions options;
    std::unique_ptr<MainWindow> window;
    // The shell's managed state: the log writer's guard, kept until exit.
    std::optional<log::Guard> log_guard;
};

}  // namespace

int run(int argc, char** argv) {
    shell::startup_trace("run");
    // The first screen's files decompress while GTK, WebKit and the web process start.
    shell::AssetCache assets(embedded_files());
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") automation = true;

    // Tasks may outlive this function (a download still running when the
    // window closes), so the services live on the heap and each task holds them.
    auto held = std::make_shared<HeldServices>();
    held->services.owner = held;
    held->services.kept_exports = kept::disk_exports::open_store(held->folders);
    core::call::Services& services = held->services;

    ContextJob job{embedded_files(), nullptr};
    pthread_t context_thread = start_context_build(job);
    Registrations registrations = assemble(services);

    // GTK's start (the display, its GL probe) overlaps the context's build.
    bool display = gtk_init_check(&argc, &argv);
    shell::startup_trace("gtk initialised");
    std::unique_ptr<AppContext> context = finish_context_build(context_thread, job);
    shell::startup_trace("app context built");
    if (!display) fatal("error while running the application: cannot open the display");
    held->plugins = context->plugins;
    services.app_plugins = &held->plugins;
    Shell shell{services, *context, assets, std::move(registrations.handler), registrations.setup_hook,
                WindowOptions{automation}, nullptr, std::nullopt};
    // The window is made when the loop first runs, then the setup hook.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* sh = static_cast<Shell*>(data);
            sh->window = std::make_unique<MainWindow>(sh->context, sh->assets, sh->services, sh->handler, sh->options);
            sh->log_guard = sh->setup_hook(sh->services.folders);
            shell::startup_trace("setup done");
            return G_SOURCE_REMOVE;
        },
        &shell, nullptr);
    // A polite stop ends the loop like closing the window, so queued log lines are written.
    for (int signal : {SIGTERM, SIGINT})
        g_unix_signal_add(signal, +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    gtk_main();
    shell.window.reset();
    return 0;
}

}  // namespace quillnest::app
