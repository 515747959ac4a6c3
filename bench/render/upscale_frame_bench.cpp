// Frames of Service Junction through VulkanContext::drawFrame with and without the upscaler plugin, in
// one run and one window, so the two figures share the machine's state. "native" draws at full
// resolution with upscaling off; each quality case turns the plugin on through the live switch, so the
// scene is drawn at display size / divisor and resampled by the plugin to the window. Prints wall and
// process CPU time per frame (the software driver's shading threads included) after a warm-up. Our
// plugin (tools/upscaler_plugin) is staged beside this program by the build. Run it under
// scripts/with-xvfb.
//
//   velmor_upscale_frame_bench [frames]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "game/game_world.h"
#include "app/material_loader.h"
#include "game/materials.h"
#include "render/upscale/probes.h"
#include "bench_renderer.h"
#include "render/vulkan_context.h"

namespace {

constexpr const char* kTitle = "Velmor upscale frame bench";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmupFrames = 5;

struct UpscaleCase {
    const char* name;
    bool enabled;
    velmor::UpscalerQuality quality;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace velmor;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

    VulkanContext context;
    RendererConfig config;
    config.title = kTitle;
    config.width = kWidth;
    config.height = kHeight;
    MaterialTextureSet materials;
    if (!bench::startWithMaterials(context, config, materials)) {
        std::cerr << "renderer initialisation failed\n";
        return 1;
    }
    std::ostringstream quiet;
    std::streambuf* const console = std::cout.rdbuf();

    const UpscaleCase cases[] = {
        {"native", false, UpscalerQuality::Quality},
        {"plugin_quality", true, UpscalerQuality::Quality},
        {"plugin_performance", true, UpscalerQuality::Performance},
    };
    for (const UpscaleCase& c : cases) {
        UpscalingSettings settings;
        settings.enabled = c.enabled ? 1 : 0;
        settings.kind = UpscalerKind::AmdFsr31;
        settings.quality = c.quality;
        std::string message;
        std::cout.rdbuf(quiet.rdbuf());
        const bool switched = context.setUpscalingLive(settings, message);
        std::cout.rdbuf(console);
        if (!switched) {
            std::cerr << c.name << ": " << message << "\n";
            return 2;
        }
        // Each case sees the same frames: a fresh world, updated without input.
        bench::SceneFrames scene(context, materials, kWidth, kHeight);
        if (!scene.draw(kWarmupFrames)) return 3;
        const uint64_t dispatchesBefore = context.upscalerDispatchCount();
        const std::optional<bench::FrameTimes> times = bench::timeFrames(scene, frames);
        if (!times) return 3;
        const double ms = times->wallMs;
        const double cpuMs = times->cpuMs;
        const VkExtent2D render = context.lastRenderExtent();
        std::printf("[Upscale Bench] case=%s render=%ux%u display=%dx%d frames=%d dispatches=%llu ms_per_frame=%.2f "
                    "fps=%.2f cpu_ms_per_frame=%.1f\n",
                    c.name, render.width, render.height, kWidth, kHeight, frames,
                    static_cast<unsigned long long>(context.upscalerDispatchCount() - dispatchesBefore), ms,
                    1000.0 / ms, cpuMs);
        std::fflush(stdout);
    }
    return 0;
}
