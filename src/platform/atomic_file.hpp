// A file published in one step. The new contents are written to an unnamed
// file in the destination's folder (a hidden named one where the file system
// has no unnamed files), synced to the disk, given a hidden name and renamed
// over the destination, and the folder is synced after the rename: a process
// killed on the way leaves nothing in the folder, and after a crash
// or power loss the path holds either the earlier file or the whole new one,
// never a short or empty one. A file that is replaced keeps its permission
// bits. While it grows, what was written is sent to the disk in steps and
// its pages are dropped, so a large file neither fills the page cache nor
// leaves the whole sync to publication; a step the disk refuses fails the
// file there and then.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_calls.hpp"

namespace quillnest::platform {

// Refusals of a destination that are not the system's own errors; they
// compare equal to std::errc::permission_denied.
enum class Refusal {
    ForeignLink = 1,  // a link another user owns in a shared sticky folder
    MovedLink,        // a link that changed while it was followed
};
const std::error_category& refusal_category();
std::error_code make_error_code(Refusal r);

// Whether `destination` can become a file: not empty, not ending in "/", not
// a folder or another kind of non-regular file, in a folder that exists, and
// reached through no link the kernel's shared-folder rule would not follow
// (in a sticky folder that everyone may write to, a link is followed only
// when the user or the folder's owner owns it). The error is the system's
// (EISDIR, ENOENT, ENOTDIR, EINVAL, ELOOP) or a Refusal.
std::expected<void, std::error_code> check_destination(const std::filesystem::path& destination,
                                                       FileCalls& calls = system_file_calls());

// `path` as the kernel would look it up with its shared-folder rule on,
// whatever the system's own setting: every link on the way (and at the end,
// when `follow_last`) is held to the rule above, and a chain of more than 40
// is ELOOP. The path reached, free of links: a missing last component is
// allowed (the file to be made). Any file the program writes or reads on the
// user's behalf is opened through it.
std::expected<std::filesystem::path, std::error_code> walk_path(const std::filesystem::path& path, bool follow_last,
                                                                FileCalls& calls = system_file_calls());

class AtomicFile {
public:
    // Checks the destination and creates the new file beside it. A link
    // at the destination is followed as the kernel follows it (see
    // check_destination): the file it names is replaced, or made when it
    // does not exist yet, and the link stays. `calls` must outlive the file.
    static std::expected<AtomicFile, std::error_code> create(const std::filesystem::path& destination,
                                                             FileCalls& calls = system_file_calls());

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    // Not published: the new file is removed and the destination is untouched.
    ~AtomicFile();

    // An error of the write or of the write-back so far (other than ranged
    // write-back not being supported) spends the object: the new file is
    // removed and nothing will be published.
    std::expected<void, std::error_code> write(std::string_view bytes);
    // What was written, synced to the disk now, so that `publish` later has
    // little left to wait for. A failure spends the object.
    std::expected<void, std::error_code> sync();
    // The replaced file's permission bits, sync, name, close, rename, sync
    // of the folder. After a failure nothing is published; the object is spent.
    std::expected<void, std::error_code> publish();

    const std::filesystem::path& destination() const { return destination_; }

private:
    AtomicFile(FileCalls& calls, int fd, std::filesystem::path partial, std::filesystem::path destination);
    void discard() noexcept;
    int write_back();  // 0 or the error
    int link_in();     // names the unnamed file beside the destination
    std::unexpected<std::error_code> spoil(int err);
    FileCalls* calls_;
    int fd_ = -1;
    std::uint64_t written_ = 0;  // bytes written so far
    std::uint64_t started_ = 0;  // bytes whose write-back was started
    bool write_back_ = true;     // false where ranges cannot be synced
    std::filesystem::path partial_;  // empty while the file has no name
    std::filesystem::path destination_;
};

// The whole contents at once: create, write, publish.
std::expected<void, std::error_code> publish_file(const std::filesystem::path& destination, std::string_view contents);

}  // namespace quillnest::platform
