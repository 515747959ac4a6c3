// Milliseconds per frame of Service Junction drawn by one GPU and split over two (the explicit mode,
// the right strip drawn by the worker context and brought over through host memory), in the same run
// with the same frames. Needs two Vulkan devices of one model; under scripts/with-xvfb two copies of
// the software driver do (the second manifest is the one tests/render builds):
//
//   lvp=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
//   second=build/release/tests/render/second_gpu/lvp_second_icd.json
//   VELMOR_VK_ICD_FILENAMES=$lvp:$second scripts/with-xvfb build/release/bench/render/velmor_split_frame_bench
//
// Arguments: [frames, 60 by default] [primary share, as VELMOR_MGPU_PRIMARY_SHARE]
//
// Two software GPUs share the same CPU cores, so no speed-up is expected from them: the figure shows
// what the split costs (strip culling, a second optimizer, read-back and upload of the strip).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "game/game_world.h"
#include "app/material_loader.h"
#include "game/materials.h"
#include "bench_renderer.h"
#include "render/vulkan_context.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kWarmupFrames = 5;

// Returns false when the renderer could not start, or when the split mode did not split every frame.
bool runCase(const char* name, velmor::MultiGpuMode mode, int frames) {
    using namespace velmor;
    VulkanContext context;
    RendererConfig config;
    config.title = "Velmor split frame bench";
    config.width = kWidth;
    config.height = kHeight;
    config.multiGpuMode = mode;
    MaterialTextureSet materials;
    if (!bench::startWithMaterials(context, config, materials)) {
        std::cerr << name << ": renderer initialisation failed\n";
        return false;
    }
    const bool wantSplit = mode != MultiGpuMode::Off;
    if (wantSplit && !context.isMultiGpuActive()) {
        std::cerr << name << ": no split frame (" << context.multiGpuStatus() << ")\n";
        return false;
    }

    bench::SceneFrames scene(context, materials, kWidth, kHeight);
    if (!scene.draw(kWarmupFrames)) return false;
    const uint64_t splitBefore = context.splitFramesComposited();
    const std::optional<bench::FrameTimes> times = bench::timeFrames(scene, frames);
    if (!times) return false;
    const double ms = times->wallMs;
    const double cpuMs = times->cpuMs;
    const uint64_t split = context.splitFramesComposited() - splitBefore;
    std::printf("[Split Frame Bench] case=%s frames=%d split_frames=%llu ms_per_frame=%.2f fps=%.2f "
                "cpu_ms_per_frame=%.1f\n",
                name, frames, static_cast<unsigned long long>(split), ms, 1000.0 / ms, cpuMs);
    std::fflush(stdout);
    return !wantSplit || split == static_cast<uint64_t>(frames);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    if (argc > 2) setenv("VELMOR_MGPU_PRIMARY_SHARE", argv[2], 1);
    if (!runCase("single_gpu", velmor::MultiGpuMode::Off, frames)) return 1;
    if (!runCase("split_two_gpus", velmor::MultiGpuMode::ExplicitSplitFrame, frames)) return 2;
    return 0;
}
