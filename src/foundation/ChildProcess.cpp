#include "foundation/ChildProcess.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>

#include "foundation/AppLog.h"

extern char** environ;

namespace {

int prepareFileActions(posix_spawn_file_actions_t* actions) {
    const int error = posix_spawn_file_actions_addchdir_np(actions, "/");
    return error != 0 ? error : posix_spawn_file_actions_addclosefrom_np(actions, 3);
}

int prepareAttributes(posix_spawnattr_t* attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawnattr_setsigmask(attributes, &none);
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(attributes, &all);
    }
    if (error == 0) {
        error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return error;
}

void* reapChild(void* argument) {
    const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

}  // namespace

namespace ChildProcess {

int start(const char* executable, const std::vector<std::string>& argv, pid_t& pid) {
    std::vector<char*> args;
    if (argv.empty()) {
        args.push_back(const_cast<char*>(executable));
    }
    for (const std::string& argument : argv) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        return error;
    }
    error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    error = prepareFileActions(&actions);
    if (error == 0) {
        error = prepareAttributes(&attributes);
    }
    if (error == 0) {
        error = posix_spawn(&pid, executable, &actions, &attributes, args.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

int startDetached(const char* executable, const std::vector<std::string>& argv) {
    pid_t pid = 0;
    const int error = start(executable, argv, pid);
    if (error != 0) {
        return error;
    }
    pthread_attr_t attributes;
    pthread_t thread;
    int threadError = pthread_attr_init(&attributes);
    if (threadError == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        threadError = pthread_create(&thread, &attributes, reapChild,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
        pthread_attr_destroy(&attributes);
    }
    if (threadError != 0) {
        AppLog::instance()->logFormatted(APPLOG_WARNING, "[ChildProcess::startDetached] cannot start a thread to reap process %d",
                                         static_cast<int>(pid));
    }
    return 0;
}

}  // namespace ChildProcess
