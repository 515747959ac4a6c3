#pragma once

// A real renderer with the nine material textures uploaded, for tests that draw the game's maps.

#include <gtest/gtest.h>

#include "app/material_loader.h"
#include "render/vulkan_context.h"

namespace velmor {

// Initialises the context with a window of the given size and title, loads the built material
// textures beside the test runtime and returns their set. Console output of the start-up is dropped.
inline MaterialTextureSet initialiseWithMaterials(VulkanContext& context, const char* title, int width, int height) {
    RendererConfig config;
    config.title = title;
    config.width = width;
    config.height = height;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ready = context.initialize(config);
    MaterialLoadContext load;
    load.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
    load.backend = &context;
    if (ready) {
        for (const char* name : kMaterialLoadOrder) loadMaterialTexture(load, name);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ready);
    return materialSetFromCache(load);
}

}  // namespace velmor
