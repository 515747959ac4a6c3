/*
 * Turns the game's settings and the folder beside the executable into the generated-audio client's
 * configuration, formats the one-line start-up report, and feeds the client from the world.
 * requestSynaAudio queues the fixed effect requests, then calls updateSynaScenePrompt, which can
 * also be called alone to refresh the scene description. Both return at once unless the client's
 * own configuration has mode 1, so a configuration built with mode 0 makes them do nothing.
 * aiAudioStatusText reads only a status snapshot and the caller's flag for whether the start
 * succeeded.
 */
#include "app/generated_audio.h"

#include <system_error>

#include "audio/syna/syna_prompts.h"
#include "audio/syna/worker_backend.h"
#include "game/game_world.h"

namespace velmor {
namespace fs = std::filesystem;

fs::path synaRuntimeRoot(const fs::path& baseDirectory, const char* environmentRoot) {
    // An environment value that is set but empty counts as unset; a non-empty one is returned
    // without checking that it exists.
    if (environmentRoot != nullptr && environmentRoot[0] != '\0') return fs::path(environmentRoot);
    const fs::path besideGame = baseDirectory / "runtime" / "ace-step-cpp";
    std::error_code error;
    // The error_code overload keeps a missing or unreadable folder from throwing; such an error
    // just yields false and the empty path below.
    if (fs::is_directory(besideGame / "models", error)) return besideGame;
    return {};
}

void copySynaSettings(const GameSettings& settings, SynaConfig& config) {
    // The stored integer is cast straight to the backend enum, so its values must line up with
    // SynaBackendMode's.
    config.requestedBackend = static_cast<SynaBackendMode>(settings.ai_audio_compute);
    config.generateAmbience = settings.ai_generate_ambience ? 1 : 0;
    config.generateMusic = settings.ai_generate_music ? 1 : 0;
    config.generateSfx = settings.ai_generate_sfx ? 1 : 0;
}

SynaConfig buildSynaConfig(const GameSettings& settings, bool interactive, const fs::path& baseDirectory,
                           const char* environmentRoot) {
    SynaConfig config;
    // Non-interactive runs get mode 0, which the request functions below treat as off.
    config.mode = interactive ? settings.audio_content_mode : 0;
    copySynaSettings(settings, config);
    config.aceRoot = synaRuntimeRoot(baseDirectory, environmentRoot);
    config.cacheDir = baseDirectory / "runtime" / "syna" / "cache";
    config.autoLaunchWorker = 1;
    return config;
}

std::string synaStartupLine(const SynaConfig& config, const SynaStatus& status) {
    std::string line = "[SYNA] requested=";
    line += providerLabel(config.mode);
    line += " compute_requested=";
    line += backendModeName(config.requestedBackend);
    line += " compute_active=";
    line += backendModeName(static_cast<SynaBackendMode>(status.activeBackend));
    line += " npu=" + (status.npuPresent != 0 ? status.npuName : std::string("none"));
    line += " gpu=" + (status.gpuAvailable != 0 ? status.gpuName : std::string("unavailable"));
    line += " local_root=" + config.aceRoot.string();
    line += std::string(" local_worker_ready=") + (status.ready != 0 ? "YES" : "NO");
    line += " detail=" + status.message;
    return line;
}

void requestSynaAudio(SynaClient& client, const SynaConfig& config, const GameWorld& world) {
    // The mode is read from the client's configuration, while the effects switch comes from
    // `config`.
    if (client.config().mode != 1) return;
    if (config.generateSfx != 0) {
        for (const FootstepSoundRequest& row : footstepSoundRequests())
            client.requestSfx(row.soundId, SynaSoundKind::Footstep, row.text, kFootstepSeconds, row.seed,
                              kFootstepPriority);
        for (const SfxSoundRequest& request : fixedSfxRequests())
            client.requestSfx(request.soundId, request.kind, request.text, request.seconds, request.seed,
                              request.priority);
    }
    updateSynaScenePrompt(client, world);
}

void updateSynaScenePrompt(SynaClient& client, const GameWorld& world) {
    if (client.config().mode != 1) return;
    SceneFacts facts;
    facts.restoredSystems = world.restoredSystemCount();
    facts.livingHostiles = world.countLivingHostiles();
    facts.health = world.health;
    facts.reactorOnline = world.reactorRestored;
    facts.oxygenOnline = world.oxygenRestored;
    facts.communicationsOnline = world.uplinkRestored;
    facts.runFailed = world.runFailed;
    facts.containmentVerified = world.containmentVerified;
    facts.batteryInstalled = world.batteryInstalled;
    facts.filterReplaced = world.filterReplaced;
    client.updateWorld(scenePromptFor(facts));
}

std::string aiAudioStatusText(const SynaStatus& status, bool started) {
    // Checks run in order: mode off, failed start, not ready, idle, generating; e.g. started,
    // ready, busy, with 3 ready sounds, gives "LOCAL ACE-STEP GENERATING (3 READY) | " followed by
    // the backend name.
    if (status.mode == 0) return "BUILT-IN (AI OFF)";
    if (!started) return "LOCAL ACE-STEP INIT FAILED / BUILT-IN FALLBACK";
    const std::string backend = backendModeName(static_cast<SynaBackendMode>(status.activeBackend));
    if (status.ready == 0) return "LOCAL ACE-STEP NOT READY / BUILT-IN FALLBACK | " + backend;
    if (status.busy == 0 && status.queuedJobs == 0) {
        if (status.readySounds == 0) return "LOCAL ACE-STEP READY | " + backend;
        return "LOCAL ACE-STEP READY (" + std::to_string(status.readySounds) + " CACHED) | " + backend;
    }
    return "LOCAL ACE-STEP GENERATING (" + std::to_string(status.readySounds) + " READY) | " + backend;
}

}  // namespace velmor
