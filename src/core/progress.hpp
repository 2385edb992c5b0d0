// How far the store reads that the page waits on have got. A read started
// with an id the page chose reports "done of total" here as it goes; the
// page asks for it by that id (read_progress) while it waits for the read's
// own answer, since the backend pushes nothing to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <unordered_map>

#include "core/pacing.hpp"
#include "json/record.hpp"

namespace quillnest::core::progress {

struct ReadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // Once the read goes by one bulk query of the store: the minutes after
    // which that query is given up. None while it goes by requests.
    std::optional<std::uint64_t> bulkMinutes;
    // While the read waits for the store's request limit: the seconds left
    // of that wait, rounded up.
    std::optional<std::uint64_t> bucketWait;
};

// What a read calls as it goes.
using Report = std::function<void(std::uint64_t done, std::uint64_t total)>;
// What a read calls when it turns to one bulk query, given up after `minutes`.
using BulkNotice = std::function<void(std::uint64_t minutes)>;

class Board {
public:
    // The report of the read with this id, which it keeps until `end`; no
    // id, no report. With the store's pacer, the read's progress tells
    // while that store's requests wait for its bucket.
    Report start(const std::optional<std::string>& id, std::shared_ptr<const pacing::Pacer> pacer = nullptr);
    // The notice of that read; no id, no notice.
    BulkNotice bulk_notice(const std::optional<std::string>& id);
    void end(const std::optional<std::string>& id);
    // How far that read has got; none when no such read is running.
    std::optional<ReadProgress> find(const std::string& id) const;

private:
    struct Read {
        ReadProgress progress;
        std::shared_ptr<const pacing::Pacer> pacer;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Read> reads_;
};

// Starts a read's report on construction and ends it when dropped.
class Scope {
public:
    Scope(Board& board, std::optional<std::string> id, std::shared_ptr<const pacing::Pacer> pacer = nullptr)
        : board_(board), id_(std::move(id)), report_(board.start(id_, std::move(pacer))), bulk_notice_(board.bulk_notice(id_)) {}
    ~Scope() { board_.end(id_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    const Report& report() const { return report_; }
    const BulkNotice& bulk_notice() const { return bulk_notice_; }

private:
    Board& board_;
    std::optional<std::string> id_;
    Report report_;
    BulkNotice bulk_notice_;
};

}  // namespace quillnest::core::progress

namespace quillnest::json {
template <>
struct Record<core::progress::ReadProgress> {
    static constexpr std::string_view name = "ReadProgress";
    static constexpr auto fields = std::tuple{field("done", &core::progress::ReadProgress::done),
                                              field("total", &core::progress::ReadProgress::total),
                                              field_omit("bulkMinutes", &core::progress::ReadProgress::bulkMinutes),
                                              field_omit("bucketWait", &core::progress::ReadProgress::bucketWait)};
};
}  // namespace quillnest::json
