#pragma once

// The run as the save file keeps it, and the co-op run state that the match host publishes.
// Both are filled and applied by the game world; the save file and the network layer only carry them.

#include <array>
#include <cstdint>

#include "core/math.h"

namespace velmor {

struct SaveState {
    vec3 position{0.0f, 1.68f, -15.0f};
    float yaw = 0.0f;
    float pitch = 0.0f;
    float verticalVelocity = 0.0f;
    uint8_t grounded = 1;
    uint8_t reactorRestored = 0;
    uint8_t oxygenRestored = 0;
    uint8_t uplinkRestored = 0;
    uint8_t containmentVerified = 0;
    uint8_t batteryCarried = 0;
    uint8_t batteryInstalled = 0;
    uint8_t filterCarried = 0;
    uint8_t filterReplaced = 0;
    float health = 100.0f;
    float runTimer = 600.0f;
    vec4 stalkerHealth{100.0f, 100.0f, 100.0f, 100.0f};  // stalkers 1..4
};

struct SharedStalkerEntry {
    uint32_t id = 0;
    vec3 position{};
    float yaw = 0.0f;
    float health = 100.0f;
    uint32_t state = 0;
};
static_assert(sizeof(SharedStalkerEntry) == 28);

struct SharedWorldState {
    // reactor, oxygen, uplink, containment, battery carried, battery installed, filter carried, filter replaced
    std::array<uint8_t, 8> objectiveFlags{};
    uint8_t runFailed = 0;
    float runTimer = 600.0f;
    uint8_t batterySpot = 0;
    uint8_t filterSpot = 0;
    std::array<SharedStalkerEntry, 4> stalkers{};
};

}  // namespace velmor
