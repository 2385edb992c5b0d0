// The bounded queue between logging threads and the one thread that writes
// log files. Pushing never waits for the writer: a full queue drops the line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillnest::log::detail {

struct QueuedLine {
    std::string file;  // which file it belongs to (the hour)
    std::string text;  // without LF
};

class LineQueue {
public:
    // write runs on the writer thread only, with the lines taken off the
    // queue in one go, oldest first.
    using Write = std::function<void(std::vector<QueuedLine>& batch)>;

    LineQueue(std::size_t capacity, Write write);
    ~LineQueue();  // close()
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // False when the line was dropped (queue full, or closed).
    bool push(QueuedLine line);
    // Refuses further lines, lets the writer finish what is queued, joins it.
    void close();
    std::uint64_t dropped() const;

private:
    void run();

    const std::size_t capacity_;
    Write write_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<QueuedLine> pending_;
    bool closing_ = false;
    std::uint64_t dropped_ = 0;
    std::once_flag joined_;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace quillnest::log::detail
