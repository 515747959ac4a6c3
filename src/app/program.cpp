#include "app/program.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/material_loader.h"
#include "audio/audio_engine.h"
#include "audio/builtin_clips.h"
#include "app/frame_callback.h"
#include "app/generated_audio.h"
#include "core/quality_preset.h"
#include "core/run_options.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/telemetry.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "net/client_layer.h"
#include "platform/system/console.h"
#include "render/upscale/probes.h"

namespace velmor {
namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }
const char* onOff(bool value) { return value ? "ON" : "OFF"; }

// Runs the launcher window between the two trace lines and returns its action.
int runLauncherStep(const LauncherFunction& launcher, const std::filesystem::path& tracePath, GameSettings& settings,
                    const std::filesystem::path& settingsPath, const RayTracingCapabilities& rayCapabilities,
                    const UpscalerAvailability& upscalers) {
    hideConsoleWindow();
    appendStartupTrace(tracePath, "launcher enter");
    const int action = launcher ? launcher(settings, settingsPath, rayCapabilities, upscalers) : kLauncherStart;
    appendStartupTrace(tracePath, "launcher returned");
    return action;
}

// False when "--fsr-smoke" asked for FSR 3.1 and the backend did not make it active.
bool reportFsrActivation(const IRenderBackend& backend, std::ostream& out, std::ostream& err) {
    const UpscalingState& state = backend.upscalingState();
    if (state.active != 0 && state.selected == UpscalerKind::AmdFsr31) {
        out << "[FSR Smoke] active=FSR 3.1 quality=" << upscalerQualityName(state.quality)
                  << " scale=" << state.renderScaleDivisor << std::endl;
        return true;
    }
    err << "[FSR Smoke] FSR 3.1 did not become active: " << state.reason << std::endl;
    return false;
}

void reportRayTracing(const IRenderBackend& backend, const RendererConfig& config, std::ostream& out) {
    const RayTracingState& state = backend.rayTracingState();
    out << "[RayTracing] GPU=" << backend.gpuName()
              << " requested=" << rayTracingModeName(config.rayTracing.mode)
              << " quality=" << rayTracingQualityName(config.rayTracing.quality)
              << " active=" << rayTracingModeName(state.path) << " enabled=" << yesNo(state.active != 0)
              << " reason=" << state.reason << std::endl;
}

void reportQualityPreset(const QualityState& quality, std::ostream& out) {
    out << "[Graphics] profile=" << quality.qualityPresetName << " draw=" << quality.drawDistance << "m"
              << " occlusion=" << onOff(quality.occlusionCulling) << " lod_hlod=" << onOff(quality.lodHlod)
              << std::endl;
}

void printBanner(std::ostream& out) {
    out << "[Norvastel] First-person prototype" << std::endl;
    out << "[Controls] WASD move | Mouse look | Space jump | Shift sprint | LMB crowbar | E interact | "
                 "Esc menu | F5 save | F9 load"
              << std::endl;
    out << "[Mode] Expanded Service Run: restore base systems, verify containment, clear deep-wing "
                 "hostiles, install backup battery and replace filtration cartridge"
              << std::endl;
}

// Wall-clock readings at the start of every frame callback. The run loop hands the game a time step
// capped at 0.05 s, so summed game time says nothing about the real rate once frames take longer
// than that; the benchmark report times frames by the clock instead.
struct FrameClock {
    std::function<int64_t()> nowNs;
    int64_t firstNs = 0;
    int64_t lastNs = 0;
    uint64_t callbacks = 0;

    void tick() {
        lastNs = nowNs();
        if (callbacks++ == 0) firstNs = lastNs;
    }
    // Frames whose whole iteration (callback, GUI, draw, present) lies between the first and the last
    // callback; the last callback is the one that stops the run, and its frame is never drawn.
    uint64_t timedFrames() const { return callbacks > 1 ? callbacks - 1 : 0; }
    double timedSeconds() const { return static_cast<double>(lastNs - firstNs) / 1e9; }
};

void reportBenchmark(uint64_t frames, double seconds, std::ostream& out) {
    const double averageFps = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
    const double msPerFrame = averageFps > 0.0 ? 1000.0 / averageFps : 0.0;
    out << "[Prototype Benchmark] frames=" << frames << " seconds=" << seconds << " avg_fps=" << averageFps
              << " ms_per_frame=" << msPerFrame << std::endl;
}

// False when the upscaler plugin never became ready or never dispatched during the run.
bool reportFsrRun(const IRenderBackend& backend, std::ostream& out, std::ostream& err) {
    const UpscalingState& state = backend.upscalingState();
    if (state.pluginActive != 0 && state.dispatched != 0) {
        out << "[FSR Smoke] runtime=READY dispatch=PASS render_scale="
                  << 1.0f / std::max(1.0f, state.renderScaleDivisor) << std::endl;
        return true;
    }
    err << "[FSR Smoke] runtime/dispatch check failed ready=" << yesNo(state.pluginActive != 0)
              << " dispatched=" << yesNo(state.dispatched != 0) << std::endl;
    return false;
}

// The nine material textures, imported and uploaded in load order through one shared cache, only
// from the assets beside the executable: a copied or installed game never reads the tree it was built
// in. A texture that fails to load is reported and leaves its objects in their flat colours.
MaterialTextureSet loadMaterials(const std::filesystem::path& baseDirectory, IRenderBackend& backend,
                                 std::ostream& out, std::ostream& err) {
    MaterialLoadContext loader;
    loader.directory = materialDirectoryBelow(baseDirectory);
    loader.backend = &backend;
    loader.out = &out;
    loader.err = &err;
    for (const char* name : kMaterialLoadOrder) loadMaterialTexture(loader, name);
    return materialSetFromCache(loader);
}

}  // namespace

int runProgram(int argc, const char* const* argv, const ProgramEnvironment& environment) {
    std::ostream& out = *environment.out;
    std::ostream& err = *environment.err;
    RunOptions options = parseRunOptions(argc, argv);
    const std::filesystem::path baseDirectory =
        environment.baseDirectory.empty() ? baseDirectoryFromArgv(argv) : environment.baseDirectory;
    const std::filesystem::path settingsPath = baseDirectory / kSettingsFileName;
    const std::filesystem::path savePath = baseDirectory / kSaveFileName;
    const std::filesystem::path tracePath = baseDirectory / kStartupTraceFileName;

    createStartupTrace(tracePath);
    appendStartupTrace(tracePath, "settings paths ready");

    // Every kind of run opens a window (the launcher, the game's); without a display one would wait
    // unseen for input that never comes, or draw for no one. A start that can show nothing has failed.
    if (environment.displayUnavailableReason) {
        const std::string reason = environment.displayUnavailableReason();
        if (!reason.empty()) {
            err << "[Norvastel] No display (" << reason
                << "): set DISPLAY or WAYLAND_DISPLAY to a running display, or run scripts/play, which uses a "
                   "virtual display"
                << std::endl;
            return kExitNoDisplay;
        }
    }

    GameSettings settings;
    const RayTracingCapabilities rayCapabilities = probeRayTracing();
    const UpscalerAvailability upscalers = probeUpscalers();

    if (options.packageSmoke) settings.quality = 3;  // ULTRA
    if (!options.smoke && !options.packageSmoke) {
        loadSettings(settingsPath, settings);
        if (!options.benchmarkMode()) {
            const int action = runLauncherStep(environment.runLauncher, tracePath, settings, settingsPath,
                                               rayCapabilities, upscalers);
            if (action == kLauncherExit) return 0;
            if (action == kLauncherWindowFailed) return kExitNoDisplay;
            if (action == kLauncherMultiplayer) options.autoConnect = true;
        }
    }

    appendStartupTrace(tracePath, "create renderer");
    std::unique_ptr<IRenderBackend> backend =
        environment.createBackend ? environment.createBackend(0) : nullptr;
    if (!backend) {
        err << "No render backend available" << std::endl;
        return kExitNoBackend;
    }

    RendererConfig config = buildRendererConfig(options, settings);
    appendStartupTrace(tracePath, "renderer initialize begin");
    if (!backend->initialize(config)) {
        appendStartupTrace(tracePath, "renderer initialize FAILED");
        return kExitInitializeFailed;
    }
    appendStartupTrace(tracePath, "renderer initialize OK");
    if (options.fsrSmoke && !reportFsrActivation(*backend, out, err)) return kExitFsrNotActive;
    reportRayTracing(*backend, config, out);

    GameWorld world;
    MultiplayerClientLayer multiplayer;
    // A server that cannot be reached is not fatal: the run starts in single play and the lobby page
    // can try again.
    if (options.autoConnect &&
        !multiplayer.connect(options.serverHost, options.serverPort, options.playerName, options.platform,
                             kConnectTimeoutMs)) {
        err << "[Multiplayer] auto-connect failed: " << multiplayer.errorText() << std::endl;
    }

    const MaterialTextureSet materials = loadMaterials(baseDirectory, *backend, out, err);

    SynaConfig synaConfig =
        buildSynaConfig(settings, options.interactive(), baseDirectory, std::getenv("VELMOR_ACE_CPP_ROOT"));
    SynaClient syna;
    const bool synaStarted = syna.start(synaConfig);
    const SynaStatus synaStatus = syna.status();
    out << synaStartupLine(synaConfig, synaStatus) << std::endl;
    if (options.interactive() && synaConfig.mode == 1 && (!synaStarted || synaStatus.installed == 0)) {
        if (environment.showWarning)
            environment.showWarning(kSynaWarningTitle, kSynaWarningText);
        else
            err << kSynaWarningTitle << ": " << kSynaWarningText << std::endl;
    }

    QualityState quality;
    applyQualityPreset(quality, settings, world);
    reportQualityPreset(quality, out);

    requestSynaAudio(syna, synaConfig, world);

    if (options.packageSmoke &&
        !runPackageSmokeRoundTrip(world.exportSaveState(), baseDirectory / kSmokeSaveFileName, out, err)) {
        return kExitPackageRoundTripFailed;
    }

    std::unique_ptr<AudioEngine> audioOwner = environment.audioDevice != nullptr
                                                  ? std::make_unique<AudioEngine>(*environment.audioDevice)
                                                  : std::make_unique<AudioEngine>();
    AudioEngine& audio = *audioOwner;
    AudioEngine* openAudio = nullptr;
    BuiltInClips clips;
    if (!options.smoke && !options.benchmarkMode() && audio.init()) {
        const AudioVolumes volumes{settings.audio_master, settings.audio_sfx, settings.audio_ui,
                                   settings.audio_ambience, settings.audio_music};
        clips = startBuiltInAudio(audio, baseDirectory, volumes);
        openAudio = &audio;
    }

    TelemetryWriter telemetry(baseDirectory / kTelemetryFileName);
    FrameCallbackState frameState;
    frameState.previousPosition = world.position;
    frameState.lastClientState = multiplayer.state();
    frameState.synaStarted = synaStarted;

    printBanner(out);

    FrameCallbackContext context{world,   multiplayer,     settings, settingsPath, savePath,  *backend,
                                 config,  quality,         rayCapabilities, options, materials, openAudio,
                                 clips,   telemetry,       frameState, &synaConfig, &syna, &out};
    FrameClock clock{environment.steadyNowNs ? environment.steadyNowNs : steadyClockNs};
    FrameCallback game = makeFrameCallback(context);
    int exitCode = backend->runGame([&clock, &game](float dt, const InputState& input, RenderFrame& frame) {
        clock.tick();
        return game(dt, input, frame);
    });
    flushPendingSettings(context);

    // The run still ends by summed game time (the stop rule); only the report reads the clock.
    if (options.benchmarkMode() && frameState.elapsedSeconds > 0.0)
        reportBenchmark(clock.timedFrames(), clock.timedSeconds(), out);
    if (options.fsrSmoke && !reportFsrRun(*backend, out, err)) exitCode = kExitFsrDispatchFailed;
    return exitCode;
}

}  // namespace velmor

