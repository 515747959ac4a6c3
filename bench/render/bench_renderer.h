#pragma once

// Starting a renderer for a frame benchmark: its start-up lines stay off the report, and the nine
// material textures the build made are uploaded so the scene is textured as in the game.

#include <iostream>
#include <sstream>

#include "app/material_loader.h"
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

}  // namespace velmor::bench
