// Both maps: what the builders add (counts, palette use, collider and circle lists), and that the
// player can walk from each map's entry to every interaction point and supply spot.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "game/game_world.h"
#include "game/maps/level_palette.h"
#include "walk_grid.h"

namespace velmor {
namespace {

// Centre x and z plus full width w along x and depth d along z; expectColliders subtracts and adds
// half of each, so {-3.05, -7, 0.22, 22} becomes x -3.16..-2.94 and z -18..4.
struct ColliderSpec {
    float x, z, w, d;
};

// Expected Service Junction box colliders in the exact order the builder adds them, since
// expectColliders compares index by index. There are 51 entries, the same count
// RebuildingGivesTheSameCounts and the map-switch check expect, so adding or reordering a collider
// in the builder means editing this list in step.
const std::vector<ColliderSpec> kJunctionColliders = {
    {-3.05f, -7, 0.22f, 22},   {-3.05f, 15, 0.22f, 10},   {3.05f, -7, 0.22f, 22},     {3.05f, 15, 0.22f, 10},
    {-12.55f, 7, 0.25f, 10},   {-7.78f, 2, 9.8f, 0.25f},  {-7.78f, 12, 9.8f, 0.25f},  {-3.05f, 3, 0.22f, 2},
    {-3.05f, 11, 0.22f, 2},    {12.55f, 7, 0.25f, 10},    {7.78f, 2, 9.8f, 0.25f},    {7.78f, 12, 9.8f, 0.25f},
    {3.05f, 3, 0.22f, 2},      {3.05f, 11, 0.22f, 2},     {-5.05f, 24.75f, 0.25f, 9.5f}, {5.05f, 24.75f, 0.25f, 9.5f},
    {-3.65f, 29.55f, 2.7f, 0.25f}, {3.65f, 29.55f, 2.7f, 0.25f}, {-3.65f, 20, 2.7f, 0.25f}, {3.65f, 20, 2.7f, 0.25f},
    {-3.02f, 4.05f, 0.36f, 0.25f}, {-3.02f, 9.95f, 0.36f, 0.25f}, {3.02f, 4.05f, 0.36f, 0.25f},
    {3.02f, 9.95f, 0.36f, 0.25f},  {-4.38f, 7, 1.42f, 1.95f},     {4.25f, 7, 1.1f, 1.75f},
    {0, 21.62f, 2.45f, 1.15f},     {-3.05f, 31.35f, 0.22f, 3.55f}, {-3.05f, 40.55f, 0.22f, 2.9f},
    {3.05f, 31.35f, 0.22f, 3.55f}, {3.05f, 40.55f, 0.22f, 2.9f},  {0, 42.05f, 6.2f, 0.25f},
    {-12.55f, 35.75f, 0.25f, 11.5f}, {-7.78f, 30, 9.8f, 0.25f},   {-7.78f, 41.55f, 9.8f, 0.25f},
    {-10.65f, 32.2f, 1.55f, 0.72f}, {-10.65f, 36, 1.55f, 0.72f},  {-10.65f, 39.7f, 1.55f, 0.72f},
    {-6.2f, 32.2f, 1.55f, 0.72f},  {-6.2f, 36, 1.55f, 0.72f},     {-6.2f, 39.7f, 1.55f, 0.72f},
    {4.4f, 34.2f, 1.45f, 1.45f},   {8.3f, 40.15f, 1.85f, 1.05f},  {10.8f, 4.4f, 0.48f, 0.48f},
    {5.4f, 4.4f, 0.48f, 0.48f},    {10.8f, 9.6f, 0.48f, 0.48f},   {5.4f, 9.6f, 0.48f, 0.48f},
    {-8.4f, 36, 1.28f, 1},         {12.55f, 35.75f, 0.25f, 11.5f}, {7.78f, 30, 9.8f, 0.25f},
    {7.78f, 41.55f, 9.8f, 0.25f},
};

// Eleven circles in builder order, compared index by index by expectCircles.
const std::vector<CircleObstacle> kJunctionCircles = {
    {-8.2f, 7.1f, 1.63f}, {-10.55f, 4.85f, 0.4f}, {-10.55f, 9.35f, 0.4f}, {-5.85f, 4.85f, 0.4f},
    {-5.85f, 9.35f, 0.4f}, {8.1f, 7, 1.575f},     {-2.65f, 25.35f, 0.79f}, {0, 25.35f, 0.79f},
    {2.65f, 25.35f, 0.79f}, {9.6f, 34, 0.78f},     {9.6f, 38.6f, 0.78f},
};

// Builds the expected Kappa list in the builder's order: 16 walls, 8 crates, 14 wing pieces, 9
// racks, 3 props, 4 battery and 4 filter terminals, then 5 life-support pieces, 63 in all. It is a
// function because the terminal entries read batterySupplySpot and filterSupplySpot when it is
// called.
std::vector<ColliderSpec> kappaColliders() {
    std::vector<ColliderSpec> list = {
        {-5.62f, -23.5f, 0.24f, 11}, {-5.62f, 6, 0.24f, 8},  {-5.62f, 21, 0.24f, 14}, {-5.62f, 31, 0.24f, 6},
        {-5.62f, 43, 0.24f, 10},     {5.62f, -23.5f, 0.24f, 11}, {5.62f, 6, 0.24f, 8}, {5.62f, 21, 0.24f, 14},
        {5.62f, 31, 0.24f, 6},       {5.62f, 43, 0.24f, 10},  {-12.85f, -8, 0.3f, 20}, {9, -18, 7, 0.26f},
        {9, 2, 7, 0.26f},            {12.85f, -8, 0.3f, 20},  {-9, -18, 7, 0.26f},    {-9, 2, 7, 0.26f},
    };
    // Crate centres; each gets the same 2 x 1.5 footprint, which the crate-height check later uses
    // to pick out crate bodies.
    const float crates[8][2] = {{-9, -13}, {-6.5f, -9.5f}, {8.5f, -12}, {6.2f, -6.8f},
                                {-9.2f, -3.8f}, {9, -2.5f}, {-6, -1.5f}, {6, -14.8f}};
    for (const auto& c : crates) list.push_back({c[0], c[1], 2.0f, 1.5f});
    const std::vector<ColliderSpec> wings = {
        {-22, 12.5f, 0.28f, 17}, {-13.6f, 4, 16.8f, 0.26f},  {-13.6f, 21, 16.8f, 0.26f}, {-7.15f, 12, 1.5f, 2},
        {22, 12.5f, 0.28f, 17},  {13.6f, 4, 16.8f, 0.26f},   {13.6f, 21, 16.8f, 0.26f},  {7.15f, 12, 1.5f, 2},
        {-22, 37, 0.28f, 18},    {-13.6f, 28, 16.8f, 0.26f}, {22, 37, 0.28f, 18},        {13.6f, 28, 16.8f, 0.26f},
        {-13.6f, 46, 16.8f, 0.26f}, {13.6f, 46, 16.8f, 0.26f},
    };
    list.insert(list.end(), wings.begin(), wings.end());
    // x is the outer loop, so the expected order runs down each column first: (-19, 31.5), (-19,
    // 37), (-19, 42.5), then (-15.8, 31.5), and so on.
    for (float x : {-19.0f, -15.8f, -12.6f}) {
        for (float z : {31.5f, 37.0f, 42.5f}) list.push_back({x, z, 1.5f, 2.2f});
    }
    list.push_back({0, 41, 3.8f, 1.45f});
    list.push_back({7.95f, 33.5f, 1.6f, 2});
    list.push_back({12, 41.3f, 2.2f, 1.5f});
    // Terminal colliders are centred on the supply spots with half extents 0.575 by 0.43.
    // SupplySpotsStandOnTerminalProps probes 0.57 and 0.42 off the spot, just inside both halves.
    for (uint8_t i = 0; i < 4; ++i) list.push_back({batterySupplySpot(i).x, batterySupplySpot(i).z, 1.15f, 0.86f});
    for (uint8_t i = 0; i < 4; ++i) list.push_back({filterSupplySpot(i).x, filterSupplySpot(i).z, 1.15f, 0.86f});
    const std::vector<ColliderSpec> lifeSupport = {
        {-10, 55.5f, 0.28f, 15}, {10, 55.5f, 0.28f, 15}, {-6.5f, 63, 7, 0.26f}, {6.5f, 63, 7, 0.26f},
        {0, 50, 2.8f, 1.35f}};
    list.insert(list.end(), lifeSupport.begin(), lifeSupport.end());
    return list;
}

// Thirteen Kappa circles, compared in order.
const std::vector<CircleObstacle> kKappaCircles = {
    {-15, 12.5f, 2.15f}, {-19.2f, 7.5f, 0.44f}, {-10.8f, 7.5f, 0.44f}, {-19.2f, 17.5f, 0.44f},
    {-10.8f, 17.5f, 0.44f}, {15.5f, 8, 1.25f}, {15.5f, 12.5f, 1.25f}, {15.5f, 17, 1.25f},
    {15.8f, 33, 0.92f}, {15.8f, 40.5f, 0.92f}, {-5.2f, 57, 1.15f}, {0, 57, 1.15f}, {5.2f, 57, 1.15f},
};

// ASSERT_EQ stops the check on a size mismatch, so the loop never indexes past either list. The
// 1e-4 tolerance absorbs float rounding between the builder's bounds and centre ± half computed
// here.
void expectColliders(const GameWorld& world, const std::vector<ColliderSpec>& expected) {
    ASSERT_EQ(world.boxColliders.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const BoxCollider& b = world.boxColliders[i];
        const ColliderSpec& e = expected[i];
        EXPECT_NEAR(b.minX, e.x - e.w / 2, 1e-4f) << "collider " << i;
        EXPECT_NEAR(b.maxX, e.x + e.w / 2, 1e-4f) << "collider " << i;
        EXPECT_NEAR(b.minZ, e.z - e.d / 2, 1e-4f) << "collider " << i;
        EXPECT_NEAR(b.maxZ, e.z + e.d / 2, 1e-4f) << "collider " << i;
    }
}

// Circle fields are compared with EXPECT_FLOAT_EQ, which allows only a few ULPs, so the builder
// must store these literals unchanged.
void expectCircles(const GameWorld& world, const std::vector<CircleObstacle>& expected) {
    ASSERT_EQ(world.circleObstacles.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(world.circleObstacles[i].centerX, expected[i].centerX) << "circle " << i;
        EXPECT_FLOAT_EQ(world.circleObstacles[i].centerZ, expected[i].centerZ) << "circle " << i;
        EXPECT_FLOAT_EQ(world.circleObstacles[i].radius, expected[i].radius) << "circle " << i;
    }
}

// Count of static objects per (kind, palette slot); -1 for colours outside the palette.
std::map<std::pair<uint32_t, int>, int> slotCounts(const GameWorld& world) {
    // Every one of the 12 slots is tested and the last match is kept, so if two slots shared a
    // colour the higher one would be counted.
    std::map<std::pair<uint32_t, int>, int> counts;
    for (const SceneObject& o : world.sceneObjects) {
        int slot = -1;
        for (int s = 0; s < 12; ++s) {
            if (vec4Equal(o.color, paletteColor(s))) slot = s;
        }
        ++counts[{o.kind, slot}];
    }
    return counts;
}

// The model matrix keeps translation in row 3 and scale on the diagonal; scaleOf reads the scale
// correctly only for unrotated pieces.
float translationOf(const SceneObject& o, int axis) { return o.model.m[3][axis]; }
float scaleOf(const SceneObject& o, int axis) { return o.model.m[axis][axis]; }

// A default-constructed GameWorld already holds Service Junction, so no selectMap call is needed.
TEST(ServiceJunction, BuildsEveryObjectColliderAndCircle) {
    GameWorld world;
    EXPECT_EQ(world.sceneObjects.size(), 257u);
    expectColliders(world, kJunctionColliders);
    expectCircles(world, kJunctionCircles);

    size_t boxes = 0, cylinders = 0;
    for (const SceneObject& o : world.sceneObjects) {
        EXPECT_EQ(o.isStatic, 1);
        (o.kind == kSceneObjectBox ? boxes : cylinders) += 1;
        // This rule is checked in one direction only: every occluder must meet it, but a box that
        // meets it without being an occluder still passes.
        const bool occluderByRule =
            o.kind == kSceneObjectBox && scaleOf(o, 1) > 1.4f && (scaleOf(o, 0) > 1.2f || scaleOf(o, 2) > 1.2f);
        if (o.occluder) {
            EXPECT_TRUE(occluderByRule);
        }
    }
    // 202 boxes plus 55 cylinders make the 257 objects checked above.
    EXPECT_EQ(boxes, 191u + 11u);
    EXPECT_EQ(cylinders, 53u + 2u);

    // Slots 0..7 are only used by pieces added through addBox and addCylinder.
    const auto counts = slotCounts(world);
    // These slot counts sum to 175 of the 202 boxes; the rest use slots 8..11 or colours outside
    // the palette. Testing count() first makes an unused slot read as 0 instead of throwing from
    // at().
    const int boxSlots[8] = {7, 46, 15, 7, 53, 11, 30, 6};
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(counts.count({kSceneObjectBox, slot}) ? counts.at({kSceneObjectBox, slot}) : 0, boxSlots[slot])
            << "box slot " << slot;
    }
    // 42 of the 55 cylinders are pinned to slots here; the others go unchecked.
    EXPECT_EQ(counts.at({kSceneObjectCylinder, 2}), 1);
    EXPECT_EQ(counts.at({kSceneObjectCylinder, 4}), 14);
    EXPECT_EQ(counts.at({kSceneObjectCylinder, 6}), 27);

    // The first piece is the corridor floor; walls are 4 m occluders.
    const SceneObject& floor = world.sceneObjects.front();
    // A centre z of 1.25 with a depth of 37.5 spans z -17.5 to 20.
    EXPECT_FLOAT_EQ(translationOf(floor, 2), 1.25f);
    EXPECT_FLOAT_EQ(scaleOf(floor, 2), 37.5f);
    EXPECT_FLOAT_EQ(floor.roughness, 0.9f);
    EXPECT_EQ(floor.occluder, 0);
}

// Building into a world that already holds the map must give the fresh counts, so the builder must
// replace the previous pieces rather than append to them.
TEST(ServiceJunction, RebuildingGivesTheSameCounts) {
    GameWorld world;
    world.buildServiceJunction();
    EXPECT_EQ(world.sceneObjects.size(), 257u);
    EXPECT_EQ(world.boxColliders.size(), 51u);
    EXPECT_EQ(world.circleObstacles.size(), 11u);
}

// (-8.2, 5.4) is 1.7 m from the reactor circle's centre, just outside its 1.63 m radius, so only
// the added player radius makes it unwalkable.
TEST(ServiceJunction, DoorwaysAndTheReactorCore) {
    GameWorld world;
    // The reactor core's circle, grown by the player's radius, refuses this point.
    EXPECT_FALSE(world.isWalkable({-8.2f, 1.68f, 5.4f}, kPlayerRadius));
    // Doorways at z 4..10 open on both sides of the corridor; walls stand elsewhere.
    EXPECT_TRUE(world.isWalkable({-3.05f, 1.68f, 7.0f}, 0.0f));
    EXPECT_TRUE(world.isWalkable({3.05f, 1.68f, 7.0f}, 0.0f));
    // z 0 at x -3.05 lies inside the wall collider spanning z -18..4. z 14 at x 3.05 lies inside
    // the one spanning z 10..20. The doorway at z 7 is clear because the jambs end near z 4.18 and
    // 9.83.
    EXPECT_FALSE(world.isWalkable({-3.05f, 1.68f, 0.0f}, 0.0f));
    EXPECT_FALSE(world.isWalkable({3.05f, 1.68f, 14.0f}, 0.0f));
}

// Round props stop the player where they are seen: each obstacle circle has a cylinder of its size
// standing on the floor (a plinth or the prop itself), and the clean filter rests on a stand.
TEST(ServiceJunction, RoundPropsStandOnPlinthsAsWideAsTheirObstacles) {
    // For each circle, look for a cylinder centred within 1 cm, with its base at y 0 (translation
    // y equals half its height) and a radius (half its x scale) within 1 cm of the circle's.
    GameWorld world;
    for (const CircleObstacle& circle : world.circleObstacles) {
        bool found = false;
        for (const SceneObject& o : world.sceneObjects) {
            if (o.kind != kSceneObjectCylinder) continue;
            const bool centred = std::hypot(translationOf(o, 0) - circle.centerX, translationOf(o, 2) - circle.centerZ) <
                                 0.01f;
            const bool onFloor = std::fabs(translationOf(o, 1) - scaleOf(o, 1) * 0.5f) < 0.01f;
            if (centred && onFloor && std::fabs(scaleOf(o, 0) * 0.5f - circle.radius) < 0.01f) found = true;
        }
        EXPECT_TRUE(found) << circle.centerX << ", " << circle.centerZ;
    }
    // The stand must sit under the filter point, start at the floor, and have its top 0.11 m below
    // the filter's y.
    const vec3 filter = world.interactablePosition(kInteractionTakeFilter);
    bool stand = false;
    for (const SceneObject& o : world.sceneObjects) {
        const bool under = std::fabs(translationOf(o, 0) - filter.x) < 0.01f &&
                           std::fabs(translationOf(o, 2) - filter.z) < 0.01f;
        const float top = translationOf(o, 1) + scaleOf(o, 1) * 0.5f;
        const float bottom = translationOf(o, 1) - scaleOf(o, 1) * 0.5f;
        if (under && bottom < 0.01f && std::fabs(top - (filter.y - 0.11f)) < 0.01f) stand = true;
    }
    EXPECT_TRUE(stand);
}

// selectMap replaces the default Service Junction with Kappa before anything is counted.
TEST(BlacksiteKappa, BuildsEveryObjectColliderAndCircle) {
    GameWorld world;
    world.selectMap(kMapBlacksiteKappa);
    EXPECT_EQ(world.sceneObjects.size(), 200u);
    expectColliders(world, kappaColliders());
    expectCircles(world, kKappaCircles);
    size_t cylinders = 0;
    for (const SceneObject& o : world.sceneObjects) {
        EXPECT_EQ(o.isStatic, 1);
        cylinders += o.kind == kSceneObjectCylinder ? 1 : 0;
    }
    EXPECT_EQ(cylinders, 16u + 10u);  // sixteen through addCylinder, ten cores built directly

    // Nine slabs first: floor (slot 0) then ceiling (slot 2) at y 4.46, never an occluder.
    for (size_t i = 0; i < 18; i += 2) {
        EXPECT_TRUE(vec4Equal(world.sceneObjects[i].color, paletteColor(kSlotFloor)));
        EXPECT_TRUE(vec4Equal(world.sceneObjects[i + 1].color, paletteColor(kSlotDark)));
        EXPECT_FLOAT_EQ(translationOf(world.sceneObjects[i + 1], 1), 4.46f);
        EXPECT_EQ(world.sceneObjects[i + 1].occluder, 0);
    }

    // Crate bodies stand on the floor with heights cycling 0.8, 1.15, 1.5.
    std::vector<float> crateHeights;
    // Crate bodies are found by their exact 2.0 x 1.5 footprint; exact float compares work because
    // the builder uses the same literals. A translation y of half the height means the base is at
    // y 0.
    for (const SceneObject& o : world.sceneObjects) {
        if (o.kind == kSceneObjectBox && scaleOf(o, 0) == 2.0f && scaleOf(o, 2) == 1.5f) {
            crateHeights.push_back(scaleOf(o, 1));
            EXPECT_FLOAT_EQ(translationOf(o, 1), scaleOf(o, 1) * 0.5f);
        }
    }
    // With heights cycling every three crates, eight crates give two full cycles plus 0.8 and
    // 1.15.
    const std::vector<float> expected = {0.8f, 1.15f, 1.5f, 0.8f, 1.15f, 1.5f, 0.8f, 1.15f};
    ASSERT_EQ(crateHeights.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(crateHeights[i], expected[i], 1e-5f);

    // Switching back restores Service Junction in full.
    world.selectMap(kMapServiceJunction);
    // Switching back must drop every Kappa piece: 257 objects, 51 colliders and 6 walk zones, the
    // counts a fresh world has.
    EXPECT_EQ(world.sceneObjects.size(), 257u);
    EXPECT_EQ(world.boxColliders.size(), 51u);
    EXPECT_EQ(world.walkZones.size(), 6u);
}

TEST(BlacksiteKappa, SupplySpotsStandOnTerminalProps) {
    GameWorld world;
    world.selectMap(kMapBlacksiteKappa);
    for (uint8_t i = 0; i < 4; ++i) {
        for (const vec3& spot : {batterySupplySpot(i), filterSupplySpot(i)}) {
            // Spots sit 0.7..0.81 m up, on the top of a terminal prop. The zero-radius probes at
            // the spot and near a corner of its 1.15 x 0.86 collider must both be refused.
            EXPECT_GE(spot.y, 0.7f);
            EXPECT_LE(spot.y, 0.81f);
            EXPECT_FALSE(world.isWalkable(spot, 0.0f));
            EXPECT_FALSE(world.isWalkable({spot.x + 0.57f, 0.0f, spot.z + 0.42f}, 0.0f));
        }
    }
    // Every stalker spawn is a place where a stalker can stand.
    for (const Stalker& s : world.stalkers) EXPECT_TRUE(world.isWalkable(s.position, kStalkerRadius)) << s.id;
}

// Which map to load, the eye position the flood starts from, and the x/z rectangle the walk grid
// covers.
struct MapReach {
    uint8_t map;
    vec3 entry;
    float minX, minZ, maxX, maxZ;
};

class MapReachability : public ::testing::TestWithParam<MapReach> {};

// From the entry, a walk over the floor reaches a standing point within arm's reach of every
// interaction point and supply spot.
TEST_P(MapReachability, EveryInteractionPointCanBeReached) {
    const MapReach reach = GetParam();
    GameWorld world;
    world.selectMap(reach.map);
    testing::WalkGrid grid(world, reach.minX, reach.minZ, reach.maxX, reach.maxZ);
    grid.flood(reach.entry);

    std::vector<vec3> targets;
    // Interaction ids 1 through 8 are all collected as targets.
    for (InteractionId id = 1; id <= 8; ++id) targets.push_back(world.interactablePosition(id));
    if (reach.map == kMapBlacksiteKappa) {
        for (uint8_t i = 0; i < 4; ++i) {
            targets.push_back(batterySupplySpot(i));
            targets.push_back(filterSupplySpot(i));
        }
    }
    for (const vec3& target : targets) {
        // A target counts as reached when some flooded cell lies within 1.6 m of it.
        const auto stand = grid.nearestReached(target, 1.6f);
        EXPECT_TRUE(stand.has_value()) << target.x << ", " << target.z;
    }
}

// The camera's near plane (0.06 m ahead, its corners about 0.116 m from the eye) must never reach
// into a level piece, or the player pressed against it sees through it into the void. The eye comes
// nearest to the level at the edges of where it can stand, so those are the positions tested.
TEST_P(MapReachability, NoLevelPieceReachesIntoTheCameraNearPlane) {
    const MapReach reach = GetParam();
    GameWorld world;
    world.selectMap(reach.map);
    constexpr float kStep = 0.05f;
    constexpr float kNearPlaneReach = 0.11f;
    // The +1 keeps the far bound as a sample, so the grid covers both ends of the rectangle at 5
    // cm spacing.
    const int width = static_cast<int>((reach.maxX - reach.minX) / kStep) + 1;
    const int depth = static_cast<int>((reach.maxZ - reach.minZ) / kStep) + 1;
    std::vector<uint8_t> standable(static_cast<size_t>(width) * static_cast<size_t>(depth));
    auto at = [&](int ix, int iz) { return vec3{reach.minX + ix * kStep, kEyeHeight, reach.minZ + iz * kStep}; };
    for (int iz = 0; iz < depth; ++iz) {
        // Standability uses the eye height and the full player radius, the same test movement
        // uses.
        for (int ix = 0; ix < width; ++ix) standable[iz * width + ix] = world.isWalkable(at(ix, iz), kPlayerRadius);
    }
    std::vector<vec3> edges;
    // The outer ring is skipped so the four neighbour reads stay in bounds. An edge cell is
    // standable but has at least one unstandable 4-neighbour.
    for (int iz = 1; iz + 1 < depth; ++iz) {
        for (int ix = 1; ix + 1 < width; ++ix) {
            if (!standable[iz * width + ix]) continue;
            if (!standable[iz * width + ix - 1] || !standable[iz * width + ix + 1] ||
                !standable[(iz - 1) * width + ix] || !standable[(iz + 1) * width + ix]) {
                edges.push_back(at(ix, iz));
            }
        }
    }
    // Requiring over 1000 edge eyes keeps a broken grid from passing with too few samples.
    ASSERT_GT(edges.size(), 1000u);

    for (size_t i = 0; i < world.sceneObjects.size(); ++i) {
        const SceneObject& o = world.sceneObjects[i];
        const vec3 centre{translationOf(o, 0), translationOf(o, 1), translationOf(o, 2)};
        // fabs lets a mirrored (negative) scale still give a positive half extent.
        const vec3 half{std::fabs(scaleOf(o, 0)) * 0.5f, std::fabs(scaleOf(o, 1)) * 0.5f,
                        std::fabs(scaleOf(o, 2)) * 0.5f};
        float nearest = 1e9f;
        vec3 where{};
        for (const vec3& eye : edges) {
            // dy is the vertical gap beyond the piece's half height, 0 when the eye lies within
            // its height. Cylinders take the radial gap using half the x scale as the radius;
            // boxes take the point-to-box distance. An eye 0.3 m off a wall face, within its
            // height and length, gives d = 0.3.
            const float dy = std::max(std::fabs(eye.y - centre.y) - half.y, 0.0f);
            float d = 0.0f;
            if (o.kind == kSceneObjectCylinder) {
                const float dr = std::max(std::hypot(eye.x - centre.x, eye.z - centre.z) - half.x, 0.0f);
                d = std::hypot(dr, dy);
            } else {
                const float dx = std::max(std::fabs(eye.x - centre.x) - half.x, 0.0f);
                const float dz = std::max(std::fabs(eye.z - centre.z) - half.z, 0.0f);
                d = std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            if (d < nearest) {
                nearest = d;
                where = eye;
            }
        }
        // 0.11 m sits just below the 0.116 m corner reach quoted above, so a piece must stay clear
        // of every edge eye by at least that.
        EXPECT_GE(nearest, kNearPlaneReach) << "piece " << i << " at " << centre.x << ", " << centre.y << ", "
                                            << centre.z << " from an eye at " << where.x << ", " << where.z;
    }
}

// Each rectangle bounds the whole map and each entry is that map's starting eye position.
INSTANTIATE_TEST_SUITE_P(BothMaps, MapReachability,
                         ::testing::Values(MapReach{kMapServiceJunction, {0, kEyeHeight, -15}, -13.5f, -18.5f, 13.5f, 43},
                                           MapReach{kMapBlacksiteKappa, {0, kEyeHeight, -27}, -23, -30, 23, 64}));

}  // namespace
}  // namespace velmor
