// Drives the backend through initialisation, uploads, a live swapchain rebuild and a double shutdown,
// printing nothing of its own. Run under the Vulkan validation layer, whose reports on standard output
// fail the test.

#include <cmath>
#include <cstdio>

#include "render/vulkan_context.h"

namespace {

// A small lit room: floor, walls, a pillar, a lamp and a spot light, in the engine's own units.
velmor::RenderFrame sampleFrame(float renderScale, uint32_t meshHandle) {
    using namespace velmor;
    RenderFrame frame;
    const vec3 eye{0.0f, 1.6f, 6.0f};
    const float aspect = 320.0f / 240.0f;
    // Half the vertical field of view is 0.6 rad. Y is negated for Vulkan's downward clip y. Depth
    // maps view z = -0.06 to 0 and view z = -350 to 1, e.g. at z = -350 the clip z is 350 and w is
    // 350.
    const float f = 1.0f / std::tan(0.6f);
    mat4 projection;
    projection.m[0][0] = f / aspect;
    projection.m[1][1] = -f;
    projection.m[2][2] = 350.0f / (0.06f - 350.0f);
    projection.m[2][3] = -1.0f;
    projection.m[3][2] = 0.06f * 350.0f / (0.06f - 350.0f);
    projection.m[3][3] = 0.0f;
    // The view only translates by -eye with no rotation, so the camera looks down -z toward the
    // walls at z = -3.
    const mat4 view = mat4Translate(mat4::identity(), vec3Scale(eye, -1.0f));
    frame.viewProjection = mat4Multiply(projection, view);
    frame.auxMatrix = frame.viewProjection;
    frame.cameraPosition = eye;
    frame.renderScale = renderScale;
    frame.dynamicResolution = false;
    frame.objects.emplace_back(kSceneObjectBox, vec3{0, -0.05f, 0}, vec3{10, 0.1f, 10}, vec4{0.5f, 0.5f, 0.5f, 1}, 0.8f, 0.0f, 0.0f);
    frame.objects.emplace_back(kSceneObjectBox, vec3{0, 1.5f, -3}, vec3{10, 3, 0.2f}, vec4{0.8f, 0.8f, 0.8f, 1}, 0.7f, 0.0f, 0.0f);
    frame.objects.emplace_back(kSceneObjectBox, vec3{2, 1.5f, -3}, vec3{1, 3, 0.2f}, vec4{0.8f, 0.8f, 0.8f, 1}, 0.7f, 0.0f, 0.0f);
    frame.objects.emplace_back(kSceneObjectCylinder, vec3{-1.5f, 1, 0}, vec3{0.6f, 2, 0.6f}, vec4{0.9f, 0.7f, 0.1f, 1}, 0.4f, 0.6f, 0.0f);
    // Texture handle 2 is the first uploaded texture, which main requires uploadTexture to return.
    frame.objects.back().textureId = 2;
    frame.objects.emplace_back(kSceneObjectBox, vec3{1, 0.5f, 0}, vec3{1, 1, 1}, vec4{0.2f, 0.6f, 0.9f, 1}, 0.5f, 0.0f, 0.1f);
    frame.objects.back().meshId = meshHandle;
    PointLight lamp;
    lamp.position = {0, 2.5f, 0};
    lamp.radius = 6.0f;
    lamp.color = {1.0f, 0.8f, 0.5f};
    lamp.intensity = 2.0f;
    frame.lights.push_back(lamp);
    // The spot light copies the lamp's colour, radius and intensity, then adds a downward
    // direction and a cone cosine.
    PointLight spot = lamp;
    spot.position = {-2, 2.8f, 1};
    spot.direction = {0, -1, 0};
    spot.coneCosine = 0.8f;
    frame.lights.push_back(spot);
    return frame;
}

}  // namespace

int main() {
    using namespace velmor;
    VulkanContext context;
    RendererConfig config;
    config.title = "Velmor validation run";
    config.width = 320;
    config.height = 240;
    // Each failing step returns its own nonzero exit code, so the exit status identifies where the
    // run stopped.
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
    // BC7 8 x 8 with four levels: 2 x 2 blocks of 16 bytes for level 0, then one block each for
    // 4x4, 2x2 and 1x1.
    bc7.bytes.assign(4 * 16 + 16 + 16 + 16, 0);
    MeshData mesh;
    mesh.vertices.resize(3);
    mesh.indices = {0, 1, 2};
    if (context.uploadTexture(rgba) != 2 || context.uploadTexture(bc7) != 3) return 2;
    const uint32_t meshHandle = context.uploadMesh(mesh);
    if (meshHandle != 1) return 3;
    std::string message;
    // The first frames are drawn with no scene, before any frame data has been submitted.
    for (int i = 0; i < 3; ++i)
        if (!context.drawFrame(nullptr)) return 6;
    // Each render scale is drawn in every ray tracing mode, switched live between frames. The
    // second draw of each pair turns off indirect draw groups and device-local geometry, so both
    // geometry paths run.
    for (float scale : {1.0f, 0.5f}) {
        for (RayTracingMode mode : {RayTracingMode::Off, RayTracingMode::SoftwareGpu, RayTracingMode::SoftwareCpu}) {
            RayTracingSettings rt;
            rt.enabled = mode != RayTracingMode::Off;
            rt.mode = mode;
            if (!context.setRayTracingLive(rt, message)) return 7;
            RenderFrame frame = sampleFrame(scale, meshHandle);
            if (!context.drawFrame(&frame)) return 8;
            frame.indirectDrawGroups = false;
            frame.deviceLocalGeometry = false;
            if (!context.drawFrame(&frame)) return 9;
        }
    }
    // The frame drawn after destroyMesh still names the destroyed handle, and the draw must still
    // succeed.
    context.destroyMesh(meshHandle);
    RenderFrame stale = sampleFrame(1.0f, meshHandle);  // names a mesh that is gone
    if (!context.drawFrame(&stale)) return 10;
    if (!context.setVsync(true, message)) return 4;
    if (!context.drawFrame(nullptr)) return 11;
    // Calling initialize again on a live context must succeed. The two shutdowns that follow check
    // that a second shutdown is harmless.
    if (!context.initialize(config)) return 5;
    context.shutdown();
    context.shutdown();
    // A shut-down context starts again from scratch: nothing of the old device's frames carries over.
    if (!context.initialize(config)) return 12;
    RenderFrame again = sampleFrame(1.0f, 0);
    for (int i = 0; i < 3; ++i)
        if (!context.drawFrame(&again)) return 13;
    context.shutdown();
    std::puts("[validation run] complete");
    return 0;
}
