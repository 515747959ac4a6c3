#pragma once

// Start-up pieces of the program entry that need no subsystem: the base directory, the startup
// trace and the package-smoke save round trip.

#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "core/save_state.h"

namespace velmor {

inline constexpr const char* kStartupTraceFileName = "norvastel_startup.log";

// The directory beside the executable that holds every file of a run (see executableDirectory).
std::filesystem::path baseDirectoryFromArgv(const char* const* argv);

// Truncates the trace and writes its first line. An unwritable trace is silently skipped.
void createStartupTrace(const std::filesystem::path& path);
// Appends `text` and a line feed; an unopenable file is silently skipped.
void appendStartupTrace(const std::filesystem::path& path, std::string_view text);

// The save written by the package smoke test: the exported record with fixed position, objectives,
// health and hostile health.
SaveState packageSmokeSaveState(SaveState exported);

// Writes `exported` changed as above to `path`, reads it back, removes the file and compares. Prints
// "[SaveLoad] package round-trip PASS" to `out` or "... FAILED" to `err`; returns the verdict.
bool runPackageSmokeRoundTrip(const SaveState& exported, const std::filesystem::path& path, std::ostream& out,
                              std::ostream& err);

}  // namespace velmor
