#include "foundation/FileUtility.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/FileDescriptor.h"

namespace {

const size_t kCopyBufferSize = 64 * 1024;

// Copies everything readable from in to out; false on any read or write error.
bool copyContents(int in, int out) {
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!writeAll(out, buffer.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
}

}  // namespace

BOOL FileUtility::fileExists(const char* path) {
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0 ? TRUE : FALSE;
}

BOOL FileUtility::copyFile(const char* source, const char* target, int failIfExists) {
    if (source == nullptr || target == nullptr) {
        return FALSE;
    }
    FdGuard in(::open(source, O_RDONLY | O_CLOEXEC));
    struct stat sourceStatus;
    if (in.get() < 0 || ::fstat(in.get(), &sourceStatus) != 0) {
        return FALSE;
    }

    // No O_TRUNC here: the target must not be emptied before we know it is
    // not the source itself.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    FdGuard out(::open(target, flags, sourceStatus.st_mode & 0777));
    struct stat targetStatus;
    if (out.get() < 0 || ::fstat(out.get(), &targetStatus) != 0) {
        return FALSE;
    }
    if (targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino) {
        return FALSE;
    }
    const bool regularTarget = S_ISREG(targetStatus.st_mode);
    if (regularTarget && ::ftruncate(out.get(), 0) != 0) {
        return FALSE;
    }

    if (!copyContents(in.get(), out.get())) {
        return FALSE;
    }
    // A backup is only worth having once it is on disk; sync also surfaces
    // write errors the kernel deferred.
    if (regularTarget && ::fsync(out.get()) != 0) {
        return FALSE;
    }
    return ::close(out.release()) == 0 ? TRUE : FALSE;
}

BOOL FileUtility::removeFile(const char* path) {
    return path != nullptr && ::unlink(path) == 0 ? TRUE : FALSE;
}

BOOL FileUtility::renameFile(const char* from, const char* to) {
    return from != nullptr && to != nullptr && ::rename(from, to) == 0 ? TRUE : FALSE;
}
