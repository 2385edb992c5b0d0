// The system calls that publish a file, behind one seam so that a test can
// make any of them fail. Each returns what the call itself returns (-1 with
// errno set on failure).
#pragma once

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
};

// The real calls.
FileCalls& system_file_calls();

}  // namespace quillnest::platform
