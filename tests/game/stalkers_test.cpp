// Ruin Stalkers: noticing, chasing, striking, the leash, the player's death and respawn, the
// co-op client's contact-only branch, and the crowbar.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/game_world.h"
#include "world_fixture.h"

namespace velmor {
namespace {

using testing::clearLevel;

// One living stalker (index 0) at the given feet position; the player at the origin facing +z.
void oneStalker(GameWorld& world, const vec3& at, float halfExtent = 60.0f) {
    // `clearLevel` strips the level down to the given half extent. Stalker 0 is then reset to a
    // healthy idle state with its home equal to its start, so the leash is measured from that
    // point.
    clearLevel(world, halfExtent);
    Stalker& s = world.stalkers[0];
    s.health = 100.0f;
    s.state = kStalkerIdle;
    s.position = s.home = at;
    s.timeInState = 0.0f;
    s.attackCooldown = 0.0f;
}

// Runs `n` fixed stalker steps and returns everything printed meanwhile, which is the combat log
// the tests compare.
std::string runSteps(GameWorld& world, int n) {
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < n; ++i) world.updateStalkers(kFixedStep);
    return ::testing::internal::GetCapturedStdout();
}

TEST(Stalkers, SpawnOnEachMap) {
    GameWorld world;
    // Ids are one-based, so `stalkers[0]` is Stalker #1 in the log.
    EXPECT_EQ(world.stalkers[0].id, 1u);
    EXPECT_EQ(world.stalkers[3].id, 4u);
    EXPECT_FLOAT_EQ(world.stalkers[1].position.x, -7.2f);
    EXPECT_FLOAT_EQ(world.stalkers[1].yaw, kPi);
    EXPECT_FLOAT_EQ(world.stalkers[2].yaw, 0.0f);
    EXPECT_FLOAT_EQ(world.stalkers[3].phase, 3.0f * 1.73f);
    EXPECT_EQ(world.countLivingHostiles(), 4);

    // `selectMap` respawns the stalkers at the new map's positions.
    world.selectMap(kMapBlacksiteKappa);
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, 30.5f);
    // The fourth stalks life support from just north of its console, not from inside it.
    EXPECT_TRUE(world.isWalkable(world.stalkers[3].position, kStalkerRadius));
    EXPECT_NEAR(world.stalkers[3].position.x, 0.35f, 1e-6f);
    EXPECT_NEAR(world.stalkers[3].position.z, 50.5f, 0.7f);
    // It can sway away from its spawn point.
    const vec3 spawn = world.stalkers[3].position;
    // The player is placed far away at z -27, so the sway over 120 steps comes from the idle
    // stalker itself.
    world.position = {0.0f, kEyeHeight, -27.0f};
    for (int i = 0; i < 120; ++i) world.updateStalkers(kFixedStep);
    EXPECT_GT(testing::horizontalDistance(world.stalkers[3].position, spawn), 0.1f);
}

TEST(Stalkers, AlertRadiusAndTheDeepWing) {
    struct Case {
        vec3 player;
        vec3 stalker;
        bool alerts;
    };
    // Near the start the alert radius lies between 12.4 and 12.6 m. In the deep wing, past z 28,
    // it widens to between 16.9 and 17.1 m. A player at z 27.5 is not yet there, so 16 m does not
    // alert.
    const Case cases[] = {
        {{0, kEyeHeight, 0}, {0, 0, 12.4f}, true},
        {{0, kEyeHeight, 0}, {0, 0, 12.6f}, false},
        {{0, kEyeHeight, 29}, {0, 0, 29 + 16.9f}, true},
        {{0, kEyeHeight, 29}, {0, 0, 29 + 17.1f}, false},
        {{0, kEyeHeight, 27.5f}, {0, 0, 27.5f + 16.0f}, false},  // z 28 not yet passed
    };
    for (const Case& c : cases) {
        GameWorld world;
        oneStalker(world, c.stalker);
        world.position = c.player;
        runSteps(world, 1);
        // On failure the message reports the stalker-to-player distance along z.
        EXPECT_EQ(world.stalkers[0].state == kStalkerAlerted, c.alerts) << c.stalker.z - c.player.z;
    }
}

TEST(Stalkers, TimelineFromAlertToStrikeAndRecovery) {
    GameWorld world;
    oneStalker(world, {0.0f, 0.0f, 4.0f});
    runSteps(world, 1);
    ASSERT_EQ(world.stalkers[0].state, kStalkerAlerted);
    EXPECT_FLOAT_EQ(world.stalkers[0].yaw, 0.0f);  // noticing takes the whole step
    runSteps(world, 1);
    EXPECT_NEAR(world.stalkers[0].yaw, kPi, 1e-5f);  // then it turns to the player at -z

    // 0.42 s of alert, then the chase at 2.55 m/s closes to strike range.
    int chaseStep = 1;
    for (int i = 0; i < 60 && world.stalkers[0].state == kStalkerAlerted; ++i) {
        runSteps(world, 1);
        ++chaseStep;
    }
    EXPECT_EQ(world.stalkers[0].state, kStalkerChasing);
    EXPECT_NEAR(chaseStep * kFixedStep, 0.42f, kFixedStep + 1e-4f);
    const float before = world.stalkers[0].position.z;
    runSteps(world, 1);
    // One chasing step covers 2.55 m/s times the fixed step, moving toward the player at -z.
    EXPECT_NEAR(before - world.stalkers[0].position.z, 2.55f * kFixedStep, 1e-5f);

    std::string out;
    for (int i = 0; i < 120 && world.stalkers[0].state != kStalkerRecovering; ++i) out += runSteps(world, 1);
    ASSERT_EQ(world.stalkers[0].state, kStalkerRecovering);
    // The strike lands once the stalker is within 1.28 m. Each strike deals 14 damage, taking 100
    // to 86, and sets `hurtFlash` to 0.24.
    EXPECT_LT(world.stalkers[0].position.z, 1.28f + 0.05f);
    EXPECT_FLOAT_EQ(world.health, 86.0f);
    EXPECT_FLOAT_EQ(world.hurtFlash, 0.24f);
    EXPECT_EQ(out, "[Combat] Player hit by Stalker #1 hp=86\n");

    // Recovery lasts 0.42 s; the next strike waits for the 1.05 s cooldown.
    int stepsToNextStrike = 0;
    out.clear();
    // The loop ends at the second strike, which takes health from 86 to 72.
    while (world.health > 80.0f && stepsToNextStrike < 200) {
        out += runSteps(world, 1);
        ++stepsToNextStrike;
    }
    // About 1.05 s passes between strikes, give or take two steps, even though recovery itself
    // ends after 0.42 s.
    EXPECT_NEAR(stepsToNextStrike * kFixedStep, 1.05f, 2 * kFixedStep);
    EXPECT_EQ(out, "[Combat] Player hit by Stalker #1 hp=72\n");
}

TEST(Stalkers, LeashHoldsOnlyOutsideTheDeepWing) {
    // Stalker 0 starts chasing 19.5 m from the player, with its home at that same spot. Near the
    // start this breaks the chase back to idle, but with the player at z 27.5 the chase holds.
    for (const float playerZ : {0.0f, 27.5f}) {
        GameWorld world;
        oneStalker(world, {0.0f, 0.0f, playerZ + 19.5f});
        world.position = {0.0f, kEyeHeight, playerZ};
        world.stalkers[0].state = kStalkerChasing;
        runSteps(world, 1);
        if (playerZ < 27.0f) {
            EXPECT_EQ(world.stalkers[0].state, kStalkerIdle);
        } else {
            EXPECT_EQ(world.stalkers[0].state, kStalkerChasing);
        }
    }
}

TEST(Stalkers, SevenStrikesAreSurvivedTheEighthSendsThePlayerBack) {
    GameWorld world;
    // Living stalkers return home after the player falls; dead ones stay where they fell.
    world.stalkers[1].health = 0.0f;
    world.stalkers[1].state = kStalkerDead;
    world.stalkers[1].position = {-5.0f, 0.0f, 20.0f};
    world.stalkers[2].position = {1.0f, 0.0f, 10.0f};
    world.stalkers[2].state = kStalkerChasing;
    world.stalkers[0].position = {0.0f, 0.0f, 0.8f};
    world.stalkers[0].state = kStalkerChasing;
    world.position = {0.0f, kEyeHeight, 0.0f};
    world.reactorRestored = true;

    std::string out;
    int strikes = 0;
    // Each iteration puts the player and stalker 0 back in strike range. The loop ends when the
    // player is sent back below z -10, or after 720 steps.
    for (int i = 0; i < 60 * 12 && world.position.z > -10.0f; ++i) {
        const float health = world.health;
        world.position = {0.0f, kEyeHeight, 0.0f};
        world.stalkers[0].position = {0.0f, 0.0f, 0.8f};
        out += runSteps(world, 1);
        // Seven strikes of 14 leave 2 hp. The eighth reaches 0 and moves the player, so it counts
        // as a strike even though health is reset to 100.
        if (world.health < health || world.position.z < -10.0f) ++strikes;
    }
    EXPECT_EQ(strikes, 8);
    EXPECT_NE(out.find("[Combat] Player hit by Stalker #1 hp=2\n"), std::string::npos);
    EXPECT_NE(out.find("[Combat] Player hit by Stalker #1 hp=0\n[Combat] Player down. Returning to service-run entry.\n"),
              std::string::npos);
    // The player comes back at z -15 with full health and no hurt flash. The reactor flag is kept.
    EXPECT_FLOAT_EQ(world.position.z, -15.0f);
    EXPECT_FLOAT_EQ(world.health, 100.0f);
    EXPECT_EQ(world.hurtFlash, 0.0f);
    EXPECT_TRUE(world.reactorRestored);
    // Living stalkers, chasing or not, return home and go idle, while the dead one stays where it
    // fell.
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, world.stalkers[0].home.z);
    EXPECT_EQ(world.stalkers[0].state, kStalkerIdle);
    EXPECT_FLOAT_EQ(world.stalkers[2].position.z, world.stalkers[2].home.z);
    EXPECT_FLOAT_EQ(world.stalkers[1].position.z, 20.0f);
    EXPECT_EQ(world.stalkers[1].state, kStalkerDead);
}

// On a co-op host the fatal strike still sends the player back, but stalker 0 stays at z -14.2 and
// stays in recovery instead of going home. Its earlier position is overwritten before the step.
TEST(Stalkers, OnACoopHostTheyStayWhereTheyAre) {
    GameWorld world;
    world.networked = true;
    world.coopHost = true;
    world.health = 10.0f;
    world.stalkers[0].position = {0.0f, 0.0f, -14.0f};
    world.stalkers[0].state = kStalkerChasing;
    world.position = {0.0f, kEyeHeight, -15.0f + 0.3f};
    world.stalkers[0].position = {0.0f, 0.0f, -14.2f};
    const std::string out = runSteps(world, 1);
    EXPECT_EQ(out, "[Combat] Player hit by Stalker #1 hp=0\n[Combat] Player down. Returning to service-run entry.\n");
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, -14.2f);
    EXPECT_EQ(world.stalkers[0].state, kStalkerRecovering);
}

// Networked without `coopHost` means a client. A touching stalker deals its 14 damage and sets its
// cooldown, but nothing is printed, and the stalker does not move, change state or advance its
// time in state.
TEST(Stalkers, CoopClientOnlyHurtsByContact) {
    GameWorld world;
    oneStalker(world, {0.0f, 0.0f, 1.0f});
    world.networked = true;
    world.stalkers[1].health = -5.0f;
    world.stalkers[1].state = kStalkerChasing;
    std::string out = runSteps(world, 1);
    EXPECT_EQ(out, "");
    EXPECT_FLOAT_EQ(world.health, 86.0f);
    EXPECT_FLOAT_EQ(world.stalkers[0].attackCooldown, 1.05f);
    EXPECT_EQ(world.stalkers[0].state, kStalkerIdle);
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, 1.0f);
    EXPECT_EQ(world.stalkers[0].timeInState, 0.0f);
    // A stalker at negative health is clamped to 0 and marked dead.
    EXPECT_EQ(world.stalkers[1].health, 0.0f);
    EXPECT_EQ(world.stalkers[1].state, kStalkerDead);

    // A contact that takes the client's health to 0 or below sends it back to z -15 at full
    // health, silently, and leaves the stalker in place.
    world.health = 5.0f;
    world.stalkers[0].attackCooldown = 0.0f;
    out = runSteps(world, 1);
    EXPECT_EQ(out, "");
    EXPECT_FLOAT_EQ(world.health, 100.0f);
    EXPECT_FLOAT_EQ(world.position.z, -15.0f);
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, 1.0f);
}

// A stalker whose chest is at the given distance from the eye straight ahead.
void stalkerAhead(GameWorld& world, float chestDistance) {
    // The stalker is set straight ahead so that the distance from the eye to the point 1.15 m up
    // its body equals `chestDistance`. The horizontal distance is sqrt(d² − dy²).
    const float dy = kEyeHeight - 1.15f;
    oneStalker(world, {0.0f, 0.0f, std::sqrt(chestDistance * chestDistance - dy * dy)});
}

TEST(Crowbar, ReachAndAimCone) {
    struct Case {
        float distance;
        float yaw;
        bool hits;
    };
    // Reach ends between 2.149 and 2.16 m. Facing away (yaw π) misses. The aim cone admits a yaw
    // of 0.5 rad but not 0.9 rad.
    const Case cases[] = {
        {1.0f, 0.0f, true}, {2.149f, 0.0f, true}, {2.16f, 0.0f, false}, {1.0f, kPi, false}, {1.0f, 0.9f, false},
        {1.0f, 0.5f, true},
    };
    for (const Case& c : cases) {
        GameWorld world;
        stalkerAhead(world, c.distance);
        world.yaw = c.yaw;
        ::testing::internal::CaptureStdout();
        world.crowbarAttack();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(world.stalkers[0].health < 100.0f, c.hits) << c.distance << " yaw " << c.yaw;
        EXPECT_EQ(world.crowbarHits, c.hits ? 1u : 0u);
        // Any swing the cooldown allows, hit or miss, sets the cooldown to 0.52 s and starts the
        // swing animation at 0.001.
        EXPECT_FLOAT_EQ(world.crowbarCooldown, 0.52f);
        EXPECT_FLOAT_EQ(world.swingPhase, 0.001f);
        if (c.hits) {
            // One hit deals 40 damage, staggers the stalker and sets its hit flash to 0.2.
            EXPECT_EQ(out, "[Combat] Crowbar hit Stalker #1 hp=60\n");
            EXPECT_EQ(world.stalkers[0].state, kStalkerStaggered);
            EXPECT_FLOAT_EQ(world.stalkers[0].hitFlash, 0.2f);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(world.stalkers[0].state, kStalkerAlerted);  // within 9 m: the swing alerts it
        }
    }
}

TEST(Crowbar, ThreeHitsKillAndTheCooldownSwallowsSwings) {
    GameWorld world;
    stalkerAhead(world, 1.2f);
    world.stalkers[1].health = 100.0f;  // another one, idle 8 m away
    world.stalkers[1].state = kStalkerIdle;
    world.stalkers[1].position = {8.0f, 0.0f, 0.0f};
    // A swing during cooldown does nothing: no damage, no alert and no animation.
    world.crowbarCooldown = 0.2f;
    world.crowbarAttack();
    EXPECT_FLOAT_EQ(world.stalkers[0].health, 100.0f);
    EXPECT_EQ(world.stalkers[1].state, kStalkerIdle);  // a swallowed swing alerts nobody
    EXPECT_EQ(world.swingPhase, 0.0f);

    std::string out;
    // Each pass clears the cooldown and moves the stalker back into reach. Three hits take 100 to
    // 60, to 20, then down, and the kill prints a "down" line instead of an hp line.
    for (int hit = 0; hit < 3; ++hit) {
        world.crowbarCooldown = 0.0f;
        world.stalkers[0].position = {0.0f, 0.0f, 1.0f};  // undo the knockback
        ::testing::internal::CaptureStdout();
        world.crowbarAttack();
        out += ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(out,
              "[Combat] Crowbar hit Stalker #1 hp=60\n[Combat] Crowbar hit Stalker #1 hp=20\n"
              "[Combat] Ruin Stalker #1 down\n");
    EXPECT_EQ(world.stalkers[0].state, kStalkerDead);
    EXPECT_EQ(world.stalkers[0].health, 0.0f);
    // The swing alerts the second stalker 8 m away.
    EXPECT_EQ(world.stalkers[1].state, kStalkerAlerted);
    EXPECT_EQ(world.countLivingHostiles(), 1);
    EXPECT_EQ(world.crowbarHits, 3u);

    // Swings are 0.52 s apart in fixed steps; the swing animation runs 0.28 s.
    world.crowbarCooldown = 0.0f;
    world.crowbarAttack();
    int stepsToReady = 0;
    while (world.crowbarCooldown > 0.0f) {
        world.updateStalkers(kFixedStep);
        ++stepsToReady;
        // By step 17, about 0.28 s, the swing animation has finished, while the cooldown keeps
        // counting.
        if (stepsToReady == 17) {
            EXPECT_EQ(world.swingPhase, 0.0f);
        }
    }
    EXPECT_EQ(stepsToReady, 32);  // 0.52 s rounded up to whole steps
}

TEST(Crowbar, KnockbackIsDroppedWhenBlockedAndNearestTargetWins) {
    GameWorld world;
    stalkerAhead(world, 1.2f);
    const float z0 = world.stalkers[0].position.z;
    world.crowbarAttack();
    // A hit pushes the stalker 0.34 m away from the player, along +z here.
    EXPECT_NEAR(world.stalkers[0].position.z, z0 + 0.34f, 1e-5f);

    GameWorld walled;
    stalkerAhead(walled, 1.2f);
    const float wallZ = walled.stalkers[0].position.z + 0.5f;
    // With a box collider 0.5 m beyond the stalker, the push is dropped entirely rather than
    // shortened. The stagger still applies.
    walled.boxColliders.push_back({-5.0f, 5.0f, wallZ, wallZ + 1.0f});
    const float z1 = walled.stalkers[0].position.z;
    ::testing::internal::CaptureStdout();
    walled.crowbarAttack();
    ::testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(walled.stalkers[0].position.z, z1);
    EXPECT_EQ(walled.stalkers[0].state, kStalkerStaggered);

    // Two candidates: the nearer one takes the blow.
    GameWorld two;
    stalkerAhead(two, 2.0f);
    // The copy with id 2 sits nearer, at z 1, and is the one that takes the blow.
    two.stalkers[1] = two.stalkers[0];
    two.stalkers[1].id = 2;
    two.stalkers[1].position = {0.0f, 0.0f, 1.0f};
    ::testing::internal::CaptureStdout();
    two.crowbarAttack();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Combat] Crowbar hit Stalker #2 hp=60\n");

    // A co-op client only marks its copy: no knockback.
    GameWorld client;
    stalkerAhead(client, 1.2f);
    client.networked = true;
    const float z2 = client.stalkers[0].position.z;
    ::testing::internal::CaptureStdout();
    client.crowbarAttack();
    ::testing::internal::GetCapturedStdout();
    // The client applies the damage to its copy, 100 to 60, but leaves the position unchanged.
    EXPECT_FLOAT_EQ(client.stalkers[0].position.z, z2);
    EXPECT_FLOAT_EQ(client.stalkers[0].health, 60.0f);
}

TEST(Crowbar, StaggeredStalkerResumesTheChase) {
    GameWorld world;
    stalkerAhead(world, 1.2f);
    ::testing::internal::CaptureStdout();
    world.crowbarAttack();
    ::testing::internal::GetCapturedStdout();
    int steps = 0;
    while (world.stalkers[0].state == kStalkerStaggered && steps < 100) {
        runSteps(world, 1);
        ++steps;
    }
    // The stagger lasts 21 fixed steps, about 0.34 s, before the stalker returns to another state.
    EXPECT_EQ(steps, 21);  // 0.34 s
    EXPECT_NE(world.stalkers[0].state, kStalkerStaggered);
}

}  // namespace
}  // namespace velmor
