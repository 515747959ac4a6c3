#pragma once

// The program's start-up, run and reports, in the order the game needs them: options, files beside
// the executable, the startup trace, settings, the launcher, the render backend, the long-lived
// objects of a run, the frame loop, the end-of-run reports and the exit code. Everything runs on the
// calling thread; the objects of a run are locals built in start-up order and destroyed in reverse.

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>

#include "render/render_backend.h"

namespace velmor {

// Exit codes besides the run loop's own (0 also after the launcher's exit).
inline constexpr int kExitNoBackend = 1;
inline constexpr int kExitInitializeFailed = 2;
inline constexpr int kExitPackageRoundTripFailed = 6;
inline constexpr int kExitFsrNotActive = 7;
inline constexpr int kExitFsrDispatchFailed = 8;

// What the program takes from the system it runs on. main passes the real ones; tests pass a backend
// that draws nothing, a temporary base directory and string streams.
struct ProgramEnvironment {
    std::function<std::unique_ptr<IRenderBackend>(int kind)> createBackend;
    std::filesystem::path baseDirectory;              // empty = beside the executable
    std::filesystem::path fallbackMaterialDirectory;  // when the base directory has no materials
    bool openAudio = true;                            // false keeps the audio device closed
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
};

// Returns the process exit code.
int runProgram(int argc, const char* const* argv, const ProgramEnvironment& environment);

}  // namespace velmor
