/*
 * Opens, lists, reads and removes files below folders that are held as open descriptors. A Folder
 * is reached once by its path and from then on works by single names relative to its descriptor,
 * so renaming the folder does not lead later calls elsewhere. Links are refused at the opening
 * steps, and the owner is compared with the user the platform calls report. File and Folder each
 * own their descriptor, pass it on when moved and close it at the end.
 */
#include "kept/kept_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/atomic_file.hpp"

namespace quillnest::kept::kept_files {

namespace fs = std::filesystem;

namespace {

std::string sys(int err) { return std::strerror(err); }

std::string size_text(std::uint64_t bytes) {
    // Only whole MiB are shortened, so the text stays exact: 8388608 is "8 MiB", 1572864 stays
    // "1572864 bytes".
    if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The folder at a path free of links, made when missing and asked to; its
// descriptor, or the errno.
std::expected<int, int> open_folder_at(const fs::path& walked, bool make) {
    int fd = ::open(walked.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !make) return fd >= 0 ? std::expected<int, int>(fd) : std::unexpected(errno);
    // A bare name has no parent path and is made in the working folder.
    const fs::path parent = walked.has_parent_path() ? walked.parent_path() : fs::path(".");
    const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (up < 0) return std::unexpected(errno);
    const std::string name = walked.filename().string();
    // EEXIST is no failure: another process may have made the folder since the first open. The
    // open below decides whether it really is one.
    if (::mkdirat(up, name.c_str(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        ::close(up);
        return std::unexpected(err);
    }
    fd = ::openat(up, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close, which may overwrite errno; it has meaning only when fd is negative.
    const int err = errno;
    ::close(up);
    if (fd < 0) return std::unexpected(err);
    return fd;
}

// The flag beside the text tells a missing path from other failures, so err has to be the errno of
// the call that failed.
Error failure(std::string text, int err) { return Error{std::move(text) + ": " + sys(err), err == ENOENT}; }

// `path` walked, and with `make` every folder missing on the way made first.
std::expected<std::pair<int, fs::path>, Error> walk_and_open(const fs::path& path, bool make,
                                                            platform::FileCalls& calls, int depth) {
    auto walked = platform::walk_path(path, true, calls);
    // Only a missing part is mended, by making the parent through this same function and walking
    // again. The root is its own parent, which ends the recursion there, and the depth ends it
    // after 64 levels.
    if (!walked && make && walked.error() == std::errc::no_such_file_or_directory && depth < 64 &&
        path.has_parent_path() && path.parent_path() != path) {
        auto parent = walk_and_open(path.parent_path(), true, calls, depth + 1);
        if (!parent) return std::unexpected(parent.error());
        ::close(parent->first);
        walked = platform::walk_path(path, true, calls);
    }
    if (!walked)
        return std::unexpected(Error{path.string() + ": " + walked.error().message(),
                                     walked.error() == std::errc::no_such_file_or_directory});
    // The parents are there by now; the last folder is made here when it is still missing.
    auto fd = open_folder_at(*walked, make);
    if (!fd) {
        if (fd.error() == ELOOP) return std::unexpected(Error{walked->string() + ": changed to a link while it was opened"});
        return std::unexpected(failure(walked->string(), fd.error()));
    }
    return std::pair{*fd, std::move(*walked)};
}

}  // namespace

// Guards the names given to the calls relative to a descriptor: ".." or a slash would lead out of
// the folder, and a zero byte would cut the name short, so that "a", zero, "b" would open "a".
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// ---- File -----------------------------------------------------------------

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), read_(other.read_), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // Leaving -1 behind keeps the other object's destructor from closing the descriptor that
        // now belongs here.
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        read_ = other.read_;
        name_ = std::move(other.name_);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

// Reads at most up to the size taken at opening, so bytes added to the file later are not seen.
// One call may give fewer bytes than asked; 0 means that nothing is left or nothing was asked for.
std::expected<std::size_t, std::string> File::read(char* to, std::size_t size) {
    if (size > left()) size = static_cast<std::size_t>(left());
    while (size > 0) {
        const ssize_t n = ::read(fd_, to, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("cannot read " + name_ + ": " + sys(errno));
        }
        // The size was capped to what should be left, so an early end means the file shrank.
        if (n == 0) return std::unexpected(name_ + " was cut short while it was read");
        read_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
    return 0;
}

std::expected<void, std::string> File::read_exact(std::string& out, std::size_t size) {
    // Checked before the buffer grows, so a wrong length found in a file cannot ask for memory
    // beyond the file's own size.
    if (size > left()) return std::unexpected(name_ + " ends before its contents do");
    const std::size_t start = out.size();
    out.resize(start + size);
    for (std::size_t at = start; at < out.size();) {
        auto n = read(out.data() + at, out.size() - at);
        if (!n) {
            // The caller's text is as it was before the call, but the bytes already read stay
            // consumed.
            out.resize(start);
            return std::unexpected(n.error());
        }
        // This moves on each time: size was within left(), so read cannot return 0 in this loop.
        at += *n;
    }
    return {};
}

std::expected<std::string, std::string> File::read_rest() {
    std::string out;
    if (auto r = read_exact(out, static_cast<std::size_t>(left())); !r) return std::unexpected(r.error());
    return out;
}

// ---- Folder ---------------------------------------------------------------

std::expected<Folder, Error> Folder::reach(const fs::path& path, bool make, platform::FileCalls& calls) {
    auto opened = walk_and_open(path, make, calls, 0);
    if (!opened) return std::unexpected(opened.error());
    // The folder owns the descriptor from here, so the error returns below close it.
    Folder folder(opened->first, std::move(opened->second), calls);
    struct stat st {};
    if (::fstat(folder.fd_, &st) != 0) return std::unexpected(failure(folder.path_.string(), errno));
    // Asked of the open descriptor, not of the path, so the answer is about the very folder that
    // will be used.
    if (st.st_uid != calls.user()) return std::unexpected(Error{folder.path_.string() + " is owned by another user"});
    return folder;
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), calls_(other.calls_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        calls_ = other.calls_;
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Folder, Error> Folder::child(std::string_view name, bool make) const {
    const fs::path path = path_ / std::string(name);
    if (!plain_name(name)) return std::unexpected(Error{"not a folder's name: " + std::string(name)});
    const std::string n(name);
    if (make && ::mkdirat(fd_, n.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure(path.string(), errno));
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept before fstatat, which may set errno anew.
        const int err = errno;
        struct stat st {};
        // The errno of the open does not tell a link from a plain file, as ENOTDIR can come for
        // either, so the name itself is looked at.
        if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(Error{path.string() + " is a link, which is never followed here"});
        if (err == ENOTDIR) return std::unexpected(Error{path.string() + " is not a folder"});
        return std::unexpected(failure(path.string(), err));
    }
    Folder folder(fd, path, *calls_);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(failure(path.string(), errno));
    if (st.st_uid != calls_->user()) return std::unexpected(Error{path.string() + " is owned by another user"});
    // A folder that was already there may be open to others: 0755 & 077 is 055, so it is set to
    // 0700, while 0700 gives 0 and is left alone. This comes after the owner check, so another
    // user's folder is not touched.
    if (make && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return std::unexpected(failure("could not restrict " + path.string(), errno));
    return folder;
}

std::expected<std::vector<Folder::Entry>, std::string> Folder::entries() const {
    // A descriptor of its own: the listing's position is not shared with the folder's.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(path_.string() + ": " + sys(errno));
    DIR* dir = ::fdopendir(fd);
    // From a successful fdopendir on, closedir closes the descriptor; only after a failure is it
    // still ours to close.
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(path_.string() + ": " + sys(err));
    }
    std::vector<Entry> out;
    // A null from readdir means either the end or an error, and only errno tells which, so it must
    // be 0 before each call.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        Entry entry{std::string(name), Type::Other};
        unsigned char type = e->d_type;
        // Some file systems do not give the type in the listing. If the look at the file fails as
        // well, the entry stays Other, as links and pipes do.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) entry.type = Type::File;
        else if (type == DT_DIR) entry.type = Type::Folder;
        out.push_back(std::move(entry));
        // fstatat may have left an errno behind, which would pass for a failed listing at the end.
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    // An error midway discards the names gathered so far, so a partial list is not taken for the
    // whole.
    if (err != 0) return std::unexpected(path_.string() + ": " + sys(err));
    return out;
}

bool Folder::own_file(const struct stat& st) const { return S_ISREG(st.st_mode) && st.st_uid == calls_->user(); }

// No value stands for a name that is not plain, a missing entry and a failed look alike. A link is
// described itself, not its target.
std::optional<struct stat> Folder::status(std::string_view name) const {
    if (!plain_name(name)) return std::nullopt;
    struct stat st {};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::expected<File, Error> Folder::open(std::string_view name, std::uint64_t max_bytes) const {
    const std::string n(name);
    if (!plain_name(name)) return std::unexpected(Error{"not a file's name: " + n});
    // Looked at before it is opened: a device or a pipe is never opened at all.
    struct stat st {};
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(failure(n, errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(Error{n + " is a link, which is never followed here"});
    if (S_ISDIR(st.st_mode)) return std::unexpected(Error{n + " is a folder, not a file"});
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error{n + " is not a regular file"});
    if (st.st_uid != calls_->user()) return std::unexpected(Error{n + " is owned by another user"});
    // A file of exactly max_bytes still passes.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(Error{n + " is larger than " + size_text(max_bytes)});
    // The name may have changed hands since the look above. O_NONBLOCK keeps the open from waiting
    // on a pipe without a writer, and O_NOCTTY keeps a terminal from becoming the process's own.
    const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure(n, errno));
    File file(fd, static_cast<std::uint64_t>(st.st_size), n);
    struct stat opened {};
    // The same device and inode show that the file looked at is the one opened. On a mismatch,
    // File closes the descriptor.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
        !S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) > max_bytes)
        return std::unexpected(Error{n + " changed while it was opened"});
    // The file may have grown or shrunk between the two looks; the later size, checked against the
    // limit again, bounds the reading.
    file.size_ = static_cast<std::uint64_t>(opened.st_size);
    return file;
}

bool Folder::remove_file(std::string_view name) const {
    auto st = status(name);
    // Links, folders and other users' files are left in place, and the answer is false, as for a
    // missing name.
    if (!st || !own_file(*st)) return false;
    return ::unlinkat(fd_, std::string(name).c_str(), 0) == 0;
}

bool Folder::remove_folder(std::string_view name) const {
    if (!plain_name(name)) return false;
    // AT_REMOVEDIR takes away empty folders only, so the contents have to be removed first.
    return ::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace quillnest::kept::kept_files
