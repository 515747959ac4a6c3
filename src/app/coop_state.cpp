/*
 * Converts the co-op run between the game world's shared record and the network's WorldState, in
 * both directions. Objective flags fold into the low bits of one mask, and the failed run takes
 * its own higher bit. Stalker positions split into separate coordinates on the wire and are joined
 * back on the way in. Every other field is copied across one for one.
 */
#include "app/coop_state.h"

namespace velmor {

WorldState packWorldState(const SharedWorldState& shared) {
    WorldState world;
    for (size_t i = 0; i < shared.objectiveFlags.size(); ++i) {
        // A nonzero flag sets its own bit, so flags {1, 0, 1} give objectiveBits 0b101 = 5.
        if (shared.objectiveFlags[i] != 0) world.objectiveBits |= 1u << i;
    }
    // Bit 9 lies above kWorldObjectiveMask, so a failed run never overlaps an objective flag.
    if (shared.runFailed != 0) world.objectiveBits |= kWorldRunFailedBit;
    world.runTimer = shared.runTimer;
    world.batterySpot = shared.batterySpot;
    world.filterSpot = shared.filterSpot;
    // The loop runs over the wire array's length and indexes shared.stalkers with the same i, so
    // the shared array must hold at least as many entries.
    for (size_t i = 0; i < world.stalkers.size(); ++i) {
        const SharedStalkerEntry& from = shared.stalkers[i];
        WorldStalker& to = world.stalkers[i];
        to.id = from.id;
        to.x = from.position.x;
        to.y = from.position.y;
        to.z = from.position.z;
        to.yaw = from.yaw;
        to.health = from.health;
        // The wire keeps one byte; stalker states run 0..5.
        to.state = static_cast<uint8_t>(from.state);
    }
    return world;
}

SharedWorldState unpackWorldState(const WorldState& world) {
    SharedWorldState shared;
    for (size_t i = 0; i < shared.objectiveFlags.size(); ++i) {
        // Each flag becomes exactly 0 or 1 from its own bit, so a mask of 5 unpacks to {1, 0, 1,
        // 0, ...}.
        shared.objectiveFlags[i] = (world.objectiveBits >> i) & 1u;
    }
    // This reduces the bit to 0 or 1, whatever other bits are set.
    shared.runFailed = (world.objectiveBits & kWorldRunFailedBit) != 0 ? 1 : 0;
    shared.runTimer = world.runTimer;
    shared.batterySpot = world.batterySpot;
    shared.filterSpot = world.filterSpot;
    // Here the loop runs over the shared array's length, which mirrors packWorldState.
    for (size_t i = 0; i < shared.stalkers.size(); ++i) {
        const WorldStalker& from = world.stalkers[i];
        SharedStalkerEntry& to = shared.stalkers[i];
        to.id = from.id;
        to.position = vec3{from.x, from.y, from.z};
        to.yaw = from.yaw;
        to.health = from.health;
        to.state = from.state;
    }
    return shared;
}

std::string_view rejectReason(const MultiplayerClientLayer& client) { return client.errorText(); }

}  // namespace velmor
