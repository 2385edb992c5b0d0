#include "core/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "json/json.hpp"

namespace quillnest::core::pacing {

Clock Clock::system() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](Seconds s) { std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(s)); }};
}

namespace {
std::string whole(double x) { return x < 1e15 ? std::to_string(static_cast<long long>(x)) : json::number_text(x); }
}  // namespace

std::string bucket_too_small_text(double bucket, double request) {
    return "The store's request limit (" + whole(std::floor(std::max(0.0, bucket))) +
           " points) is smaller than one request of this read (" + whole(std::ceil(std::max(0.0, request))) +
           " points).";
}

std::optional<Figures> usable(std::optional<double> maximum, std::optional<double> available,
                              std::optional<double> restore_rate) {
    if (!maximum || !available || !restore_rate) return std::nullopt;
    if (!std::isfinite(*maximum) || !std::isfinite(*available) || !std::isfinite(*restore_rate)) return std::nullopt;
    if (*maximum <= 0 || *available < 0 || *restore_rate * kLongestWait.count() < 1) return std::nullopt;
    return Figures{*maximum, std::min(*available, *maximum), *restore_rate};
}

double Pacer::level_now() const {
    const double elapsed = std::max(0.0, Seconds(clock_.now() - at_).count());
    return std::min(known_->maximum, known_->available + elapsed * known_->restore_rate);
}

Seconds Pacer::reserve(double cost) {
    cost = std::max(0.0, cost);
    std::lock_guard lock(mutex_);
    outstanding_ += cost;
    if (!known_) return Seconds(0);
    const double level = level_now();
    at_ = clock_.now();
    // A request larger than the bucket waits for a full bucket at most.
    known_->available = level - std::min(cost, known_->maximum);
    if (known_->available >= 0) return Seconds(0);
    return std::min(kLongestWait, Seconds(-known_->available / known_->restore_rate));
}

void Pacer::settle(double cost, const std::optional<Figures>& figures, bool charged) {
    cost = std::max(0.0, cost);
    std::lock_guard lock(mutex_);
    outstanding_ = std::max(0.0, outstanding_ - cost);
    if (figures) {
        known_ = figures;
        known_->available -= outstanding_;
        at_ = clock_.now();
    } else if (!charged && known_) {
        known_->available += std::min(cost, known_->maximum);
    }
}

double Pacer::request_limit() const {
    std::lock_guard lock(mutex_);
    double limit = kMaxRequestCost;
    if (known_) limit = std::min({limit, known_->maximum, known_->restore_rate * kLongestWait.count()});
    return std::max(1.0, limit);
}

std::optional<Figures> Pacer::figures() const {
    std::lock_guard lock(mutex_);
    if (!known_) return std::nullopt;
    Figures now = *known_;
    now.available = level_now();
    return now;
}

std::optional<double> Pacer::cost_of(std::string_view query) const {
    std::lock_guard lock(mutex_);
    auto it = costs_.find(std::string(query));
    if (it == costs_.end()) return std::nullopt;
    return it->second;
}

void Pacer::remember_cost(std::string_view query, double cost) {
    if (!std::isfinite(cost) || cost < 0) return;
    std::lock_guard lock(mutex_);
    // Alias batches make many texts; a bounded memory is enough.
    if (costs_.size() >= 512) costs_.clear();
    costs_.insert_or_assign(std::string(query), cost);
}

void Pacer::count_wait(Seconds wait) {
    const auto ends = clock_.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    std::lock_guard lock(mutex_);
    ++totals_.waits;
    totals_.waited += wait;
    waits_end_ = std::max(waits_end_, ends);
}

Seconds Pacer::wait_left() const {
    const auto now = clock_.now();
    std::lock_guard lock(mutex_);
    return std::max(Seconds(0), Seconds(waits_end_ - now));
}

Pacer::Totals Pacer::totals() const {
    std::lock_guard lock(mutex_);
    return totals_;
}

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Pacer>> pacers;
    Clock clock = Clock::system();
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<Pacer> pacer_for(const std::string& key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& p = r.pacers[key];
    if (!p) p = std::make_shared<Pacer>(r.clock);
    return p;
}

void forget_all(Clock clock) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.pacers.clear();
    r.clock = std::move(clock);
}

}  // namespace quillnest::core::pacing
