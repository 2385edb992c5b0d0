// One download's keeping: the CSV's bytes handed on to a kept export as the
// download writes them. Keeping never fails a download: when the store
// cannot keep (no cache folder, a full disk), it says so in the log and the
// download goes on without it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kept/exports.hpp"

namespace quillnest::kept::keeping {

class Keeping {
public:
    // Keeps nothing when `store` is null.
    Keeping(exports::Store* store, std::string_view domain);
    void append(std::string_view bytes);
    // exports::Writer::pack (on any thread) and append_piece, which ends
    // the keeping when the piece could not be packed.
    bool keeps() const { return writer_ && !dropped_; }
    std::expected<exports::Piece, std::string> pack(std::string_view bytes) const;
    void append_piece(std::expected<exports::Piece, std::string> piece);
    // The row keys come from the caller (exports::Writer::keys_from_caller).
    void keys_from_caller();
    void append_keys(std::string lines);
    // Once the last byte is appended, before the download is published.
    void seal();
    // Once the download is published: the kept export with its record.
    void finish(exports::Record record);

private:
    bool fails(const std::expected<void, std::string>& step);
    std::unique_ptr<exports::Writer> writer_;
    std::string domain_;
    bool dropped_ = false;  // a step failed: nothing more is kept
};

}  // namespace quillnest::kept::keeping
