#include "app/frame_callback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>

#include "app/generated_audio.h"
#include "audio/audio_engine.h"
#include "audio/syna/syna_client.h"
#include "audio/syna/syna_prompts.h"
#include "audio/builtin_clips.h"
#include "core/save_file.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "render/upscale/probes.h"

namespace velmor {
namespace {

constexpr uint8_t kBusSfx = static_cast<uint8_t>(AudioBus::Sfx);
constexpr uint8_t kBusUi = static_cast<uint8_t>(AudioBus::Ui);
constexpr uint8_t kBusAmbience = static_cast<uint8_t>(AudioBus::Ambience);
constexpr uint8_t kBusMusic = static_cast<uint8_t>(AudioBus::Music);

constexpr float kAmbienceFadeSeconds = 2.5f;
constexpr float kAmbienceVolume = 0.58f;
constexpr float kMusicFadeSeconds = 5.0f;
constexpr float kMusicVolume = 0.7f;
constexpr std::array<float, 6> kFootstepPitches = {0.99f, 1.015f, 0.985f, 1.01f, 0.995f, 1.02f};

void setToast(FrameCallbackState& state, std::string text, float seconds) {
    state.toastMessage = std::move(text);
    state.toastSeconds = seconds;
}

bool isGrounded(const GameWorld& world) { return std::fabs(world.position.y - kEyeHeight) < 0.001f; }

// The client is in a running co-op match. Only a match start sets matchActive.
// MULTIPLAYER: the client's CONNECTED state joins this test once the MultiplayerClientLayer exists.
bool inMatch(const FrameCallbackContext& context) { return context.state.matchActive; }

// Generated sound effects replace the built-in ones only while the generated-audio client runs in
// generated mode with effects switched on.
bool generatedSfxActive(const FrameCallbackContext& context) {
    return context.synaConfig != nullptr && context.synaConfig->mode == 1 && context.synaConfig->generateSfx != 0;
}

void stopVoice(FrameCallbackContext& context, uint32_t& voice) {
    if (context.audio != nullptr && voice != 0) context.audio->stopVoice(voice);
    voice = 0;
}

void applyVolumes(FrameCallbackContext& context, const InputState& input) {
    GameSettings& settings = context.settings;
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
    saveSettings(context.settingsPath, settings);
}

void applyGraphics(FrameCallbackContext& context, const InputState& input) {
    GameSettings& settings = context.settings;
    settings.quality = std::clamp(input.quality, 0, 3);
    settings.max_fps = input.maxFps == 0 ? 0u : std::clamp(input.maxFps, 30u, 250u);
    settings.dynamic_resolution = input.dynamicResolution;
    std::string note;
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
    applyQualityPreset(context.quality, settings, context.world);
    saveSettings(context.settingsPath, settings);
    setToast(context.state, note.empty() ? "GRAPHICS SETTINGS APPLIED" : "GRAPHICS SETTINGS APPLIED | " + note,
             kToastGraphics);
}

void applyRayTracing(FrameCallbackContext& context, const InputState& input) {
    RayTracingSettings& wanted = context.settings.rayTracing;
    wanted.enabled = input.rayTracingEnabled ? 1 : 0;
    wanted.mode = static_cast<RayTracingMode>(std::clamp(input.rayTracingMode, 0, 4));
    wanted.quality = static_cast<RayTracingQuality>(std::clamp(input.rayTracingQuality, 0, 3));
    wanted.shadows = input.rtShadows ? 1 : 0;
    wanted.reflections = input.rtReflections ? 1 : 0;
    wanted.ambientOcclusion = input.rtAmbientOcclusion ? 1 : 0;

    std::string message;
    std::string toast;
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
            toast = message + " | " + retryMessage;
        } else {
            toast = message;
        }
    } else {
        toast = message;
    }
    saveSettings(context.settingsPath, context.settings);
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
        if (!settings.ai_generate_ambience || settings.audio_content_mode == 0) {
            stopVoice(context, context.state.ambienceVoice);
            stopVoice(context, context.state.previousAmbienceVoice);
        }
        if (!settings.ai_generate_music || settings.audio_content_mode == 0) {
            stopVoice(context, context.state.musicVoice);
            stopVoice(context, context.state.previousMusicVoice);
        }
    }
    if (context.syna == nullptr || context.synaConfig == nullptr) {
        saveSettings(context.settingsPath, settings);
        return;
    }
    SynaConfig& synaConfig = *context.synaConfig;
    SynaClient& syna = *context.syna;
    synaConfig.mode = settings.audio_content_mode;
    copySynaSettings(settings, synaConfig);
    context.state.synaStarted = syna.start(synaConfig);
    if (context.state.synaStarted && syna.config().mode == 1) requestSynaAudio(syna, synaConfig, context.world);
    saveSettings(context.settingsPath, settings);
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
    frame.mpHost = context.options.serverHost;
    frame.mpPort = context.options.serverPort;
    frame.mpPlayerName = context.options.playerName;
    // MULTIPLAYER: state, error, ids, lobby, counts, flags and roster lines come from the
    // MultiplayerClientLayer here once it exists; until then the frame's offline defaults stand.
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
    frame.hardwareRayTracingAvailable = caps.hardware != 0 && caps.rayQuery != 0;
    frame.softwareGpuRayTracingAvailable = caps.softwareGpu != 0;
    frame.cpuRayTracingAvailable = caps.cpu != 0;
    frame.rayTracingReason = caps.reason;
    frame.aiAudioEnabled = s.audio_content_mode == 1;
    frame.aiAudioCompute = s.ai_audio_compute;
    frame.generateSfx = s.ai_generate_sfx;
    frame.generateAmbience = s.ai_generate_ambience;
    frame.generateMusic = s.ai_generate_music;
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
    if (current == 0 || fade >= 1.0f) return;
    fade = std::min(1.0f, fade + dt / seconds);
    audio.setVoiceVolume(current, fade * volume);
    if (previous != 0) audio.setVoiceVolume(previous, (1.0f - fade) * volume);
    if (fade >= 1.0f && previous != 0) {
        audio.stopVoice(previous);
        previous = 0;
    }
}

uint32_t play(AudioEngine& audio, uint32_t clip, uint8_t bus, float volume, float pitch, bool loop = false) {
    return clip == 0 ? 0 : audio.play(clip, bus, volume, pitch, loop);
}

// Finished generations replace the built-in clips: world sounds crossfade in, effects take their slot.
void loadGeneratedClips(FrameCallbackContext& context) {
    if (context.syna == nullptr) return;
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
            if (clip == 0) continue;
            state.generatedClipByPath[path] = clip;
        }
        state.generatedClips[event.soundId] = clip;
        if (context.out != nullptr) *context.out << "[SYNA] loaded " << event.soundId << " <- " << path << std::endl;
        if (event.kind == SynaSoundKind::Ambience) {
            state.previousAmbienceVoice = state.ambienceVoice;
            state.ambienceVoice = audio.play(clip, kBusAmbience, 0.0f, 1.0f, true);
            state.ambienceFade = 0.0f;
        } else if (event.kind == SynaSoundKind::Music) {
            state.previousMusicVoice = state.musicVoice;
            state.musicVoice = audio.play(clip, kBusMusic, 0.0f, 1.0f, true);
            state.musicFade = 0.0f;
        } else {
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

    loadGeneratedClips(context);

    playCrossfade(audio, state.ambienceVoice, state.previousAmbienceVoice, state.ambienceFade, dt,
                  kAmbienceFadeSeconds, kAmbienceVolume);
    playCrossfade(audio, state.musicVoice, state.previousMusicVoice, state.musicFade, dt, kMusicFadeSeconds,
                  kMusicVolume);

    audio.setListener(AudioListener{world.position, world.cameraForward(), vec3{0.0f, 1.0f, 0.0f}});

    if (world.jumps != state.seenJumps) {
        state.seenJumps = world.jumps;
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
        const float interval = 0.52f - 0.19f * std::clamp(world.horizontalSpeed / 6.4f, 0.0f, 1.0f);
        if (state.footstepAccumulator >= interval) {
            state.footstepAccumulator = std::fmod(state.footstepAccumulator, interval);
            const uint8_t surface = world.playerZoneType();
            const size_t step = state.footstepIndex % clips.footsteps.size();
            uint32_t clip = clips.footsteps[step];
            if (aiSfx && surface < state.generatedFootsteps.size() && state.generatedFootsteps[surface] != 0) {
                clip = state.generatedFootsteps[surface];
            }
            state.footstepIndex = (state.footstepIndex + 1) % clips.footsteps.size();
            play(audio, clip, kBusSfx, input.sprint ? 0.43f : 0.34f, kFootstepPitches[step]);
        }
    } else {
        state.footstepAccumulator = std::min(0.1f, state.footstepAccumulator);
    }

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
    sample.interactionActive =
        world.activeInteraction >= kInteractionReactor && world.activeInteraction <= kInteractionReplaceFilter;
    sample.interactionProgress = world.interactionProgress();
    sample.audioVoices = context.audio != nullptr ? context.audio->activeVoiceCount() : 0;
    return sample;
}

bool shouldStop(const FrameCallbackContext& context) {
    const RunOptions& options = context.options;
    const FrameCallbackState& state = context.state;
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
    return std::string(rayTracingModeName(state.path)) + " / " + rayTracingQualityName(configured.quality) + " [" +
           (effects.empty() ? std::string("NO EFFECTS") : effects) + "]";
}

bool frameCallback(FrameCallbackContext& context, float dt, const InputState& input, RenderFrame& frame) {
    FrameCallbackState& state = context.state;
    GameWorld& world = context.world;

    // MULTIPLAYER: disconnect, connect, map and join requests, the client update, match start, the
    // shared world state in, the server correction and the connection-state toasts go here, in that
    // order, once the MultiplayerClientLayer exists.
    state.correctionCooldown = std::max(0.0f, state.correctionCooldown - dt);

    if (input.volumesChanged) applyVolumes(context, input);
    if (input.graphicsApply) applyGraphics(context, input);
    if (input.rayTracingApply) applyRayTracing(context, input);
    if (input.aiAudioApply) applyGeneratedAudio(context, input);
    if (input.restartRequested) restartRun(context);
    if (input.loadRequested) loadRun(context);
    if (input.saveRequested) saveRun(context);

    // A load or a restart puts the player somewhere new; this frame must not move them from there.
    const bool resetThisFrame = !inMatch(context) && (input.loadRequested || input.restartRequested);
    if (!world.update(resetThisFrame ? 0.0f : dt, input, frame)) return false;

    // MULTIPLAYER: while CONNECTED the local player state, the host's shared world state and the
    // remote avatars go here.
    state.previousPosition = world.position;

    applyMaterialTextures(frame, context.materials);

    if (context.syna != nullptr) updateSynaScenePrompt(*context.syna, world);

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
    if (world.isServiceRunComplete() && !state.completionAnnounced) {
        state.completionAnnounced = true;
        setToast(state, "SERVICE RUN COMPLETE", kToastComplete);
        frame.toastText = state.toastMessage;
        missionCompleteSound = true;
    }

    if (context.audio != nullptr) playSounds(context, dt, input, missionCompleteSound);

    state.elapsedSeconds += dt;
    state.telemetryAccumulator += dt;
    state.frameCount += 1;
    context.telemetry.writeIfDue(state.telemetryAccumulator, telemetrySample(context, input));

    return !shouldStop(context);
}

FrameCallback makeFrameCallback(FrameCallbackContext& context) {
    return [&context](float dt, const InputState& input, RenderFrame& frame) {
        return frameCallback(context, dt, input, frame);
    };
}

}  // namespace velmor
