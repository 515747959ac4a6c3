// Movement and collision at the fixed step.

#include <gtest/gtest.h>

#include <cmath>

#include "game/game_world.h"
#include "world_fixture.h"

namespace velmor {
namespace {

using testing::clearLevel;
using testing::horizontalDistance;

// Input for one step and the horizontal speed it must produce.
struct SpeedCase {
    const char* name;
    InputState input;
    float speed;
};

// Sets the four movement keys and the optional sprint; the stick axes keep their default values.
InputState keys(bool w, bool a, bool s, bool d, bool sprint = false) {
    InputState input;
    input.moveForward = w;
    input.moveLeft = a;
    input.moveBack = s;
    input.moveRight = d;
    input.sprint = sprint;
    return input;
}

// The stick axes are laid over W and S so the tests can check which one wins.
InputState axes(float x, float y, bool w = false, bool s = false) {
    InputState input = keys(w, false, s, false);
    input.moveAxisX = x;
    input.moveAxisY = y;
    return input;
}

// Walking is 4.25 and sprinting 6.4, diagonals included, so key input is normalised. Stick
// magnitude scales the speed. A stick value of 0.0005 falls below the dead zone and W drives,
// while 0.001 takes over and gives 4.25 × 0.001.
TEST(Movement, SpeedsForKeysAxesAndSprint) {
    const SpeedCase cases[] = {
        {"W", keys(true, false, false, false), 4.25f},
        {"W+D diagonal", keys(true, false, false, true), 4.25f},
        {"W+S cancel", keys(true, false, true, false), 0.0f},
        {"sprint", keys(true, false, false, false, true), 6.4f},
        {"sprint diagonal", keys(false, true, true, false, true), 6.4f},
        {"half stick", axes(0.0f, 0.5f), 2.125f},
        {"full stick diagonal", axes(1.0f, 1.0f), 4.25f},
        {"stick beats keys", axes(0.0f, -0.5f, true), 2.125f},
        {"stick below dead zone leaves keys", axes(0.0005f, 0.0f, true), 4.25f},
        {"stick at dead zone overrides keys", axes(0.001f, 0.0f, true), 4.25f * 0.001f},
    };
    for (const SpeedCase& c : cases) {
        GameWorld world;
        clearLevel(world);
        world.fixedStep(kFixedStep, c.input, false);
        EXPECT_NEAR(world.horizontalSpeed, c.speed, 1e-3f) << c.name;
        // One step covers speed × kFixedStep from the origin, and walking keeps y at eye height.
        EXPECT_NEAR(horizontalDistance(world.position, {0, 0, 0}), c.speed * kFixedStep, 1e-5f) << c.name;
        EXPECT_EQ(world.position.y, kEyeHeight) << c.name;
    }
}

// At yaw 0, D moves toward -x with z unchanged. At yaw π/2, W moves toward +x, and pitch does not
// tilt it.
TEST(Movement, DirectionFollowsYawAndRightIsMinusXAtYawZero) {
    GameWorld world;
    clearLevel(world);
    world.fixedStep(kFixedStep, keys(false, false, false, true), false);
    EXPECT_LT(world.position.x, 0.0f);
    EXPECT_NEAR(world.position.z, 0.0f, 1e-6f);

    clearLevel(world);
    world.yaw = kPi / 2.0f;
    world.pitch = 1.2f;  // pitch plays no part
    world.fixedStep(kFixedStep, keys(true, false, false, false), false);
    EXPECT_NEAR(world.position.x, 4.25f * kFixedStep, 1e-5f);
}

// The collider spans x 1..2 and z -20..20, and a 45° yaw gives equal x and z components of
// 4.25·√0.5 per second. x stops within 0.06 of the wall's face less the player radius, while z
// keeps its full component. Only the refused x moves are counted, so 60 - 13 = 47.
TEST(Movement, SlidesAlongAWallAndCountsEachRefusedStep) {
    GameWorld world;
    clearLevel(world);
    world.boxColliders.push_back({1.0f, 2.0f, -20.0f, 20.0f});
    world.yaw = std::atan2(1.0f, 1.0f);  // into the wall at 45 degrees
    testing::steps(world, keys(true, false, false, false), 60);
    EXPECT_LE(world.position.x, 1.0f - kPlayerRadius);
    EXPECT_GT(world.position.x, 1.0f - kPlayerRadius - 0.06f);
    EXPECT_NEAR(world.position.z, 60 * 4.25f * kFixedStep * std::sqrt(0.5f), 1e-3f);
    // Thirteen free steps reach the wall; every later one is refused on x only.
    EXPECT_EQ(world.collisions, 60u - 13u);
}

// With no zones no point is walkable. Each step tries x and z separately and both are refused, so
// 5 steps count 10 collisions, and the reported speed is 0.
TEST(Movement, WithoutWalkZonesNothingMovesAndEveryAttemptCounts) {
    GameWorld world;
    clearLevel(world);
    world.walkZones.clear();
    world.yaw = 0.3f;
    testing::steps(world, keys(true, false, false, false), 5);
    EXPECT_FLOAT_EQ(world.position.x, 0.0f);
    EXPECT_FLOAT_EQ(world.position.z, 0.0f);
    EXPECT_EQ(world.collisions, 10u);  // x and z both refused
    EXPECT_EQ(world.horizontalSpeed, 0.0f);
}

// The jump step counts as step 1, and grounded must first read true after step 39, landing at
// about 4.9 m/s.
TEST(Movement, JumpLandsInThe39thStep) {
    GameWorld world;
    clearLevel(world);
    world.fixedStep(kFixedStep, InputState{}, true);
    EXPECT_EQ(world.jumps, 1u);
    EXPECT_FALSE(world.grounded);
    int landedAt = 1;
    while (!world.grounded && landedAt < 100) {
        world.fixedStep(kFixedStep, InputState{}, false);
        ++landedAt;
    }
    EXPECT_EQ(landedAt, 39);
    EXPECT_EQ(world.position.y, kEyeHeight);
    EXPECT_EQ(world.landings, 1u);
    EXPECT_NEAR(world.lastLandingSpeed, 4.9f, 0.15f);

    // A jump while airborne does nothing; walking never changes y.
    world.fixedStep(kFixedStep, InputState{}, true);
    world.fixedStep(kFixedStep, InputState{}, true);
    EXPECT_EQ(world.jumps, 2u);
    testing::steps(world, keys(true, false, false, false), 200);
    EXPECT_EQ(world.position.y, kEyeHeight);
}

// clearLevel with 10 gives a zone whose edge is at x 10. The collider spans x 1..2 and z -1..1,
// and the circle has radius 1 at (-5, 5). Every case at exactly the clearance is walkable, so all
// three bounds are inclusive.
TEST(Walkability, EdgesOfZonesCollidersAndCircles) {
    GameWorld world;
    clearLevel(world, 10.0f);
    world.boxColliders.push_back({1.0f, 2.0f, -1.0f, 1.0f});
    world.circleObstacles.push_back({-5.0f, 5.0f, 1.0f});
    struct Case {
        vec3 p;
        float r;
        bool walkable;
    };
    const Case cases[] = {
        {{10.0f, 0, 0}, 0.5f, true},      // on the zone edge (zones are not shrunk)
        {{10.001f, 0, 0}, 0.0f, false},   // just outside
        {{0.5f, 0, 0}, 0.5f, true},       // exactly r from the collider
        {{0.51f, 0, 0}, 0.5f, false},
        {{1.5f, 0, 1.5f}, 0.5f, true},    // exactly r beyond its far z edge
        {{1.5f, 0, 1.49f}, 0.5f, false},
        {{-3.5f, 0, 5.0f}, 0.5f, true},   // exactly r + radius from the circle
        {{-3.51f, 0, 5.0f}, 0.5f, false},
        {{-5.0f, 0, 5.0f}, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(world.isWalkable(c.p, c.r), c.walkable) << c.p.x << ", " << c.p.z << " r " << c.r;
    }
    world.walkZones.clear();
    // Emptying the zones makes even the origin unwalkable.
    EXPECT_FALSE(world.isWalkable({0, 0, 0}, 0.0f));
}

// A client whose stalkers the host moves: they stand still, so only the player moves here.
void placeStalker(GameWorld& world, const vec3& stalkerPosition) {
    clearLevel(world);
    world.networked = true;
    world.stalkers[0].health = 100.0f;
    world.stalkers[0].state = kStalkerIdle;
    world.stalkers[0].position = stalkerPosition;
}

// The player must stop at least 0.72 m short of the stalker, with at most 0.08 m of slack. Once
// the stalker's health is 0 it no longer blocks, and the player passes z 2.5.
TEST(Movement, LivingStalkersStopThePlayerDeadOnesDoNot) {
    GameWorld world;
    placeStalker(world, {0.0f, 0.0f, 2.0f});
    testing::steps(world, keys(true, false, false, false), 60);
    EXPECT_LE(2.0f - world.position.z, 0.72f + 0.08f);
    EXPECT_GE(2.0f - world.position.z, 0.72f);

    world.stalkers[0].health = 0.0f;
    testing::steps(world, keys(true, false, false, false), 60);
    EXPECT_GT(world.position.z, 2.5f);
}

// The stalker overlaps the player at 0.3 m. A step further in is refused outright (z stays 0), yet
// 12 steps back leave past -0.42, and moving left (toward +x) is allowed too.
TEST(Movement, APlayerInsideABodyCanWalkOutButNotFurtherIn) {
    // A host placed its stalker 0.3 m in front of the player.
    GameWorld world;
    placeStalker(world, {0.0f, 0.0f, 0.3f});
    world.fixedStep(kFixedStep, keys(true, false, false, false), false);
    EXPECT_FLOAT_EQ(world.position.z, 0.0f);
    testing::steps(world, keys(false, false, true, false), 12);
    EXPECT_LT(world.position.z, -0.42f);
    // Sideways away from the body is allowed as well.
    GameWorld side;
    placeStalker(side, {0.0f, 0.0f, 0.3f});
    side.fixedStep(kFixedStep, keys(false, true, false, false), false);
    EXPECT_GT(side.position.x, 0.0f);
}

TEST(Movement, ZoneTypeOfTheFirstContainingZone) {
    GameWorld world;
    // Each zone is min x, max x, min z, max z, then its type. The point (2, 2) lies in both zones
    // and gets 3, so the first listed zone wins. A point in no zone gives 0.
    world.walkZones = {{-5, 5, -5, 5, 3}, {0, 10, 0, 10, 2}};
    world.position = {2.0f, kEyeHeight, 2.0f};
    EXPECT_EQ(world.playerZoneType(), 3);
    world.position = {7.0f, kEyeHeight, 7.0f};
    EXPECT_EQ(world.playerZoneType(), 2);
    world.position = {5.0f, kEyeHeight, -5.0f};  // edges included
    EXPECT_EQ(world.playerZoneType(), 3);
    world.position = {20.0f, kEyeHeight, 7.0f};
    EXPECT_EQ(world.playerZoneType(), 0);

    GameWorld kappa;
    kappa.selectMap(kMapBlacksiteKappa);
    kappa.position = {0.0f, kEyeHeight, -10.0f};
    EXPECT_EQ(kappa.playerZoneType(), 2);
}

// The occluder thresholds are strict. A height of 1.5 with x or z at 1.3 is an occluder, while a
// height of exactly 1.4, or widths of exactly 1.2 at 4 m tall, is not. addCylinder never marks an
// occluder, even at 3 m in every axis.
TEST(LevelBuilding, AddBoxMarksOccludersByTheirSize) {
    GameWorld world;
    world.sceneObjects.clear();
    world.addBox({0, 0, 0}, {1.3f, 1.5f, 0.2f}, {}, 0.5f, 0.1f, 0.0f);
    world.addBox({0, 0, 0}, {0.2f, 1.5f, 1.3f}, {}, 0.5f, 0.1f, 0.0f);
    world.addBox({0, 0, 0}, {1.3f, 1.4f, 1.3f}, {}, 0.5f, 0.1f, 0.0f);
    world.addBox({0, 0, 0}, {1.2f, 4.0f, 1.2f}, {}, 0.5f, 0.1f, 0.0f);
    world.addCylinder({0, 0, 0}, {3.0f, 3.0f, 3.0f}, {}, 0.5f, 0.1f, 0.0f);
    const uint8_t expected[] = {1, 1, 0, 0, 0};
    ASSERT_EQ(world.sceneObjects.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(world.sceneObjects[i].occluder, expected[i]) << i;
        EXPECT_EQ(world.sceneObjects[i].isStatic, 1);
    }
    EXPECT_EQ(world.sceneObjects[4].kind, kSceneObjectCylinder);

    world.boxColliders.clear();
    // The arguments are centre x, centre z, width and depth: x 1 ± 2 gives -1..3 and z 2 ± 0.25
    // gives 1.75..2.25.
    world.addBoxCollider(1.0f, 2.0f, 4.0f, 0.5f);
    EXPECT_FLOAT_EQ(world.boxColliders[0].minX, -1.0f);
    EXPECT_FLOAT_EQ(world.boxColliders[0].maxX, 3.0f);
    EXPECT_FLOAT_EQ(world.boxColliders[0].minZ, 1.75f);
    EXPECT_FLOAT_EQ(world.boxColliders[0].maxZ, 2.25f);
}

}  // namespace
}  // namespace velmor
