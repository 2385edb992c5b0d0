// Hands work to the thread of a GLib main context from any thread: the
// command answers that tasks and the bridge's worker give. Each function
// runs later from a source attached to the context, never inline on the
// caller, also while no loop runs the context. Once closed (the window is
// closing), what still waits is dropped and nothing posted after runs.
#pragma once

#include <functional>
#include <memory>

#include <glib.h>

namespace quillnest::shell {

class MainPoster {
public:
    // nullptr: the default main context.
    explicit MainPoster(GMainContext* context = nullptr);
    // Closes.
    ~MainPoster();
    MainPoster(const MainPoster&) = delete;
    MainPoster& operator=(const MainPoster&) = delete;

    // Any thread. The function is destroyed unrun when the poster is closed.
    void post(std::function<void()> fn) const;
    // A post function that may outlive this object (it shares its state).
    std::function<void(std::function<void()>)> poster() const;
    // On the context's thread.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillnest::shell
