#pragma once

// Starting a renderer for a frame benchmark: its start-up lines stay off the report, and the nine
// material textures the build made are uploaded so the scene is textured as in the game.

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>

#include "app/material_loader.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "render/vulkan_context.h"

namespace velmor::bench {

// False when the renderer did not start; then `materials` stays empty.
inline bool startWithMaterials(VulkanContext& context, const RendererConfig& config, MaterialTextureSet& materials) {
    std::ostringstream quiet;
    std::streambuf* const console = std::cout.rdbuf(quiet.rdbuf());
    const bool ready = context.initialize(config);
    MaterialLoadContext load;
    load.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
    load.backend = &context;
    if (ready) {
        for (const char* name : kMaterialLoadOrder) loadMaterialTexture(load, name);
        materials = materialSetFromCache(load);
    }
    std::cout.rdbuf(console);
    return ready;
}

// CPU time of the whole process, the software driver's shading threads included.
inline double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Service Junction from a fresh world, updated without input and drawn at full scale, so every case
// of a benchmark sees the same frames.
class SceneFrames {
public:
    SceneFrames(VulkanContext& context, const MaterialTextureSet& materials, int width, int height)
        : context_(context), materials_(materials) {
        input_.viewportWidth = width;
        input_.viewportHeight = height;
    }

    // False as soon as a frame fails to draw.
    bool draw(int count) {
        for (int i = 0; i < count; ++i) {
            RenderFrame frame;
            world_.update(1.0f / 60.0f, input_, frame);
            applyMaterialTextures(frame, materials_);
            frame.dynamicResolution = false;
            frame.renderScale = 1.0f;
            if (!context_.drawFrame(&frame)) return false;
        }
        return true;
    }

private:
    VulkanContext& context_;
    const MaterialTextureSet& materials_;
    GameWorld world_;
    InputState input_;
};

struct FrameTimes {
    double wallMs = 0.0;  // per frame
    double cpuMs = 0.0;   // per frame, the whole process
};

// Draws and times `frames` frames; empty when one fails.
inline std::optional<FrameTimes> timeFrames(SceneFrames& scene, int frames) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuMs();
    if (!scene.draw(frames)) return std::nullopt;
    FrameTimes times;
    times.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
    times.cpuMs = (processCpuMs() - cpuStart) / frames;
    return times;
}

}  // namespace velmor::bench
