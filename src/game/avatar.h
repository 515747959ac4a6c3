#pragma once

// Remote players drawn as fourteen-part avatars, placed relative to each player's eye position.

#include <cstdint>

#include "core/frame_records.h"
#include "core/math.h"

namespace velmor {

struct AvatarContext {
    vec3 position{};     // the remote player's eye position
    mat4 yawRotation{};  // rotation about y by the player's yaw
    RenderFrame* frame = nullptr;
};

// Appends one part to the frame's objects: T(position) x yaw x T(offset) x Rx(angle) x S(size).
void addAvatarPart(const AvatarContext& context, uint32_t kind, const vec3& offset, const vec3& size,
                   const vec4& colour, float angle);

// The fourteen parts of one avatar in their drawing order; swing is 0 for a standing player.
void addAvatarParts(const AvatarContext& context, float swing);

// The limb swing of a remote player: moving players swing their arms and legs.
float avatarSwing(float timeSeconds, uint32_t playerId, float horizontalSpeed);

}  // namespace velmor
