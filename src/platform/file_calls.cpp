/*
 * Hands each call straight to the system function of the same name, leaving the result and errno
 * untouched for the caller to read. The leading "::" matters: without it a method would find
 * itself and recurse.
 */
#include "platform/file_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quillnest::platform {

int FileCalls::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileCalls::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileCalls::sync_file_range(int fd, off_t offset, off_t size, unsigned int flags) {
    return ::sync_file_range(fd, offset, size, flags);
}
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    return ::linkat(from_dir, from, to_dir, to, flags);
}
int FileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileCalls::lstat(const char* path, struct stat* out) { return ::lstat(path, out); }
int FileCalls::stat(const char* path, struct stat* out) { return ::stat(path, out); }
uid_t FileCalls::user() { return ::geteuid(); }

// Built on first use and kept until the program exits, so objects may hold a pointer to it. It has
// no state to share.
FileCalls& system_file_calls() {
    static FileCalls calls;
    return calls;
}

}  // namespace quillnest::platform
