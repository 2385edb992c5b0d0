#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <vector>
#include <random>
#include <string>
#include <utility>

namespace quillnest::platform {
namespace {

std::error_code sys(int err) { return std::error_code(err, std::generic_category()); }

constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

std::filesystem::path folder_of(const std::filesystem::path& p) {
    return p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
}

// As many links in a row as the kernel follows.
constexpr int kMaxLinks = 40;

class RefusalCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "destination"; }
    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
            case Refusal::ForeignLink:
                return "refused to follow a link that another user owns in a shared folder (sticky and writable by "
                       "everyone)";
            case Refusal::MovedLink: return "the link changed while it was being followed";
        }
        return "refused";
    }
    std::error_condition default_error_condition(int) const noexcept override {
        return std::make_error_condition(std::errc::permission_denied);
    }
};

// The kernel's rule for links in shared folders (fs.protected_symlinks),
// applied whether or not the kernel has it switched on: in a sticky folder
// that everyone may write to, a link is followed only when its owner is the
// user or the folder's owner. Another user could otherwise aim it at any
// file of ours.
std::expected<void, std::error_code> may_follow(const std::filesystem::path& link, const struct stat& link_st,
                                                FileCalls& calls) {
    struct stat folder {};
    if (calls.stat(folder_of(link).c_str(), &folder) != 0) return std::unexpected(sys(errno));
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || link_st.st_uid == calls.user() || link_st.st_uid == folder.st_uid) return {};
    return std::unexpected(make_error_code(Refusal::ForeignLink));
}

}  // namespace

// Component by component from the root (or the working folder), each folder
// opened by this process with O_NOFOLLOW so that the kernel itself never
// follows a link on the way: each link met is held to the shared-folder rule,
// read through the folder it is in and its body walked in its place. The path
// is kept beside the descriptors as text with no link in it, so that what is
// asked of `calls` names what is walked; each entry's identity is checked
// against the descriptor, so an entry swapped meanwhile is refused.
std::expected<std::filesystem::path, std::error_code> walk_path(const std::filesystem::path& path, bool follow_last,
                                                                FileCalls& calls) {
    if (path.empty()) return std::unexpected(sys(ENOENT));
    std::deque<std::string> todo;
    const auto queue_front = [&todo](const std::filesystem::path& p) {
        std::vector<std::string> parts;
        for (const auto& part : p.relative_path()) {
            const std::string& name = part.native();
            if (!name.empty() && name != ".") parts.push_back(name);
        }
        todo.insert(todo.begin(), parts.begin(), parts.end());
    };
    std::filesystem::path at;
    if (path.is_absolute()) {
        at = "/";
    } else {
        std::error_code ec;
        at = std::filesystem::current_path(ec);
        if (ec) return std::unexpected(ec);
    }
    int dir = ::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(sys(errno));
    const auto move_to = [&dir](int fd) {
        ::close(dir);
        dir = fd;
    };
    const auto fail = [&dir](std::error_code ec) {
        ::close(dir);
        return std::unexpected(ec);
    };
    queue_front(path);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        const bool last = todo.empty();
        if (name == "..") {
            const int up = ::openat(dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(sys(errno));
            move_to(up);
            at = at.has_relative_path() ? at.parent_path() : at;
            continue;
        }
        const std::filesystem::path next = at / name;
        struct stat st {};
        if (calls.lstat(next.c_str(), &st) != 0) {
            if (errno == ENOENT && last) {  // the file to be made
                at = next;
                break;
            }
            return fail(sys(errno));
        }
        struct stat here {};
        if (::fstatat(dir, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 || here.st_dev != st.st_dev ||
            here.st_ino != st.st_ino)
            return fail(make_error_code(Refusal::MovedLink));
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            if (++links > kMaxLinks) return fail(sys(ELOOP));
            if (auto ok = may_follow(next, st, calls); !ok) return fail(ok.error());
            std::string body(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(dir, name.c_str(), body.data(), body.size());
            if (n < 0) return fail(sys(errno));
            if (static_cast<std::size_t>(n) >= body.size()) return fail(sys(ENAMETOOLONG));
            body.resize(static_cast<std::size_t>(n));
            if (body.empty()) return fail(sys(ENOENT));
            if (body.front() == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return fail(sys(errno));
                move_to(root);
                at = "/";
            }
            queue_front(body);
            if (todo.empty()) return fail(sys(ENOENT));
            continue;
        }
        if (last) {
            at = next;
            ::close(dir);
            return at;
        }
        if (!S_ISDIR(st.st_mode)) return fail(sys(ENOTDIR));
        const int down = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (down < 0) return fail(errno == ELOOP || errno == ENOTDIR ? make_error_code(Refusal::MovedLink) : sys(errno));
        struct stat opened {};
        if (::fstat(down, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(down);
            return fail(make_error_code(Refusal::MovedLink));
        }
        move_to(down);
        at = next;
    }
    ::close(dir);
    // Ran out of components on a missing last one, or on the folder itself.
    return at;
}

namespace {

// The file a destination names, every link on the way and at its end walked
// (see walk_path), also when the file does not exist yet: the file is made
// where the last link points and the link kept. A file that is there is then
// opened by the kernel through the destination as given; it must be the one
// walked to.
std::expected<std::filesystem::path, std::error_code> resolve(const std::filesystem::path& destination,
                                                              FileCalls& calls) {
    auto walked = walk_path(destination, true, calls);
    if (!walked) return walked;
    struct stat st {};
    if (calls.lstat(walked->c_str(), &st) != 0) {
        if (errno == ENOENT) return walked;
        return std::unexpected(sys(errno));
    }
    const int fd = calls.open(destination.c_str(), O_PATH | O_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(sys(errno));
    struct stat reached {};
    const bool same = ::fstat(fd, &reached) == 0 && reached.st_dev == st.st_dev && reached.st_ino == st.st_ino;
    ::close(fd);
    if (!same) return std::unexpected(make_error_code(Refusal::MovedLink));
    return walked;
}

// The file the destination names, once it is known that it can become a file there.
std::expected<std::filesystem::path, std::error_code> checked_target(const std::filesystem::path& destination,
                                                                     FileCalls& calls) {
    const std::string& text = destination.native();
    if (text.empty()) return std::unexpected(sys(ENOENT));
    if (text.back() == '/') return std::unexpected(sys(EISDIR));
    auto target = resolve(destination, calls);
    if (!target) return target;
    struct stat st {};
    if (calls.stat(target->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::unexpected(sys(EISDIR));
        if (!S_ISREG(st.st_mode)) return std::unexpected(sys(EINVAL));  // a device or pipe is never replaced
    } else if (errno != ENOENT) {
        return std::unexpected(sys(errno));
    }
    if (calls.stat(folder_of(*target).c_str(), &st) != 0) return std::unexpected(sys(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(sys(ENOTDIR));
    return target;
}

// A hidden name beside the target, not taken yet at the time of asking.
std::filesystem::path partial_name(const std::filesystem::path& target, std::random_device& rd) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x%08x", rd(), rd());
    return folder_of(target) / ("." + target.filename().string() + suffix);
}

void sync_folder(const std::filesystem::path& folder) {
    // Best effort: the rename has happened; some file systems cannot sync a folder.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

}  // namespace

const std::error_category& refusal_category() {
    static const RefusalCategory category;
    return category;
}

std::error_code make_error_code(Refusal r) { return {static_cast<int>(r), refusal_category()}; }

std::expected<void, std::error_code> check_destination(const std::filesystem::path& destination, FileCalls& calls) {
    auto target = checked_target(destination, calls);
    if (!target) return std::unexpected(target.error());
    return {};
}

std::expected<AtomicFile, std::error_code> AtomicFile::create(const std::filesystem::path& destination,
                                                             FileCalls& calls) {
    auto checked = checked_target(destination, calls);
    if (!checked) return std::unexpected(checked.error());
    const std::filesystem::path& target = *checked;
    // Unnamed until published: a process killed on the way leaves nothing.
    // Any refusal (a file system without unnamed files among them) leaves
    // the named file to tell the real reason.
    const int unnamed = calls.open(folder_of(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) return AtomicFile(calls, unnamed, {}, target);
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path partial = partial_name(target, rd);
        const int fd = calls.open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return AtomicFile(calls, fd, partial, target);
        if (errno != EEXIST) return std::unexpected(sys(errno));
    }
    return std::unexpected(sys(EEXIST));
}

AtomicFile::AtomicFile(FileCalls& calls, int fd, std::filesystem::path partial, std::filesystem::path destination)
    : calls_(&calls), fd_(fd), partial_(std::move(partial)), destination_(std::move(destination)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : calls_(other.calls_),
      fd_(std::exchange(other.fd_, -1)),
      written_(std::exchange(other.written_, 0)),
      started_(std::exchange(other.started_, 0)),
      write_back_(std::exchange(other.write_back_, true)),
      partial_(std::move(other.partial_)),
      destination_(std::move(other.destination_)) {
    other.partial_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        calls_ = other.calls_;
        fd_ = std::exchange(other.fd_, -1);
        written_ = std::exchange(other.written_, 0);
        started_ = std::exchange(other.started_, 0);
        write_back_ = std::exchange(other.write_back_, true);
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
        const ssize_t n = calls_->write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return spoil(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    if (const int err = write_back(); err != 0) return spoil(err);
    return {};
}

std::expected<void, std::error_code> AtomicFile::sync() {
    if (fd_ < 0) return std::unexpected(sys(EBADF));
    if (calls_->fsync(fd_) != 0) return spoil(errno);
    return {};
}

int AtomicFile::write_back() {
    // Each full step is handed to the disk at once; the step before it is
    // waited for and its pages dropped. The wait takes the disk's error for
    // its range: the final sync no longer sees it, so it is the file's error
    // here. Where ranges cannot be synced the final sync does it all.
    const auto sync_range = [this](std::uint64_t from, unsigned flags) {
        if (calls_->sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(kWriteBackStep), flags) == 0)
            return 0;
        if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS) {
            write_back_ = false;
            return 0;
        }
        return errno;
    };
    while (write_back_ && written_ - started_ >= kWriteBackStep) {
        if (const int err = sync_range(started_, SYNC_FILE_RANGE_WRITE); err != 0 || !write_back_) return err;
        if (started_ >= kWriteBackStep) {
            const std::uint64_t before = started_ - kWriteBackStep;
            const int err = sync_range(
                before, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            if (err != 0 || !write_back_) return err;
            // Only drops clean pages from the cache: its failure costs memory, never data.
            ::posix_fadvise(fd_, static_cast<off_t>(before), static_cast<off_t>(kWriteBackStep), POSIX_FADV_DONTNEED);
        }
        started_ += kWriteBackStep;
    }
    return 0;
}

int AtomicFile::link_in() {
    // Through /proc, which needs no privilege; without /proc, by the descriptor itself.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path name = partial_name(destination_, rd);
        int rc = calls_->linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT) rc = calls_->linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (rc == 0) {
            partial_ = std::move(name);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

std::unexpected<std::error_code> AtomicFile::spoil(int err) {
    discard();
    return std::unexpected(sys(err));
}

std::expected<void, std::error_code> AtomicFile::publish() {
    if (fd_ < 0) return std::unexpected(sys(EBADF));
    // The replaced file's permission bits, read now: it may have changed during the write.
    struct stat st {};
    if (::stat(destination_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd_, st.st_mode & 07777) != 0)
        return spoil(errno);
    if (auto synced = sync(); !synced) return synced;
    if (partial_.empty()) {
        if (const int err = link_in(); err != 0) return spoil(err);
    }
    const int fd = std::exchange(fd_, -1);
    if (calls_->close(fd) != 0) return spoil(errno);
    if (calls_->rename(partial_.c_str(), destination_.c_str()) != 0) return spoil(errno);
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
