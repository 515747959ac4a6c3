#pragma once

// Seeded synthetic scenes for the optimizer's tests and benchmark: a station-like field of occluder
// walls, repeated instanceable props in a handful of materials, HLOD clusters, LOD meshes, a few moving
// and never-cull objects, and point lights of 2-10 m, all in front of and around a camera.

#include <cmath>
#include <cstdint>
#include <random>

#include "core/frame_records.h"
#include "core/math.h"
#include "core/scene_object.h"

namespace velmor::testing {

// Right-handed perspective with clip w = -view z (the camera looks down -z).
inline mat4 perspective(float fovY, float aspect, float nearPlane, float farPlane) {
    const float f = 1.0f / std::tan(fovY * 0.5f);
    mat4 p{};
    p.m[0][0] = f / aspect;
    p.m[1][1] = f;
    p.m[2][2] = (farPlane + nearPlane) / (nearPlane - farPlane);
    p.m[2][3] = -1.0f;
    p.m[3][2] = 2.0f * farPlane * nearPlane / (nearPlane - farPlane);
    p.m[3][3] = 0.0f;
    return p;
}

// A camera at eye turned by yaw about y (yaw 0 looks down -z).
inline mat4 cameraViewProjection(const vec3& eye, float yaw, float fovY = 1.3613568f, float aspect = 16.0f / 9.0f) {
    const mat4 view =
        mat4Translate(mat4Rotate(mat4::identity(), -yaw, {0.0f, 1.0f, 0.0f}), {-eye.x, -eye.y, -eye.z});
    return mat4Multiply(perspective(fovY, aspect, 0.06f, 350.0f), view);
}

inline SceneObject makeBox(const vec3& position, const vec3& size, const vec4& colour = {0.5f, 0.5f, 0.5f, 1.0f}) {
    SceneObject o(kSceneObjectBox, position, size, colour, 0.7f, 0.0f, 0.0f);
    o.localRadius = 0.5f * std::sqrt(3.0f);  // the unit box's bounding sphere
    return o;
}

struct SyntheticSceneOptions {
    size_t objects = 1000;
    size_t lights = 100;
    uint32_t seed = 1;
    float wallShare = 0.001f;  // share of placements that are occluder walls
    float hlodShare = 0.03f;     // share of placements that are HLOD clusters
    float staticShare = 0.9f;    // share of repeated props with the static flag
    float propMinSize = 0.4f;    // edge length range of the repeated props, metres
    float propMaxSize = 2.0f;
};

// A scene of many small moving things: debris and drones, almost nothing static or grouped.
inline SyntheticSceneOptions smallDynamicSceneOptions(size_t objects, size_t lights, uint32_t seed) {
    SyntheticSceneOptions options{objects, lights, seed};
    options.hlodShare = 0.002f;
    options.staticShare = 0.05f;
    options.propMinSize = 0.05f;
    options.propMaxSize = 0.3f;
    return options;
}

// A scene where nearly everything is static level geometry.
inline SyntheticSceneOptions mostlyStaticSceneOptions(size_t objects, size_t lights, uint32_t seed) {
    SyntheticSceneOptions options{objects, lights, seed};
    options.staticShare = 0.999f;
    return options;
}

inline RenderFrame makeSyntheticScene(const SyntheticSceneOptions& options) {
    std::mt19937 rng(options.seed);
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto chance = [&rng](float p) { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng) < p; };

    RenderFrame frame;
    frame.cameraPosition = {0.0f, 1.68f, 0.0f};
    frame.viewProjection = cameraViewProjection(frame.cameraPosition, 0.0f);
    frame.staticSceneGeneration = 1;
    frame.drawDistance = 260.0f;
    frame.occlusionExemptDistance = 4.0f;
    frame.occlusionExemptRadius = 40.0f;
    frame.objects.reserve(options.objects);

    static constexpr vec4 kPalette[6] = {{0.155f, 0.175f, 0.188f, 1}, {0.072f, 0.082f, 0.092f, 1},
                                         {0.235f, 0.25f, 0.262f, 1},  {0.48f, 0.32f, 0.055f, 1},
                                         {0.06f, 0.3f, 0.34f, 1},     {0.18f, 0.23f, 0.12f, 1}};
    // The field spreads wider as the scene grows up to the draw distance, then only grows denser.
    const float extent = std::min(20.0f * std::sqrt(static_cast<float>(options.objects) / 100.0f), 240.0f);
    const float halfWidth = extent;
    // Two walls a few metres ahead, as if looking out of a doorway: occluders writing their depth only
    // where they cover tiles whole hide the far field behind them; the walls out in the field stand
    // too far off to hide much.
    const SceneObject nearWalls[2] = {makeBox({-5.0f, 2.5f, -6.0f}, {6.0f, 5.0f, 0.4f}, kPalette[1]),
                                      makeBox({6.0f, 2.5f, -10.0f}, {6.0f, 5.0f, 0.4f}, kPalette[1])};
    for (const SceneObject& near : nearWalls) {
        if (frame.objects.size() >= options.objects) break;
        frame.objects.push_back(near);
        frame.objects.back().isStatic = 1;
        frame.objects.back().occluder = 1;
        frame.objects.back().instanceable = 0;
    }
    uint32_t hlodGroup = 0;
    while (frame.objects.size() < options.objects) {
        const float roll = uniform(0.0f, 1.0f);
        const vec3 at{uniform(-halfWidth, halfWidth), 0.0f, uniform(-extent, extent * 0.25f)};
        if (roll < options.wallShare) {
            // Occluder wall, facing the camera or side on.
            const bool facing = chance(0.6f);
            const vec3 size = facing ? vec3{uniform(3, 8), uniform(2.5f, 4), 0.4f} : vec3{0.4f, uniform(2.5f, 4), uniform(3, 8)};
            SceneObject wall = makeBox({at.x, size.y * 0.5f, at.z}, size, kPalette[1]);
            wall.isStatic = 1;
            wall.occluder = 1;
            wall.instanceable = 0;
            frame.objects.push_back(wall);
        } else if (roll < options.wallShare + options.hlodShare) {
            // HLOD cluster of 4-8 props.
            ++hlodGroup;
            const int members = 4 + static_cast<int>(rng() % 5);
            for (int m = 0; m < members && frame.objects.size() < options.objects; ++m) {
                SceneObject prop = makeBox({at.x + uniform(-3, 3), 0.4f, at.z + uniform(-3, 3)}, {0.8f, 0.8f, 0.8f},
                                           kPalette[2]);
                prop.isStatic = 1;
                prop.hlodGroupId = hlodGroup;
                prop.hlodMeshId = 900 + hlodGroup % 50;
                prop.hlodDistance = 60.0f;
                frame.objects.push_back(prop);
            }
        } else {
            // Repeated props: crates and pipes in a few materials, with LOD meshes on half of them.
            const bool cylinder = chance(0.3f);
            const vec4 colour = kPalette[rng() % 6];
            const float s = uniform(options.propMinSize, options.propMaxSize);
            SceneObject prop = makeBox({at.x, s * 0.5f + uniform(0.0f, 4.0f), at.z}, {s, s, s}, colour);
            prop.kind = cylinder ? kSceneObjectCylinder : kSceneObjectBox;
            prop.isStatic = chance(options.staticShare) ? 1 : 0;
            if (chance(0.5f)) prop.lodMeshIds = {11, 12, chance(0.5f) ? 13u : 0u};
            if (chance(0.02f)) prop.auxiliary.resize(1);
            if (chance(0.03f)) prop.instanceable = 0;
            if (chance(0.05f)) prop.shadowFactor = 0.0f;
            if (chance(0.002f)) prop.neverCull = 1;
            frame.objects.push_back(prop);
        }
    }

    frame.lights.reserve(options.lights);
    for (size_t i = 0; i < options.lights; ++i) {
        PointLight light;
        light.position = {uniform(-halfWidth, halfWidth), uniform(1.0f, 6.0f), uniform(-extent, extent * 0.25f)};
        light.radius = uniform(2.0f, 10.0f);
        light.color = {1.0f, 0.9f, 0.8f};
        light.intensity = 3.0f;
        light.reserved1 = 1.0f;
        frame.lights.push_back(light);
    }
    return frame;
}

}  // namespace velmor::testing
