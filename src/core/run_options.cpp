/*
 * Turns the command line into RunOptions and, with the loaded GameSettings, into a RendererConfig;
 * smoke and benchmark runs override the user's size, VSync, frame cap, ray tracing and upscaling.
 */
#include "core/run_options.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/text_numbers.h"

namespace velmor {

RunOptions parseRunOptions(int argc, const char* const* argv) {
    RunOptions options;
    if (argv == nullptr) return options;
    for (int i = 1; i < argc; ++i) {
        // Null entries are skipped, and hasNext is false before a null entry, so a null entry is
        // never taken as a value.
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        const bool hasNext = i + 1 < argc && argv[i + 1] != nullptr;
        if (arg == "--smoke") {
            options.smoke = true;
        } else if (arg == "--ray-gpu-smoke") {
            options.smoke = true;
            options.rayGpuSmoke = true;
        } else if (arg == "--ray-cpu-smoke") {
            options.smoke = true;
            options.rayCpuSmoke = true;
        } else if (arg == "--fsr-smoke") {
            options.smoke = true;
            options.fsrSmoke = true;
        } else if (arg == "--package-smoke") {
            options.packageSmoke = true;
        } else if (arg == "--no-vsync" || arg == "--vsync") {
            // Accepted for old shortcuts; VSync comes from the settings.
        } else if (arg == "--connect") {
            // Without a following argument the option is dropped; with one, ++i consumes it so the
            // loop does not read it again as an option.
            if (!hasNext) continue;
            options.serverHost = argv[++i];
            options.autoConnect = true;
        } else if (arg == "--mp-port") {
            if (!hasNext) continue;
            // The value is consumed even when it is not a number; a number is clamped before the
            // cast, so 70000 gives 65535 and 0 gives 1.
            if (const std::optional<int64_t> port = leadingInt64Saturated(argv[++i])) {
                options.serverPort = static_cast<uint16_t>(std::clamp<int64_t>(*port, 1, 65535));
            }
        } else if (arg == "--player-name") {
            if (!hasNext) continue;
            options.playerName = argv[++i];
        } else if (arg == "--steam-client") {
            options.platform = kPlatformSteam;
        } else if (arg == "--benchmark") {
            options.benchmarkSeconds = kDefaultBenchmarkSeconds;
            // Only a non-empty argument not starting with '-' is taken as the duration, so
            // '--benchmark --smoke' keeps 5 s and still reads --smoke; a consumed non-number keeps
            // 5 s, and a value read as 0 turns benchmark mode off.
            if (hasNext && argv[i + 1][0] != '\0' && argv[i + 1][0] != '-') {
                if (const std::optional<double> seconds = leadingFiniteDouble(argv[++i])) {
                    options.benchmarkSeconds = *seconds;
                }
            }
        }
    }
    return options;
}

RendererConfig buildRendererConfig(const RunOptions& options, const GameSettings& settings) {
    const bool interactive = options.interactive();
    RendererConfig config;
    config.title = kWindowTitle;
    // Ray smokes come first and use 640x360; the other non-interactive runs get 1280x720 rather
    // than the user's size.
    if (options.anyRaySmoke()) {
        config.width = 640;
        config.height = 360;
    } else if (interactive) {
        config.width = settings.width;
        config.height = settings.height;
    } else {
        config.width = 1280;
        config.height = 720;
    }
    config.vsync = (options.smoke || options.benchmarkMode()) ? 0 : (settings.vsync ? 1 : 0);
    config.fullscreen = (interactive && settings.fullscreen) ? 1 : 0;
    // Benchmarks run uncapped and smokes at 250 FPS; a package smoke, being neither, uses the
    // user's max_fps.
    if (options.benchmarkMode()) {
        config.targetFps = 0;
    } else if (options.smoke) {
        config.targetFps = 250;
    } else {
        config.targetFps = settings.max_fps;
    }
    config.cpuWorkers = settings.cpu_workers;
    config.multiGpuMode = settings.multi_gpu;
    config.primaryShare = settings.multi_gpu_primary_share;
    config.mouseSensitivity = settings.mouse_sensitivity;
    config.invertMouseY = settings.invert_mouse_y ? 1 : 0;
    // Outside interactive runs both start from defaults, which are disabled, so only the smoke
    // overrides below enable them.
    config.rayTracing = interactive ? settings.rayTracing : RayTracingSettings{};
    config.upscaling = interactive ? settings.upscaling : UpscalingSettings{};

    if (options.fsrSmoke) {
        config.upscaling.enabled = 1;
        config.upscaling.kind = UpscalerKind::AmdFsr31;
        config.upscaling.quality = UpscalerQuality::Quality;
        config.upscaling.sharpness = 0.2f;
    }
    if (options.anyRaySmoke()) {
        config.rayTracing.enabled = 1;
        // If both ray smoke flags are set, the GPU mode wins.
        config.rayTracing.mode = options.rayGpuSmoke ? RayTracingMode::SoftwareGpu : RayTracingMode::SoftwareCpu;
        config.rayTracing.shadows = 1;
        config.rayTracing.reflections = 0;
        config.rayTracing.ambientOcclusion = 0;
        config.rayTracing.rayDistance = 35.0f;
    }
    return config;
}

}  // namespace velmor
