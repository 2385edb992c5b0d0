// The buffered results of translation exports, kept in the private per-user
// buffer folder between preparing and writing a download.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/folders.hpp"

namespace quillnest::translations::buffers {

inline constexpr std::string_view kPrefix = "tarnwick-trans-";
inline constexpr std::chrono::seconds kMaxAge{86400};

// Deletes buffer files last modified more than a day before `now`. Every
// failure is ignored: this is a best-effort clean-up at start-up.
void purge_stale(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// The start-up clean-up over the buffer folder the folders service names.
void purge_stale_translation_buffers(const platform::Folders& folders);

}  // namespace quillnest::translations::buffers
