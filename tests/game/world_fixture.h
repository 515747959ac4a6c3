#pragma once

// Small worlds for the simulation tests: an open floor with no level geometry and no living
// stalkers, so that each test adds only what it looks at.

#include <cmath>

#include "game/game_world.h"

namespace velmor::testing {

inline void clearLevel(GameWorld& world, float halfExtent = 20.0f) {
    world.walkZones = {{-halfExtent, halfExtent, -halfExtent, halfExtent, 0}};
    world.boxColliders.clear();
    world.circleObstacles.clear();
    for (Stalker& s : world.stalkers) {
        s.health = 0.0f;
        s.state = kStalkerDead;
        s.position = {100.0f, 0.0f, 100.0f};
    }
    world.position = world.previousPosition = {0.0f, kEyeHeight, 0.0f};
}

inline InputState forwardInput() {
    InputState input;
    input.moveForward = true;
    return input;
}

// Runs n fixed steps directly.
inline void steps(GameWorld& world, const InputState& input, int n) {
    for (int i = 0; i < n; ++i) world.fixedStep(kFixedStep, input, false);
}

inline float horizontalDistance(const vec3& a, const vec3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

}  // namespace velmor::testing
