// Asynchronous commands: every task runs on a thread of its own, so a
// stalled download never delays another command.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace quillnest::runtime {

// A command's outcome: its result as compact JSON text, or its error as a
// JSON string (quotes included), as it crosses the bridge.
using Result = std::expected<std::string, std::string>;

// Runs body on a new detached thread, then deliver with its result on that
// same thread (the caller marshals it where it needs it). Anything body
// throws becomes the error "task failed: <what>". When no thread can be
// started, deliver runs at once on the calling thread with that error.
void spawn(std::function<Result()> body, std::function<void(Result)> deliver);

}  // namespace quillnest::runtime
