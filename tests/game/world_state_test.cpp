// Saving and loading a run, and merging a co-op host's shared state.

#include <gtest/gtest.h>

#include <cmath>

#include "game/game_world.h"

namespace velmor {
namespace {

// Sets each saved field away from its default, then loads into a world that is mid-hold, to check
// both what is carried over and what the load resets.
TEST(SaveState, ExportAndApplyRoundTrip) {
    GameWorld world;
    world.position = {1.5f, 2.1f, 3.25f};
    world.yaw = 1.25f;
    world.pitch = -0.5f;
    world.verticalVelocity = 2.0f;
    world.grounded = false;
    world.reactorRestored = world.batteryCarried = world.filterReplaced = true;
    world.health = 42.5f;
    world.runTimer = 321.0f;
    world.stalkers[1].health = 20.0f;
    world.stalkers[3].health = 0.0f;
    const SaveState saved = world.exportSaveState();
    EXPECT_FLOAT_EQ(saved.position.z, 3.25f);
    // SaveState holds flags as integers, 0 or 1, rather than bools.
    EXPECT_EQ(saved.grounded, 0);
    EXPECT_EQ(saved.reactorRestored, 1);
    EXPECT_EQ(saved.oxygenRestored, 0);
    // stalkerHealth packs one health per stalker into x, y, z and w, so y is stalker 1.
    EXPECT_FLOAT_EQ(saved.stalkerHealth.y, 20.0f);

    GameWorld loaded;
    // These hold, latch and step values are all expected back at their idle values after the load,
    // while the jump counter is kept.
    loaded.activeInteraction = kInteractionReactor;
    loaded.interactionHeldSeconds = 1.0f;
    loaded.interactLatch = true;
    loaded.stepAccumulator = 0.01f;
    loaded.jumps = 7;
    loaded.applySaveState(saved);
    EXPECT_FLOAT_EQ(loaded.position.x, 1.5f);
    // previousPosition is set from the saved position as well as position.
    EXPECT_FLOAT_EQ(loaded.previousPosition.y, 2.1f);
    EXPECT_FLOAT_EQ(loaded.yaw, 1.25f);
    EXPECT_FLOAT_EQ(loaded.pitch, -0.5f);
    EXPECT_FLOAT_EQ(loaded.verticalVelocity, 2.0f);
    EXPECT_FALSE(loaded.grounded);
    EXPECT_TRUE(loaded.reactorRestored && loaded.batteryCarried && loaded.filterReplaced);
    EXPECT_FALSE(loaded.oxygenRestored || loaded.batteryInstalled);
    EXPECT_FLOAT_EQ(loaded.health, 42.5f);
    EXPECT_FLOAT_EQ(loaded.runTimer, 321.0f);
    EXPECT_FALSE(loaded.runFailed);
    EXPECT_EQ(loaded.stalkers[3].state, kStalkerDead);
    EXPECT_EQ(loaded.activeInteraction, kInteractionNone);
    EXPECT_EQ(loaded.interactionHeldSeconds, 0.0f);
    EXPECT_FALSE(loaded.interactLatch);
    EXPECT_EQ(loaded.stepAccumulator, 0.0f);
    EXPECT_EQ(loaded.jumps, 7u);  // counters stay
}

TEST(SaveState, ValuesAreClampedOnLoad) {
    struct Case {
        float health, timer;
        float expectHealth, expectTimer;
        bool failed;
    };
    // Health is held to 1..100 and the timer to 0..600; a timer that ends at 0 fails the run, as
    // the second and fourth cases show, while a health of 0 only becomes 1 and does not fail it.
    const Case cases[] = {
        {0.0f, 600.0f, 1.0f, 600.0f, false},
        {-20.0f, 0.0f, 1.0f, 0.0f, true},
        {250.0f, 900.0f, 100.0f, 600.0f, false},
        {50.0f, -3.0f, 50.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        GameWorld world;
        SaveState s;
        s.health = c.health;
        s.runTimer = c.timer;
        // A pitch of 5 is far past the limit and must come back as exactly kPitchLimit.
        s.pitch = 5.0f;
        world.applySaveState(s);
        EXPECT_FLOAT_EQ(world.health, c.expectHealth);
        EXPECT_FLOAT_EQ(world.runTimer, c.expectTimer);
        EXPECT_EQ(world.runFailed, c.failed);
        EXPECT_EQ(world.pitch, kPitchLimit);
    }
}

TEST(SaveState, StalkersReturnToTheirSpawnsWithTheSavedHealth) {
    GameWorld world;
    world.stalkers[0].position = {1.0f, 0.0f, 1.0f};
    world.stalkers[0].state = kStalkerChasing;
    SaveState s;
    // Stalker 0 at 0 loads dead, 37.5 loads idle, 140 is held to 100 and -4 to 0, leaving stalkers
    // 1 and 2 as the two living hostiles.
    s.stalkerHealth = {0.0f, 37.5f, 140.0f, -4.0f};
    world.applySaveState(s);
    // Positions come from the spawns, not the moved pose: stalker 0 returns to z 32.8 and loses
    // its chasing state.
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, 32.8f);
    EXPECT_EQ(world.stalkers[0].state, kStalkerDead);
    EXPECT_FLOAT_EQ(world.stalkers[1].health, 37.5f);
    EXPECT_EQ(world.stalkers[1].state, kStalkerIdle);
    EXPECT_FLOAT_EQ(world.stalkers[1].position.x, -7.2f);
    EXPECT_FLOAT_EQ(world.stalkers[2].health, 100.0f);
    EXPECT_FLOAT_EQ(world.stalkers[3].health, 0.0f);
    EXPECT_EQ(world.countLivingHostiles(), 2);
}

TEST(SaveState, AnUnusablePositionStartsFromTheEntryAndKeepsTheRest) {
    const float nan = std::nanf("");
    // A NaN, an infinite coordinate, a point off the map and a point inside the Service Junction
    // reactor core must each restart at the map's entry, facing yaw 0 and grounded, while flags,
    // health, timer and stalker health are still loaded.
    const vec3 positions[] = {{nan, 1.68f, 0.0f}, {0.0f, INFINITY, 0.0f}, {40.0f, 1.68f, 0.0f},
                              {-8.2f, 1.68f, 7.1f}};  // off the map; inside the reactor core
    for (const vec3& p : positions) {
        for (const uint8_t map : {kMapServiceJunction, kMapBlacksiteKappa}) {
            if (p.x == -8.2f && map == kMapBlacksiteKappa) continue;  // open floor there
            GameWorld world;
            world.selectMap(map);
            SaveState s;
            s.position = p;
            s.yaw = 2.0f;
            s.oxygenRestored = 1;
            s.health = 55.0f;
            s.runTimer = 100.0f;
            s.stalkerHealth.x = 0.0f;
            world.applySaveState(s);
            EXPECT_FLOAT_EQ(world.position.x, 0.0f);
            EXPECT_FLOAT_EQ(world.position.y, kEyeHeight);
            EXPECT_FLOAT_EQ(world.position.z, map == kMapServiceJunction ? -15.0f : -27.0f);
            EXPECT_EQ(world.yaw, 0.0f);
            EXPECT_TRUE(world.grounded);
            EXPECT_TRUE(world.oxygenRestored);
            EXPECT_FLOAT_EQ(world.health, 55.0f);
            EXPECT_FLOAT_EQ(world.runTimer, 100.0f);
            EXPECT_EQ(world.stalkers[0].state, kStalkerDead);
        }
    }
    // A Service Junction save loaded on Blacksite Kappa where the point is walkable keeps it.
    GameWorld kappa;
    kappa.selectMap(kMapBlacksiteKappa);
    SaveState s;
    s.position = {0.0f, kEyeHeight, -20.0f};
    kappa.applySaveState(s);
    EXPECT_FLOAT_EQ(kappa.position.z, -20.0f);
}

// Gives a host's view of a world, used as the starting state that a test then edits.
SharedWorldState hostState(const GameWorld& world) { return world.exportSharedState(); }

TEST(SharedState, ExportCarriesFlagsTimerSpotsAndStalkers) {
    GameWorld world;
    world.uplinkRestored = true;
    world.filterCarried = true;
    world.runTimer = 123.0f;
    world.batterySpot = 2;
    world.filterSpot = 1;
    world.stalkers[2].health = 60.0f;
    world.stalkers[2].state = kStalkerChasing;
    const SharedWorldState s = world.exportSharedState();
    // Flag 2 is the uplink and flag 6 the carried filter; stalker ids start at 1, so entry 2
    // carries id 3 and its spawn x of 7.1.
    EXPECT_EQ(s.objectiveFlags[2], 1);
    EXPECT_EQ(s.objectiveFlags[6], 1);
    EXPECT_EQ(s.objectiveFlags[0], 0);
    EXPECT_FLOAT_EQ(s.runTimer, 123.0f);
    EXPECT_EQ(s.batterySpot, 2);
    EXPECT_EQ(s.filterSpot, 1);
    EXPECT_EQ(s.stalkers[2].id, 3u);
    EXPECT_FLOAT_EQ(s.stalkers[2].position.x, 7.1f);
    EXPECT_FLOAT_EQ(s.stalkers[2].health, 60.0f);
    EXPECT_EQ(s.stalkers[2].state, kStalkerChasing);
}

TEST(SharedState, FlagsOnlyAddAndDeliveriesImplyPickups) {
    GameWorld world;
    world.reactorRestored = true;
    SharedWorldState s;
    s.objectiveFlags[5] = 1;  // battery installed but not carried
    s.objectiveFlags[7] = 1;
    // Flags only turn on: the local reactor flag survives the host's 0, and a delivered battery
    // (5) or replaced filter (7) also sets the matching carried flag.
    world.applySharedState(s);
    EXPECT_TRUE(world.reactorRestored);
    EXPECT_TRUE(world.batteryCarried && world.batteryInstalled);
    EXPECT_TRUE(world.filterCarried && world.filterReplaced);
}

TEST(SharedState, TimerSpotsAndFailure) {
    GameWorld world;
    world.runFailed = true;
    SharedWorldState s;
    s.runTimer = 250.0f;
    s.batterySpot = 6;
    s.filterSpot = 255;
    world.applySharedState(s);
    EXPECT_FLOAT_EQ(world.runTimer, 250.0f);
    EXPECT_FALSE(world.runFailed);  // the host's flag replaces the local one
    // Spot indices the host sends out of range are mapped back into range: 6 becomes 2 and 255
    // becomes 3.
    EXPECT_EQ(world.batterySpot, 2);
    EXPECT_EQ(world.filterSpot, 3);

    s.runTimer = 900.0f;
    world.applySharedState(s);
    // A host timer of 900 is held to 600; a negative one gives 0 and fails the run even though the
    // host's failure flag is 0.
    EXPECT_FLOAT_EQ(world.runTimer, 600.0f);
    s.runTimer = -1.0f;
    world.applySharedState(s);
    EXPECT_EQ(world.runTimer, 0.0f);
    EXPECT_TRUE(world.runFailed);

    // A timer that is not finite keeps the local one.
    world.runTimer = 77.0f;
    world.runFailed = false;
    s.runTimer = std::nanf("");
    world.applySharedState(s);
    EXPECT_FLOAT_EQ(world.runTimer, 77.0f);
    EXPECT_FALSE(world.runFailed);
    s.runTimer = INFINITY;
    s.runFailed = 1;
    world.applySharedState(s);
    EXPECT_FLOAT_EQ(world.runTimer, 77.0f);
    EXPECT_TRUE(world.runFailed);
}

TEST(SharedState, StalkerEntriesMergeWithLowerHealthOnly) {
    GameWorld world;
    world.stalkers[0].health = 80.0f;
    world.stalkers[1].health = 80.0f;
    world.stalkers[2].hitFlash = 0.0f;
    SharedWorldState s = hostState(world);
    // Stalker 0's higher host health is refused but its position is still taken; the out-of-range
    // state 9 is held at dead; no hit flash appears because no health was lost.
    s.stalkers[0].health = 120.0f;
    s.stalkers[0].position = {1.0f, 0.0f, 2.0f};
    s.stalkers[0].state = 9;
    s.stalkers[1].health = 30.0f;
    s.stalkers[1].yaw = 0.5f;
    // An id that does not match drops the whole entry, and a NaN yaw drops stalker 3's entry too,
    // so both keep their spawn positions.
    s.stalkers[2].id = 7;  // not this stalker
    s.stalkers[2].position = {5.0f, 0.0f, 5.0f};
    s.stalkers[3].yaw = std::nanf("");
    s.stalkers[3].position = {9.0f, 0.0f, 9.0f};
    world.applySharedState(s);

    EXPECT_FLOAT_EQ(world.stalkers[0].health, 80.0f);
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, 2.0f);
    EXPECT_EQ(world.stalkers[0].state, kStalkerDead);  // states beyond dead are held at dead
    EXPECT_EQ(world.stalkers[0].hitFlash, 0.0f);
    EXPECT_FLOAT_EQ(world.stalkers[1].health, 30.0f);
    // Taking a lower health sets a hit flash of 0.18.
    EXPECT_FLOAT_EQ(world.stalkers[1].hitFlash, 0.18f);
    EXPECT_FLOAT_EQ(world.stalkers[1].yaw, 0.5f);
    EXPECT_FLOAT_EQ(world.stalkers[2].position.x, 7.1f);
    EXPECT_FLOAT_EQ(world.stalkers[3].position.x, 0.35f);
    EXPECT_FLOAT_EQ(world.stalkers[3].yaw, kPi);

    s.stalkers[1].health = 0.0f;
    s.stalkers[1].state = kStalkerChasing;
    world.applySharedState(s);
    // Zero health makes the stalker dead whatever state the host sends; stalker 0, dead by state
    // though its health is 80, is not counted either, leaving 2.
    EXPECT_EQ(world.stalkers[1].state, kStalkerDead);
    EXPECT_EQ(world.countLivingHostiles(), 2);
}

TEST(SharedState, AMergedFlagEndsTheLocalHoldSilently) {
    GameWorld world;
    const vec3 target = world.interactablePosition(kInteractionReactor);
    // Stands 1.2 units east of the reactor, turned to face west towards it and pitched at its
    // height, so that holding interact starts the reactor hold.
    world.position = {target.x + 1.2f, kEyeHeight, target.z};
    world.yaw = -kPi / 2.0f;
    world.pitch = std::atan2(target.y - kEyeHeight, 1.2f);
    InputState held;
    held.interactHeld = true;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 30; ++i) world.fixedStep(kFixedStep, held, false);
    ASSERT_EQ(world.activeInteraction, kInteractionReactor);

    SharedWorldState s = world.exportSharedState();
    s.objectiveFlags[0] = 1;
    // Setting the reactor flag from the host while the local hold is running.
    world.applySharedState(s);
    EXPECT_EQ(world.activeInteraction, kInteractionNone);
    EXPECT_EQ(world.interactionHeldSeconds, 0.0f);
    // The latch stays set, so the ten further steps with interact still held start no new hold and
    // print nothing.
    EXPECT_TRUE(world.interactLatch);
    for (int i = 0; i < 10; ++i) world.fixedStep(kFixedStep, held, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Interaction] Started RESTORING REACTOR duration=3.5s\n");
    // The merged flag counts neither as a cancelled nor as a completed interaction.
    EXPECT_EQ(world.interactionsCancelled, 0u);
    EXPECT_EQ(world.interactionsCompleted, 0u);
}

}  // namespace
}  // namespace velmor
