/*
 * Starts programs with posix_spawnp without waiting for them, and turns xdg-open's end status into
 * text. Each started child gets a detached thread that blocks in waitpid and passes the status to
 * the caller's callback, so the callback runs on that thread and not the caller's.
 */
#include "platform/Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

int spawnDetached(const std::vector<std::string>& argv, std::string* error, ProcessEnd onEnd) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = std::strerror(ENOENT);
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, every descriptor from 3 up is closed, so the parent's open files and sockets
    // are not inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child gets a new session, an empty signal mask and every signal at its default action,
    // so signals this process blocks or ignores stay normal in the child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error) *error = std::strerror(rc);
        return -1;
    }
    // Nobody waits for the program; a small thread collects its exit status.
    try {
        std::thread([pid, onEnd = std::move(onEnd)] {
            int status = 0;
            // Retries only on EINTR. Any other failure leaves status at 0, and onEnd receives
            // that.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (onEnd) onEnd(status);
        }).detach();
    } catch (...) {
        // Without a thread the child stays a zombie until we exit; still started.
    }
    return int(pid);
}

int openWithDesktop(const std::string& target, std::string* error, ProcessEnd onEnd) {
    return spawnDetached({"xdg-open", target}, error, std::move(onEnd));
}

std::string openFailure(int status) {
    if (WIFSIGNALED(status)) return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
    // A status that is neither signalled nor exited counts as no failure.
    if (!WIFEXITED(status)) return "";
    // xdg-open's exit codes.
    switch (WEXITSTATUS(status)) {
        case 0: return "";
        case 1: return "xdg-open did not take the name";
        case 2: return "it does not exist";
        case 3: return "no program to open it was found";
        case 4: return "the program that opens it failed";
        default: return "xdg-open ended with status " + std::to_string(WEXITSTATUS(status));
    }
}

}  // namespace platform
