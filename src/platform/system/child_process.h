#pragma once

// Starting and ending a helper program. The child gets exactly the argument vector, environment and
// working directory asked for, a process group of its own, /dev/null for its standard streams and no
// other descriptor of ours. The parent's own environment is never changed, which keeps it safe in a
// process whose other threads may be reading it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

struct ChildProcessRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;    // argv[0] first
    std::vector<std::string> environment;  // "NAME=value" entries, the child's whole environment
    std::filesystem::path workingDirectory; // empty: the parent's
};

// This process's environment with `name` set to `value` (replacing any earlier entries of it), for a
// child that differs from the parent in one variable.
std::vector<std::string> environmentWith(std::string_view name, std::string_view value);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // ends and reaps a child that is still running
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program. On failure the result is not running and `error` holds the errno value.
    static ChildProcess spawn(const ChildProcessRequest& request, int* error = nullptr);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True once the child has ended; it is reaped then, and never signalled afterwards.
    bool exited();
    // Waits up to `timeout` for the child to end; true when it has.
    bool waitFor(std::chrono::milliseconds timeout);
    // Ends the child and its process group at once. Does nothing when the child was already reaped.
    void kill();
    // Exit status as waitpid reported it; meaningful only after exited() returned true.
    int rawStatus() const { return status_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

}  // namespace velmor::platform
