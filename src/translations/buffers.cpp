#include "translations/buffers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "translations/buffer_files.hpp"

namespace quillnest::translations::buffers {

namespace fs = std::filesystem;

namespace {

fs::file_time_type modified(const struct stat& st) {
    const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::file_clock::from_sys(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

}  // namespace

std::expected<void, core::error::ChainedError> purge_stale(const fs::path& dir, fs::file_time_type now) {
    // Every step goes through the one descriptor checked here, so a folder
    // swapped for a link afterwards cannot lead the deletions elsewhere.
    auto fd = open_private_folder(dir);
    if (!fd) return std::unexpected(std::move(fd.error()));
    DIR* listing = ::fdopendir(*fd);
    if (listing == nullptr) {
        ::close(*fd);
        return {};
    }
    const int dfd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kPrefix)) continue;
        struct stat st{};
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // By age alone, partial files too: a publication under way writes its
        // file all the time, and one that stalls fails long before a day.
        if (now - modified(st) <= kMaxAge) continue;
        ::unlinkat(dfd, entry->d_name, 0);
    }
    ::closedir(listing);
    return {};
}

void purge_stale_translation_buffers(const platform::Folders& folders) {
    const auto now = fs::file_time_type::clock::now();
    if (auto dir = folders.private_temp_dir()) (void)purge_stale(*dir, now);
    for (const auto& former : folders.former_temp_dirs()) (void)purge_stale(former, now);
}

}  // namespace quillnest::translations::buffers
