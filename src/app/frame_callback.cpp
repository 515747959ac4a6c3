/*
 * Runs one game frame. frameCallback first drives the multiplayer client through its requests,
 * connection, match start, received shared state and server correction. It then applies any
 * settings the menus changed, handles restart, load and save, steps the world, and sends the local
 * player and the host's run to the server. Last, it fills the render frame's panels, plays the
 * sounds and writes telemetry. FrameCallbackState carries what spans frames: the match flag, the
 * last world sequence, the toast, the event counters already heard, voice handles, crossfades and
 * the pending settings write. The match start and merged state must land before world.update, and
 * the sent velocity is measured after it from the previous position.
 */
#include "app/frame_callback.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>

#include "app/coop_state.h"
#include "app/generated_audio.h"
#include "audio/audio_engine.h"
#include "audio/syna/syna_client.h"
#include "audio/syna/syna_prompts.h"
#include "audio/builtin_clips.h"
#include "core/save_file.h"
#include "game/avatar.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "render/upscale/probes.h"

namespace velmor {
namespace {

constexpr uint8_t kBusSfx = static_cast<uint8_t>(AudioBus::Sfx);
constexpr uint8_t kBusUi = static_cast<uint8_t>(AudioBus::Ui);
constexpr uint8_t kBusAmbience = static_cast<uint8_t>(AudioBus::Ambience);
constexpr uint8_t kBusMusic = static_cast<uint8_t>(AudioBus::Music);

// These are the fade lengths and the levels the generated ambience and music loops settle at once
// playCrossfade reaches full fade.
constexpr float kAmbienceFadeSeconds = 2.5f;
constexpr float kAmbienceVolume = 0.58f;
constexpr float kMusicFadeSeconds = 5.0f;
constexpr float kMusicVolume = 0.7f;
// There is one pitch per built-in footstep slot, indexed by the same step as the clip, so
// clips.footsteps must not hold more than six clips.
constexpr std::array<float, 6> kFootstepPitches = {0.99f, 1.015f, 0.985f, 1.01f, 0.995f, 1.02f};

// This replaces any toast still showing. frameCallback shows the text while the seconds remain and
// counts them down by dt.
void setToast(FrameCallbackState& state, std::string text, float seconds) {
    state.toastMessage = std::move(text);
    state.toastSeconds = seconds;
}

// Grounded is judged by eye height alone: within 0.001 of kEyeHeight counts, and any other height,
// such as mid-jump, does not.
bool isGrounded(const GameWorld& world) { return std::fabs(world.position.y - kEyeHeight) < 0.001f; }

bool isConnected(const FrameCallbackContext& context) {
    return context.multiplayer.state() == ClientState::Connected;
}

// The client is in a running co-op match. Only a match start sets matchActive.
bool inMatch(const FrameCallbackContext& context) { return context.state.matchActive && isConnected(context); }

// Leaves the match on this side: the world runs on its own again and the next match start is taken.
void clearMatch(FrameCallbackContext& context) {
    context.state.matchActive = false;
    // A zero sequence lets the first world state of the next match through the repeat check in
    // receiveSharedState, unless that state carries sequence 0 itself.
    context.state.lastWorldSequence = 0;
    context.world.networked = false;
    context.world.coopHost = false;
}

void disconnectMultiplayer(FrameCallbackContext& context) {
    context.multiplayer.disconnect();
    clearMatch(context);
    setToast(context.state, "MULTIPLAYER DISCONNECTED", kToastDisconnected);
}

void connectMultiplayer(FrameCallbackContext& context, const InputState& input) {
    RunOptions& options = context.options;
    // Empty or zero menu fields fall back to the defaults. The chosen values stay in options, so
    // the multiplayer panel shows what was actually used.
    options.serverHost = input.serverHost.empty() ? std::string(kDefaultLobbyServerHost) : input.serverHost;
    options.serverPort = input.serverPort == 0 ? kDefaultServerPort : input.serverPort;
    options.playerName = input.playerName.empty() ? std::string(kDefaultPlayerName) : input.playerName;
    // A new session never inherits the old one's match.
    clearMatch(context);
    MultiplayerClientLayer& client = context.multiplayer;
    // A true return only starts the session. The CONNECTED toast comes later from
    // announceClientState, once the client's state changes to Connected.
    if (client.connect(options.serverHost, options.serverPort, options.playerName, options.platform,
                       kConnectTimeoutMs)) {
        setToast(context.state, "SEARCHING LOBBIES // " + options.serverHost + ":" + std::to_string(options.serverPort),
                 kToastConnect);
    } else {
        setToast(context.state, "MULTIPLAYER CONNECT FAILED // " + client.errorText(), kToastConnect);
    }
}

void selectLobbyMap(FrameCallbackContext& context, const InputState& input) {
    // Any nonzero index selects map 1, so only maps 0 and 1 can be chosen.
    const uint8_t map = input.mapIndex != 0 ? 1 : 0;
    if (context.multiplayer.selectMap(map)) {
        setToast(context.state, std::string("MAP SELECTED // ") + mapName(map), kToastMapSelect);
    } else {
        setToast(context.state, "ONLY LOBBY LEADER CAN SELECT MAP", kToastMapSelect);
    }
}

void joinLobby(FrameCallbackContext& context) {
    const bool joined = context.multiplayer.requestJoin();
    setToast(context.state, joined ? "LOBBY JOINED // READY" : "LOBBY JOIN FAILED", kToastJoin);
}

void startMatch(FrameCallbackContext& context) {
    FrameCallbackState& state = context.state;
    GameWorld& world = context.world;
    const MultiplayerClientLayer& client = context.multiplayer;
    const LobbyInfo& lobby = client.lobby();
    // Set first, so the inMatch checks that run later in this frame see the match as running.
    state.matchActive = true;
    // Any lobby map id other than 1 falls back to map 0, which matches selectLobbyMap.
    const uint8_t map = lobby.mapId == 1 ? 1 : 0;
    world.selectMap(map);
    world.restartRun();
    // Odd client ids spawn at -kMatchSpawnX and even ones at +kMatchSpawnX, so clients 1 and 2
    // start on opposite sides.
    const float x = (client.clientId() % 2u) == 1u ? -kMatchSpawnX : kMatchSpawnX;
    const float z = map == 1 ? kMatchSpawnZKappa : kMatchSpawnZJunction;
    world.setSpawnPose(vec3{x, kEyeHeight, z}, 0.0f, 0.0f);
    // Resetting previousPosition keeps the spawn jump out of the next sent velocity. The cooldown
    // stops applyServerCorrection from moving the player until kCorrectionCooldownSeconds have
    // passed.
    state.previousPosition = world.position;
    state.correctionCooldown = kCorrectionCooldownSeconds;
    setToast(state, "MATCH START // " + lobby.mapName, kToastMatchStart);
}

// The host's relayed state comes back to it too; merging that echo would pull its own stalkers back
// by one round trip, so only the others merge.
void receiveSharedState(FrameCallbackContext& context) {
    FrameCallbackState& state = context.state;
    const MultiplayerClientLayer& client = context.multiplayer;
    // Outside a match, leftover networked and host flags are cleared on every frame.
    if (!inMatch(context)) {
        clearMatch(context);
        return;
    }
    if (!client.hasReceivedWorldState()) return;
    GameWorld& world = context.world;
    world.networked = true;
    // The host role follows the server's latest state, so if the host changes mid-match,
    // publishing and merging change over with it.
    world.coopHost = client.isWorldStateHost();
    const WorldState& received = client.receivedWorldState();
    // The same state is read every frame until a newer one arrives, and the sequence check merges
    // each one only once.
    if (received.sequence == state.lastWorldSequence) return;
    state.lastWorldSequence = received.sequence;
    if (!world.coopHost) world.applySharedState(unpackWorldState(received));
}

void applyServerCorrection(FrameCallbackContext& context) {
    const MultiplayerClientLayer& client = context.multiplayer;
    const PlayerState* server = client.ownServerState();
    if (server == nullptr || !isConnected(context) || context.state.correctionCooldown > 0.0f) return;
    const vec3 serverPosition{server->positionX, server->positionY, server->positionZ};
    // Only drift beyond kCorrectionDistance snaps the player. Smaller differences leave the local
    // position alone.
    if (vec3Length(vec3Subtract(serverPosition, context.world.position)) <= kCorrectionDistance) return;
    context.world.setPlayerPose(serverPosition, server->yaw);
    // previousPosition moves with the snap, so the velocity sent after this frame does not include
    // the teleport.
    context.state.previousPosition = serverPosition;
    setToast(context.state, "SERVER POSITION CORRECTION", kToastCorrection);
}

void announceClientState(FrameCallbackContext& context) {
    const MultiplayerClientLayer& client = context.multiplayer;
    FrameCallbackState& state = context.state;
    // A toast appears once per change of state, not on every frame spent in that state.
    if (client.state() == state.lastClientState) return;
    state.lastClientState = client.state();
    if (client.state() == ClientState::Connected) {
        setToast(state, "MULTIPLAYER CONNECTED // PLAYER " + std::to_string(client.clientId()), kToastConnected);
    } else if (client.state() == ClientState::Rejected) {
        setToast(state, "MULTIPLAYER REJECTED // " + std::string(rejectReason(client)), kToastRejected);
    }
}

// Requests, the client's own traffic, the match start and everything the server said since last frame,
// before the world steps.
void runMultiplayerBeforeUpdate(FrameCallbackContext& context, float dt, const InputState& input) {
    FrameCallbackState& state = context.state;
    MultiplayerClientLayer& client = context.multiplayer;
    // Disconnect runs before connect, so a frame that asks for both ends on a fresh connection
    // with its match cleared.
    if (input.disconnectRequested) disconnectMultiplayer(context);
    if (input.connectRequested) connectMultiplayer(context, input);
    if (input.mapSelectRequested) selectLobbyMap(context, input);
    if (input.joinRequested) joinLobby(context);
    // Everything below reads the client's state after this update.
    client.update(dt);

    // A dropped connection or a lobby that is not (or no longer) running ends this side's match, so
    // the game is never left half in one.
    if (!isConnected(context) || !client.lobby().started) clearMatch(context);
    // This runs once per match: startMatch sets matchActive, and only clearMatch clears it.
    if (isConnected(context) && client.lobby().started && !state.matchActive) startMatch(context);

    // The cooldown is clamped at 0, and applyServerCorrection acts only once it has reached 0.
    state.correctionCooldown = std::max(0.0f, state.correctionCooldown - dt);
    receiveSharedState(context);
    applyServerCorrection(context);
    announceClientState(context);
}

// Whether this client publishes the shared run: the host the server named in its latest world state,
// or, before the first one arrives, the lobby leader, whom the server makes host at the start. The
// server refuses every other client's world state.
bool publishesWorldState(const MultiplayerClientLayer& client) {
    if (client.hasReceivedWorldState()) return client.isWorldStateHost();
    // A clientId of 0 means no id has been given yet, so such a client never matches a leader id
    // of 0.
    return client.clientId() != 0 && client.clientId() == client.lobby().leaderPlayerId;
}

void addRemoteAvatars(const FrameCallbackContext& context, RenderFrame& frame) {
    for (const RosterEntry& remote : context.multiplayer.remotePlayers()) {
        const PlayerState& s = remote.smoothed;
        if (frame.minimapVisible) {
            frame.minimapMarkers.push_back(MinimapMarker{s.positionX, s.positionZ, kMarkerRemotePlayer});
        }
        // Only horizontal velocity feeds the swing, so vertical motion from jumps and falls is
        // left out.
        const float horizontalSpeed = std::sqrt(s.velocityX * s.velocityX + s.velocityZ * s.velocityZ);
        const float swing =
            avatarSwing(static_cast<float>(context.state.elapsedSeconds), remote.playerId, horizontalSpeed);
        AvatarContext avatar;
        avatar.position = vec3{s.positionX, s.positionY, s.positionZ};
        // The avatar is turned about +Y by the smoothed yaw.
        avatar.yawRotation = mat4Rotate(mat4::identity(), s.yaw, vec3{0.0f, 1.0f, 0.0f});
        avatar.frame = &frame;
        addAvatarParts(avatar, swing);
    }
}

// The local player to the server, the host's run to the others, and the other players into the frame.
void runMultiplayerAfterUpdate(FrameCallbackContext& context, float dt, const InputState& input, RenderFrame& frame) {
    FrameCallbackState& state = context.state;
    const GameWorld& world = context.world;
    MultiplayerClientLayer& client = context.multiplayer;
    // While disconnected, previousPosition keeps tracking the player, so the first velocity after
    // connecting is measured over one frame and not from a stale position.
    if (!isConnected(context)) {
        state.previousPosition = world.position;
        return;
    }
    PlayerState own;
    own.positionX = world.position.x;
    own.positionY = world.position.y;
    own.positionZ = world.position.z;
    // dt is floored at 1 ms so a zero-length frame cannot divide by zero. For example, moving 0.05
    // units in 0.016 s gives 3.125 units per second.
    const float seconds = std::max(0.001f, dt);
    own.velocityX = (world.position.x - state.previousPosition.x) / seconds;
    own.velocityY = (world.position.y - state.previousPosition.y) / seconds;
    own.velocityZ = (world.position.z - state.previousPosition.z) / seconds;
    state.previousPosition = world.position;
    const vec3 forward = world.cameraForward();
    // Yaw comes from atan2(x, z): facing +Z is 0 and facing +X is π/2. Pitch clamps y first, so
    // rounding just past ±1 cannot make asin return NaN.
    own.yaw = std::atan2(forward.x, forward.z);
    own.pitch = std::asin(std::clamp(forward.y, -1.0f, 1.0f));
    own.health = world.health;
    own.flags = (isGrounded(world) ? kPlayerFlagGrounded : 0u) | (input.sprint ? kPlayerFlagSprint : 0u) |
                (input.attack ? kPlayerFlagAttack : 0u);
    client.setLocalPlayerState(own);

    // Only the publisher sends the run, and only during a match. Every other client sends just its
    // own player state.
    if (state.matchActive && publishesWorldState(client)) {
        client.setWorldState(packWorldState(world.exportSharedState()));
    }
    addRemoteAvatars(context, frame);
}

// Generated sound effects replace the built-in ones only while the generated-audio client runs in
// generated mode with effects switched on.
bool generatedSfxActive(const FrameCallbackContext& context) {
    return context.synaConfig != nullptr && context.synaConfig->mode == 1 && context.synaConfig->generateSfx != 0;
}

int64_t steadyNowNs(const FrameCallbackContext& context) {
    // An injected clock, when set, replaces the steady clock for the held-slider throttle.
    return context.steadyNowNs ? context.steadyNowNs() : steadyClockNs();
}

// Replaces the settings file with every current value, so whatever a held slider left pending goes too.
void writeSettings(FrameCallbackContext& context) {
    saveSettings(context.settingsPath, context.settings);
    context.state.settingsWritePending = false;
    context.state.lastSettingsWriteNs = steadyNowNs(context);
}

// A dragged slider sends a new value nearly every frame, and each write replaces the file with a sync
// and a rename, milliseconds on a slow disk: while one is held the file is written at most once per
// interval, and the value it settles on as soon as it is released or its menu closes.
void writePendingSettings(FrameCallbackContext& context, const InputState& input) {
    const FrameCallbackState& state = context.state;
    if (!state.settingsWritePending) return;
    // Writes are throttled only while the slider is held and a previous write time exists. Without
    // a recorded write, the first change is written at once.
    if (input.volumeSliderHeld && state.lastSettingsWriteNs &&
        steadyNowNs(context) - *state.lastSettingsWriteNs < kHeldSliderWriteIntervalNs) {
        return;
    }
    writeSettings(context);
}

void stopVoice(FrameCallbackContext& context, uint32_t& voice) {
    // The handle is always zeroed, even without an engine, so a voice is never stopped twice
    // through the same handle.
    if (context.audio != nullptr && voice != 0) context.audio->stopVoice(voice);
    voice = 0;
}

void applyVolumes(FrameCallbackContext& context, const InputState& input) {
    GameSettings& settings = context.settings;
    // Each volume is clamped to 0..1 before being stored and before reaching the engine.
    settings.audio_master = std::clamp(input.masterVolume, 0.0f, 1.0f);
    settings.audio_sfx = std::clamp(input.sfxVolume, 0.0f, 1.0f);
    settings.audio_ui = std::clamp(input.uiVolume, 0.0f, 1.0f);
    settings.audio_ambience = std::clamp(input.ambienceVolume, 0.0f, 1.0f);
    settings.audio_music = std::clamp(input.musicVolume, 0.0f, 1.0f);
    if (context.audio != nullptr) {
        context.audio->setMasterVolume(settings.audio_master);
        context.audio->setBusVolume(kBusSfx, settings.audio_sfx);
        context.audio->setBusVolume(kBusUi, settings.audio_ui);
        context.audio->setBusVolume(kBusAmbience, settings.audio_ambience);
        context.audio->setBusVolume(kBusMusic, settings.audio_music);
    }
    context.state.settingsWritePending = true;  // the file follows once the slider allows it
}

void applyGraphics(FrameCallbackContext& context, const InputState& input) {
    GameSettings& settings = context.settings;
    settings.quality = std::clamp(input.quality, 0, 3);
    // A value of 0 means uncapped. Any other value is held to 30..250, so 10 becomes 30 and 500
    // becomes 250.
    settings.max_fps = input.maxFps == 0 ? 0u : std::clamp(input.maxFps, 30u, 250u);
    settings.dynamic_resolution = input.dynamicResolution;
    std::string note;
    // Vsync is touched only when it differs. If the backend refuses, the setting keeps its old
    // value and the message goes into the toast.
    if (input.vsync != settings.vsync) {
        std::string message;
        if (context.backend.setVsync(input.vsync, message)) {
            settings.vsync = input.vsync;
            context.rendererConfig.vsync = input.vsync ? 1 : 0;
        } else {
            note = "VSYNC APPLY FAILED: " + message;
        }
    }
    context.backend.setTargetFps(settings.max_fps);
    // This reloads the whole preset for the quality just clamped, replacing every QualityState
    // field, and resets the world's far plane from its draw distance.
    applyQualityPreset(context.quality, settings, context.world);
    // Graphics changes are written at once instead of through the pending-write throttle.
    writeSettings(context);
    setToast(context.state, note.empty() ? "GRAPHICS SETTINGS APPLIED" : "GRAPHICS SETTINGS APPLIED | " + note,
             kToastGraphics);
}

void applyRayTracing(FrameCallbackContext& context, const InputState& input) {
    RayTracingSettings& wanted = context.settings.rayTracing;
    wanted.enabled = input.rayTracingEnabled ? 1 : 0;
    // Menu integers are clamped to the enum ranges, modes 0..4 and qualities 0..3, before the
    // cast.
    wanted.mode = static_cast<RayTracingMode>(std::clamp(input.rayTracingMode, 0, 4));
    wanted.quality = static_cast<RayTracingQuality>(std::clamp(input.rayTracingQuality, 0, 3));
    wanted.shadows = input.rtShadows ? 1 : 0;
    wanted.reflections = input.rtReflections ? 1 : 0;
    wanted.ambientOcclusion = input.rtAmbientOcclusion ? 1 : 0;

    std::string message;
    std::string toast;
    // On success, the live renderer config follows the request, and the backend's message becomes
    // the toast.
    if (context.backend.setRayTracingLive(wanted, message)) {
        context.rendererConfig.rayTracing = wanted;
        toast = message;
    } else if (wanted.enabled != 0 && context.backend.rayTracingCapabilities().softwareGpu != 0) {
        // The requested path is unavailable but the GPU's compute path is: run that one, and keep
        // the request in the settings so the wanted mode returns on hardware that has it.
        RayTracingSettings fallback = wanted;
        fallback.mode = RayTracingMode::SoftwareGpu;
        std::string retryMessage;
        if (context.backend.setRayTracingLive(fallback, retryMessage)) {
            context.rendererConfig.rayTracing = fallback;
            // Both messages go into the toast, so the player sees why the request failed and what
            // replaced it.
            toast = message + " | " + retryMessage;
        } else {
            toast = message;
        }
    } else {
        toast = message;
    }
    // The file stores the request, not the fallback, even when nothing could be applied.
    writeSettings(context);
    setToast(context.state, toast, kToastRayTracing);
}

void applyGeneratedAudio(FrameCallbackContext& context, const InputState& input) {
    GameSettings& settings = context.settings;
    settings.audio_content_mode = input.aiAudioEnabled ? 1 : 0;
    settings.ai_audio_compute = static_cast<uint8_t>(std::clamp(input.aiAudioCompute, 0, 3));
    settings.ai_generate_sfx = input.generateSfx;
    settings.ai_generate_ambience = input.generateAmbience;
    settings.ai_generate_music = input.generateMusic;
    if (context.audio != nullptr) {
        // Turning a kind off, or leaving generated mode, stops both the current and the fading-out
        // voice at once instead of letting a crossfade finish.
        if (!settings.ai_generate_ambience || settings.audio_content_mode == 0) {
            stopVoice(context, context.state.ambienceVoice);
            stopVoice(context, context.state.previousAmbienceVoice);
        }
        if (!settings.ai_generate_music || settings.audio_content_mode == 0) {
            stopVoice(context, context.state.musicVoice);
            stopVoice(context, context.state.previousMusicVoice);
        }
    }
    // Without a generated-audio client or config, only the settings file is updated.
    if (context.syna == nullptr || context.synaConfig == nullptr) {
        writeSettings(context);
        return;
    }
    SynaConfig& synaConfig = *context.synaConfig;
    SynaClient& syna = *context.syna;
    synaConfig.mode = settings.audio_content_mode;
    copySynaSettings(settings, synaConfig);
    // start runs on every apply with the new config. synaStarted records the outcome and drives
    // both the toast and the status text.
    context.state.synaStarted = syna.start(synaConfig);
    // Sounds are requested only when the running client really ended up in generated mode.
    if (context.state.synaStarted && syna.config().mode == 1) requestSynaAudio(syna, synaConfig, context.world);
    writeSettings(context);
    const SynaStatus status = syna.status();
    std::string toast = synaConfig.mode == 1
                            ? (context.state.synaStarted ? "AI AUDIO ENABLED" : "AI AUDIO UNAVAILABLE - BUILT-IN FALLBACK")
                            : "AI AUDIO DISABLED";
    if (status.npuPresent != 0) toast += " | NPU: " + status.npuName;
    setToast(context.state, toast, kToastAiAudio);
}

void restartRun(FrameCallbackContext& context) {
    FrameCallbackState& state = context.state;
    if (inMatch(context)) {
        setToast(state, "MULTIPLAYER MATCH STATE IS SERVER CONTROLLED", kToastMatchControlled);
        return;
    }
    stopVoice(context, state.interactionLoopVoice);
    context.world.restartRun();
    // These counters are zeroed together with completionAnnounced, so the next completed run
    // toasts and plays its sound again.
    state.seenStarted = state.seenCompleted = state.seenCancelled = state.seenJumps = state.seenLandings = 0;
    state.completionAnnounced = false;
    setToast(state, "MISSION RESTARTED", kToastRestart);
}

void loadRun(FrameCallbackContext& context) {
    FrameCallbackState& state = context.state;
    if (inMatch(context)) {
        setToast(state, "LOAD DISABLED DURING MULTIPLAYER", kToastLoad);
        return;
    }
    SaveState saved;
    if (!readSaveFile(context.savePath, saved)) {
        setToast(state, "NO VALID SAVE FOUND", kToastLoad);
        return;
    }
    GameWorld& world = context.world;
    stopVoice(context, state.interactionLoopVoice);
    world.applySaveState(saved);
    // Events that happened before the save must not sound again.
    state.seenStarted = world.interactionsStarted;
    state.seenCompleted = world.interactionsCompleted;
    state.seenCancelled = world.interactionsCancelled;
    state.seenJumps = world.jumps;
    state.seenLandings = world.landings;
    // A save that is already complete does not announce completion a second time.
    state.completionAnnounced = world.isServiceRunComplete();
    setToast(state, "SAVE LOADED", kToastLoad);
}

void saveRun(FrameCallbackContext& context) {
    if (inMatch(context)) {
        setToast(context.state, "SAVE DISABLED DURING MULTIPLAYER", kToastSave);
        return;
    }
    const bool saved = writeSaveFile(context.savePath, context.world.exportSaveState());
    setToast(context.state, saved ? "GAME SAVED" : "SAVE FAILED", kToastSave);
}

void fillMultiplayerPanel(const FrameCallbackContext& context, RenderFrame& frame) {
    const MultiplayerClientLayer& client = context.multiplayer;
    const LobbyInfo& lobby = client.lobby();
    const bool connected = isConnected(context);
    frame.mpConnected = connected;
    frame.mpState = clientStateName(client.state());
    frame.mpHost = context.options.serverHost;
    frame.mpPort = context.options.serverPort;
    frame.mpPlayerName = context.options.playerName;
    frame.mpError = std::string(rejectReason(client));
    frame.mpClientId = client.clientId();
    frame.mpRosterSize = client.rosterSize();
    frame.mpInLobby = connected && client.hasLobbyInfo();
    frame.mpLobbyId = lobby.lobbyId;
    frame.mpLobbyName = lobby.lobbyName;
    frame.mpMapName = lobby.mapName;
    frame.mpMapId = lobby.mapId;
    frame.mpLeaderId = lobby.leaderPlayerId;
    // Leader controls show only before the match starts and only once a nonzero leader id matches
    // this client.
    frame.mpIsLeader = connected && !lobby.started && lobby.leaderPlayerId != 0 &&
                       lobby.leaderPlayerId == client.clientId();
    frame.mpPlayers = lobby.playerCount;
    frame.mpReady = lobby.readyCount;
    frame.mpReadyTarget = lobby.readyTarget;
    frame.mpMaxPlayers = lobby.maxPlayers;
    frame.mpReadyRequested = lobby.localRequested;
    frame.mpMatchStarted = lobby.started;
    frame.mpRosterLines.clear();
    for (const LobbyRosterRow& row : client.lobbyRoster()) {
        frame.mpRosterLines.push_back(row.name + " // " + platformName(row.platform));
    }
}

void fillSettingsMirror(const FrameCallbackContext& context, RenderFrame& frame) {
    const GameSettings& s = context.settings;
    frame.masterVolume = s.audio_master;
    frame.sfxVolume = s.audio_sfx;
    frame.uiVolume = s.audio_ui;
    frame.ambienceVolume = s.audio_ambience;
    frame.musicVolume = s.audio_music;
    frame.quality = s.quality;
    frame.maxFps = s.max_fps;
    frame.vsync = s.vsync;
    frame.dynamicResolutionSetting = s.dynamic_resolution;
    frame.rayTracingEnabled = s.rayTracing.enabled != 0;
    frame.rayTracingMode = static_cast<int32_t>(s.rayTracing.mode);
    frame.rayTracingQuality = static_cast<int32_t>(s.rayTracing.quality);
    frame.rtShadows = s.rayTracing.shadows != 0;
    frame.rtReflections = s.rayTracing.reflections != 0;
    frame.rtAmbientOcclusion = s.rayTracing.ambientOcclusion != 0;
    const RayTracingCapabilities& caps = context.rayCapabilities;
    // Hardware ray tracing is offered only when both the hardware flag and ray query are present.
    frame.hardwareRayTracingAvailable = caps.hardware != 0 && caps.rayQuery != 0;
    frame.softwareGpuRayTracingAvailable = caps.softwareGpu != 0;
    frame.cpuRayTracingAvailable = caps.cpu != 0;
    frame.rayTracingReason = caps.reason;
    frame.aiAudioEnabled = s.audio_content_mode == 1;
    frame.aiAudioCompute = s.ai_audio_compute;
    frame.generateSfx = s.ai_generate_sfx;
    frame.generateAmbience = s.ai_generate_ambience;
    frame.generateMusic = s.ai_generate_music;
    // Without a generated-audio client, the NPU fields of the frame are left untouched.
    if (context.syna == nullptr) return;
    const SynaStatus synaStatus = context.syna->status();
    frame.npuPresent = synaStatus.npuPresent != 0;
    frame.npuBackendAvailable = synaStatus.npuBackendAvailable != 0;
    frame.npuName = synaStatus.npuName;
    frame.npuBackendDevice = synaStatus.npuBackendDevice;
}

void fillQualityFields(const FrameCallbackContext& context, RenderFrame& frame) {
    const QualityState& q = context.quality;
    frame.drawDistance = q.drawDistance;
    frame.lodBias = q.lodBias;
    frame.occlusionExemptDistance = q.occlusionExemptDistance;
    frame.occlusionExemptRadius = q.occlusionExemptRadius;
    frame.occlusionCulling = q.occlusionCulling;
    frame.lodHlod = q.lodHlod;
    frame.qualityPresetName = q.qualityPresetName;
    frame.drawDistanceShown = q.drawDistance;
    // Smoke and benchmark runs measure the renderer as configured, without the preset's targets.
    if (!context.options.smoke && !context.options.benchmarkMode()) {
        frame.dynamicResolution = context.settings.dynamic_resolution;
        frame.frameTimeTargetMs = q.frameTimeTargetMs;
        frame.lightRange = q.lightRange;
        frame.shadowDistance = q.shadowDistance;
    }
}

void playCrossfade(AudioEngine& audio, uint32_t& current, uint32_t& previous, float& fade, float dt,
                   float seconds, float volume) {
    // Nothing happens without a current voice or once the fade is complete. With the 2.5 s
    // ambience fade and 0.5 s frames, fade goes 0.2, 0.4, up to 1.0, and the new loop rises to
    // 0.58 while the old one falls to 0.
    if (current == 0 || fade >= 1.0f) return;
    fade = std::min(1.0f, fade + dt / seconds);
    audio.setVoiceVolume(current, fade * volume);
    if (previous != 0) audio.setVoiceVolume(previous, (1.0f - fade) * volume);
    // At full fade the old voice is stopped and forgotten, so the next crossfade starts with no
    // leftover voice.
    if (fade >= 1.0f && previous != 0) {
        audio.stopVoice(previous);
        previous = 0;
    }
}

// Clip 0 means nothing is loaded. The returned handle is then 0, which stopVoice treats as nothing
// playing.
uint32_t play(AudioEngine& audio, uint32_t clip, uint8_t bus, float volume, float pitch, bool loop = false) {
    return clip == 0 ? 0 : audio.play(clip, bus, volume, pitch, loop);
}

// Finished generations replace the built-in clips: world sounds crossfade in, effects take their slot.
void loadGeneratedClips(FrameCallbackContext& context) {
    if (context.syna == nullptr) return;
    // playSounds is the only caller and runs only with an audio engine, so the dereference needs
    // no check here.
    AudioEngine& audio = *context.audio;
    FrameCallbackState& state = context.state;
    for (const SynaEvent& event : context.syna->takeEvents()) {
        const std::string path = event.wavPath.string();
        // The mixer never frees clips: a file met again (a cache hit after a restart) reuses its clip.
        uint32_t clip = 0;
        if (const auto known = state.generatedClipByPath.find(path); known != state.generatedClipByPath.end()) {
            clip = known->second;
        } else {
            clip = audio.loadWav(path, "syna." + event.soundId);
            // A file that fails to load is not remembered, so a later event for the same path
            // tries to load it again.
            if (clip == 0) continue;
            state.generatedClipByPath[path] = clip;
        }
        // The latest clip for a sound id replaces any earlier one.
        state.generatedClips[event.soundId] = clip;
        if (context.out != nullptr) *context.out << "[SYNA] loaded " << event.soundId << " <- " << path << std::endl;
        if (event.kind == SynaSoundKind::Ambience) {
            // The current loop becomes the one fading out and the new loop starts silent.
            // playCrossfade then raises it over the following frames, starting this frame.
            state.previousAmbienceVoice = state.ambienceVoice;
            state.ambienceVoice = audio.play(clip, kBusAmbience, 0.0f, 1.0f, true);
            state.ambienceFade = 0.0f;
        } else if (event.kind == SynaSoundKind::Music) {
            state.previousMusicVoice = state.musicVoice;
            state.musicVoice = audio.play(clip, kBusMusic, 0.0f, 1.0f, true);
            state.musicFade = 0.0f;
        } else {
            // A footstep generation fills the slot of every surface whose request names this sound
            // id. Surfaces beyond the slot table are ignored.
            for (const FootstepSoundRequest& row : footstepSoundRequests())
                if (event.soundId == row.soundId && row.surface < state.generatedFootsteps.size())
                    state.generatedFootsteps[row.surface] = clip;
            if (event.soundId == kJumpSoundId) state.generatedJump = clip;
            if (event.soundId == kLandSoundId) state.generatedLand = clip;
            if (event.soundId == kMissionCompleteSoundId) state.generatedMissionComplete = clip;
        }
    }
}

void playSounds(FrameCallbackContext& context, float dt, const InputState& input, bool missionCompleteSound) {
    AudioEngine& audio = *context.audio;
    FrameCallbackState& state = context.state;
    const GameWorld& world = context.world;
    const BuiltInClips& clips = context.clips;
    const bool aiSfx = generatedSfxActive(context);

    // Clips are loaded before the crossfades, so a loop that arrived this frame begins fading in
    // on the same frame.
    loadGeneratedClips(context);

    playCrossfade(audio, state.ambienceVoice, state.previousAmbienceVoice, state.ambienceFade, dt,
                  kAmbienceFadeSeconds, kAmbienceVolume);
    playCrossfade(audio, state.musicVoice, state.previousMusicVoice, state.musicFade, dt, kMusicFadeSeconds,
                  kMusicVolume);

    audio.setListener(AudioListener{world.position, world.cameraForward(), vec3{0.0f, 1.0f, 0.0f}});

    // Event sounds follow changes in the world's counters, so several jumps within one frame still
    // make a single sound.
    if (world.jumps != state.seenJumps) {
        state.seenJumps = world.jumps;
        // Built-in jumps rotate in turn, so clips.jumps must not be empty. A generated clip
        // replaces whichever one was due, but the rotation still advances.
        uint32_t clip = clips.jumps[state.jumpIndex % clips.jumps.size()];
        if (aiSfx && state.generatedJump != 0) clip = state.generatedJump;
        state.jumpIndex = (state.jumpIndex + 1) % clips.jumps.size();
        play(audio, clip, kBusSfx, 0.38f, 1.0f);
    }

    if (world.landings != state.seenLandings) {
        state.seenLandings = world.landings;
        uint32_t clip = clips.landings[state.landIndex % clips.landings.size()];
        if (aiSfx && state.generatedLand != 0) clip = state.generatedLand;
        state.landIndex = (state.landIndex + 1) % clips.landings.size();
        const float speed = world.lastLandingSpeed;
        // Harder landings are louder and lower. At speed 4, volume is 0.50 and pitch is 1.02. At
        // speed 10, volume 0.83 clamps to 0.78 and pitch is 0.93. At speed 0, volume is raised to
        // 0.3 and pitch capped at 1.04.
        play(audio, clip, kBusSfx, std::clamp(0.28f + 0.055f * speed, 0.3f, 0.78f),
             std::clamp(1.08f - 0.015f * speed, 0.88f, 1.04f));
    }

    if (missionCompleteSound) {
        const uint32_t clip =
            (aiSfx && state.generatedMissionComplete != 0) ? state.generatedMissionComplete : clips.missionComplete;
        play(audio, clip, kBusUi, 0.72f, 1.0f);
    }

    if (isGrounded(world) && world.horizontalSpeed > 0.35f) {
        state.footstepAccumulator += dt;
        // The step interval shrinks from 0.52 s at low speed to 0.33 s at 6.4 units/s and above.
        // At 3.2 units/s, for example, it is 0.425 s.
        const float interval = 0.52f - 0.19f * std::clamp(world.horizontalSpeed / 6.4f, 0.0f, 1.0f);
        if (state.footstepAccumulator >= interval) {
            // fmod keeps only the remainder, so the cadence carries across frames and a long frame
            // yields one step, not a burst.
            state.footstepAccumulator = std::fmod(state.footstepAccumulator, interval);
            // The zone type picks the surface only for generated footsteps. The built-in clip
            // comes from the rotation.
            const uint8_t surface = world.playerZoneType();
            const size_t step = state.footstepIndex % clips.footsteps.size();
            uint32_t clip = clips.footsteps[step];
            if (aiSfx && surface < state.generatedFootsteps.size() && state.generatedFootsteps[surface] != 0) {
                clip = state.generatedFootsteps[surface];
            }
            state.footstepIndex = (state.footstepIndex + 1) % clips.footsteps.size();
            // The pitch is indexed by the same step as the built-in clip, even when a generated
            // clip replaces that clip.
            play(audio, clip, kBusSfx, input.sprint ? 0.43f : 0.34f, kFootstepPitches[step]);
        }
    } else {
        // While standing or airborne, the accumulator is capped at 0.1 s. The first step after
        // moving again therefore comes at least interval minus 0.1 s later.
        state.footstepAccumulator = std::min(0.1f, state.footstepAccumulator);
    }

    // A new interaction restarts the loop. Completion or cancellation stops it and plays its own
    // sound.
    if (world.interactionsStarted != state.seenStarted) {
        state.seenStarted = world.interactionsStarted;
        stopVoice(context, state.interactionLoopVoice);
        state.interactionLoopVoice = play(audio, clips.interactionLoop, kBusUi, 0.3f, 1.0f, true);
    }
    if (world.interactionsCompleted != state.seenCompleted) {
        state.seenCompleted = world.interactionsCompleted;
        stopVoice(context, state.interactionLoopVoice);
        play(audio, clips.interactionComplete, kBusUi, 0.65f, 1.0f);
    }
    if (world.interactionsCancelled != state.seenCancelled) {
        state.seenCancelled = world.interactionsCancelled;
        stopVoice(context, state.interactionLoopVoice);
        play(audio, clips.interactionCancel, kBusUi, 0.45f, 1.0f);
    }
}

TelemetrySample telemetrySample(const FrameCallbackContext& context, const InputState& input) {
    const GameWorld& world = context.world;
    TelemetrySample sample;
    sample.t = context.state.elapsedSeconds;
    sample.position = world.position;
    sample.speed = world.horizontalSpeed;
    sample.verticalVelocity = world.verticalVelocity;
    sample.grounded = isGrounded(world);
    sample.collisions = world.collisions;
    sample.jumps = world.jumps;
    sample.interactions = world.interactions;
    sample.restored = world.restoredSystemCount();
    sample.containment = world.containmentVerified;
    sample.w = input.moveForward;
    sample.a = input.moveLeft;
    sample.s = input.moveBack;
    sample.d = input.moveRight;
    sample.jump = input.jump;
    sample.interact = input.interactPressed;
    sample.interactHeld = input.interactHeld;
    // An interaction counts as active only when its id lies in the range
    // kInteractionReactor..kInteractionReplaceFilter.
    sample.interactionActive =
        world.activeInteraction >= kInteractionReactor && world.activeInteraction <= kInteractionReplaceFilter;
    sample.interactionProgress = world.interactionProgress();
    sample.audioVoices = context.audio != nullptr ? context.audio->activeVoiceCount() : 0;
    return sample;
}

bool shouldStop(const FrameCallbackContext& context) {
    const RunOptions& options = context.options;
    const FrameCallbackState& state = context.state;
    // Any of the three limits ends the run. A run with no smoke or benchmark option never stops
    // here.
    if (options.anyRaySmoke() && state.frameCount >= kRaySmokeFrames) return true;
    if ((options.smoke || options.packageSmoke) && state.frameCount >= kSmokeFrames) return true;
    return options.benchmarkMode() && state.elapsedSeconds >= options.benchmarkSeconds;
}

}  // namespace

void applyQualityPreset(QualityState& quality, const GameSettings& settings, GameWorld& world) {
    quality = qualityPreset(settings.quality);
    world.farPlane = qualityFarPlane(quality.drawDistance);
}

std::string rayTracingStatusText(const RayTracingState& state, const RayTracingSettings& configured) {
    // Inactive tracing reads OFF, with a note added when tracing was requested but is not running.
    if (state.active == 0) return configured.enabled != 0 ? "OFF (REQUEST UNSUPPORTED)" : "OFF";
    std::string effects;
    const auto add = [&effects](bool on, const char* name) {
        if (!on) return;
        if (!effects.empty()) effects += ", ";
        effects += name;
    };
    add(configured.shadows != 0, "SHADOWS");
    add(configured.reflections != 0, "REFLECTIONS");
    add(configured.ambientOcclusion != 0, "AO");
    // The label shows the active path and the configured quality. After a fallback, the path
    // differs from the mode saved in the settings.
    return std::string(rayTracingModeName(state.path)) + " / " + rayTracingQualityName(configured.quality) + " [" +
           (effects.empty() ? std::string("NO EFFECTS") : effects) + "]";
}

bool frameCallback(FrameCallbackContext& context, float dt, const InputState& input, RenderFrame& frame) {
    FrameCallbackState& state = context.state;
    GameWorld& world = context.world;

    // Multiplayer runs first, so a match that starts this frame has already placed the player
    // before the world steps.
    runMultiplayerBeforeUpdate(context, dt, input);

    if (input.volumesChanged) applyVolumes(context, input);
    if (input.graphicsApply) applyGraphics(context, input);
    if (input.rayTracingApply) applyRayTracing(context, input);
    if (input.aiAudioApply) applyGeneratedAudio(context, input);
    // This runs after the apply handlers, so a volume change from this frame can be written on the
    // same frame.
    writePendingSettings(context, input);
    // Restart, then load, then save: a frame with several requests saves the state that was just
    // loaded.
    if (input.restartRequested) restartRun(context);
    if (input.loadRequested) loadRun(context);
    if (input.saveRequested) saveRun(context);

    // A load or a restart puts the player somewhere new; this frame must not move them from there.
    const bool resetThisFrame = !inMatch(context) && (input.loadRequested || input.restartRequested);
    // If the world update fails, frameCallback returns false at once, skipping network, sound and
    // telemetry for this frame.
    if (!world.update(resetThisFrame ? 0.0f : dt, input, frame)) return false;

    runMultiplayerAfterUpdate(context, dt, input, frame);

    applyMaterialTextures(frame, context.materials);

    if (context.syna != nullptr) updateSynaScenePrompt(*context.syna, world);

    // The toast is shown while time remains, and its time counts down by this frame's dt.
    if (state.toastSeconds > 0.0f) {
        frame.toastText = state.toastMessage;
        state.toastSeconds = std::max(0.0f, state.toastSeconds - dt);
    }

    fillMultiplayerPanel(context, frame);
    fillSettingsMirror(context, frame);
    fillQualityFields(context, frame);
    frame.rayTracingStatus = rayTracingStatusText(context.backend.rayTracingState(), context.rendererConfig.rayTracing);
    if (context.syna != nullptr) frame.aiAudioStatus = aiAudioStatusText(context.syna->status(), state.synaStarted);

    bool missionCompleteSound = false;
    // Completion is announced once per run. completionAnnounced is cleared by a restart and set by
    // a load according to the saved run.
    if (world.isServiceRunComplete() && !state.completionAnnounced) {
        state.completionAnnounced = true;
        setToast(state, "SERVICE RUN COMPLETE", kToastComplete);
        // The text is copied again because the completion toast replaces whatever was copied
        // above.
        frame.toastText = state.toastMessage;
        missionCompleteSound = true;
    }

    if (context.audio != nullptr) playSounds(context, dt, input, missionCompleteSound);

    // Counters advance after everything else, so shouldStop sees this frame counted.
    state.elapsedSeconds += dt;
    state.telemetryAccumulator += dt;
    state.frameCount += 1;
    context.telemetry.writeIfDue(state.telemetryAccumulator, telemetrySample(context, input));

    return !shouldStop(context);
}

int64_t steadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void flushPendingSettings(FrameCallbackContext& context) {
    // The file is written only if a throttled volume change is still waiting.
    if (context.state.settingsWritePending) writeSettings(context);
}

FrameCallback makeFrameCallback(FrameCallbackContext& context) {
    // The lambda captures the context by reference, so the context must outlive every call to it.
    return [&context](float dt, const InputState& input, RenderFrame& frame) {
        return frameCallback(context, dt, input, frame);
    };
}

}  // namespace velmor
