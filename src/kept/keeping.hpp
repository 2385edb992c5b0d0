// One download's keeping: the CSV's bytes handed on to a kept export as the
// download writes them. Keeping never fails a download: when the store
// cannot keep (no cache folder, a full disk), it says so in the log and the
// download goes on without it.
#pragma once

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
    // Once the download is published: the kept export with its record.
    void finish(exports::Record record);

private:
    std::unique_ptr<exports::Writer> writer_;
    std::string domain_;
};

}  // namespace quillnest::kept::keeping
