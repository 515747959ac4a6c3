#pragma once

// The two records that carry one frame across the layers: InputState (built by the run loop,
// read by the frame callback and the world) and RenderFrame (filled by the world and the callback,
// read by the optimizer, the renderer, the HUD and the menus).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/math.h"
#include "core/scene_object.h"

namespace velmor {

// One constant for every place that needs the lobby server's default address.
inline constexpr const char* kDefaultLobbyServerHost = "127.0.0.1";
inline constexpr uint16_t kDefaultLobbyServerPort = 27020;
inline constexpr const char* kDefaultPlayerName = "Operator";

struct InputState {
    bool quit = false;
    bool moveForward = false;
    bool moveBack = false;
    bool moveLeft = false;
    bool moveRight = false;
    bool sprint = false;
    float moveAxisX = 0.0f;  // right minus left; 0 unless |value| > 0.001
    float moveAxisY = 0.0f;  // forward minus back; same dead zone
    bool jump = false;
    bool attack = false;
    bool interactPressed = false;
    bool interactHeld = false;
    bool menuKey = false;
    bool menuOpen = false;
    bool saveRequested = false;
    bool loadRequested = false;
    bool restartRequested = false;
    bool connectRequested = false;
    bool disconnectRequested = false;
    bool joinRequested = false;
    bool mapSelectRequested = false;
    uint8_t mapIndex = 1;
    std::string serverHost = kDefaultLobbyServerHost;  // empty = the default address
    uint16_t serverPort = kDefaultLobbyServerPort;     // 0 = 27020
    std::string playerName = kDefaultPlayerName;        // empty = "Operator"
    bool volumesChanged = false;
    float masterVolume = 0.75f;
    float sfxVolume = 0.85f;
    float uiVolume = 0.7f;
    float ambienceVolume = 0.45f;
    float musicVolume = 0.32f;
    // A volume slider was still held when the menus were last drawn: its value is not settled yet.
    bool volumeSliderHeld = false;
    bool graphicsApply = false;
    int32_t quality = 2;
    uint32_t maxFps = 60;
    bool vsync = false;
    bool dynamicResolution = true;
    bool rayTracingApply = false;
    bool rayTracingEnabled = false;
    int32_t rayTracingMode = 1;
    int32_t rayTracingQuality = 2;
    bool rtShadows = true;
    bool rtReflections = true;
    bool rtAmbientOcclusion = true;
    bool aiAudioApply = false;
    bool aiAudioEnabled = false;
    int32_t aiAudioCompute = 0;
    bool generateSfx = true;
    bool generateAmbience = true;
    bool generateMusic = true;
    bool mouseLeftDown = false;
    bool mouseRightDown = false;
    float cursorX = 0.0f;
    float cursorY = 0.0f;
    float lookDeltaX = 0.0f;  // already scaled by sensitivity and inversion; 0 while a menu is open
    float lookDeltaY = 0.0f;
    std::vector<std::string> droppedFiles;
    int32_t viewportWidth = 1280;  // drawable size in pixels, at least 1
    int32_t viewportHeight = 720;
};

// Pixel strip of a split frame; all zero means the whole frame.
struct StripRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};
static_assert(sizeof(StripRect) == 16);

struct RenderFrame {
    // Camera and lighting.
    mat4 viewProjection{};
    mat4 auxMatrix{};  // used instead of viewProjection for never-cull objects
    vec3 cameraPosition{};
    StripRect stripRect{};
    float nearPlane = 0.06f;
    float farPlane = 350.0f;
    float verticalFov = 1.3613568f;  // 78 degrees
    vec3 sunDirection{-0.35f, -1.0f, -0.25f};
    vec4 ambientColor{0.012f, 0.018f, 0.025f, 1.0f};

    // Scene.
    std::vector<SceneObject> objects;
    std::vector<PointLight> lights;
    std::string windowTitle;
    uint64_t editorCapture = 0;
    uint64_t staticSceneGeneration = 0;  // 1 on map 0, 2 on map 1

    // Render tuning and switches.
    float renderScale = 1.0f;
    float frameTimeTargetMs = 0.0f;
    bool dynamicResolution = true;
    float lightRange = 200.0f;
    float shadowDistance = 80.0f;
    float drawDistance = 0.0f;
    float lodBias = 1.0f;
    float occlusionExemptDistance = 0.0f;
    float occlusionExemptRadius = 100000.0f;
    bool frustumCulling = true;
    bool occlusionCulling = true;
    bool instancing = true;
    bool clusteredLights = true;
    bool lodHlod = true;
    bool staticCache = true;
    bool skipRedundantBinds = true;
    bool indirectDrawGroups = true;
    bool parallelJobs = true;
    bool deviceLocalGeometry = true;
    bool hudVisible = false;

    // Status texts.
    std::string qualityPresetName;
    std::string rayTracingStatus;
    std::string aiAudioStatus;
    float drawDistanceShown = 0.0f;

    // HUD and minimap.
    std::string hudTitle;
    std::vector<std::string> objectiveLines;
    std::string interactionHint;
    std::string interactionLabel;
    float interactionProgress = -1.0f;
    float healthFraction = -1.0f;
    int32_t health = 0;
    int32_t maxHealth = 100;
    std::string timerText;
    float timerFraction = -1.0f;
    bool timerWarning = false;
    bool missionComplete = false;
    std::string toastText;
    bool minimapVisible = false;
    std::string minimapTitle;
    MinimapPoint minimapMin{};
    MinimapPoint minimapMax{};
    MinimapPoint minimapPlayer{};
    std::vector<MinimapRect> minimapRooms;
    std::vector<MinimapMarker> minimapMarkers;

    // Multiplayer panel.
    bool mpConnected = false;
    std::string mpState = "OFFLINE";
    std::string mpHost = kDefaultLobbyServerHost;
    uint16_t mpPort = kDefaultLobbyServerPort;
    std::string mpPlayerName = kDefaultPlayerName;
    std::string mpError;
    uint32_t mpClientId = 0;
    uint64_t mpRosterSize = 0;
    bool mpInLobby = false;
    uint32_t mpLobbyId = 0;
    std::string mpLobbyName;
    std::string mpMapName;
    uint8_t mpMapId = 1;
    uint32_t mpLeaderId = 0;
    bool mpIsLeader = false;
    uint64_t mpPlayers = 0;
    uint64_t mpReady = 0;
    uint64_t mpReadyTarget = 2;
    uint64_t mpMaxPlayers = 4;
    bool mpReadyRequested = false;
    bool mpMatchStarted = false;
    std::vector<std::string> mpRosterLines;

    // Settings mirror.
    float masterVolume = 0.75f;
    float sfxVolume = 0.85f;
    float uiVolume = 0.7f;
    float ambienceVolume = 0.45f;
    float musicVolume = 0.32f;
    int32_t quality = 2;
    uint32_t maxFps = 60;
    bool vsync = false;
    bool dynamicResolutionSetting = true;
    bool rayTracingEnabled = false;
    int32_t rayTracingMode = 1;
    int32_t rayTracingQuality = 2;
    bool rtShadows = true;
    bool rtReflections = true;
    bool rtAmbientOcclusion = true;
    bool hardwareRayTracingAvailable = false;
    bool softwareGpuRayTracingAvailable = false;
    bool cpuRayTracingAvailable = true;
    std::string rayTracingReason;
    bool aiAudioEnabled = false;
    int32_t aiAudioCompute = 0;
    bool generateSfx = true;
    bool generateAmbience = true;
    bool generateMusic = true;
    bool npuPresent = false;
    bool npuBackendAvailable = false;
    std::string npuName;
    std::string npuBackendDevice;

    // Members are values, so the implicit copy is deep and the implicit move moves strings and vectors.
    RenderFrame() = default;
    RenderFrame(const RenderFrame&) = default;
    RenderFrame(RenderFrame&&) noexcept = default;
    RenderFrame& operator=(const RenderFrame&) = default;
    RenderFrame& operator=(RenderFrame&&) noexcept = default;
};

}  // namespace velmor
