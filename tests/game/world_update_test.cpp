// GameWorld::update: time and step accounting, the camera, resets and the pose setters.

#include <gtest/gtest.h>

#include <cmath>

#include "game/game_world.h"
#include "world_fixture.h"

namespace velmor {
namespace {

using testing::clearLevel;

// One frame per case: its length, the fixed steps it should run (read from the collision count),
// the accumulator left over, and how far elapsed and the run timer move.
struct StepCase {
    float dt;
    uint64_t steps;
    float accumulator;  // < 0: only "below one step" is checked
    float timeAdvance;
};

// The table pins down several limits: zero and negative frame times run nothing, a frame shorter
// than one step only banks its time, at most 8 steps run in one frame, and elapsed and the run
// timer move by at most 0.1 s per frame.
class UpdateStepAccounting : public ::testing::TestWithParam<StepCase> {};

// With no walk zones every forward step is refused and counted, so collisions count the steps.
TEST_P(UpdateStepAccounting, RunsTheRightNumberOfFixedSteps) {
    const StepCase c = GetParam();
    GameWorld world;
    world.walkZones.clear();
    RenderFrame frame;
    InputState input;
    input.moveForward = true;
    world.update(c.dt, input, frame);
    EXPECT_EQ(world.collisions, c.steps);
    if (c.accumulator >= 0.0f) {
        EXPECT_NEAR(world.stepAccumulator, c.accumulator, 1e-5f);
    } else {
        EXPECT_LT(world.stepAccumulator, kFixedStep);
        EXPECT_GE(world.stepAccumulator, 0.0f);
    }
    EXPECT_NEAR(world.elapsed, c.timeAdvance, 1e-6f);
    // A fresh world starts its run timer at 600 s and counts it down by the same amount that
    // elapsed goes up, for example 600 - 0.1 for the capped 0.21 s frame.
    EXPECT_NEAR(world.runTimer, 600.0f - c.timeAdvance, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(FrameTimes, UpdateStepAccounting,
                         ::testing::Values(StepCase{0.0f, 0, 0.0f, 0.0f}, StepCase{-0.5f, 0, 0.0f, 0.0f},
                                           StepCase{0.01f, 0, 0.01f, 0.01f},
                                           StepCase{1.0f / 60.0f, 1, 0.0f, 1.0f / 60.0f},
                                           StepCase{0.04f, 2, 0.04f - 2.0f / 60.0f, 0.04f},
                                           StepCase{0.11f, 6, 0.11f - 0.1f, 0.1f},
                                           StepCase{0.21f, 8, 0.01f, 0.1f}, StepCase{0.25f, 8, -1.0f, 0.1f},
                                           StepCase{5.0f, 8, -1.0f, 0.1f}));

// With the 1/60 s step from the table, the first 0.01 s frame only banks time. The second brings
// the total to 0.02 s, runs one step and keeps about 0.00333 s.
TEST(Update, LeftoverTimeCarriesIntoTheNextFrame) {
    GameWorld world;
    world.walkZones.clear();
    RenderFrame frame;
    InputState input;
    input.moveForward = true;
    world.update(0.01f, input, frame);
    EXPECT_EQ(world.collisions, 0u);
    world.update(0.01f, input, frame);
    EXPECT_EQ(world.collisions, 1u);
    EXPECT_NEAR(world.stepAccumulator, 0.02f - kFixedStep, 1e-6f);
}

// A zero-length frame runs no step, so the jump stays queued. The frame is still filled, and a
// first fill reports static scene generation 1.
TEST(Update, PausedFrameKeepsAJumpQueuedAndStillFillsTheFrame) {
    GameWorld world;
    RenderFrame frame;
    InputState jump;
    jump.jump = true;
    world.update(0.0f, jump, frame);
    EXPECT_TRUE(world.jumpQueued);
    EXPECT_EQ(world.jumps, 0u);
    EXPECT_FLOAT_EQ(world.elapsed, 0.0f);
    EXPECT_TRUE(frame.hudVisible);
    EXPECT_FALSE(frame.objects.empty());
    EXPECT_EQ(frame.staticSceneGeneration, 1u);

    // Exactly one step, with no jump held, still uses the jump queued by the earlier frame and
    // clears the queue.
    world.update(kFixedStep, InputState{}, frame);
    EXPECT_EQ(world.jumps, 1u);
    EXPECT_FALSE(world.jumpQueued);
}

// 0.05 s is three steps, but only one jump is counted, and the player is airborne afterwards.
TEST(Update, JumpGoesOnlyToTheFirstStepOfAFrame) {
    GameWorld world;
    RenderFrame frame;
    InputState jump;
    jump.jump = true;
    world.update(0.05f, jump, frame);
    EXPECT_EQ(world.jumps, 1u);
    EXPECT_FALSE(world.grounded);
}

// The return value only reports quit: the frame's time is still applied before update returns
// false.
TEST(Update, QuitReturnsFalseButTheWorldAdvances) {
    GameWorld world;
    RenderFrame frame;
    InputState input;
    input.quit = true;
    EXPECT_FALSE(world.update(0.05f, input, frame));
    EXPECT_FLOAT_EQ(world.elapsed, 0.05f);
    input.quit = false;
    EXPECT_TRUE(world.update(0.05f, input, frame));
}

// A horizontal delta of 100 gives a yaw of exactly -0.22, so a positive X delta turns yaw
// negative. Pitch runs against the Y delta and is set to exactly the limit, not close to it.
TEST(Update, MouseLookAndPitchLimit) {
    GameWorld world;
    RenderFrame frame;
    InputState input;
    input.lookDeltaX = 100.0f;
    input.lookDeltaY = -100000.0f;
    world.update(0.0f, input, frame);
    EXPECT_FLOAT_EQ(world.yaw, -0.22f);
    EXPECT_EQ(world.pitch, kPitchLimit);
    input.lookDeltaY = 100000.0f;
    world.update(0.0f, input, frame);
    EXPECT_EQ(world.pitch, -kPitchLimit);
}

TEST(Update, CameraProjectionAndFrameLighting) {
    const float h = std::tan(0.6806784f);
    // A viewport height of 0 gives no aspect to compute, and the expected value then falls back to
    // 16:9.
    for (const auto& [width, height, aspect] :
         {std::tuple{1280, 720, 1280.0f / 720.0f}, std::tuple{800, 0, 16.0f / 9.0f}, std::tuple{600, 600, 1.0f}}) {
        GameWorld world;
        RenderFrame frame;
        InputState input;
        input.viewportWidth = width;
        input.viewportHeight = height;
        world.update(0.0f, input, frame);
        // Facing +z the view's right axis is -x, so the first element carries the sign flip.
        EXPECT_NEAR(frame.viewProjection.m[0][0], -1.0f / (h * aspect), 1e-5f);
        // The vertical scale is also expected to be negative, -1/h.
        EXPECT_NEAR(frame.viewProjection.m[1][1], -1.0f / h, 1e-5f);
        // A fresh world puts the camera at z = -15, with a far plane of 350 and a fixed sun
        // direction and ambient alpha.
        EXPECT_FLOAT_EQ(frame.cameraPosition.z, -15.0f);
        EXPECT_FLOAT_EQ(frame.farPlane, 350.0f);
        EXPECT_FLOAT_EQ(frame.sunDirection.x, -0.42f);
        EXPECT_FLOAT_EQ(frame.ambientColor.w, 1.0f);
    }
}

TEST(Update, CameraInterpolatesBetweenTheLastTwoSteps) {
    GameWorld world;
    clearLevel(world);
    RenderFrame frame;
    InputState input = testing::forwardInput();
    // 1.5 steps runs one step and keeps about half a step, so alpha is close to 0.5.
    world.update(kFixedStep * 1.5f, input, frame);
    const float alpha = world.stepAccumulator / kFixedStep;
    EXPECT_NEAR(frame.cameraPosition.z,
                world.previousPosition.z * (1.0f - alpha) + world.position.z * alpha, 1e-5f);
    // Moving forward along +z, a blend with alpha below 1 leaves the camera behind the newest
    // position.
    EXPECT_LT(frame.cameraPosition.z, world.position.z);
}

TEST(RunTimer, FailsAtZeroAndStopsWhenNetworkedClientOrWon) {
    GameWorld world;
    RenderFrame frame;
    world.runTimer = 0.05f;
    // The 0.1 s frame is more than the 0.05 s left, so the timer is set to exactly 0 rather than
    // going below it, and the run fails. The next frame leaves it at 0.
    world.update(0.1f, InputState{}, frame);
    EXPECT_EQ(world.runTimer, 0.0f);
    EXPECT_TRUE(world.runFailed);
    world.update(0.1f, InputState{}, frame);
    EXPECT_EQ(world.runTimer, 0.0f);

    GameWorld networked;
    networked.networked = true;
    networked.runTimer = 0.05f;
    // A networked world that is not the co-op host leaves the timer where it is and never fails
    // the run on its own.
    networked.update(0.1f, InputState{}, frame);
    EXPECT_FLOAT_EQ(networked.runTimer, 0.05f);
    EXPECT_FALSE(networked.runFailed);

    // The match's world host keeps the time for everyone.
    GameWorld host;
    host.networked = host.coopHost = true;
    host.runTimer = 0.05f;
    host.update(0.1f, InputState{}, frame);
    EXPECT_EQ(host.runTimer, 0.0f);
    EXPECT_TRUE(host.runFailed);

    GameWorld won;
    // Setting every objective flag and killing every stalker is the state this test uses to make
    // isServiceRunComplete true. A complete run stops the timer.
    won.reactorRestored = won.oxygenRestored = won.uplinkRestored = won.containmentVerified = true;
    won.batteryCarried = won.batteryInstalled = won.filterCarried = won.filterReplaced = true;
    for (Stalker& s : won.stalkers) {
        s.health = 0.0f;
        s.state = kStalkerDead;
    }
    won.runTimer = 321.5f;
    won.update(0.1f, InputState{}, frame);
    EXPECT_FLOAT_EQ(won.runTimer, 321.5f);
    EXPECT_TRUE(won.isServiceRunComplete());
}

TEST(SelectMap, SameMapChangesNothingOtherMapStartsAFreshRun) {
    GameWorld world;
    world.position = {1.0f, kEyeHeight, 3.0f};
    world.reactorRestored = true;
    world.batterySpot = 2;
    // Choosing the map already loaded keeps position and progress as they are.
    world.selectMap(kMapServiceJunction);
    EXPECT_FLOAT_EQ(world.position.x, 1.0f);
    EXPECT_TRUE(world.reactorRestored);

    // Another map starts a new run on it: 9 walk zones, a spawn at z = -27, objectives cleared and
    // stalkers moved to their spots. batterySpot is not reset.
    world.selectMap(kMapBlacksiteKappa);
    EXPECT_EQ(world.mapIndex, kMapBlacksiteKappa);
    EXPECT_EQ(world.walkZones.size(), 9u);
    EXPECT_FLOAT_EQ(world.position.z, -27.0f);
    EXPECT_FALSE(world.reactorRestored);
    EXPECT_EQ(world.batterySpot, 2);
    EXPECT_FLOAT_EQ(world.stalkers[0].position.z, 30.5f);
}

TEST(RestartRun, ResetsTheRunButKeepsLevelAndSettings) {
    GameWorld world;
    world.farPlane = 600.0f;
    world.filterSpot = 3;
    world.health = 12.0f;
    world.runFailed = true;
    world.runTimer = 0.0f;
    world.jumps = 4;
    world.collisions = 9;
    world.activeInteraction = kInteractionOxygen;
    world.interactLatch = true;
    world.stalkers[2].health = 0.0f;
    world.elapsed = 50.0f;
    // restartRun resets health, timer, counters, the interaction, latch, stalker health and
    // elapsed. farPlane and filterSpot stay as set, and the level's 257 scene objects are rebuilt.
    world.restartRun();
    EXPECT_FLOAT_EQ(world.health, 100.0f);
    EXPECT_FALSE(world.runFailed);
    EXPECT_FLOAT_EQ(world.runTimer, 600.0f);
    EXPECT_EQ(world.jumps, 0u);
    EXPECT_EQ(world.collisions, 0u);
    EXPECT_EQ(world.activeInteraction, kInteractionNone);
    EXPECT_FALSE(world.interactLatch);
    EXPECT_FLOAT_EQ(world.stalkers[2].health, 100.0f);
    EXPECT_FLOAT_EQ(world.elapsed, 0.0f);
    EXPECT_FLOAT_EQ(world.farPlane, 600.0f);
    EXPECT_EQ(world.filterSpot, 3);
    EXPECT_EQ(world.sceneObjects.size(), 257u);
}

TEST(Poses, SpawnPoseStandsThePlayerAtEyeHeight) {
    GameWorld world;
    world.grounded = false;
    world.verticalVelocity = 3.0f;
    world.stepAccumulator = 0.01f;
    // The y given (7.0) is ignored and the player stands at eye height. Setting previousPosition
    // as well keeps the camera from blending in the old spot. The pitch of 3.0 is clamped to the
    // limit.
    world.setSpawnPose({-1.25f, 7.0f, -27.0f}, 0.5f, 3.0f);
    EXPECT_FLOAT_EQ(world.position.y, kEyeHeight);
    EXPECT_FLOAT_EQ(world.previousPosition.x, -1.25f);
    EXPECT_TRUE(world.grounded);
    EXPECT_EQ(world.verticalVelocity, 0.0f);
    EXPECT_EQ(world.stepAccumulator, 0.0f);
    EXPECT_FLOAT_EQ(world.yaw, 0.5f);
    EXPECT_EQ(world.pitch, kPitchLimit);
}

TEST(Poses, PlayerPoseIgnoresNonFiniteValues) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // A non-finite value in any position component, or in yaw, leaves the whole pose untouched.
    // The world keeps its default z of -15 and yaw of 0.
    for (const auto& [pose, yaw] : {std::pair{vec3{nan, 1.68f, 0.0f}, 0.0f}, std::pair{vec3{0.0f, inf, 0.0f}, 0.0f},
                                    std::pair{vec3{0.0f, 1.68f, -inf}, 0.0f}, std::pair{vec3{0.0f, 1.68f, 0.0f}, nan}}) {
        GameWorld world;
        world.setPlayerPose(pose, yaw);
        EXPECT_FLOAT_EQ(world.position.z, -15.0f);
        EXPECT_FLOAT_EQ(world.yaw, 0.0f);
    }
}

TEST(Poses, PlayerPoseGroundsNearEyeHeightAndSnapsToIt) {
    GameWorld world;
    world.pitch = 0.3f;
    // 1.70 m is close enough to eye height that the player is grounded, and both positions snap to
    // exactly kEyeHeight. Pitch is not touched by setPlayerPose.
    world.setPlayerPose({1.0f, 1.70f, 2.0f}, 1.0f);
    EXPECT_TRUE(world.grounded);
    EXPECT_EQ(world.position.y, kEyeHeight);
    EXPECT_EQ(world.previousPosition.y, kEyeHeight);
    EXPECT_FLOAT_EQ(world.pitch, 0.3f);
    EXPECT_FLOAT_EQ(world.yaw, 1.0f);

    // 1.75 m is still within 8 cm of eye height; 1.80 m is airborne and falls from there.
    world.setPlayerPose({1.0f, 1.75f, 2.0f}, 1.0f);
    EXPECT_TRUE(world.grounded);
    EXPECT_EQ(world.position.y, kEyeHeight);
    world.setPlayerPose({1.0f, 1.80f, 2.0f}, 1.0f);
    EXPECT_FALSE(world.grounded);
    EXPECT_FLOAT_EQ(world.position.y, 1.80f);
    testing::clearLevel(world);
    world.position = {1.0f, 1.80f, 2.0f};
    // With the level cleared, ten steps drop the player from 1.80 m back to eye height, and
    // exactly one landing is counted.
    testing::steps(world, InputState{}, 10);
    EXPECT_TRUE(world.grounded);
    EXPECT_EQ(world.position.y, kEyeHeight);
    EXPECT_EQ(world.landings, 1u);  // about 1.9 m/s after a fall of 12 cm
}

}  // namespace
}  // namespace velmor
