#pragma once

// One frame of the game: menu and key requests change the settings, save, load and restart the
// run and drive the multiplayer client; a co-op match starts, the host's run is shared and the other
// players are drawn; the world steps; the HUD, the multiplayer panel, the settings mirror and the
// status texts are filled; sounds play; telemetry is written; the smoke and benchmark modes stop. The callback holds references to main's
// objects and keeps its own state between frames in FrameCallbackState.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "core/quality_preset.h"
#include "core/run_options.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "net/client_layer.h"
#include "render/render_backend.h"

namespace velmor {

class AudioEngine;
class GameWorld;
class SynaClient;
struct SynaConfig;
struct BuiltInClips;
struct MaterialTextureSet;

// HUD status message display times, seconds.
inline constexpr float kToastGraphics = 2.0f;
inline constexpr float kToastRayTracing = 3.0f;
inline constexpr float kToastRestart = 2.5f;
inline constexpr float kToastLoad = 2.8f;
inline constexpr float kToastSave = 2.5f;
inline constexpr float kToastMatchControlled = 2.8f;
inline constexpr float kToastComplete = 4.0f;
inline constexpr float kToastDisconnected = 2.5f;
inline constexpr float kToastConnect = 3.5f;
inline constexpr float kToastMapSelect = 2.5f;
inline constexpr float kToastJoin = 2.5f;
inline constexpr float kToastMatchStart = 4.0f;
inline constexpr float kToastCorrection = 1.5f;
inline constexpr float kToastConnected = 3.0f;
inline constexpr float kToastRejected = 4.0f;

// Co-op match start: the two spawn columns (odd ids on the left) and each map's spawn row.
inline constexpr float kMatchSpawnX = 1.25f;
inline constexpr float kMatchSpawnZJunction = -15.0f;
inline constexpr float kMatchSpawnZKappa = -27.0f;
// A server view this far from the local player moves them, once the match start has settled.
inline constexpr float kCorrectionDistance = 1.75f;
inline constexpr float kCorrectionCooldownSeconds = 1.5f;

// While a volume slider is held, the settings file is written at most once in this time.
inline constexpr int64_t kHeldSliderWriteIntervalNs = 250'000'000;

// Frames a smoke run lasts: ray smokes stop first, the others after a short warm-up.
inline constexpr uint64_t kRaySmokeFrames = 4;
inline constexpr uint64_t kSmokeFrames = 24;

// State kept between frames.
struct FrameCallbackState {
    std::string toastMessage;
    float toastSeconds = 0.0f;
    bool matchActive = false;
    uint32_t lastWorldSequence = 0;
    ClientState lastClientState = ClientState::Offline;  // the state after start-up
    vec3 previousPosition{};  // the player's position at start-up
    float correctionCooldown = 0.0f;
    double elapsedSeconds = 0.0;  // sum of dt
    uint64_t frameCount = 0;
    double telemetryAccumulator = 0.0;
    // Last seen values of the world's event counters.
    uint64_t seenStarted = 0;
    uint64_t seenCompleted = 0;
    uint64_t seenCancelled = 0;
    uint64_t seenJumps = 0;
    uint64_t seenLandings = 0;
    bool completionAnnounced = false;
    uint32_t interactionLoopVoice = 0;
    uint32_t ambienceVoice = 0;
    uint32_t previousAmbienceVoice = 0;
    uint32_t musicVoice = 0;
    uint32_t previousMusicVoice = 0;
    float ambienceFade = 1.0f;  // crossfade position 0..1
    float musicFade = 1.0f;
    std::array<uint32_t, 5> generatedFootsteps{};  // per surface 0..4
    uint32_t generatedJump = 0;
    uint32_t generatedLand = 0;
    uint32_t generatedMissionComplete = 0;
    float footstepAccumulator = 0.0f;
    uint64_t footstepIndex = 0;
    uint64_t jumpIndex = 0;
    uint64_t landIndex = 0;
    bool synaStarted = false;  // the generated-audio client's last start succeeded
    std::map<std::string, uint32_t> generatedClips;       // sound id -> clip, every generated clip loaded
    std::map<std::string, uint32_t> generatedClipByPath;  // cached file -> clip: a file is loaded once
    bool settingsWritePending = false;            // settings changed by a held slider, not yet in the file
    std::optional<int64_t> lastSettingsWriteNs;   // steady clock; empty before the first write
};

// References to main's objects. `audio` is null unless the audio device is open.
struct FrameCallbackContext {
    GameWorld& world;
    MultiplayerClientLayer& multiplayer;
    GameSettings& settings;
    const std::filesystem::path& settingsPath;
    const std::filesystem::path& savePath;
    IRenderBackend& backend;
    RendererConfig& rendererConfig;
    QualityState& quality;
    const RayTracingCapabilities& rayCapabilities;
    RunOptions& options;  // also holds the host, port and name used for connecting
    const MaterialTextureSet& materials;
    AudioEngine* audio;
    const BuiltInClips& clips;
    TelemetryWriter& telemetry;
    FrameCallbackState& state;
    // The generated-audio client and main's configuration of it; without them only built-in audio plays.
    SynaConfig* synaConfig = nullptr;
    SynaClient* syna = nullptr;
    std::ostream* out = nullptr;  // "[SYNA] loaded" lines; none when null
    // Steady clock in nanoseconds that paces the settings writes; empty = std::chrono::steady_clock.
    std::function<int64_t()> steadyNowNs;
};

// The callback body: dt in seconds (0 while a menu is open). Returns false to end the run loop.
bool frameCallback(FrameCallbackContext& context, float dt, const InputState& input, RenderFrame& frame);

// The FrameCallback handed to the backend's run loop; `context` must outlive the loop.
FrameCallback makeFrameCallback(FrameCallbackContext& context);

// The process's steady clock in nanoseconds: what the clock seams here read unless a test sets its own.
int64_t steadyClockNs();

// Writes the settings a held slider left unwritten; main calls it when the run loop has ended, however
// it ended, so the file always holds the last values.
void flushPendingSettings(FrameCallbackContext& context);

// Fills the quality state from the settings' preset and sets the world's far plane from it.
void applyQualityPreset(QualityState& quality, const GameSettings& settings, GameWorld& world);

// The ray-tracing summary line of the graphics page.
std::string rayTracingStatusText(const RayTracingState& state, const RayTracingSettings& configured);

}  // namespace velmor
