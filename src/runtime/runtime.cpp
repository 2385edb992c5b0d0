#include "runtime/runtime.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include <openssl/crypto.h>

#include "json/json.hpp"
#include "log/log.hpp"

namespace quillnest::runtime {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::runtime";

Result failure(std::string_view what) { return std::unexpected(json::quote("task failed: " + std::string(what))); }

Result run_body(const std::function<Result()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unknown exception");
    }
}

void hand_over(const std::function<void(Result)>& deliver, Result result) {
    try {
        deliver(std::move(result));
    } catch (const std::exception& e) {
        log::error(kTarget, "task delivery failed", {log::display("error", e.what())});
    } catch (...) {
        log::error(kTarget, "task delivery failed");
    }
}

}  // namespace

void spawn(std::function<Result()> body, std::function<void(Result)> deliver) {
    auto task = [body = std::move(body), deliver]() mutable {
        Result result = run_body(body);
        body = nullptr;  // release what the body captured before the hand-over
        // The thread frees its own TLS-library state now: left to the thread's
        // exit, it could race the process's exit-time clean-up once the
        // result has been handed over (a double free).
        OPENSSL_thread_stop();
        hand_over(deliver, std::move(result));
    };
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        hand_over(deliver, failure(std::string("could not start a thread: ") + e.what()));
    }
}

}  // namespace quillnest::runtime
