/*
 * Builds a remote player's avatar from fourteen box and cylinder scene objects appended to a
 * RenderFrame. Each part is placed by one matrix chain that starts at the player's eye position
 * and yaw; addAvatarParts lists the parts with offsets below the eye, and avatarSwing supplies the
 * angle that tilts the arms, forearms, legs and boots about x.
 */
#include "game/avatar.h"

#include <cmath>
#include <utility>

#include "core/scene_object.h"

namespace velmor {

void addAvatarPart(const AvatarContext& context, uint32_t kind, const vec3& offset, const vec3& size,
                   const vec4& colour, float angle) {
    // Without a frame there is nothing to append, and the call returns with no effect.
    if (context.frame == nullptr) return;
    SceneObject part(kind, {}, {1.0f, 1.0f, 1.0f}, colour, 0.5f, 0.28f, 0.05f);
    // Read right to left on the unit part: scale by size, tilt about x, move by offset, turn by
    // yaw, move to the eye, so a limb tilts about its own centre before following the body.
    mat4 model = mat4Multiply(mat4Translate(mat4::identity(), context.position), context.yawRotation);
    model = mat4Translate(model, offset);
    model = mat4Rotate(model, angle, {1.0f, 0.0f, 0.0f});
    part.model = mat4Scale(model, size);
    part.localRadius = 1.0f;
    part.lodDistances = {20.0f, 50.0f, 100.0f};
    part.lodEnabled = 0;
    part.isStatic = 0;
    part.occluder = 0;
    part.instanceable = 0;
    part.castsShadow = 1;
    context.frame->objects.push_back(std::move(part));
}

void addAvatarParts(const AvatarContext& context, float s) {
    const vec4 suit{0.1f, 0.42f, 0.54f, 1.0f};
    const vec4 dark{0.055f, 0.19f, 0.24f, 1.0f};
    const vec4 light{0.2f, 0.58f, 0.66f, 1.0f};
    const vec4 visor{0.03f, 0.16f, 0.2f, 1.0f};
    const vec4 boot{0.035f, 0.055f, 0.065f, 1.0f};
    constexpr uint32_t box = kSceneObjectBox;
    addAvatarPart(context, box, {0.0f, -0.72f, 0.0f}, {0.5f, 0.78f, 0.3f}, suit, 0.0f);
    addAvatarPart(context, box, {0.0f, -1.13f, 0.0f}, {0.44f, 0.25f, 0.28f}, dark, 0.0f);
    addAvatarPart(context, kSceneObjectCylinder, {0.0f, -0.15f, 0.0f}, {0.27f, 0.32f, 0.27f}, light, 0.0f);
    addAvatarPart(context, box, {0.0f, -0.16f, 0.245f}, {0.3f, 0.11f, 0.035f}, visor, 0.0f);
    // Sides take opposite signs of s, and each leg is opposite its side's arm: with s = 0.55 the
    // left arm tilts +0.55 and the left leg -0.55; forearms use 0.65 of s, boots 0.25.
    addAvatarPart(context, box, {-0.38f, -0.7f, 0.0f}, {0.15f, 0.52f, 0.16f}, suit, s);
    addAvatarPart(context, box, {0.38f, -0.7f, 0.0f}, {0.15f, 0.52f, 0.16f}, suit, -s);
    addAvatarPart(context, box, {-0.38f, -1.02f, 0.04f}, {0.14f, 0.36f, 0.14f}, dark, 0.65f * s);
    addAvatarPart(context, box, {0.38f, -1.02f, 0.04f}, {0.14f, 0.36f, 0.14f}, dark, -0.65f * s);
    addAvatarPart(context, box, {-0.38f, -1.25f, 0.07f}, {0.16f, 0.16f, 0.18f}, light, 0.0f);
    addAvatarPart(context, box, {0.38f, -1.25f, 0.07f}, {0.16f, 0.16f, 0.18f}, light, 0.0f);
    addAvatarPart(context, box, {-0.17f, -1.42f, 0.0f}, {0.19f, 0.5f, 0.2f}, dark, -s);
    addAvatarPart(context, box, {0.17f, -1.42f, 0.0f}, {0.19f, 0.5f, 0.2f}, dark, s);
    addAvatarPart(context, box, {-0.17f, -1.67f, 0.09f}, {0.21f, 0.18f, 0.34f}, boot, -0.25f * s);
    addAvatarPart(context, box, {0.17f, -1.67f, 0.09f}, {0.21f, 0.18f, 0.34f}, boot, 0.25f * s);
}

float avatarSwing(float timeSeconds, uint32_t playerId, float horizontalSpeed) {
    // At or below 0.15 horizontal speed the avatar stands with swing 0.
    if (horizontalSpeed <= 0.15f) return 0.0f;
    // Each player id shifts the phase by 0.7, so avatars do not swing in step; 9 rad/s is about
    // 1.4 swings a second, amplitude 0.55.
    return std::sin(timeSeconds * 9.0f + static_cast<float>(playerId) * 0.7f) * 0.55f;
}

}  // namespace velmor
