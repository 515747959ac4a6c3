/*
 * Start-up helpers that need no subsystem: the base directory comes from argv[0], the trace file
 * is created once and then appended to line by line, and the package smoke test writes a fixed
 * save, reads it back and compares the fields. Each trace call opens and closes its own stream, so
 * createStartupTrace must run first to truncate an earlier trace, and a failed open silently drops
 * that line.
 */
#include "core/startup.h"

#include <cmath>
#include <fstream>
#include <ostream>
#include <system_error>

#include "core/save_file.h"
#include "platform/system/executable_directory.h"

namespace velmor {

std::filesystem::path baseDirectoryFromArgv(const char* const* argv) {
    // A null argv or a null argv[0] falls back to an empty string, so executableDirectory always
    // receives a valid C string.
    const char* argv0 = (argv != nullptr && argv[0] != nullptr) ? argv[0] : "";
    return executableDirectory(argv0);
}

void createStartupTrace(const std::filesystem::path& path) {
    // Binary mode writes the line feeds exactly as given, with no newline translation.
    std::ofstream trace(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (trace) trace << "Norvastel startup trace\n";
}

void appendStartupTrace(const std::filesystem::path& path, std::string_view text) {
    std::ofstream trace(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!trace) return;
    trace << text << '\n';
}

SaveState packageSmokeSaveState(SaveState state) {
    state.position = {1.25f, 1.68f, -9.5f};
    state.reactorRestored = 1;
    state.oxygenRestored = 0;
    state.uplinkRestored = 1;
    state.containmentVerified = 1;
    state.batteryCarried = 1;
    state.batteryInstalled = 1;
    state.filterCarried = 1;
    state.filterReplaced = 1;
    state.health = 73.0f;
    state.stalkerHealth = {0.0f, 60.0f, 100.0f, 20.0f};
    return state;
}

bool runPackageSmokeRoundTrip(const SaveState& exported, const std::filesystem::path& path, std::ostream& out,
                              std::ostream& err) {
    // The fixed fields overwrite the exported ones, so the comparison below checks known values
    // whatever state the game exported.
    const SaveState written = packageSmokeSaveState(exported);
    SaveState read;
    bool ok = writeSaveFile(path, written);
    ok = ok && readSaveFile(path, read);
    std::error_code ignored;
    // The file is removed whether or not the write or read succeeded, and a removal error is
    // ignored so it cannot change the verdict.
    std::filesystem::remove(path, ignored);

    // Position and health are compared with small tolerances; oxygenRestored, batteryCarried and
    // filterCarried are written but not compared.
    ok = ok && vec3Length(vec3Subtract(read.position, written.position)) <= 0.0001f &&
         read.reactorRestored == written.reactorRestored && read.uplinkRestored == written.uplinkRestored &&
         read.containmentVerified == written.containmentVerified &&
         read.batteryInstalled == written.batteryInstalled && read.filterReplaced == written.filterReplaced &&
         std::fabs(read.health - written.health) <= 0.001f && vec4Equal(read.stalkerHealth, written.stalkerHealth);
    if (ok) {
        out << "[SaveLoad] package round-trip PASS" << std::endl;
    } else {
        err << "[SaveLoad] package round-trip FAILED" << std::endl;
    }
    return ok;
}

}  // namespace velmor
