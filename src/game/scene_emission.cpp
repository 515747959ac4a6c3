/*
 * Builds each frame's object and light lists from world state without changing it.
 * emitSceneObjects replaces the object list with the static scene. It then adds two rotating
 * beacons with a spot light each, supply props whose presence follows the battery and filter
 * flags, and finally the stalkers. emitViewmodel appends the first-person hand and crowbar placed
 * relative to the camera. Because emitSceneObjects overwrites frame.objects, it has to be called
 * before emitViewmodel.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "game/game_world.h"

namespace velmor {

namespace {

constexpr float kBeaconTurnRate = 1.65f;  // rad/s
// The cosine of this angle, not the angle itself, goes into the light's coneCosine.
constexpr float kBeaconHalfCone = 0.4712389f;  // 27 degrees
constexpr float kDegrees = kPi / 180.0f;

SceneObject supplyProp(uint32_t kind, const vec3& centre, const vec3& size, const vec4& colour, float roughness,
                       float metallic, float emissive) {
    SceneObject object(kind, centre, size, colour, roughness, metallic, emissive);
    // With isStatic set to 0, applyMaterialTextures leaves the props' colours alone.
    object.isStatic = 0;
    object.instanceable = 0;
    return object;
}

}  // namespace

void GameWorld::emitSceneObjects(RenderFrame& frame) const {
    // Assignment discards anything already in frame.objects.
    frame.objects = sceneObjects;

    const vec3 yAxis{0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 2; ++i) {
        const float x = i == 0 ? -0.72f : 0.72f;
        // The second beacon runs half a turn from the first: at an elapsed time of 1 s the angles
        // are 1.65 and 1.65 plus pi radians.
        const float a = elapsed * kBeaconTurnRate + (i == 0 ? 0.0f : kPi);
        const vec3 centre{x, 3.86f, 7.0f};
        frame.objects.emplace_back(kSceneObjectCylinder, centre, vec3{0.42f, 0.18f, 0.42f},
                                   vec4{0.72f, 0.015f, 0.012f, 1.0f}, 0.24f, 0.3f, 2.8f);
        SceneObject bar(kSceneObjectBox, centre, {1.0f, 1.0f, 1.0f}, {0.95f, 0.025f, 0.018f, 1.0f}, 0.22f, 0.22f,
                        3.4f);
        // A unit box is translated to the centre, rotated by minus a about y, then scaled to 0.82
        // by 0.1 by 0.18, so the bar spins about the beacon centre.
        bar.model = mat4Scale(mat4Rotate(mat4Translate(mat4::identity(), centre), -a, yAxis), {0.82f, 0.1f, 0.18f});
        frame.objects.push_back(std::move(bar));

        PointLight light;
        light.position = {x, 3.76f, 7.0f};
        light.radius = 15.0f;
        light.color = {1.0f, 0.025f, 0.018f};
        light.intensity = 7.0f;
        // The horizontal heading (cos a, sin a) is tipped down by 0.2 and then normalised.
        light.direction = vec3Normalize({std::cos(a), -0.2f, std::sin(a)});
        light.coneCosine = std::cos(kBeaconHalfCone);
        light.reserved0 = 0.0f;
        light.reserved1 = 1.0f;
        frame.lights.push_back(light);
    }

    // The battery is drawn at its pickup point until it is carried or installed. Once installed, a
    // unit appears beside the install point instead, and while it is carried neither is drawn
    // here.
    if (!batteryCarried && !batteryInstalled) {
        const vec3 p5 = interactablePosition(kInteractionTakeBattery);
        frame.objects.push_back(supplyProp(kSceneObjectBox, {p5.x, p5.y + 0.23f, p5.z}, {0.72f, 0.46f, 0.42f},
                                           {0.18f, 0.23f, 0.12f, 1.0f}, 0.36f, 0.58f, 0.06f));
        frame.objects.push_back(supplyProp(kSceneObjectBox, {p5.x, p5.y + 0.31f, p5.z - 0.24f},
                                           {0.38f, 0.16f, 0.04f}, {0.74f, 0.46f, 0.05f, 1.0f}, 0.28f, 0.35f, 0.8f));
    }
    if (batteryInstalled) {
        const vec3 p6 = interactablePosition(kInteractionInstallBattery);
        frame.objects.push_back(supplyProp(kSceneObjectBox, {p6.x + 0.35f, p6.y - 0.12f, p6.z},
                                           {0.42f, 0.54f, 0.62f}, {0.18f, 0.3f, 0.12f, 1.0f}, 0.32f, 0.6f, 0.12f));
    }
    // The filter follows the same rule: it shows at its pickup point until taken, then at the
    // replace point once replaced.
    if (!filterCarried && !filterReplaced) {
        const vec3 p7 = interactablePosition(kInteractionTakeFilter);
        frame.objects.push_back(supplyProp(kSceneObjectCylinder, p7, {0.68f, 0.22f, 0.68f},
                                           {0.7f, 0.72f, 0.62f, 1.0f}, 0.72f, 0.08f, 0.0f));
    }
    if (filterReplaced) {
        const vec3 p8 = interactablePosition(kInteractionReplaceFilter);
        frame.objects.push_back(supplyProp(kSceneObjectCylinder, {p8.x, p8.y - 0.05f, p8.z + 0.34f},
                                           {0.62f, 0.2f, 0.62f}, {0.35f, 0.62f, 0.4f, 1.0f}, 0.6f, 0.12f, 0.12f));
    }

    // Stalker parts are appended after the props to the same list.
    emitStalkers(frame);
}

void GameWorld::emitViewmodel(RenderFrame& frame, const vec3& eye, const vec3& forward) const {
    const vec3 worldUp{0.0f, 1.0f, 0.0f};
    const vec3 crossed = vec3Cross(forward, worldUp);
    // Looking straight up or down leaves no horizontal right vector; any fixed one keeps the hand drawn.
    const vec3 right = vec3Length(crossed) < 0.01f ? vec3{1.0f, 0.0f, 0.0f} : vec3Normalize(crossed);
    // Up is rebuilt from right and forward, so the three axes stay perpendicular when the view is
    // pitched.
    const vec3 up = vec3Normalize(vec3Cross(right, forward));

    // w is 0 at rest and peaks halfway through a swing. A swingPhase of 0.5 gives sin(pi/2) = 1,
    // and 0.25 gives about 0.71.
    const float w = std::sin(std::clamp(swingPhase, 0.0f, 1.0f) * kPi);
    // The hand moves forward, inward and up as w rises. At w = 1 the offsets are 0.62 forward,
    // 0.35 right and 0.31 down; at rest they are 0.48, 0.43 and 0.39.
    const vec3 anchor = vec3Subtract(vec3Add(vec3Add(eye, vec3Scale(forward, 0.48f + 0.14f * w)),
                                             vec3Scale(right, 0.43f - 0.08f * w)),
                                     vec3Scale(up, 0.39f - 0.08f * w));

    // The upper three rows carry right, up and forward, so the part offsets below are given in
    // camera-relative axes.
    mat4 basis{};
    basis.m[0][0] = right.x;
    basis.m[0][1] = right.y;
    basis.m[0][2] = right.z;
    basis.m[1][0] = up.x;
    basis.m[1][1] = up.y;
    basis.m[1][2] = up.z;
    basis.m[2][0] = forward.x;
    basis.m[2][1] = forward.y;
    basis.m[2][2] = forward.z;

    const vec3 xAxis{1.0f, 0.0f, 0.0f};
    const vec3 zAxis{0.0f, 0.0f, 1.0f};
    mat4 parent = mat4Multiply(mat4Translate(mat4::identity(), anchor), basis);
    // The swing animation itself: roll about z goes from 26 degrees at rest to minus 52 at w = 1,
    // and pitch about x from 8 to 24 degrees.
    parent = mat4Rotate(parent, (26.0f - 78.0f * w) * kDegrees, zAxis);
    parent = mat4Rotate(parent, (8.0f + 16.0f * w) * kDegrees, xAxis);

    struct Part {
        uint32_t kind;
        vec3 offset;
        vec3 size;
        vec4 colour;
        float a;
        float b;
        float roughness;
        float metallic;
    };
    const vec4 glove{0.18f, 0.085f, 0.035f, 1.0f};
    const vec4 palm{0.055f, 0.06f, 0.062f, 1.0f};
    const vec4 red{0.46f, 0.055f, 0.035f, 1.0f};
    const vec4 steel{0.19f, 0.2f, 0.21f, 1.0f};
    // Each part lists its kind, offset in the hand frame, size and colour, then rotations a about
    // z and b about x in radians, then roughness and metallic.
    const Part parts[13] = {
        {kSceneObjectBox, {0.27f, -0.31f, -0.035f}, {0.3f, 0.34f, 0.24f}, glove, -0.3491f, -0.0698f, 0.78f, 0.06f},
        {kSceneObjectBox, {0.075f, -0.075f, 0.005f}, {0.2f, 0.24f, 0.2f}, palm, -0.1396f, 0.0f, 0.92f, 0.02f},
        {kSceneObjectBox, {-0.055f, -0.015f, 0.08f}, {0.075f, 0.18f, 0.055f}, palm, 0.2094f, 0.0f, 0.92f, 0.02f},
        {kSceneObjectBox, {0.005f, 0.015f, 0.09f}, {0.07f, 0.18f, 0.05f}, palm, 0.1396f, 0.0f, 0.92f, 0.02f},
        {kSceneObjectBox, {0.065f, 0.035f, 0.085f}, {0.068f, 0.17f, 0.048f}, palm, 0.0698f, 0.0f, 0.92f, 0.02f},
        {kSceneObjectCylinder, {-0.035f, 0.3f, 0.0f}, {0.052f, 0.72f, 0.052f}, red, 0.0f, 0.0f, 0.34f, 0.82f},
        {kSceneObjectCylinder, {-0.105f, 0.69f, 0.0f}, {0.052f, 0.25f, 0.052f}, red, 0.4189f, 0.0f, 0.34f, 0.82f},
        {kSceneObjectCylinder, {-0.215f, 0.855f, 0.0f}, {0.05f, 0.22f, 0.05f}, red, 0.9599f, 0.0f, 0.34f, 0.82f},
        {kSceneObjectBox, {-0.315f, 0.925f, -0.045f}, {0.115f, 0.055f, 0.038f}, steel, 1.3265f, -0.1396f, 0.42f,
         0.9f},
        {kSceneObjectBox, {-0.315f, 0.925f, 0.045f}, {0.115f, 0.055f, 0.038f}, steel, 1.3265f, 0.1396f, 0.42f, 0.9f},
        {kSceneObjectBox, {0.025f, -0.135f, 0.0f}, {0.115f, 0.22f, 0.06f}, steel, -0.3142f, 0.0f, 0.4f, 0.92f},
        {kSceneObjectBox, {-0.086f, 0.47f, 0.051f}, {0.02f, 0.085f, 0.008f}, steel, 0.0873f, 0.0f, 0.38f, 0.92f},
        {kSceneObjectBox, {-0.044f, 0.18f, 0.051f}, {0.016f, 0.06f, 0.008f}, steel, -0.0698f, 0.0f, 0.38f, 0.92f},
    };
    for (const Part& part : parts) {
        // The centre is zero and the size is one; the model matrix below carries the part's
        // position, rotation and size.
        SceneObject object(part.kind, {}, {1.0f, 1.0f, 1.0f}, part.colour, part.roughness, part.metallic, 0.0f);
        mat4 model = mat4Translate(parent, part.offset);
        model = mat4Rotate(model, part.a, zAxis);
        model = mat4Rotate(model, part.b, xAxis);
        object.model = mat4Scale(model, part.size);
        object.isStatic = 0;
        frame.objects.push_back(std::move(object));
    }
}

}  // namespace velmor
