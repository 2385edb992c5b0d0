#include "translations/buffers.hpp"

#include <system_error>

namespace quillnest::translations::buffers {

namespace fs = std::filesystem;

void purge_stale(const fs::path& dir, fs::file_time_type now) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path& p = it->path();
        if (!p.filename().string().starts_with(kPrefix)) continue;
        // Only plain files of our own naming; a link is never followed.
        std::error_code sec;
        if (!fs::is_regular_file(fs::symlink_status(p, sec))) continue;
        const auto mtime = fs::last_write_time(p, sec);
        if (sec) continue;
        if (now - mtime > kMaxAge) fs::remove(p, sec);
    }
}

void purge_stale_translation_buffers(const platform::Folders& folders) {
    if (auto dir = folders.private_temp_dir()) purge_stale(*dir, fs::file_time_type::clock::now());
}

}  // namespace quillnest::translations::buffers
