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

// Opens source for reading, its status in *status; -1 when it cannot be
// opened or examined.
int openSource(const char* source, struct stat* status) {
    if (source == nullptr) {
        return -1;
    }
    FdGuard in(::open(source, O_RDONLY | O_CLOEXEC));
    if (in.get() < 0 || ::fstat(in.get(), status) != 0) {
        return -1;
    }
    return in.release();
}

// Closes the file open at fd, whose mode bits are `bits`, down to what the
// source's permission bits allow, without write for others; false when its
// mode cannot be changed.
bool narrowToSource(int fd, mode_t bits, mode_t sourceBits) {
    const mode_t allowed = bits & ~(0777 & ~sourceBits) & ~S_IWOTH;
    return allowed == bits || ::fchmod(fd, allowed) == 0;
}

}  // namespace

BOOL FileUtility::fileExists(const char* path) {
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0 ? TRUE : FALSE;
}

BOOL FileUtility::copyFile(const char* source, const char* target, int failIfExists) {
    struct stat sourceStatus;
    FdGuard in(openSource(source, &sourceStatus));
    if (in.get() < 0 || target == nullptr) {
        return FALSE;
    }

    // No O_TRUNC here: the target must not be emptied before we know it is
    // not the source itself.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    const mode_t sourceBits = sourceStatus.st_mode & 0777;
    FdGuard out(::open(target, flags, sourceBits & ~S_IWOTH));
    struct stat targetStatus;
    if (out.get() < 0 || ::fstat(out.get(), &targetStatus) != 0) {
        return FALSE;
    }
    if (targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino) {
        return FALSE;
    }
    const bool regularTarget = S_ISREG(targetStatus.st_mode);
    if (regularTarget) {
        // An existing target is closed down to what the source allows before
        // the source's bytes go into it.
        if (!narrowToSource(out.get(), targetStatus.st_mode & 07777, sourceBits)) {
            return FALSE;
        }
    }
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

namespace {

// Makes a rename durable; best effort, the new file is already complete.
void syncParentDirectory(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    FdGuard fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

}  // namespace

unsigned int FileUtility::allowedMode(unsigned int mode, FileAccess access) {
    const unsigned int forbidden = access == FILE_PRIVATE ? (S_IROTH | S_IWOTH | S_IXOTH) : S_IWOTH;
    return mode & 07777 & ~forbidden;
}

int FileUtility::createReplacement(const char* tempPath, const char* path, FileAccess access) {
    if (tempPath == nullptr || path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat old;
    const bool replacing = ::stat(path, &old) == 0 && S_ISREG(old.st_mode);
    // A new file is created with the mode of its kind (the umask may take
    // more away); a replacement is created closed and then given the mode of
    // the file it replaces.
    const mode_t createMode = replacing ? 0600 : (access == FILE_PRIVATE ? 0600 : 0644);
    FdGuard fd(::open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
    if (fd.get() < 0) {
        return -1;
    }
    if (replacing) {
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            // Not permitted for this process: the file keeps its creator.
        }
        // After the owner: a change of owner clears the set-id bits.
        if (::fchmod(fd.get(), allowedMode(old.st_mode, access)) != 0) {
            const int error = errno;
            ::unlink(tempPath);
            errno = error;
            return -1;
        }
    }
    return fd.release();
}

namespace {

// Replaces path as one step: a fresh "<path>.tmp" (a leftover one is
// removed first, never followed) created by createReplacement is filled by
// fill(fd), synced and renamed over path; the directory is synced after.
// Nothing is left behind on failure, and path is untouched.
template <typename Fill>
FileUtility::ReplaceResult replaceThrough(const char* path, FileUtility::FileAccess access, Fill fill) {
    if (path == nullptr) {
        return FileUtility::CANNOT_WRITE;
    }
    const std::string target = path;
    const std::string tmpPath = target + ".tmp";
    // O_EXCL after the unlink: the data goes into a fresh file of our own,
    // never through a link planted there.
    ::unlink(tmpPath.c_str());
    FdGuard fd(FileUtility::createReplacement(tmpPath.c_str(), path, access));
    if (fd.get() < 0) {
        return FileUtility::CANNOT_WRITE;
    }
    bool written = fill(fd.get()) && ::fsync(fd.get()) == 0;
    written = (::close(fd.release()) == 0) && written;
    if (!written) {
        ::unlink(tmpPath.c_str());
        return FileUtility::CANNOT_WRITE;
    }
    if (::rename(tmpPath.c_str(), target.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        return FileUtility::CANNOT_RENAME;
    }
    syncParentDirectory(target);
    return FileUtility::REPLACED;
}

}  // namespace

FileUtility::ReplaceResult FileUtility::replaceFile(const char* path, const std::string& text, FileAccess access) {
    return replaceThrough(path, access, [&text](int fd) { return writeAll(fd, text.data(), text.size()); });
}

BOOL FileUtility::replaceWithCopy(const char* source, const char* target) {
    struct stat sourceStatus;
    FdGuard in(openSource(source, &sourceStatus));
    if (in.get() < 0 || target == nullptr) {
        return FALSE;
    }
    const ReplaceResult result = replaceThrough(target, FILE_SHARED, [&](int out) {
        // The copy is never more open than its original.
        struct stat created;
        return ::fstat(out, &created) == 0 &&
               narrowToSource(out, created.st_mode & 07777, sourceStatus.st_mode & 0777) &&
               copyContents(in.get(), out);
    });
    return result == REPLACED ? TRUE : FALSE;
}
