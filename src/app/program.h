#pragma once

// The program's start-up, run and reports, in the order the game needs them: options, files beside
// the executable, the startup trace, settings, the launcher, the render backend, the long-lived
// objects of a run, the frame loop, the end-of-run reports and the exit code. Everything runs on the
// calling thread; the objects of a run are locals built in start-up order and destroyed in reverse.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "core/settings.h"
#include "render/render_backend.h"

namespace velmor {

namespace platform {
class AudioDevice;
}  // namespace platform

// Exit codes besides the run loop's own (0 also after the launcher's exit).
inline constexpr int kExitNoBackend = 1;
inline constexpr int kExitInitializeFailed = 2;
inline constexpr int kExitPackageRoundTripFailed = 6;
inline constexpr int kExitFsrNotActive = 7;
inline constexpr int kExitFsrDispatchFailed = 8;
// No display to open a window on, or a launcher window that could not open on it. 69 is
// EX_UNAVAILABLE of the BSD sysexits convention ("a service is unavailable"), which service managers
// and scripts recognise; it stays clear of the codes above and of the run loop's own (2, 3, 4).
inline constexpr int kExitNoDisplay = 69;

// The launcher's results.
inline constexpr int kLauncherStart = 0;
inline constexpr int kLauncherMultiplayer = 1;  // start and connect to the lobby server
inline constexpr int kLauncherExit = 2;
inline constexpr int kLauncherWindowFailed = 3;  // its window could not open; it said why

// Runs the launcher window before the game window exists; may edit and save the settings.
using LauncherFunction =
    std::function<int(GameSettings& settings, const std::filesystem::path& settingsPath,
                      const RayTracingCapabilities& rayCapabilities, const UpscalerAvailability& upscalers)>;

// What the program takes from the system it runs on. main passes the real ones; tests pass a backend
// that draws nothing, a headless audio device, a temporary base directory and string streams.
struct ProgramEnvironment {
    std::function<std::unique_ptr<IRenderBackend>(int kind)> createBackend;
    LauncherFunction runLauncher;  // empty = start the game directly
    std::filesystem::path baseDirectory;              // empty = beside the executable
    platform::AudioDevice* audioDevice = nullptr;     // the mixer's device; null = SDL's default device
    // A modal warning box (title, text); empty = the text on `err`. main passes SDL's message box.
    std::function<void(const std::string& title, const std::string& text)> showWarning;
    // Empty when windows can be shown, else why not; an empty function = a display is assumed.
    // main passes SDL's check, which keeps the display open from then on until the program ends.
    std::function<std::string()> displayUnavailableReason;
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
    // Steady clock in nanoseconds for the benchmark report's wall time; empty = std::chrono::steady_clock.
    std::function<int64_t()> steadyNowNs;
};

// Returns the process exit code.
int runProgram(int argc, const char* const* argv, const ProgramEnvironment& environment);

}  // namespace velmor
