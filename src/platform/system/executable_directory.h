#pragma once

// The directory of the running executable: the base of every file the game reads or writes beside
// itself (settings, save, traces, assets, shaders, plugins, the generated-audio runtime).

#include <filesystem>
#include <string_view>

namespace velmor {

// First that works: the kernel's link to the running image (/proc/self/exe); the parent of the
// absolute form of argv0 (the path with its last element removed, never past the root); the current
// working directory. Never throws; an empty path only when even the working directory is gone.
std::filesystem::path executableDirectory(std::string_view argv0 = {});

// The parent of the absolute form of argv0, without consulting /proc; empty when argv0 is empty or
// cannot be made absolute. Exposed so the fallback order can be tested on its own.
std::filesystem::path directoryFromArgv0(std::string_view argv0);

}  // namespace velmor
