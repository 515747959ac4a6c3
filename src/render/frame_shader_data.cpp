/*
 * Builds, on the CPU, everything the scene shaders read for one frame. chooseRenderScale and
 * offscreenRenderExtent size the offscreen targets, and haltonJitter gives the sub-pixel offset
 * for that extent. buildRayTracingBoxes turns the candidates into world boxes, where draw id k+1
 * maps to box k. Those boxes go by value into buildFrameShaderData, which moves them out, and by
 * reference into buildFrameInstances for the CPU lighting. Both builders walk prepared.batches in
 * the same order, so each instance's extra-matrix offset lines up with the matrices appended to
 * the shader data.
 */
#include "render/frame_shader_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/upscale/probes.h"

namespace velmor {

namespace {

// A zero vector stays zero instead of turning into NaNs that would poison every pixel it touches.
vec3 safeNormalize(const vec3& v) {
    const float length = vec3Length(v);
    return length > 0.0f ? vec3Scale(v, 1.0f / length) : vec3{};
}

// Midpoint of the box's xyz corners; the w components are ignored.
vec3 boxCenter(const RayTracingBox& b) {
    return {(b.minimum.x + b.maximum.x) * 0.5f, (b.minimum.y + b.maximum.y) * 0.5f,
            (b.minimum.z + b.maximum.z) * 0.5f};
}

// Reads the first sizeof(mat4) bytes of the record as a matrix, so record.bytes must hold at least
// that many bytes.
mat4 auxMatrix(const SceneAuxRecord& record) {
    mat4 m;
    std::memcpy(m.data(), record.bytes.data(), sizeof(mat4));
    return m;
}

}  // namespace

// Mirrors the base-b digits of index about the radix point. Example in base 2: index 3 is binary
// 11 and gives 0.5 + 0.25 = 0.75, index 1 gives 0.5, and index 0 gives 0.
float radicalInverse(uint32_t base, uint64_t index) {
    float result = 0.0f;
    float fraction = 1.0f / static_cast<float>(base);
    while (index > 0) {
        result += static_cast<float>(index % base) * fraction;
        index /= base;
        fraction /= static_cast<float>(base);
    }
    return result;
}

// The +1 skips index 0, which would give 0 in both bases. Example: jitterIndex 0 gives 0.5 and
// 1/3, so the pixel offset is (0, -0.1667). Clip space spans 2 units across the extent, so at
// height 1080 clipY is 2 × -0.1667 / 1080 ≈ -0.00031.
TemporalJitter haltonJitter(uint64_t jitterIndex, uint32_t renderWidth, uint32_t renderHeight) {
    TemporalJitter j;
    j.pixelX = radicalInverse(2, jitterIndex + 1) - 0.5f;
    j.pixelY = radicalInverse(3, jitterIndex + 1) - 0.5f;
    j.clipX = 2.0f * j.pixelX / static_cast<float>(std::max(1u, renderWidth));
    j.clipY = 2.0f * j.pixelY / static_cast<float>(std::max(1u, renderHeight));
    return j;
}

float chooseRenderScale(const RenderFrame* frame, DynamicResolutionState& state, float lastGpuMs,
                        bool upscalingActive, float upscaleRatio, bool fullScaleRequired) {
    float scale = 1.0f;
    if (frame) {
        // The target is updated before the controller runs, so this frame's target is already in
        // effect.
        if (frame->frameTimeTargetMs > 0.0f) state.targetMs = frame->frameTimeTargetMs;
        if (frame->dynamicResolution && lastGpuMs > 0.0f) {
            scale = updateDynamicResolution(state, lastGpuMs);
        } else {
            // The dynamic branch is not clamped here; only the fixed scale is limited to 0.5..1.0.
            scale = std::clamp(frame->renderScale, 0.5f, 1.0f);
        }
    }
    // Example: scale 0.8 with upscale ratio 2 gives min(0.8, 0.5) = 0.5. A ratio below 1 counts as
    // 1, so this step can only lower the scale.
    if (upscalingActive) scale = std::min(scale, 1.0f / std::max(1.0f, upscaleRatio));
    // Applied last, so it overrides both the dynamic result and the upscaler cap.
    if (fullScaleRequired) scale = 1.0f;
    return scale;
}

// Example: 1920 at 0.5 truncates to 960. 100 at 0.5 gives 50, raised to 64. A 40-wide side stays
// 40, because min keeps it within the swapchain.
VkExtent2D offscreenRenderExtent(VkExtent2D swapchain, float scale) {
    const auto side = [scale](uint32_t full) {
        const auto scaled = static_cast<uint32_t>(static_cast<float>(full) * scale);
        // 64 pixels at least, but a window narrower than that must not make the blit read past it.
        return std::min(full, std::max(64u, scaled));
    };
    return {side(swapchain.width), side(swapchain.height)};
}

std::vector<RayTracingBox> buildRayTracingBoxes(const PreparedRenderFrame& prepared) {
    std::vector<RayTracingBox> boxes;
    boxes.reserve(prepared.candidates.size());
    for (const SceneObject& object : prepared.candidates) {
        const auto& m = object.model.m;  // m[column][row]
        const vec3 center{m[3][0], m[3][1], m[3][2]};
        // Half extent per world axis is half the sum of the absolute entries of that row of the
        // upper 3x3. That is the axis-aligned bound of a transformed unit cube, e.g. a plain scale
        // of 2 gives 1 per axis. The 0.03 floor keeps flat objects from getting zero thickness.
        const vec3 half{std::max(0.03f, (std::fabs(m[0][0]) + std::fabs(m[1][0]) + std::fabs(m[2][0])) * 0.5f),
                        std::max(0.03f, (std::fabs(m[0][1]) + std::fabs(m[1][1]) + std::fabs(m[2][1])) * 0.5f),
                        std::max(0.03f, (std::fabs(m[0][2]) + std::fabs(m[1][2]) + std::fabs(m[2][2])) * 0.5f)};
        RayTracingBox box;
        box.minimum = {center.x - half.x, center.y - half.y, center.z - half.z, 0.0f};
        box.maximum = {center.x + half.x, center.y + half.y, center.z + half.z, 0.0f};
        box.color = object.color;
        boxes.push_back(box);
    }
    return boxes;
}

float rayBoxIntersect(const vec3& origin, const vec3& direction, const RayTracingBox& box, float maxDistance) {
    // Starting at 0.001 ignores hits at the ray origin itself. If the origin is inside the box,
    // the result is 0.001.
    float tNear = 0.001f;
    float tFar = maxDistance;
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {direction.x, direction.y, direction.z};
    const float lo[3] = {box.minimum.x, box.minimum.y, box.minimum.z};
    const float hi[3] = {box.maximum.x, box.maximum.y, box.maximum.z};
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this slab either stays inside it forever or never enters it, so only
        // the origin's position decides.
        if (std::fabs(d[axis]) < 0.000001f) {
            if (o[axis] < lo[axis] || o[axis] > hi[axis]) return -1.0f;
            continue;
        }
        // Example: origin 0, direction (1,0,0), box x in 2..4 with y and z around 0. The y and z
        // axes are parallel and inside, x gives t0=2 and t1=4, so the function returns 2.
        float t0 = (lo[axis] - o[axis]) / d[axis];
        float t1 = (hi[axis] - o[axis]) / d[axis];
        if (t0 > t1) std::swap(t0, t1);
        tNear = std::max(tNear, t0);
        tFar = std::min(tFar, t1);
        if (tNear > tFar) return -1.0f;
    }
    return tNear;
}

vec4 computeSoftwareLighting(const PreparedRenderFrame& prepared, const std::vector<RayTracingBox>& boxes,
                             size_t boxIndex, const RayTracingSettings& settings) {
    // An out-of-range index, including the one draw id 0 produces, yields lit, open, no
    // reflection, with w 0 instead of 1.
    if (boxIndex >= boxes.size()) return {1.0f, 1.0f, 0.0f, 0.0f};
    const RayTracingQualityParams quality = rayTracingQualityParams(settings.quality);
    const float maxDistance = quality.maxRayDistance;
    const RayTracingBox& self = boxes[boxIndex];
    const vec3 center = boxCenter(self);
    // Rays start 0.025 above the centre of the top face, and anyHit skips the box's own index, so
    // the box cannot block itself.
    const vec3 origin{center.x, self.maximum.y + 0.025f, center.z};
    const auto anyHit = [&](const vec3& direction, float limit) {
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (i != boxIndex && rayBoxIntersect(origin, direction, boxes[i], limit) >= 0.0f) return true;
        }
        return false;
    };

    float shadow = 1.0f;
    if (settings.shadows) {
        // sunDirection is negated to get the direction towards the sun. A single blocker anywhere
        // within maxDistance darkens the box to 0.34.
        const vec3 toSun = safeNormalize(vec3Scale(prepared.frame.sunDirection, -1.0f));
        if (anyHit(toSun, maxDistance)) shadow = 0.34f;
    }

    float occlusion = 1.0f;
    if (settings.ambientOcclusion) {
        static const vec3 kDirections[9] = {{0, 1, 0},          {1, 0.35f, 0},        {-1, 0.35f, 0},
                                            {0, 0.35f, 1},      {0, 0.35f, -1},       {0.7f, 0.45f, 0.7f},
                                            {-0.7f, 0.45f, 0.7f}, {0.7f, 0.45f, -0.7f}, {-0.7f, 0.45f, -0.7f}};
        // At most the 9 fixed directions are traced, and AO rays only reach qualityFactor.
        // Example: 4 hits of 8 gives 1 - 0.5 × 0.52 = 0.74, and all hits give 0.48. With m = 0,
        // the max(m,1) keeps the divide valid and occlusion stays 1.
        const uint32_t m = std::min(quality.sampleCount, 9u);
        uint32_t hits = 0;
        for (uint32_t k = 0; k < m; ++k) {
            if (anyHit(vec3Normalize(kDirections[k]), quality.qualityFactor)) ++hits;
        }
        occlusion = 1.0f - static_cast<float>(hits) / static_cast<float>(std::max(m, 1u)) * 0.52f;
    }

    float reflection = 0.0f;
    if (settings.reflections) {
        const vec3 v = safeNormalize(vec3Subtract(center, prepared.frame.cameraPosition));
        // The view ray from the camera is reflected about an upward normal tilted slightly along
        // the view direction. The nearest box hit along the reflected ray supplies the colour.
        const vec3 n = vec3Normalize({0.25f * v.x, 1.0f, 0.25f * v.z});
        const vec3 r = vec3Subtract(v, vec3Scale(n, 2.0f * vec3Dot(v, n)));
        float nearest = maxDistance;
        int hit = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (i == boxIndex) continue;
            const float t = rayBoxIntersect(origin, r, boxes[i], maxDistance);
            if (t >= 0.0f && (hit < 0 || t < nearest)) {
                nearest = t;
                hit = static_cast<int>(i);
            }
        }
        if (hit >= 0) {
            const vec4& c = boxes[static_cast<size_t>(hit)].color;
            // Rec. 709 luminance of the hit box's colour, clamped to 0..1.
            reflection = std::clamp(0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z, 0.0f, 1.0f);
        }
    }
    return {shadow, occlusion, reflection, 1.0f};
}

uint32_t rayTracingShaderPath(const RayTracingState& state) {
    // An inactive state maps to none whatever path is stored.
    if (!state.active) return kShaderPathNone;
    switch (state.path) {
    case RayTracingMode::SoftwareGpu: return kShaderPathSoftwareGpu;
    case RayTracingMode::SoftwareCpu: return kShaderPathSoftwareCpu;
    case RayTracingMode::Hardware: return kShaderPathHardware;
    default: return kShaderPathNone;
    }
}

FrameShaderData buildFrameShaderData(const PreparedRenderFrame& prepared, VkExtent2D renderExtent,
                                     const mat4* previousViewProjection, const TemporalJitter& jitter,
                                     const RayTracingState& state, const RayTracingSettings& settings,
                                     std::vector<RayTracingBox> boxes) {
    const RenderFrame& frame = prepared.frame;
    FrameShaderData data;

    data.lights.reserve(std::max<size_t>(1, frame.lights.size()));
    for (const PointLight& light : frame.lights) {
        GpuLight g;
        g.position = light.position;
        g.radius = light.radius;
        g.color = light.color;
        g.intensity = light.intensity;
        g.direction = safeNormalize(light.direction);
        g.coneCosine = light.coneCosine;
        data.lights.push_back(g);
    }
    // A single default light keeps the buffer from having zero elements. lightCount below still
    // reports the real count, which can be 0.
    if (data.lights.empty()) data.lights.emplace_back();

    const ClusteredLightGrid& grid = prepared.lightGrid;
    data.cells.reserve(std::max<size_t>(1, grid.cells.size()));
    for (const auto& cell : grid.cells) {
        GpuLightCell c;
        // Cells are flattened into lightIndices, with first as the offset and count capped at
        // kMaxLightsPerCell, so lights beyond the cap are dropped. Example: cells of 3, 0 and 5
        // lights get first 0, 3 and 3.
        c.first = static_cast<uint32_t>(data.lightIndices.size());
        c.count = static_cast<uint32_t>(std::min<size_t>(cell.size(), kMaxLightsPerCell));
        for (uint32_t i = 0; i < c.count; ++i) data.lightIndices.push_back(cell[i]);
        data.cells.push_back(c);
    }
    if (data.cells.empty()) data.cells.emplace_back();
    if (data.lightIndices.empty()) data.lightIndices.push_back(0);

    FrameConstants& k = data.constants;
    k.cameraPosition = frame.cameraPosition;
    // The light range is at least 1.
    k.lightRange = std::max(1.0f, frame.lightRange);
    // Without cells the grid's dimensions would send the shader to a cell that does not exist.
    const bool gridPresent = !grid.cells.empty();
    k.tilesX = gridPresent ? grid.tilesX : 0;
    k.tilesY = gridPresent ? grid.tilesY : 0;
    k.slices = gridPresent ? grid.slices : 0;
    k.lightCount = static_cast<uint32_t>(frame.lights.size());
    k.renderWidth = static_cast<float>(renderExtent.width);
    k.renderHeight = static_cast<float>(renderExtent.height);
    // The max(1u, …) keeps a zero-sized extent from dividing by zero, while renderWidth itself
    // still records 0.
    k.invRenderWidth = 1.0f / static_cast<float>(std::max(1u, renderExtent.width));
    k.invRenderHeight = 1.0f / static_cast<float>(std::max(1u, renderExtent.height));
    // Without a previous matrix the current one is reused, so reprojection sees no motion on that
    // frame.
    k.previousViewProjection = previousViewProjection ? *previousViewProjection : frame.viewProjection;
    k.jitterClip[0] = jitter.clipX;
    k.jitterClip[1] = jitter.clipY;
    k.jitterPixels[0] = jitter.pixelX;
    k.jitterPixels[1] = jitter.pixelY;

    const RayTracingQualityParams quality = rayTracingQualityParams(settings.quality);
    RayTracingParams& p = data.params;
    p.path = rayTracingShaderPath(state);
    p.effects = (settings.shadows ? kEffectShadows : 0u) | (settings.reflections ? kEffectReflections : 0u) |
                (settings.ambientOcclusion ? kEffectAmbientOcclusion : 0u);
    p.boxCount = static_cast<uint32_t>(boxes.size());
    p.quality = static_cast<uint32_t>(settings.quality);
    p.cameraPosition = frame.cameraPosition;
    p.maxDistance = quality.maxRayDistance;
    p.maxDistanceAgain = quality.maxRayDistance;
    p.aoLength = quality.qualityFactor;
    p.sampleCount = static_cast<float>(quality.sampleCount);
    p.qualityFlag = quality.flag ? 1.0f : 0.0f;

    data.boxes = std::move(boxes);
    if (data.boxes.empty()) data.boxes.emplace_back();

    for (const DrawBatch& batch : prepared.batches) {
        // Matrices are appended batch after batch. buildFrameInstances computes firstExtraMatrix
        // with the same walk, so the two loops must stay in step.
        for (const SceneAuxRecord& record : batch.object.auxiliary) data.extraMatrices.push_back(auxMatrix(record));
    }
    if (data.extraMatrices.empty()) data.extraMatrices.push_back(mat4::identity());
    return data;
}

std::vector<FrameInstance> buildFrameInstances(const PreparedRenderFrame* prepared,
                                               const std::vector<RayTracingBox>& boxes, bool cpuLighting,
                                               const RayTracingSettings& settings) {
    std::vector<FrameInstance> instances;
    // Without a prepared frame, one default-constructed instance keeps the instance buffer from
    // being empty.
    if (!prepared) {
        instances.emplace_back();
        return instances;
    }
    uint32_t extraTotal = 0;
    for (const DrawBatch& batch : prepared->batches) {
        const auto extraCount = static_cast<uint32_t>(batch.object.auxiliary.size());
        for (size_t i = 0; i < batch.instanceTransforms.size(); ++i) {
            FrameInstance instance;
            instance.model = batch.instanceTransforms[i];
            // Instances without a draw id get 0, which maps to boxes.size(), an out-of-range index
            // that yields default lighting.
            const uint32_t drawId = i < batch.drawIds.size() ? batch.drawIds[i] : 0;
            if (cpuLighting) {
                const size_t boxIndex = drawId == 0 ? boxes.size() : drawId - 1;
                const vec4 lighting = computeSoftwareLighting(*prepared, boxes, boxIndex, settings);
                instance.shadow = lighting.x;
                instance.ambientOcclusion = lighting.y;
                instance.reflection = lighting.z;
            }
            instance.drawId = static_cast<float>(drawId);
            // Every instance of a batch shares that batch's block. Example: batches with 2, 0 and
            // 3 auxiliary records start at 0, 2 and 2.
            instance.firstExtraMatrix = static_cast<float>(extraTotal);
            instance.extraMatrixCount = static_cast<float>(extraCount);
            instance.hasExtraMatrices = extraCount ? 1.0f : 0.0f;
            instances.push_back(instance);
        }
        extraTotal += extraCount;
    }
    return instances;
}

}  // namespace velmor
