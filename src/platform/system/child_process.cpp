/*
 * Builds the argv and environment pointer arrays from the request's strings and starts the child
 * with posix_spawn, which sets the child's standard streams, descriptors, directory, process group
 * and signal state before it runs. ChildProcess then owns the pid. exited polls waitpid without
 * blocking and records the status once, waitFor repeats that until a deadline, and kill signals
 * only while the child is not yet reaped. Destruction and move assignment kill any child still
 * held and wait up to two seconds for it.
 */
#include "platform/system/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace velmor::platform {

std::vector<std::string> environmentWith(std::string_view name, std::string_view value) {
    std::vector<std::string> entries;
    // The "=" in the prefix keeps similarly named variables, so replacing PATH leaves a PATHX
    // entry in place.
    const std::string prefix = std::string(name) + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*entry);
    entries.push_back(prefix + std::string(value));
    return entries;
}

ChildProcess::~ChildProcess() {
    kill();
    // After two seconds, destruction goes ahead even if the child has not been reaped.
    waitFor(std::chrono::milliseconds(2000));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(std::exchange(other.reaped_, false)),
      status_(std::exchange(other.status_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill();
        waitFor(std::chrono::milliseconds(2000));
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = std::exchange(other.reaped_, false);
        status_ = std::exchange(other.status_, 0);
    }
    return *this;
}

ChildProcess ChildProcess::spawn(const ChildProcessRequest& request, int* error) {
    ChildProcess child;
    std::vector<char*> argv;
    // The pointer arrays point into the request's strings, which outlive the call, and the
    // trailing null ends each array.
    for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors that some library opened without close-on-exec must not reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!request.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());
    // A group of its own, so ending the worker ends whatever it started too, and a terminal's Ctrl+C
    // aimed at the game does not reach it. Signal handling starts from the defaults.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must name the file itself.
    const int result = ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        if (error != nullptr) *error = result;
        // On failure the returned object has pid -1, so started() is false and its destructor does
        // nothing.
        return child;
    }
    if (error != nullptr) *error = 0;
    child.pid_ = pid;
    return child;
}

bool ChildProcess::exited() {
    if (pid_ <= 0) return true;
    if (reaped_) return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    // A result of 0 means the child is still running. ECHILD means there is no such child to wait
    // for, which also counts as ended, with status 0.
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        reaped_ = true;
        status_ = status;
    }
    return reaped_;
}

bool ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (exited()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polls every 5 ms, so a zero timeout checks exactly once.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill() {
    // A reaped id may already belong to another process; it is never signalled.
    if (pid_ <= 0 || exited()) return;
    // The group id equals the child's id; the child itself is signalled too in case it left the group.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

}  // namespace velmor::platform
