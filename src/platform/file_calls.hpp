// The system calls that publish a file, behind one seam so that a test can
// make any of them fail or answer otherwise (another owner of a link, another
// user). Each returns what the call itself returns (-1 with errno set on
// failure).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace quillnest::platform {

class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int sync_file_range(int fd, off_t offset, off_t size, unsigned int flags);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
    virtual int rename(const char* from, const char* to);
    virtual int lstat(const char* path, struct stat* out);
    virtual int stat(const char* path, struct stat* out);
    // The user whose files these are (the effective user id).
    virtual uid_t user();
};

// The real calls.
FileCalls& system_file_calls();

}  // namespace quillnest::platform
