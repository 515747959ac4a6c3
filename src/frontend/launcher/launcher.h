#pragma once

// The launcher: the small window before the game window, with START GAME, MULTIPLAYER // FIND LOBBY,
// SETTINGS and EXIT, and a settings page of five tabs that edits the GameSettings and checks the
// choices against what the machine offers. It runs on the calling (main) thread until a choice closes it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "audio/syna/worker_backend.h"
#include "core/settings.h"
#include "render/render_types.h"

namespace velmor {

enum LauncherAction : int32_t {
    kLaunchGame = 0,
    kLaunchGameAndConnect = 1,  // start and connect to the lobby server
    kLaunchExit = 2,
    // The window could not be opened: nothing was shown or chosen, and the start has failed.
    kLaunchWindowFailed = 3,
};

// What the generated-audio backend probe found under a runtime root, and the backend it chose for the
// requested compute mode. The generated-audio client provides the real probe.
struct AudioBackendReport {
    bool npuPresent = false;
    bool npuBackendAvailable = false;
    std::string npuName;
    bool gpuAvailable = false;
    std::string gpuName;
    bool selectionOk = true;
    std::string resolvedModeName = "CPU";  // display name of the resolved compute mode
    std::string selectionMessage;
};

using AudioBackendProbe =
    std::function<AudioBackendReport(const std::filesystem::path& runtimeRoot, uint8_t requestedComputeMode)>;

// The launcher's outside calls, replaceable by tests. Empty members take the defaults.
struct LauncherServices {
    // A warning box; the default is SDL's message box over the launcher window, or, when SDL cannot
    // show one, the same box drawn inside the launcher window, which stays open until its OK.
    std::function<void(const std::string& title, const std::string& text)> showWarning;
    // Probe and choice of the generated-audio compute backend; the default finds only the CPU.
    AudioBackendProbe probeAudioBackends;
    // Root of the local generated-audio runtime, empty when none; the default is detectLocalAceRuntime.
    std::function<std::filesystem::path()> detectAudioRuntime;
    // Called after every drawn frame with the frame's number; lets window tests send input.
    std::function<void(int frame)> afterFrame;
};

// The generated-audio client's own backend probe and choice under a runtime root, as the launcher
// shows it; runLauncher's default. `findAdapter` replaces the machine's GPU query (for tests); empty
// asks the machine.
AudioBackendReport probeLocalAudioBackends(const std::filesystem::path& runtimeRoot, uint8_t requestedComputeMode,
                                           const AdapterLookup& findAdapter = {});

// Shows the launcher and returns its action. `settings` receives the edited working copy whenever a
// window was shown (also after EXIT or the close box); when no window can be created it says why on
// standard error, leaves `settings` untouched and returns kLaunchWindowFailed.
int runLauncher(GameSettings& settings, const std::filesystem::path& settingsPath,
                const RayTracingCapabilities& rayCapabilities, const UpscalerAvailability& upscalers);
int runLauncherWithServices(GameSettings& settings, const std::filesystem::path& settingsPath,
                            const RayTracingCapabilities& rayCapabilities, const UpscalerAvailability& upscalers,
                            const LauncherServices& services);

// The local generated-audio runtime's root: VELMOR_ACE_CPP_ROOT when set, non-empty and complete,
// else the default root when complete, else empty.
std::filesystem::path detectLocalAceRuntime();
std::filesystem::path detectLocalAceRuntime(const char* environmentRoot, const std::filesystem::path& defaultRoot);
// runtime/ace-step-cpp beside the executable, where the game's start-up also looks.
std::filesystem::path defaultAceRuntimeRoot();

}  // namespace velmor
