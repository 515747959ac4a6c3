#include "platform/system/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace velmor {
namespace {

bool writeAll(int fd, std::string_view contents) {
    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

constexpr std::string_view kTemporaryTag = ".tmp.";

// Unique per process and call, so two writers of the same file never share a temporary:
// "<target>.tmp.<pid>.<serial>".
std::string temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> serial{0};
    return target.string() + std::string(kTemporaryTag) + std::to_string(::getpid()) + "." +
           std::to_string(serial.fetch_add(1));
}

// The writer's pid in a temporary's file name, or 0 when the name is not one of the target's temporaries.
pid_t temporaryOwner(std::string_view name, std::string_view targetName) {
    if (name.size() <= targetName.size() + kTemporaryTag.size() || name.substr(0, targetName.size()) != targetName ||
        name.substr(targetName.size(), kTemporaryTag.size()) != kTemporaryTag) {
        return 0;
    }
    const std::string_view rest = name.substr(targetName.size() + kTemporaryTag.size());
    pid_t pid = 0;
    const auto [pidEnd, pidError] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (pidError != std::errc() || pid <= 0 || pidEnd == rest.data() + rest.size() || *pidEnd != '.') return 0;
    unsigned serial = 0;
    const auto [serialEnd, serialError] = std::from_chars(pidEnd + 1, rest.data() + rest.size(), serial);
    if (serialError != std::errc() || serialEnd != rest.data() + rest.size()) return 0;
    return pid;
}

// A writer killed between creating its temporary and the rename leaves the temporary behind; each later
// replacement removes those of writers that no longer exist, so a game killed again and again cannot
// fill its folder. Temporaries of live writers (another running copy of the game) are left alone.
void removeAbandonedTemporaries(const std::filesystem::path& target, const std::filesystem::path& directory) {
    const std::string targetName = target.filename().string();
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = temporaryOwner(name, targetName);
        if (owner == 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == -1 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

}  // namespace

bool replaceFileContents(const std::filesystem::path& target, std::string_view contents, std::error_code* error) {
    // Taken at the step that failed, before the clean-up can overwrite errno; never 0 for a failure.
    const auto lastError = [] { return errno != 0 ? errno : EIO; };
    const auto fail = [error](int code) {
        if (error != nullptr) *error = std::error_code(code, std::generic_category());
        return false;
    };
    if (error != nullptr) error->clear();
    if (target.empty()) return fail(ENOENT);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty()) directory = ".";
    // Before writing, so space that abandoned temporaries hold is free for this one.
    removeAbandonedTemporaries(target, directory);
    const std::string temporary = temporaryName(target);
    // 0666 under the user's umask, as an ordinary stream would create it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(lastError());

    int failure = 0;  // stays 0 while every step succeeds
    if (!writeAll(fd, contents) || ::fsync(fd) != 0) failure = lastError();
    if (::close(fd) != 0 && failure == 0) failure = lastError();
    if (failure == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) failure = lastError();
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return fail(failure);
    }

    // Make the rename itself durable; a failure here no longer endangers the old or the new contents.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace velmor
