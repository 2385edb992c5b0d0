// The buffered results of translation exports, kept in the private per-user
// buffer folder between preparing and writing a download.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

#include "platform/folders.hpp"

namespace quillnest::translations::buffers {

inline constexpr std::string_view kPrefix = "tarnwick-trans-";
inline constexpr std::chrono::seconds kMaxAge{86400};

// Deletes buffer and partial files last modified more than a day before
// `now`, in a folder that passes the buffer folder's checks (a folder that
// does not is left alone and its refusal returned). Links and other names
// stay; every failure on one entry only skips it: this is a best-effort
// clean-up.
std::expected<void, core::error::ChainedError> purge_stale(const std::filesystem::path& dir,
                                                          std::filesystem::file_time_type now);

// The start-up clean-up over the buffer folder and the folders earlier
// versions used; reports nothing.
void purge_stale_translation_buffers(const platform::Folders& folders);

}  // namespace quillnest::translations::buffers
