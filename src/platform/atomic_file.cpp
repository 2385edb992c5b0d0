#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace quillnest::platform {
namespace {

std::error_code sys(int err) { return std::error_code(err, std::generic_category()); }

constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

std::filesystem::path folder_of(const std::filesystem::path& p) {
    return p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
}

// The file a destination names: a link is followed to the file it points at.
std::filesystem::path followed(const std::filesystem::path& destination) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return destination;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::weakly_canonical(destination, ec);
    return ec ? destination : target;
}

void sync_folder(const std::filesystem::path& folder) {
    // Best effort: the rename has happened; some file systems cannot sync a folder.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

std::expected<void, std::error_code> check_destination(const std::filesystem::path& destination) {
    const std::string& text = destination.native();
    if (text.empty()) return std::unexpected(sys(ENOENT));
    if (text.back() == '/') return std::unexpected(sys(EISDIR));
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::unexpected(sys(EISDIR));
        if (!S_ISREG(st.st_mode)) return std::unexpected(sys(EINVAL));  // a device or pipe is never replaced
    } else if (errno != ENOENT) {
        return std::unexpected(sys(errno));
    }
    const std::filesystem::path folder = folder_of(followed(destination));
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(sys(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(sys(ENOTDIR));
    return {};
}

std::expected<AtomicFile, std::error_code> AtomicFile::create(const std::filesystem::path& destination) {
    if (auto ok = check_destination(destination); !ok) return std::unexpected(ok.error());
    const std::filesystem::path target = followed(destination);
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".partial-%08x%08x", rd(), rd());
        const std::filesystem::path partial = folder_of(target) / ("." + target.filename().string() + suffix);
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return AtomicFile(fd, partial, target);
        if (errno != EEXIST) return std::unexpected(sys(errno));
    }
    return std::unexpected(sys(EEXIST));
}

AtomicFile::AtomicFile(int fd, std::filesystem::path partial, std::filesystem::path destination)
    : fd_(fd), partial_(std::move(partial)), destination_(std::move(destination)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      written_(std::exchange(other.written_, 0)),
      started_(std::exchange(other.started_, 0)),
      partial_(std::move(other.partial_)),
      destination_(std::move(other.destination_)) {
    other.partial_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        written_ = std::exchange(other.written_, 0);
        started_ = std::exchange(other.started_, 0);
        partial_ = std::move(other.partial_);
        other.partial_.clear();
        destination_ = std::move(other.destination_);
    }
    return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!partial_.empty()) ::unlink(partial_.c_str());
    partial_.clear();
}

std::expected<void, std::error_code> AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(sys(EBADF));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(sys(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    write_back();
    return {};
}

void AtomicFile::write_back() {
    // Each full step is handed to the disk at once; the step before it is
    // waited for and its pages dropped. Failures here are not the file's:
    // the sync at publication reports any that matter.
    while (written_ - started_ >= kWriteBackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(kWriteBackStep), SYNC_FILE_RANGE_WRITE);
        if (started_ >= kWriteBackStep) {
            const auto before = static_cast<off_t>(started_ - kWriteBackStep);
            ::sync_file_range(fd_, before, static_cast<off_t>(kWriteBackStep),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(fd_, before, static_cast<off_t>(kWriteBackStep), POSIX_FADV_DONTNEED);
        }
        started_ += kWriteBackStep;
    }
}

std::expected<void, std::error_code> AtomicFile::publish() {
    if (fd_ < 0) return std::unexpected(sys(EBADF));
    const auto fail = [this](int err) -> std::expected<void, std::error_code> {
        discard();
        return std::unexpected(sys(err));
    };
    // The replaced file's permission bits, read now: it may have changed during the write.
    struct stat st {};
    if (::stat(destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd_, st.st_mode & 07777) != 0)
        return fail(errno);
    if (::fsync(fd_) != 0) return fail(errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(errno);
    if (::rename(partial_.c_str(), destination_.c_str()) != 0) return fail(errno);
    partial_.clear();
    sync_folder(folder_of(destination_));
    return {};
}

std::expected<void, std::error_code> publish_file(const std::filesystem::path& destination, std::string_view contents) {
    auto file = AtomicFile::create(destination);
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write(contents); !w) return w;
    return file->publish();
}

}  // namespace quillnest::platform
