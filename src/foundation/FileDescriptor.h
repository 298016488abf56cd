// Plain file-descriptor helpers: a guard that closes a descriptor when the
// scope ends unless it was released (a caller that must see the close's own
// error releases and closes it), and a write of a whole buffer.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

class FdGuard {
public:
    explicit FdGuard(int descriptor) : fd(descriptor) {}
    ~FdGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd; }
    int release() {
        const int released = fd;
        fd = -1;
        return released;
    }

private:
    int fd;
};

// Writes all `length` bytes, going on after interrupted and partial writes.
// False on any error.
inline bool writeAll(int fd, const void* data, size_t length) {
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, next, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        next += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}
