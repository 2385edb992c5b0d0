/*
 * Hands lines from many threads to one writer thread: push appends under the mutex, and run swaps
 * the whole vector out so that write_ runs without the lock. Closing raises a flag and wakes the
 * writer, which ends only once it finds the queue empty.
 */
#include "log/line_queue.hpp"

#include <utility>

namespace quillnest::log::detail {

LineQueue::LineQueue(std::size_t capacity, Write write)
    : capacity_(capacity), write_(std::move(write)), thread_([this] { run(); }) {}

LineQueue::~LineQueue() { close(); }

bool LineQueue::push(QueuedLine line) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_ || pending_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        was_empty = pending_.empty();
        pending_.push_back(std::move(line));
    }
    // The writer only sleeps on an empty queue.
    if (was_empty) wake_.notify_one();
    return true;
}

void LineQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    // Called on the writer thread, a join would wait for itself, so only the flag is set.
    if (thread_.get_id() == std::this_thread::get_id()) return;
    std::call_once(joined_, [this] { thread_.join(); });
}

std::uint64_t LineQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void LineQueue::run() {
    std::vector<QueuedLine> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !pending_.empty(); });
            if (pending_.empty()) return;  // closing, and everything is written
            // pending_ gets the cleared batch's storage back, so it seldom has to grow under the
            // lock.
            batch.swap(pending_);
        }
        try {
            write_(batch);
        } catch (...) {
            // A batch that cannot be written is lost; the writer carries on.
        }
        batch.clear();
    }
}

}  // namespace quillnest::log::detail
