// The real game binary started where there is no display (a plain SSH shell, a container): it must
// say so in one line and fail at once, never open an unseen window and wait for clicks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"

extern char** environ;

namespace velmor {
namespace {

struct Finished {
    int exitCode = -1;
    std::string errorText;
};

// This process's environment without the display variables, plus `extra` ("NAME=value").
std::vector<std::string> environmentWithoutDisplay(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool display = entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                             entry.starts_with("SDL_VIDEODRIVER=") || entry.starts_with("LSAN_OPTIONS=");
        if (!display) entries.emplace_back(entry);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// Runs the game with `arguments`; its standard error is read whole.
// nullopt when it has not ended within the limit (it is killed then).
std::optional<Finished> runGame(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> args = {std::string(VELMOR_RUNTIME_DIR) + "/norvastel"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = environmentWithoutDisplay(extraEnv);
    // In the sanitizer builds: SDL's own leak at exit would otherwise replace the exit code.
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VELMOR_SOURCE_DIR + "/tests/sdl_video.lsan");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return std::nullopt;
    }

    // A hang guard, not a speed check: a refusal takes a few milliseconds, a hang forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the child closed its standard error: it has ended
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The lines of `text` that come from the game (SDL's libraries may add their own).
std::vector<std::string> gameLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.starts_with("[")) lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(NoDisplayStart, TheGameSaysHowToGetADisplayAndFails) {
    struct Row {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        const char* reason;
    };
    // ":64999": no X server listens there, so SDL falls back to its offscreen driver by itself.
    const Row rows[] = {
        {"launcher, nothing set", {}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"--help", {"--help"}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"smoke test", {"--smoke"}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"benchmark", {"--benchmark", "1"}, {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"launcher, SDL falls back", {}, {"DISPLAY=:64999"}, "SDL found no display and fell back to its offscreen"},
        {"--help, SDL falls back", {"--help"}, {"DISPLAY=:64999"},
         "SDL found no display and fell back to its offscreen"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<Finished> run = runGame(row.arguments, row.environment);
        ASSERT_TRUE(run.has_value()) << "the game did not end";
        EXPECT_EQ(run->exitCode, kExitNoDisplay);
        const std::vector<std::string> lines = gameLines(run->errorText);
        ASSERT_EQ(lines.size(), 1u) << run->errorText;
        EXPECT_TRUE(lines[0].starts_with("[Norvastel] No display (")) << lines[0];
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
        for (const char* fix : {"DISPLAY", "WAYLAND_DISPLAY", "scripts/play"})
            EXPECT_NE(lines[0].find(fix), std::string::npos) << lines[0];
    }
}

}  // namespace
}  // namespace velmor
