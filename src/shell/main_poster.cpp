/*
 * Runs functions later on the thread of a GLib main context, with one idle source for each posted
 * function. Posting records the source in a shared set and attaches it; dispatch or close takes it
 * out again and drops the reference held there. The mutex guards that set and the closed flag, and
 * is not held while a posted function runs.
 */
#include "shell/main_poster.hpp"

#include <mutex>
#include <unordered_set>
#include <utility>

namespace quillnest::shell {

struct MainPoster::State {
    GMainContext* context = nullptr;
    std::mutex mutex;
    bool closed = false;
    std::unordered_set<GSource*> waiting;  // each holds our reference

    struct Posted {
        std::shared_ptr<State> state;
        GSource* source;
        std::function<void()> fn;
    };

    static void post(const std::shared_ptr<State>& state, std::function<void()> fn) {
        std::lock_guard lock(state->mutex);
        if (state->closed) return;
        // An idle source, not g_main_context_invoke: that runs the function
        // at once on the calling thread whenever no loop holds the context.
        GSource* source = g_idle_source_new();
        // Idle sources start at a lower priority; this one lets posted work take its turn beside
        // ordinary events.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &State::dispatch, new Posted{state, source, std::move(fn)},
                              +[](gpointer data) { delete static_cast<Posted*>(data); });
        // Both steps happen under the lock, so a dispatch that starts at once waits and then finds
        // its source in the set.
        state->waiting.insert(source);
        g_source_attach(source, state->context);
    }

    static gboolean dispatch(gpointer data) {
        auto* posted = static_cast<Posted*>(data);
        State& s = *posted->state;
        {
            std::lock_guard lock(s.mutex);
            if (s.closed || s.waiting.erase(posted->source) == 0) return G_SOURCE_REMOVE;
        }
        g_source_unref(posted->source);  // the context keeps it while it dispatches
        // The lock is released by now, so the function may itself post or close without a
        // deadlock.
        std::function<void()> fn = std::move(posted->fn);
        fn();
        return G_SOURCE_REMOVE;
    }
};

MainPoster::MainPoster(GMainContext* context) : state_(std::make_shared<State>()) { state_->context = context; }

MainPoster::~MainPoster() { close(); }

void MainPoster::post(std::function<void()> fn) const { State::post(state_, std::move(fn)); }

std::function<void(std::function<void()>)> MainPoster::poster() const {
    return [state = state_](std::function<void()> fn) { State::post(state, std::move(fn)); };
}

void MainPoster::close() {
    std::unordered_set<GSource*> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->waiting);
    }
    // Their functions are destroyed here, on this thread, unrun.
    for (GSource* source : dropped) {
        // Destroying frees the Posted data, which ends its hold on the shared state.
        g_source_destroy(source);
        g_source_unref(source);
    }
}

}  // namespace quillnest::shell
