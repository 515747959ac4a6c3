// Frames of Service Junction through VulkanContext::drawFrame, as the game draws them (world update,
// material textures), at a fixed full render scale so every run shades the same pixels. For each
// ray-tracing path it prints the wall time and the process's CPU time (the software driver's shading
// threads included) per frame over many frames after a warm-up; with two frames in flight the work
// still queued at either end is at most two frames. On a shared machine the CPU time is the steadier
// figure. Run it under scripts/with-xvfb.
//
//   velmor_scene_frame_bench [frames] [--path NAME] [--capture DIR]
//
// --capture saves the window after each path's frames as DIR/<path>.xwd (xwd from x11-apps), so two
// builds can be compared picture for picture.

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/resource.h>

#include "app/material_loader.h"
#include "game/game_world.h"
#include "bench_renderer.h"
#include "render/vulkan_context.h"

namespace {

constexpr const char* kTitle = "Velmor scene frame bench";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmupFrames = 5;

struct PathCase {
    const char* name;
    velmor::RayTracingMode mode;
    bool allEffects;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace velmor;
    int frames = 60;
    std::string captureDir;
    std::string onlyPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--capture" && i + 1 < argc) {
            captureDir = argv[++i];
        } else if (arg == "--path" && i + 1 < argc) {
            onlyPath = argv[++i];
        } else {
            frames = std::max(1, std::atoi(argv[i]));
        }
    }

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

    const PathCase cases[] = {
        {"off", RayTracingMode::Off, false},
        {"software_gpu_shadows", RayTracingMode::SoftwareGpu, false},
        {"software_gpu_all", RayTracingMode::SoftwareGpu, true},
        {"software_cpu_all", RayTracingMode::SoftwareCpu, true},
    };
    for (const PathCase& c : cases) {
        if (!onlyPath.empty() && onlyPath != c.name) continue;
        RayTracingSettings rt;
        rt.enabled = c.mode != RayTracingMode::Off;
        rt.mode = c.mode;
        rt.shadows = 1;
        rt.reflections = c.allEffects;
        rt.ambientOcclusion = c.allEffects;
        std::string message;
        if (!context.setRayTracingLive(rt, message)) {
            std::cerr << c.name << ": " << message << "\n";
            return 2;
        }
        // Each path sees the same frames: a fresh world, updated without input.
        bench::SceneFrames scene(context, materials, kWidth, kHeight);
        if (!scene.draw(kWarmupFrames)) return 3;
        const std::optional<bench::FrameTimes> times = bench::timeFrames(scene, frames);
        if (!times) return 3;
        const double ms = times->wallMs;
        const double cpuMs = times->cpuMs;
        std::printf("[Scene Bench] path=%s frames=%d ms_per_frame=%.2f fps=%.2f cpu_ms_per_frame=%.1f\n", c.name,
                    frames, ms, 1000.0 / ms, cpuMs);
        std::fflush(stdout);
        if (!captureDir.empty()) {
            // The software driver hands the image to the X server from its own thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string command = std::string("xwd -silent -name '") + kTitle + "' -out '" + captureDir +
                                        "/" + c.name + ".xwd'";
            if (std::system(command.c_str()) != 0) std::cerr << "capture failed: " << c.name << "\n";
        }
    }
    return 0;
}
