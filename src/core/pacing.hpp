// A store's query-cost bucket as this process knows it: one pacer per store,
// shared by every command, so that commands running at once keep within the
// bucket together. Each answer tells how many points are left and how fast
// they come back; a request takes its expected cost from the estimate before
// it is sent and waits while the bucket has not paid it back. The store
// client (graphql.hpp) carries every request through its store's pacer.
//
// The bound: no single wait is longer than kLongestWait (20 s), the waits of
// one command together stay within kLongestCommandWait (10 minutes), and a
// THROTTLED request is asked again at most kThrottleRetries (5) times; past
// any of them the command fails with kBusyText.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillnest::core::pacing {

using Seconds = std::chrono::duration<double>;

// What pacing reads the time from and sleeps on; tests hand in a fake.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(Seconds)> sleep;
    static Clock system();
};

inline constexpr Seconds kLongestWait{20};
inline constexpr Seconds kLongestCommandWait{600};
inline constexpr int kThrottleRetries = 5;
// The platform refuses a request whose requested cost is above this.
inline constexpr double kMaxRequestCost = 1000;
// The cost expected of a query that has not been answered yet, when its
// caller states none.
inline constexpr double kUnknownCost = 50;

inline constexpr std::string_view kBusyText =
    "The store is busy: its request limit did not clear in time. Try again in a minute.";
// A bucket that can never pay one request the caller cannot make smaller.
std::string bucket_too_small_text(double bucket, double request);

// The bucket as one answer reported it.
struct Figures {
    double maximum = 0;
    double available = 0;
    double restore_rate = 0;  // points per second
};

// Figures fit to pace by: finite, a bucket above 0, points left between 0
// and the bucket, and a rate that brings back at least one point within the
// longest wait. Anything else (a rate of 0 or 1e-9, negative or missing
// numbers) is no figures at all: requests then go without waiting, and a
// THROTTLED answer is waited out by backing off.
std::optional<Figures> usable(std::optional<double> maximum, std::optional<double> available,
                              std::optional<double> restore_rate);

class Pacer {
public:
    explicit Pacer(Clock clock = Clock::system()) : clock_(std::move(clock)) {}

    // Takes `cost` points from the estimate (it may go below empty) and
    // answers how long to wait until the bucket has paid them, at most the
    // longest wait; nothing while no answer has told the bucket.
    Seconds reserve(double cost);
    // The answer to a request that reserved `cost`: usable figures replace
    // the estimate, less what requests still unanswered have taken; without
    // them a request the store did not run (THROTTLED, `charged` false)
    // gives its points back.
    void settle(double cost, const std::optional<Figures>& figures, bool charged);

    // The largest requested cost a request should have now: the platform's
    // limit, the bucket's size, and what comes back within one longest wait.
    double request_limit() const;
    // The estimate now, as the last usable figures and the reservations since give it.
    std::optional<Figures> figures() const;

    // The requested cost the store last reported for a query text.
    std::optional<double> cost_of(std::string_view query) const;
    void remember_cost(std::string_view query, double cost);

    // The waits of every client of this store so far.
    struct Totals {
        std::size_t waits = 0;
        Seconds waited{0};
    };
    // Counts a wait that starts now.
    void count_wait(Seconds wait);
    Totals totals() const;
    // What is left of the longest wait under way, for a read to say it waits
    // on the bucket; nothing once every wait counted has passed.
    Seconds wait_left() const;

    Clock& clock() { return clock_; }

private:
    double level_now() const;

    Clock clock_;
    mutable std::mutex mutex_;
    std::optional<Figures> known_;  // `available` as of at_, possibly below 0
    std::chrono::steady_clock::time_point at_{};
    double outstanding_ = 0;  // reserved by requests not answered yet
    std::unordered_map<std::string, double> costs_;
    Totals totals_;
    std::chrono::steady_clock::time_point waits_end_{};
};

// The process's pacer for one store, made on first use. `key` names where
// the requests go: the normalised domain (and, in tests, the routing).
std::shared_ptr<Pacer> pacer_for(const std::string& key);
// Forgets every pacer, for tests that start their stores afresh; the
// pacers made from then on read the time from `clock`.
void forget_all(Clock clock = Clock::system());

}  // namespace quillnest::core::pacing
