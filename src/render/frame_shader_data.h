#pragma once

// What one drawn frame hands the scene shaders, built on the CPU: the per-instance records, the push
// constants, the records of descriptor set 1 (lights, light grid, frame constants, ray-tracing boxes
// and parameters, extra matrices), the render scale and extent, the temporal jitter, and the CPU
// ray-traced lighting. The layouts are fixed by the shaders in shaders/.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "core/math.h"
#include "render/optimizer/render_optimizer.h"
#include "render/render_types.h"

namespace velmor {

// Vertex binding 1, one per drawn instance.
struct FrameInstance {
    mat4 model{};
    float shadow = 1.0f;            // 1 = lit
    float ambientOcclusion = 1.0f;  // 1 = open
    float reflection = 0.0f;        // 0 = none
    float drawId = 0.0f;            // 1-based index into the candidates, 0 = none
    float firstExtraMatrix = 0.0f;  // running total of the extra matrices of earlier batches
    float extraMatrixCount = 0.0f;
    float hasExtraMatrices = 0.0f;
    float reserved = 0.0f;
};
static_assert(sizeof(FrameInstance) == 96);
static_assert(offsetof(FrameInstance, shadow) == 64);
static_assert(offsetof(FrameInstance, drawId) == 76);
static_assert(offsetof(FrameInstance, firstExtraMatrix) == 80);
static_assert(offsetof(FrameInstance, hasExtraMatrices) == 88);

// Pushed before every scene draw, vertex and fragment stages.
struct DrawPushConstants {
    mat4 matrix{};       // the frame's view-projection, or its aux matrix for never-cull objects
    vec4 color{};
    vec4 material{};     // roughness, metallic, emissive, 0
    vec3 sunDirection{};  // normalised
    float reserved = 0.0f;
};
static_assert(sizeof(DrawPushConstants) == 112);
static_assert(offsetof(DrawPushConstants, color) == 64);
static_assert(offsetof(DrawPushConstants, material) == 80);
static_assert(offsetof(DrawPushConstants, sunDirection) == 96);

// Set 1, binding 3 (uniform).
struct FrameConstants {
    vec3 cameraPosition{};
    float lightRange = 1.0f;
    uint32_t tilesX = 0;
    uint32_t tilesY = 0;
    uint32_t slices = 0;
    uint32_t lightCount = 0;
    float renderWidth = 0.0f;
    float renderHeight = 0.0f;
    float invRenderWidth = 1.0f;
    float invRenderHeight = 1.0f;
    mat4 previousViewProjection{};
    float jitterClip[2] = {0.0f, 0.0f};
    float jitterPixels[2] = {0.0f, 0.0f};
};
static_assert(sizeof(FrameConstants) == 128);
static_assert(offsetof(FrameConstants, tilesX) == 16);
static_assert(offsetof(FrameConstants, renderWidth) == 32);
static_assert(offsetof(FrameConstants, previousViewProjection) == 48);
static_assert(offsetof(FrameConstants, jitterClip) == 112);
static_assert(offsetof(FrameConstants, jitterPixels) == 120);

// Set 1, binding 0: one per frame light.
struct GpuLight {
    vec3 position{};
    float radius = 0.0f;
    vec3 color{};
    float intensity = 0.0f;
    vec3 direction{};
    float coneCosine = 0.0f;
};
static_assert(sizeof(GpuLight) == 48);
static_assert(offsetof(GpuLight, color) == 16);
static_assert(offsetof(GpuLight, direction) == 32);
static_assert(offsetof(GpuLight, coneCosine) == 44);

// Set 1, binding 1: one per light-grid cell.
struct GpuLightCell {
    uint32_t first = 0;
    uint32_t count = 0;  // at most kMaxLightsPerCell (the grid's own cap)
};
static_assert(sizeof(GpuLightCell) == 8);


// Set 1, binding 4, and the input of the CPU lighting and the hardware build: one world box per candidate.
struct RayTracingBox {
    vec4 minimum{};  // w = 0
    vec4 maximum{};  // w = 0
    vec4 color{};
};
static_assert(sizeof(RayTracingBox) == 48);

// Set 1, binding 5 (uniform).
enum RayTracingShaderPath : uint32_t {
    kShaderPathNone = 0,
    kShaderPathSoftwareGpu = 1,
    kShaderPathSoftwareCpu = 2,
    kShaderPathHardware = 3,
};
enum RayTracingEffectBits : uint32_t { kEffectShadows = 1, kEffectReflections = 2, kEffectAmbientOcclusion = 4 };
struct RayTracingParams {
    uint32_t path = kShaderPathNone;
    uint32_t effects = 0;
    uint32_t boxCount = 0;
    uint32_t quality = 0;
    vec3 cameraPosition{};
    float maxDistance = 0.0f;
    float maxDistanceAgain = 0.0f;
    float aoLength = 0.0f;
    float sampleCount = 0.0f;
    float qualityFlag = 0.0f;
};
static_assert(sizeof(RayTracingParams) == 48);
static_assert(offsetof(RayTracingParams, cameraPosition) == 16);
static_assert(offsetof(RayTracingParams, maxDistance) == 28);
static_assert(offsetof(RayTracingParams, qualityFlag) == 44);

// Standard layouts of the hardware build inputs.
static_assert(sizeof(VkAabbPositionsKHR) == 24);
static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
static_assert(sizeof(VkDrawIndirectCommand) == 16);

// Bits of the scene shader's debug switch (specialization constant 0): each set bit replaces one cheap
// step by the plain reference it must match on screen. The steps that only some devices take are the
// scene draw path's (device_selection.h), switched as a whole.
enum ReferenceShadingBits : uint32_t {
    kReferenceShadingBoxTraversal = 1,  // every box for every ray instead of the hierarchy
};

// Temporal state the frame constants carry.
struct TemporalJitter {
    float pixelX = 0.0f;
    float pixelY = 0.0f;
    float clipX = 0.0f;
    float clipY = 0.0f;
};

// Everything of set 1, bindings 0 to 6, with empty lists already replaced by their single stand-in.
struct FrameShaderData {
    std::vector<GpuLight> lights;
    std::vector<GpuLightCell> cells;
    std::vector<uint32_t> lightIndices;
    FrameConstants constants;
    std::vector<RayTracingBox> boxes;
    RayTracingParams params;
    std::vector<mat4> extraMatrices;
};

// Radical inverse of index in the base (the Halton sequence).
float radicalInverse(uint32_t base, uint64_t index);
// Pixel jitter of the frame with the given jitter index, and its clip-space form for the extent.
TemporalJitter haltonJitter(uint64_t jitterIndex, uint32_t renderWidth, uint32_t renderHeight);

// The render scale of a frame (see the frame sequence): null frame 1.0; dynamic resolution from the
// last GPU time when on and measured; else the frame's scale in 0.5..1.0; capped by the upscaler's
// ratio; forced to 1.0 while several GPUs share the frame.
float chooseRenderScale(const RenderFrame* frame, DynamicResolutionState& state, float lastGpuMs,
                        bool upscalingActive, float upscaleRatio, bool fullScaleRequired);
// Offscreen targets: each side max(64, trunc(side x scale)), never beyond the swapchain's side.
VkExtent2D offscreenRenderExtent(VkExtent2D swapchain, float scale);

// One box per candidate, in candidate order (box k belongs to draw id k + 1).
std::vector<RayTracingBox> buildRayTracingBoxes(const PreparedRenderFrame& prepared);
// Slab test with the ray parameter in [0.001, maxDistance]; the entry distance, or -1 on a miss.
float rayBoxIntersect(const vec3& origin, const vec3& direction, const RayTracingBox& box, float maxDistance);
// Shadow, ambient occlusion, reflection and 1.0 for box index boxIndex (CPU path).
vec4 computeSoftwareLighting(const PreparedRenderFrame& prepared, const std::vector<RayTracingBox>& boxes,
                             size_t boxIndex, const RayTracingSettings& settings);

uint32_t rayTracingShaderPath(const RayTracingState& state);

// Bindings 0 to 6 of set 1 for the frame.
FrameShaderData buildFrameShaderData(const PreparedRenderFrame& prepared, VkExtent2D renderExtent,
                                     const mat4* previousViewProjection, const TemporalJitter& jitter,
                                     const RayTracingState& state, const RayTracingSettings& settings,
                                     std::vector<RayTracingBox> boxes);

// The instance records of the frame, batch after batch (null frame: one identity instance). Lighting
// comes from computeSoftwareLighting when cpuLighting is set.
std::vector<FrameInstance> buildFrameInstances(const PreparedRenderFrame* prepared,
                                               const std::vector<RayTracingBox>& boxes, bool cpuLighting,
                                               const RayTracingSettings& settings);

}  // namespace velmor
