// Drives the backend through initialisation, uploads, a live swapchain rebuild and a double shutdown,
// printing nothing of its own. Run under the Vulkan validation layer, whose reports on standard output
// fail the test.

#include <cstdio>

#include "render/vulkan_context.h"

int main() {
    using namespace velmor;
    VulkanContext context;
    RendererConfig config;
    config.title = "Velmor validation run";
    config.width = 320;
    config.height = 240;
    if (!context.initialize(config)) return 1;
    TextureData rgba;
    rgba.width = 8;
    rgba.height = 4;
    rgba.bytes.assign(8 * 4 * 4, 90);
    TextureData bc7;
    bc7.width = 8;
    bc7.height = 8;
    bc7.mipCount = 4;
    bc7.format = kTextureBc7;
    bc7.bytes.assign(4 * 16 + 16 + 16 + 16, 0);
    MeshData mesh;
    mesh.vertices.resize(3);
    mesh.indices = {0, 1, 2};
    if (context.uploadTexture(rgba) != 2 || context.uploadTexture(bc7) != 3) return 2;
    const uint32_t meshHandle = context.uploadMesh(mesh);
    if (meshHandle != 1) return 3;
    context.destroyMesh(meshHandle);
    std::string message;
    if (!context.setVsync(true, message)) return 4;
    if (!context.initialize(config)) return 5;
    context.shutdown();
    context.shutdown();
    std::puts("[validation run] complete");
    return 0;
}
