#pragma once

// The program's command-line options and the renderer configuration each run mode starts with.

#include <cstdint>
#include <string>

#include "core/frame_records.h"
#include "core/render_settings.h"
#include "core/settings.h"

namespace velmor {

// Wire values of the platform a client reports to the lobby server.
inline constexpr uint8_t kPlatformLinux = 2;
inline constexpr uint8_t kPlatformSteam = 5;

inline constexpr double kDefaultBenchmarkSeconds = 5.0;
inline constexpr const char* kWindowTitle = "Norvastel Prototype";

struct RunOptions {
    bool smoke = false;  // also set by every ray and FSR smoke
    bool rayGpuSmoke = false;
    bool rayCpuSmoke = false;
    bool fsrSmoke = false;
    bool packageSmoke = false;
    bool autoConnect = false;
    std::string serverHost = kDefaultLobbyServerHost;
    uint16_t serverPort = kDefaultLobbyServerPort;
    std::string playerName = kDefaultPlayerName;
    uint8_t platform = kPlatformLinux;  // this system's own platform; "--steam-client" reports Steam
    double benchmarkSeconds = 0.0;      // > 0 selects benchmark mode

    bool benchmarkMode() const { return benchmarkSeconds > 0.0; }
    bool anyRaySmoke() const { return rayGpuSmoke || rayCpuSmoke; }
    // Neither smoke, package smoke nor benchmark: the launcher runs and the user's settings apply.
    bool interactive() const { return !smoke && !packageSmoke && !benchmarkMode(); }
};

// Reads arguments 1..argc-1 left to right; unknown arguments are ignored, and an option that lacks
// its value is ignored. A value that is not a number leaves the option's default in place.
RunOptions parseRunOptions(int argc, const char* const* argv);

// The configuration handed to the backend's initialize for these options and settings.
RendererConfig buildRendererConfig(const RunOptions& options, const GameSettings& settings);

}  // namespace velmor
