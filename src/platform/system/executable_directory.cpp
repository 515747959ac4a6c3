#include "platform/system/executable_directory.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace velmor {
namespace {

std::filesystem::path parentOf(const std::filesystem::path& absolute) {
    // The root's parent is the root itself, so a program at "/" never walks past it.
    std::filesystem::path parent = absolute.parent_path();
    return parent.empty() ? absolute.root_path() : parent;
}

std::filesystem::path processImageDirectory() {
    // readlink neither terminates nor reports truncation except by filling the buffer, so grow until
    // the result fits with room to spare.
    std::string buffer(256, '\0');
    while (buffer.size() <= (1u << 16)) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            std::filesystem::path image(buffer);
            // A deleted or replaced binary reads as "path (deleted)"; its directory is still right.
            if (!image.is_absolute()) return {};
            return parentOf(image);
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

}  // namespace

std::filesystem::path directoryFromArgv0(std::string_view argv0) {
    if (argv0.empty()) return {};
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(argv0), error);
    if (error || absolute.empty()) return {};
    return parentOf(absolute.lexically_normal());
}

std::filesystem::path executableDirectory(std::string_view argv0) {
    std::filesystem::path directory = processImageDirectory();
    if (directory.empty()) directory = directoryFromArgv0(argv0);
    if (directory.empty()) {
        std::error_code error;
        directory = std::filesystem::current_path(error);
        if (error) directory.clear();
    }
    return directory;
}

}  // namespace velmor
