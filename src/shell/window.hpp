// The GTK window "main" with its web view showing the embedded interface.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "core/call.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_cache.hpp"
#include "shell/bridge.hpp"

namespace quillnest::shell {

struct WindowOptions {
    // Lets WebKitWebDriver drive this window's web view (tests only).
    bool automation = false;
};

class MainWindow {
public:
    // Needs gtk_init. Creates and shows the window; the page starts loading.
    // The page's files are served from `assets`, which must outlive the window.
    MainWindow(const AppContext& context, AssetCache& assets, core::call::Services& services, Dispatcher dispatcher,
               WindowOptions options);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace quillnest::shell
