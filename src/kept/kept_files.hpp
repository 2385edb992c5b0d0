// The kept exports' folders and files, opened as outside input. A folder
// is reached with the shared-folder rule for links (platform::walk_path),
// must be the user's own, and is then held open: every name in it is
// looked up in that folder, never through a link. A file is opened without
// following a link and without blocking, and only when it is a regular file
// of the user's no larger than its reader allows. Only the user's own
// regular files are removed, by name within their folder.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.hpp"

namespace quillnest::kept::kept_files {

// Why a folder or file is not opened; `missing` when it is only not there.
struct Error {
    std::string text;
    bool missing = false;
};

class File {
public:
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Its size when it was opened; no more is ever read.
    std::uint64_t size() const { return size_; }
    std::uint64_t left() const { return size_ - read_; }
    // Up to `size` bytes (never past the size it was opened with); 0 at the end.
    std::expected<std::size_t, std::string> read(char* to, std::size_t size);
    // Exactly `size` more bytes appended to `out`, else an error.
    std::expected<void, std::string> read_exact(std::string& out, std::size_t size);
    // What is left of it.
    std::expected<std::string, std::string> read_rest();

private:
    friend class Folder;
    File(int fd, std::uint64_t size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
    std::string name_;
};

class Folder {
public:
    enum class Type { File, Folder, Other };
    struct Entry {
        std::string name;
        Type type = Type::Other;
    };

    // The folder at `path`, every link on the way held to the shared-folder
    // rule, owned by the user. With `make`, a missing folder and any missing
    // on the way to it are made (mode 0700).
    static std::expected<Folder, Error> reach(const std::filesystem::path& path, bool make,
                                                    platform::FileCalls& calls = platform::system_file_calls());

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // A folder in this one, never a link, owned by the user. With `make`,
    // made when missing, and readable by the user alone.
    std::expected<Folder, Error> child(std::string_view name, bool make) const;
    // Its entries, in no order; `.` and `..` left out.
    std::expected<std::vector<Entry>, std::string> entries() const;
    // A regular file of the user's, of at most `max_bytes`.
    std::expected<File, Error> open(std::string_view name, std::uint64_t max_bytes) const;
    // The entry itself, a link not followed; none when it is missing.
    std::optional<struct stat> status(std::string_view name) const;
    // Whether the entry is a regular file of the user's.
    bool own_file(const struct stat& st) const;
    // Removes a regular file of the user's; false for anything else (a link
    // stays, and what it leads to is never touched).
    bool remove_file(std::string_view name) const;
    // Removes an empty folder in this one.
    bool remove_folder(std::string_view name) const;

    // The folder's path, free of links.
    const std::filesystem::path& path() const { return path_; }

private:
    Folder(int fd, std::filesystem::path path, platform::FileCalls& calls)
        : fd_(fd), path_(std::move(path)), calls_(&calls) {}
    int fd_ = -1;
    std::filesystem::path path_;
    platform::FileCalls* calls_;
};

// Whether `name` is one entry's name: not empty, no "/", not "." or "..".
bool plain_name(std::string_view name);

}  // namespace quillnest::kept::kept_files
