/*
 * Converts the game world's player, objective and stalker state to and from two records: a save
 * record that restores a single game, and a shared record exchanged between players. Export copies
 * fields as they stand, with booleans written as 0 or 1. Applying a save replaces state outright,
 * after checking every float for finiteness and clamping it into range, and respawns the stalkers
 * before writing their health. Applying shared state only sets objective flags and only lowers
 * stalker health, so a record that is behind this world cannot clear a flag or heal a stalker.
 */
#include <algorithm>
#include <cmath>

#include "game/game_world.h"

namespace velmor {

namespace {

// True only when all three components are finite; NaN or infinity in any one of them fails the
// check.
bool finite3(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Swaps NaN or infinity for the fallback so the clamp that follows sees a real number; std::clamp
// given NaN returns NaN unchanged.
float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

SaveState GameWorld::exportSaveState() const {
    SaveState s;
    s.position = position;
    s.yaw = yaw;
    s.pitch = pitch;
    s.verticalVelocity = verticalVelocity;
    s.grounded = grounded ? 1 : 0;
    s.reactorRestored = reactorRestored ? 1 : 0;
    s.oxygenRestored = oxygenRestored ? 1 : 0;
    s.uplinkRestored = uplinkRestored ? 1 : 0;
    s.containmentVerified = containmentVerified ? 1 : 0;
    s.batteryCarried = batteryCarried ? 1 : 0;
    s.batteryInstalled = batteryInstalled ? 1 : 0;
    s.filterCarried = filterCarried ? 1 : 0;
    s.filterReplaced = filterReplaced ? 1 : 0;
    s.health = health;
    s.runTimer = runTimer;
    // Exactly four stalker healths are packed into one four-component value in index order, and
    // applySaveState unpacks them the same way.
    s.stalkerHealth = {stalkers[0].health, stalkers[1].health, stalkers[2].health, stalkers[3].health};
    return s;
}

void GameWorld::applySaveState(const SaveState& s) {
    // A pose that is not finite, or stands outside every walk zone of this map, would leave the
    // player frozen where no move is ever accepted: such a save starts from the map's entry instead.
    const bool poseUsable = finite3(s.position) && std::isfinite(s.yaw) && std::isfinite(s.pitch) &&
                            std::isfinite(s.verticalVelocity) && isWalkable(s.position, kPlayerRadius);
    if (poseUsable) {
        position = s.position;
        yaw = s.yaw;
        // A finite but out-of-range pitch is limited to plus or minus kPitchLimit rather than
        // rejecting the whole pose.
        pitch = std::clamp(s.pitch, -kPitchLimit, kPitchLimit);
        verticalVelocity = s.verticalVelocity;
        grounded = s.grounded != 0;
    } else {
        position = entryPosition();
        yaw = 0.0f;
        pitch = 0.0f;
        verticalVelocity = 0.0f;
        grounded = true;
    }
    // The previous position is set to the new one, so no position from before the load remains.
    previousPosition = position;

    reactorRestored = s.reactorRestored != 0;
    oxygenRestored = s.oxygenRestored != 0;
    uplinkRestored = s.uplinkRestored != 0;
    containmentVerified = s.containmentVerified != 0;
    batteryCarried = s.batteryCarried != 0;
    batteryInstalled = s.batteryInstalled != 0;
    filterCarried = s.filterCarried != 0;
    filterReplaced = s.filterReplaced != 0;

    // Health is at least 1 after loading: a saved 0 becomes 1, and NaN becomes 100.
    health = std::clamp(finiteOr(s.health, 100.0f), 1.0f, 100.0f);
    // A non-finite timer restarts the full service window; a saved 0 marks the run failed at once
    // on the next line.
    runTimer = std::clamp(finiteOr(s.runTimer, kServiceWindowSeconds), 0.0f, kServiceWindowSeconds);
    runFailed = runTimer <= 0.0f;

    // The stalkers are spawned before their saved health is written over them.
    spawnStalkers();
    // The loop reads saved[i] for each stalker, so stalkers must hold at most four.
    const float saved[4] = {s.stalkerHealth.x, s.stalkerHealth.y, s.stalkerHealth.z, s.stalkerHealth.w};
    for (size_t i = 0; i < stalkers.size(); ++i) {
        // A saved health of 0 or less brings the stalker back dead: for example -5 clamps to 0 and
        // the state becomes kStalkerDead.
        stalkers[i].health = std::clamp(finiteOr(saved[i], 100.0f), 0.0f, 100.0f);
        stalkers[i].state = stalkers[i].health > 0.0f ? kStalkerIdle : kStalkerDead;
    }

    // Transient input and motion values are zeroed, so a queued jump or a half-held interaction
    // from before the load does not carry into the restored game.
    stepAccumulator = 0.0f;
    jumpQueued = false;
    interactionHeldSeconds = 0.0f;
    activeInteraction = kInteractionNone;
    interactLatch = false;
    horizontalSpeed = 0.0f;
    lastLandingSpeed = 0.0f;
}

SharedWorldState GameWorld::exportSharedState() const {
    SharedWorldState s;
    // The flags go in a fixed order, indices 0 to 7, that applySharedState reads back by the same
    // index.
    s.objectiveFlags = {reactorRestored, oxygenRestored, uplinkRestored, containmentVerified,
                        batteryCarried,  batteryInstalled, filterCarried, filterReplaced};
    s.runFailed = runFailed ? 1 : 0;
    s.runTimer = runTimer;
    s.batterySpot = batterySpot;
    s.filterSpot = filterSpot;
    for (size_t i = 0; i < stalkers.size(); ++i) {
        s.stalkers[i].id = stalkers[i].id;
        s.stalkers[i].position = stalkers[i].position;
        s.stalkers[i].yaw = stalkers[i].yaw;
        s.stalkers[i].health = stalkers[i].health;
        s.stalkers[i].state = stalkers[i].state;
    }
    return s;
}

void GameWorld::applySharedState(const SharedWorldState& s) {
    const auto& f = s.objectiveFlags;
    // Each flag is ORed in: a received zero never clears a flag already set here.
    reactorRestored = reactorRestored || f[0] != 0;
    oxygenRestored = oxygenRestored || f[1] != 0;
    uplinkRestored = uplinkRestored || f[2] != 0;
    containmentVerified = containmentVerified || f[3] != 0;
    // An installed battery implies it was carried, so f[5] also sets batteryCarried; the filter
    // pair works the same way with f[7].
    batteryCarried = batteryCarried || f[4] != 0 || f[5] != 0;
    batteryInstalled = batteryInstalled || f[5] != 0;
    filterCarried = filterCarried || f[6] != 0 || f[7] != 0;
    filterReplaced = filterReplaced || f[7] != 0;

    // A timer that is not finite would freeze the run and break the HUD's whole-second text: the
    // local timer stays.
    if (std::isfinite(s.runTimer)) runTimer = std::clamp(s.runTimer, 0.0f, kServiceWindowSeconds);
    // Failure also follows from the timer reaching zero, whether the local value or the received
    // one.
    runFailed = s.runFailed != 0 || runTimer <= 0.0f;

    // Modulo keeps any received spot within 0 to 3; a received 6 becomes 2.
    batterySpot = static_cast<uint8_t>(s.batterySpot % 4);
    filterSpot = static_cast<uint8_t>(s.filterSpot % 4);

    for (size_t i = 0; i < stalkers.size(); ++i) {
        const SharedStalkerEntry& entry = s.stalkers[i];
        Stalker& local = stalkers[i];
        // An entry with a mismatched id or any non-finite value is skipped whole, leaving the
        // local stalker untouched.
        if (entry.id != local.id || !finite3(entry.position) || !std::isfinite(entry.yaw) ||
            !std::isfinite(entry.health)) {
            continue;
        }
        local.position = entry.position;
        local.yaw = entry.yaw;
        const float oldHealth = local.health;
        // Health only falls: with a local 60, a received 80 leaves 60, while a received 40 sets 40
        // and starts the hit flash.
        const float newHealth = std::min(local.health, std::clamp(entry.health, 0.0f, 100.0f));
        local.health = newHealth;
        // A received state above kStalkerDead is capped to it, and zero health forces dead
        // whatever state arrived.
        local.state = newHealth <= 0.0f ? kStalkerDead : std::min<uint32_t>(entry.state, kStalkerDead);
        if (newHealth < oldHealth) local.hitFlash = 0.18f;
    }

    // The received flags may make the interaction in progress no longer allowed; it is cancelled,
    // its held time reset and the interact latch set.
    if (activeInteraction != kInteractionNone && !canInteract(activeInteraction)) {
        activeInteraction = kInteractionNone;
        interactionHeldSeconds = 0.0f;
        interactLatch = true;
    }
}

}  // namespace velmor
