// Presented frames a second of the game's frame on one of its maps beside a floor: a second renderer
// of the same size, present mode and GUI overlay whose frames hold no scene, so it only clears its
// targets, draws the HUD and presents. The two run interleaved in one process, phase after phase, so a
// busy shared machine slows both alike; the ratio of their rates is the figure that carries over from
// one machine to another. Run it under scripts/with-xvfb.
//
//   velmor_frame_rate_bench [--seconds PHASE] [--rounds N] [--case NAME] [--map 0|1]
//
// The map is Service Junction (0, the benchmark mode's) unless --map 1 asks for Blacksite Kappa.
//
// Each case alternates N rounds of one game phase and one floor phase of PHASE seconds (at least two
// frames each) and prints both rates and their ratio. The game's frame is the real one: the game's
// frame callback (world step, materials, HUD texts) with the benchmark mode's options and settings,
// then the HUD and drawFrame, as the run loop draws it. Cases:
//   benchmark          ray tracing off, the benchmark's settings (dynamic resolution on)
//   full_scale         ray tracing off, dynamic resolution off
//   software_gpu_all   SOFTWARE GPU path, shadows, reflections and ambient occlusion, full scale
//   software_cpu_all   SOFTWARE CPU path, all effects, full scale

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/frame_callback.h"
#include "app/material_loader.h"
#include "audio/builtin_clips.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "render/gui/menus.h"
#include "render/upscale/probes.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    RayTracingMode mode;
    bool fullScale;
};

const Case kCases[] = {
    {"benchmark", RayTracingMode::Off, false},
    {"full_scale", RayTracingMode::Off, true},
    {"software_gpu_all", RayTracingMode::SoftwareGpu, true},
    {"software_cpu_all", RayTracingMode::SoftwareCpu, true},
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One renderer with its own window and its own GUI context.
struct Side {
    VulkanContext context;
    ImGuiContext* gui = nullptr;

    bool start(RendererConfig config, const char* title) {
        config.title = title;
        if (!context.initialize(config)) return false;
        ImGui::SetCurrentContext(nullptr);  // initImGui makes a fresh context current only when none is
        if (!context.initImGui()) return false;
        gui = ImGui::GetCurrentContext();
        return true;
    }
    // The HUD of the given frame, then the frame itself.
    bool draw(const RenderFrame& frame, const InputState& input, MenuState& menu, double fps) {
        ImGui::SetCurrentContext(gui);
        ImGui_ImplVulkan_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        drawGameGui(frame, input, menu, fps);
        ImGui::Render();
        const bool drawn = context.drawFrame(&frame);
        // A swapchain rebuild inside drawFrame may have replaced the GUI context.
        gui = ImGui::GetCurrentContext();
        return drawn;
    }
    void stop() {
        ImGui::SetCurrentContext(gui);
        context.shutdown();
    }
};

struct Rates {
    uint64_t frames = 0;
    double seconds = 0.0;
    double fps() const { return seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0; }
};

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    using namespace velmor;
    double phaseSeconds = 2.0;
    int rounds = 3;
    std::string onlyCase;
    uint8_t map = kMapServiceJunction;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds") phaseSeconds = std::max(0.1, std::atof(argv[i + 1]));
        if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (arg == "--case") onlyCase = argv[i + 1];
        if (arg == "--map") map = std::atoi(argv[i + 1]) == 0 ? kMapServiceJunction : kMapBlacksiteKappa;
    }

    // The benchmark mode's options and the default settings, as "--benchmark" runs the game.
    RunOptions options;
    options.benchmarkSeconds = 1e9;  // the phases end the frames, never the stop rule
    GameSettings settings;
    const RendererConfig config = buildRendererConfig(options, settings);

    std::ostringstream quiet;
    std::streambuf* const console = std::cout.rdbuf(quiet.rdbuf());
    Side game;
    Side floor;
    const bool ready = game.start(config, "Velmor frame rate: game") && floor.start(config, "Velmor frame rate: floor");
    MaterialLoadContext load;
    load.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
    load.backend = &game.context;
    if (ready)
        for (const char* name : kMaterialLoadOrder) loadMaterialTexture(load, name);
    std::cout.rdbuf(console);
    if (!ready) {
        std::cerr << "renderer initialisation failed\n";
        return 1;
    }
    std::printf("[Frame Rate Bench] size=%ux%u present_game=%d present_floor=%d phase_s=%.2f rounds=%d\n",
                game.context.swapchainExtent().width, game.context.swapchainExtent().height,
                static_cast<int>(game.context.presentMode()), static_cast<int>(floor.context.presentMode()),
                phaseSeconds, rounds);

    const std::filesystem::path runDir =
        std::filesystem::temp_directory_path() / ("velmor_frame_rate_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(runDir);
    const std::filesystem::path settingsPath = runDir / "settings.ini";
    const std::filesystem::path savePath = runDir / "save.kdsave";
    const MaterialTextureSet materials = materialSetFromCache(load);
    const RayTracingCapabilities capabilities = game.context.rayTracingCapabilities();
    BuiltInClips clips;
    double offFrameMs = 0.0;
    int status = 0;

    for (const Case& c : kCases) {
        if (!onlyCase.empty() && onlyCase != c.name) continue;
        RayTracingSettings rt;
        rt.enabled = c.mode != RayTracingMode::Off;
        rt.mode = c.mode;
        rt.shadows = 1;
        rt.reflections = 1;
        rt.ambientOcclusion = 1;
        std::string message;
        if (!game.context.setRayTracingLive(rt, message)) {
            std::cerr << c.name << ": " << message << "\n";
            status = 2;
            continue;
        }

        // A fresh run of the game for every case, so every case sees the same frames.
        GameWorld world;
        world.selectMap(map);
        MultiplayerClientLayer multiplayer;
        RendererConfig liveConfig = config;
        QualityState quality;
        std::cout.rdbuf(quiet.rdbuf());
        applyQualityPreset(quality, settings, world);
        std::cout.rdbuf(console);
        TelemetryWriter telemetry(runDir / "telemetry.jsonl");
        FrameCallbackState state;
        state.previousPosition = world.position;
        FrameCallbackContext callbackContext{world, multiplayer, settings,     settingsPath, savePath, game.context,
                                             liveConfig, quality,     capabilities, options,  materials,
                                             nullptr,   clips,        telemetry,    state};
        MenuState gameMenu(false);
        MenuState floorMenu(false);
        RenderFrame lastGameFrame;
        Clock::time_point previous = Clock::now();
        bool failed = false;

        const auto gameFrame = [&]() {
            const Clock::time_point now = Clock::now();
            const float dt = std::clamp(std::chrono::duration<float>(now - previous).count(), 0.0001f, 0.05f);
            previous = now;
            InputState input;
            input.viewportWidth = static_cast<int>(config.width);
            input.viewportHeight = static_cast<int>(config.height);
            RenderFrame frame;
            frameCallback(callbackContext, dt, input, frame);
            if (c.fullScale) {
                frame.dynamicResolution = false;
                frame.renderScale = 1.0f;
            }
            const bool drawn = game.draw(frame, input, gameMenu, 0.0);
            lastGameFrame = std::move(frame);
            return drawn;
        };
        // The floor shows the game's latest HUD over a scene of nothing.
        const auto floorFrame = [&]() {
            RenderFrame frame = lastGameFrame;
            frame.objects.clear();
            frame.lights.clear();
            InputState input;
            input.viewportWidth = static_cast<int>(config.width);
            input.viewportHeight = static_cast<int>(config.height);
            return floor.draw(frame, input, floorMenu, 0.0);
        };
        const auto phase = [&](auto& drawOne, Rates& rates) {
            const Clock::time_point start = Clock::now();
            uint64_t frames = 0;
            while (frames < 2 || secondsSince(start) < phaseSeconds) {
                if (!drawOne()) {
                    failed = true;
                    return;
                }
                ++frames;
            }
            rates.frames += frames;
            rates.seconds += secondsSince(start);
        };

        // Warm-up: pipelines, the first uploads and the dynamic resolution's first steps.
        Rates warm;
        phase(gameFrame, warm);
        phase(floorFrame, warm);
        Rates gameRates;
        Rates floorRates;
        double lowest = 1e9;
        double highest = 0.0;
        for (int r = 0; r < rounds && !failed; ++r) {
            Rates gameRound;
            Rates floorRound;
            phase(gameFrame, gameRound);
            phase(floorFrame, floorRound);
            const double ratio = floorRound.fps() > 0.0 ? gameRound.fps() / floorRound.fps() : 0.0;
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
            gameRates.frames += gameRound.frames;
            gameRates.seconds += gameRound.seconds;
            floorRates.frames += floorRound.frames;
            floorRates.seconds += floorRound.seconds;
        }
        if (failed) {
            std::cerr << c.name << ": drawFrame failed\n";
            status = 3;
            break;
        }
        const double ratio = floorRates.fps() > 0.0 ? gameRates.fps() / floorRates.fps() : 0.0;
        const double frameMs = gameRates.fps() > 0.0 ? 1000.0 / gameRates.fps() : 0.0;
        if (c.mode == RayTracingMode::Off && c.fullScale) offFrameMs = frameMs;
        std::printf("[Frame Rate Bench] case=%s map=%u game_fps=%.2f floor_fps=%.2f ratio=%.4f ratio_min=%.4f "
                    "ratio_max=%.4f game_frames=%llu render=%ux%u",
                    c.name, static_cast<unsigned>(map), gameRates.fps(), floorRates.fps(), ratio, lowest, highest,
                    static_cast<unsigned long long>(gameRates.frames), game.context.lastRenderExtent().width,
                    game.context.lastRenderExtent().height);
        if (c.mode != RayTracingMode::Off && offFrameMs > 0.0)
            std::printf(" cost_vs_full_scale_off=%.2f", frameMs / offFrameMs);
        std::printf("\n");
        std::fflush(stdout);
    }

    std::cout.rdbuf(quiet.rdbuf());
    floor.stop();
    game.stop();
    std::cout.rdbuf(console);
    std::error_code ignored;
    std::filesystem::remove_all(runDir, ignored);
    return status;
}
