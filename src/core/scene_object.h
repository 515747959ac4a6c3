#pragma once

// The renderable primitive and the small per-frame element records that the world writes into a
// RenderFrame. They live in core because the renderer and the optimizer read them without the game.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/math.h"

namespace velmor {

// Opaque per-object data that travels with an object; an object carrying any is never instanced.
struct SceneAuxRecord {
    std::array<uint8_t, 64> bytes{};
};
static_assert(sizeof(SceneAuxRecord) == 64);

enum SceneObjectKind : uint32_t {
    kSceneObjectBox = 0,       // unit box, -0.5..0.5 on each axis
    kSceneObjectCylinder = 1,  // unit cylinder along y
};

struct SceneObject {
    uint32_t kind = kSceneObjectBox;
    uint32_t meshId = 0;     // 0 = the kind's built-in mesh; the optimizer writes its LOD/HLOD choice here
    uint32_t textureId = 0;  // 0 = flat colour
    mat4 model{};
    vec4 color{0.5f, 0.5f, 0.5f, 1.0f};
    float roughness = 0.7f;
    float metallic = 0.0f;
    float emissive = 0.0f;
    float materialExtra = 0.0f;  // fourth material value; part of the batching key
    vec3 localCenter{};
    float localRadius = 1.0f;
    std::array<uint32_t, 3> lodMeshIds{0, 0, 0};  // meshes of levels 1..3; 0 = level absent
    std::array<float, 3> lodDistances{20.0f, 50.0f, 100.0f};
    uint8_t lodEnabled = 1;
    uint8_t isStatic = 0;
    uint8_t occluder = 0;
    uint8_t instanceable = 1;
    uint8_t castsShadow = 1;
    float shadowFactor = 1.0f;  // 0 or below drops the object from the shadow casters
    uint32_t hlodGroupId = 0;   // 0 = no group
    uint32_t hlodMeshId = 0;
    float hlodDistance = 120.0f;
    uint32_t drawId = 0;  // written by the optimizer
    std::vector<SceneAuxRecord> auxiliary;
    uint8_t neverCull = 0;  // always visible, drawn with the frame's auxMatrix

    SceneObject() = default;
    // size is the full extent along each axis; model = T(position) x S(size).
    SceneObject(uint32_t kind, const vec3& position, const vec3& size, const vec4& colour, float roughness,
                float metallic, float emissive);
};

// One point or spot light of a frame; the clustered light grid reads position and radius.
struct PointLight {
    vec3 position{};
    float radius = 0.0f;
    vec3 color{};
    float intensity = 0.0f;
    vec3 direction{};
    float coneCosine = 0.0f;  // cosine of the spot cone's half-angle
    float reserved0 = 0.0f;   // written as 0 by the world
    float reserved1 = 1.0f;   // written as 1 by the world
};
static_assert(sizeof(PointLight) == 56);
static_assert(offsetof(PointLight, radius) == 12);
static_assert(offsetof(PointLight, color) == 16);
static_assert(offsetof(PointLight, intensity) == 28);
static_assert(offsetof(PointLight, direction) == 32);
static_assert(offsetof(PointLight, coneCosine) == 44);
static_assert(offsetof(PointLight, reserved1) == 52);

// A walk-zone rectangle on the minimap, in world x and z.
struct MinimapRect {
    float minX = 0.0f;
    float minZ = 0.0f;
    float maxX = 0.0f;
    float maxZ = 0.0f;
};
static_assert(sizeof(MinimapRect) == 16);

enum MinimapMarkerKind : uint32_t {
    kMarkerSystem = 0,        // an open system
    kMarkerDelivery = 1,      // a delivery target
    kMarkerRemotePlayer = 3,  // another player, written by the frame callback
};

struct MinimapMarker {
    float x = 0.0f;
    float z = 0.0f;
    uint32_t kind = kMarkerSystem;
};
static_assert(sizeof(MinimapMarker) == 12);
static_assert(offsetof(MinimapMarker, kind) == 8);

// A point on the minimap plane: world x and z.
struct MinimapPoint {
    float x = 0.0f;
    float z = 0.0f;
};
static_assert(sizeof(MinimapPoint) == 8);

}  // namespace velmor
