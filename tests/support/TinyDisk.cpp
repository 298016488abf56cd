/*
 * Gives one test a nearly full disk without touching the host: runOnTinyDisk forks, the child
 * takes its own mount namespace, mounts a small tmpfs on the directory and runs the body there,
 * and its text result travels back over a pipe. The parent reads until the child's end closes,
 * then reaps it and checks it exited normally. fillDisk is meant for use inside such a body.
 */
#include "support/TinyDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/Process.h"

namespace gwtest {

std::string runOnTinyDisk(const std::string& directory, const std::function<std::string()>& body,
                          const std::string& size) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "pipe failed";
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return "fork failed";
    }
    // The child closes its copy of the read end so the parent alone reads.
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        const std::string options = "size=" + size;
        if (::unshare(CLONE_NEWNS) != 0) {
            result = std::string("SKIP: no mount namespace: ") + std::strerror(errno);
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            result = std::string("SKIP: mounts cannot be made private: ") + std::strerror(errno);
        } else if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            result = std::string("SKIP: no tmpfs: ") + std::strerror(errno);
        } else {
            result = body();
        }
        // The exit status stays 0 whatever body returned; the outcome travels only in the report.
        // _exit skips atexit handlers and stdio flushes inherited from the parent.
        const ssize_t ignored = ::write(channel[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    // Reads until end of file, when the child has exited and its write end is gone; a read error
    // also ends the loop with what arrived so far.
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        report.append(buffer, static_cast<size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    if (reapChild(child, &status) != child) {
        return "child did not end in time";
    }
    // A child ended by a signal, such as a crash inside body, gives this text instead of a
    // possibly partial report.
    if (!WIFEXITED(status)) {
        return "child did not exit: status " + std::to_string(status);
    }
    return report;
}

bool fillDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::vector<char> chunk(1024, 'f');
    // Whole 1 KiB chunks first, until write returns 0 or fails, then single bytes so the room left
    // by the last chunk is filled too; true even when nothing fit.
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd, chunk.data(), 1) > 0) {
    }
    ::close(fd);
    return true;
}

}  // namespace gwtest
