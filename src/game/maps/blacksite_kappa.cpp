// Blacksite Kappa: the co-op freight deck. An entry bay at z -29..-18, the freight atrium at
// z -18..2, a central corridor to z 28 between two research wings, the storage wing, command core
// and utility hub at z 28..48, and life support beyond at z 48..63.

#include <utility>

#include "game/game_world.h"
#include "game/maps/blacksite_kappa.h"
#include "game/maps/level_palette.h"

namespace velmor {

namespace {

constexpr float kWallHeight = 4.1f;
constexpr float kWallRoughness = 0.68f;
constexpr float kWallMetallic = 0.22f;
constexpr float kEntryWallFace = -29.14f;  // the entry wall's inner face, behind the walk zone's end at -29

void addDirect(GameWorld& world, uint32_t kind, const vec3& centre, const vec3& size, const vec4& colour, float r,
               float m, float e) {
    SceneObject object(kind, centre, size, colour, r, m, e);
    object.isStatic = 1;
    object.occluder = 0;
    world.sceneObjects.push_back(std::move(object));
}

}  // namespace

void addRoomSlabs(GameWorld& world, const vec3& centre, const vec3& size) {
    world.addBox(centre, size, paletteColor(kSlotFloor), 0.9f, 0.18f, 0.0f);
    SceneObject ceiling(kSceneObjectBox, {centre.x, 4.46f, centre.z}, {size.x, 0.18f, size.z},
                        paletteColor(kSlotDark), 0.72f, 0.48f, 0.0f);
    ceiling.isStatic = 1;
    ceiling.occluder = 0;
    world.sceneObjects.push_back(std::move(ceiling));
}

void addTerminalProp(GameWorld& world, float x, float z, bool active) {
    addDirect(world, kSceneObjectBox, {x, 0.64f, z}, {1.15f, 0.12f, 0.86f}, paletteColor(kSlotMetal), 0.52f, 0.68f,
              0.0f);
    addDirect(world, kSceneObjectBox, {x - 0.48f, 0.31f, z}, {0.1f, 0.64f, 0.7f}, paletteColor(kSlotMachinePanel),
              0.58f, 0.52f, 0.0f);
    addDirect(world, kSceneObjectBox, {x + 0.48f, 0.31f, z}, {0.1f, 0.64f, 0.7f}, paletteColor(kSlotMachinePanel),
              0.58f, 0.52f, 0.0f);
    addDirect(world, kSceneObjectBox, {x, 0.32f, z + 0.37f}, {0.95f, 0.52f, 0.08f}, paletteColor(kSlotDark), 0.62f,
              0.5f, 0.0f);
    addDirect(world, kSceneObjectBox, {x, 0.43f, z + 0.416f}, {0.42f, 0.14f, 0.018f},
              paletteColor(active ? kSlotCyanLamp : kSlotHazard), 0.36f, 0.16f, 0.32f);
    world.addBoxCollider(x, z, 1.15f, 0.86f);
}

void GameWorld::buildBlacksiteKappa() {
    sceneObjects.clear();
    boxColliders.clear();
    circleObstacles.clear();

    GameWorld& world = *this;
    auto box = [this](const vec3& centre, const vec3& size, int slot, float r, float m, float e = 0.0f) {
        addBox(centre, size, paletteColor(slot), r, m, e);
    };
    auto cylinder = [this](const vec3& centre, const vec3& size, int slot, float r, float m, float e = 0.0f) {
        addCylinder(centre, size, paletteColor(slot), r, m, e);
    };
    auto direct = [&world](uint32_t kind, const vec3& centre, const vec3& size, const vec4& colour, float r,
                           float m, float e = 0.0f) { addDirect(world, kind, centre, size, colour, r, m, e); };
    // A full-height wall along x (width) or z (depth) and the collider that makes it solid.
    auto wall = [&](float x, float z, float width, float depth) {
        box({x, kWallHeight * 0.5f, z}, {width, kWallHeight, depth}, kSlotWall, kWallRoughness, kWallMetallic);
        addBoxCollider(x, z, width, depth);
    };

    // Room slabs: floor and ceiling of each of the nine rooms.
    addRoomSlabs(world, {0.0f, -0.15f, -23.5f}, {11.0f, 0.3f, 11.0f});
    addRoomSlabs(world, {0.0f, -0.15f, -8.0f}, {26.0f, 0.3f, 20.0f});
    addRoomSlabs(world, {0.0f, -0.15f, 15.0f}, {11.0f, 0.3f, 26.0f});
    addRoomSlabs(world, {-13.75f, -0.15f, 12.5f}, {16.5f, 0.3f, 17.0f});
    addRoomSlabs(world, {13.75f, -0.15f, 12.5f}, {16.5f, 0.3f, 17.0f});
    addRoomSlabs(world, {-13.75f, -0.15f, 37.0f}, {16.5f, 0.3f, 18.0f});
    addRoomSlabs(world, {0.0f, -0.15f, 38.0f}, {11.0f, 0.3f, 20.0f});
    addRoomSlabs(world, {13.75f, -0.15f, 37.0f}, {16.5f, 0.3f, 18.0f});
    addRoomSlabs(world, {0.0f, -0.15f, 55.5f}, {20.0f, 0.3f, 15.0f});

    // Corridor walls, five per side, with doorways into the research wings (z 10..14) and into
    // the storage wing and utility hub (z 34..38).
    for (float x : {-5.62f, 5.62f}) {
        // The entry bay's side walls run on behind the entry wall, so no gap opens at its corners.
        box({x, kWallHeight * 0.5f, -23.7f}, {0.24f, kWallHeight, 11.4f}, kSlotWall, kWallRoughness, kWallMetallic);
        addBoxCollider(x, -23.5f, 0.24f, 11.0f);
        wall(x, 6.0f, 0.24f, 8.0f);
        wall(x, 21.0f, 0.24f, 14.0f);
        wall(x, 31.0f, 0.24f, 6.0f);
        wall(x, 43.0f, 0.24f, 10.0f);
    }
    const float frameR = 0.42f, frameM = 0.74f;
    for (float x : {-5.62f, 5.62f}) {
        for (float doorCentre : {12.0f, 36.0f}) {
            direct(kSceneObjectBox, {x, 2.05f, doorCentre - 1.9f}, {0.36f, kWallHeight, 0.2f},
                   paletteColor(kSlotMetal), frameR, frameM);
            direct(kSceneObjectBox, {x, 2.05f, doorCentre + 1.9f}, {0.36f, kWallHeight, 0.2f},
                   paletteColor(kSlotMetal), frameR, frameM);
            direct(kSceneObjectBox, {x, 3.8f, doorCentre}, {0.36f, 0.5f, 3.6f}, paletteColor(kSlotMetal), frameR,
                   frameM);
        }
    }
    // The entry wall stands back from the walk zone's end (z -29) by more than the camera's near
    // plane, so a player pressed against it never sees through it; a kick plate covers the floor
    // between the slab's edge and the wall.
    box({0.0f, 2.05f, kEntryWallFace - 0.12f}, {11.48f, kWallHeight, 0.24f}, kSlotWall, kWallRoughness,
        kWallMetallic);
    direct(kSceneObjectBox, {0.0f, 0.06f, (kEntryWallFace - 28.99f) * 0.5f}, {11.0f, 0.12f, -28.99f - kEntryWallFace},
           paletteColor(kSlotMetal), 0.5f, 0.7f);

    // Freight atrium: walls and the eight crates.
    wall(-12.85f, -8.0f, 0.3f, 20.0f);
    wall(9.0f, -18.0f, 7.0f, 0.26f);
    wall(9.0f, 2.0f, 7.0f, 0.26f);
    wall(12.85f, -8.0f, 0.3f, 20.0f);
    wall(-9.0f, -18.0f, 7.0f, 0.26f);
    wall(-9.0f, 2.0f, 7.0f, 0.26f);
    const float crates[8][2] = {{-9.0f, -13.0f}, {-6.5f, -9.5f}, {8.5f, -12.0f}, {6.2f, -6.8f},
                                {-9.2f, -3.8f},  {9.0f, -2.5f},  {-6.0f, -1.5f}, {6.0f, -14.8f}};
    for (int i = 0; i < 8; ++i) {
        const float x = crates[i][0];
        const float z = crates[i][1];
        const float h = 0.8f + static_cast<float>(i % 3) * 0.35f;
        box({x, h * 0.5f, z}, {2.0f, h, 1.5f}, i % 2 == 0 ? kSlotTerminal : kSlotMachinePanel, 0.68f, 0.34f);
        box({x, h + 0.08f, z}, {2.15f, 0.12f, 1.65f}, kSlotMetal, 0.48f, 0.74f);
        addBoxCollider(x, z, 2.0f, 1.5f);
    }
    for (float z : {-13.0f, -3.0f}) {
        direct(kSceneObjectBox, {0.0f, 4.3f, z}, {2.2f, 0.06f, 0.3f}, paletteColor(kSlotCyanLamp), 0.28f, 0.08f,
               1.3f);
    }

    // Research wings: the reactor ring and bio pods to the west, the tank row to the east.
    const float machineR = 0.48f, machineM = 0.58f;
    wall(-22.0f, 12.5f, 0.28f, 17.0f);
    wall(-13.6f, 4.0f, 16.8f, 0.26f);
    wall(-13.6f, 21.0f, 16.8f, 0.26f);
    box({-7.15f, 0.62f, 12.0f}, {1.5f, 1.24f, 2.0f}, kSlotMachinePanel, machineR, machineM);
    addBoxCollider(-7.15f, 12.0f, 1.5f, 2.0f);
    wall(22.0f, 12.5f, 0.28f, 17.0f);
    wall(13.6f, 4.0f, 16.8f, 0.26f);
    wall(13.6f, 21.0f, 16.8f, 0.26f);
    box({7.15f, 0.62f, 12.0f}, {1.5f, 1.24f, 2.0f}, kSlotMachinePanel, machineR, machineM);
    addBoxCollider(7.15f, 12.0f, 1.5f, 2.0f);

    cylinder({-15.0f, 1.55f, 12.5f}, {4.1f, 2.8f, 4.1f}, kSlotMachinePanel, 0.36f, 0.78f);
    addCylinder({-15.0f, 1.55f, 12.5f}, {2.5f, 2.35f, 2.5f}, {0.28f, 0.045f, 0.02f, 1.0f}, 0.24f, 0.3f, 0.65f);
    circleObstacles.push_back({-15.0f, 12.5f, 2.15f});
    for (float z : {7.5f, 17.5f}) {
        for (float x : {-19.2f, -10.8f}) {
            cylinder({x, 1.45f, z}, {0.82f, 2.55f, 0.82f}, kSlotMetal, 0.42f, 0.72f);
            direct(kSceneObjectCylinder, {x, 1.45f, z}, {0.52f, 2.2f, 0.52f}, {0.05f, 0.18f, 0.22f, 1.0f}, 0.32f,
                   0.2f, 0.25f);
            circleObstacles.push_back({x, z, 0.44f});
        }
    }
    for (float z : {8.0f, 12.5f, 17.0f}) {
        cylinder({15.5f, 1.55f, z}, {2.35f, 2.85f, 2.35f}, kSlotDark, 0.34f, 0.72f);
        direct(kSceneObjectCylinder, {15.5f, 1.55f, z}, {1.65f, 2.4f, 1.65f}, {0.025f, 0.16f, 0.17f, 1.0f}, 0.2f,
               0.12f, 0.55f);
        circleObstacles.push_back({15.5f, z, 1.25f});
    }

    // Storage wing and utility hub walls, then the nine storage racks.
    wall(-22.0f, 37.0f, 0.28f, 18.0f);
    wall(-13.6f, 28.0f, 16.8f, 0.26f);
    wall(22.0f, 37.0f, 0.28f, 18.0f);
    wall(13.6f, 28.0f, 16.8f, 0.26f);
    wall(-13.6f, 46.0f, 16.8f, 0.26f);
    wall(13.6f, 46.0f, 16.8f, 0.26f);
    for (float x : {-19.0f, -15.8f, -12.6f}) {
        for (float z : {31.5f, 37.0f, 42.5f}) {
            for (float y : {1.0f, 2.0f}) {
                direct(kSceneObjectBox, {x, y, z}, {1.5f, 0.12f, 2.2f}, paletteColor(kSlotMetal), 0.48f, 0.68f);
            }
            for (float postZ : {z - 0.95f, z + 0.95f}) {
                direct(kSceneObjectBox, {x, 1.05f, postZ}, {0.1f, 2.1f, 0.1f}, paletteColor(kSlotMachinePanel), 0.52f,
                       0.58f);
            }
            addBoxCollider(x, z, 1.5f, 2.2f);
        }
    }
    box({-13.75f, 4.3f, 37.0f}, {0.28f, 0.055f, 6.0f}, kSlotCyanLamp, 0.28f, 0.08f, 1.3f);

    // Command core, the auxiliary relay socket, the filter bank, the utility tanks and the duct.
    box({0.0f, 0.9f, 41.0f}, {3.8f, 1.65f, 1.45f}, kSlotTerminal, 0.44f, 0.54f);
    addBoxCollider(0.0f, 41.0f, 3.8f, 1.45f);
    box({-2.0f, 4.3f, 35.0f}, {0.28f, 0.055f, 4.0f}, kSlotCyanLamp, 0.28f, 0.08f, 1.3f);
    box({2.0f, 4.3f, 35.0f}, {0.28f, 0.055f, 4.0f}, kSlotCyanLamp, 0.28f, 0.08f, 1.3f);
    box({7.95f, 0.75f, 33.5f}, {1.6f, 1.5f, 2.0f}, kSlotMachinePanel, machineR, machineM);
    addBoxCollider(7.95f, 33.5f, 1.6f, 2.0f);
    box({12.0f, 0.95f, 41.3f}, {2.2f, 1.9f, 1.5f}, kSlotMachinePanel, machineR, machineM);
    addBoxCollider(12.0f, 41.3f, 2.2f, 1.5f);
    for (float z : {33.0f, 40.5f}) {
        cylinder({15.8f, 1.55f, z}, {1.75f, 2.85f, 1.75f}, kSlotMachinePanel, 0.42f, 0.66f);
        circleObstacles.push_back({15.8f, z, 0.92f});
    }
    box({13.75f, 3.9f, 37.0f}, {1.2f, 0.5f, 16.0f}, kSlotMetal, 0.46f, 0.7f);
    for (float z : {31.0f, 43.0f}) cylinder({13.75f, 3.2f, z}, {0.5f, 0.9f, 0.5f}, kSlotMetal, 0.46f, 0.7f);

    // Terminal props at every supply spot, whichever the run uses.
    for (uint8_t i = 0; i < 4; ++i) {
        const vec3 spot = batterySupplySpot(i);
        addTerminalProp(world, spot.x, spot.z, false);
    }
    for (uint8_t i = 0; i < 4; ++i) {
        const vec3 spot = filterSupplySpot(i);
        addTerminalProp(world, spot.x, spot.z, true);
    }

    // Life support: walls, the three cylinders and the pressure console.
    wall(-10.0f, 55.5f, 0.28f, 15.0f);
    wall(10.0f, 55.5f, 0.28f, 15.0f);
    wall(-6.5f, 63.0f, 7.0f, 0.26f);
    wall(6.5f, 63.0f, 7.0f, 0.26f);
    for (float x : {-5.2f, 0.0f, 5.2f}) {
        cylinder({x, 1.65f, 57.0f}, {2.25f, 3.05f, 2.25f}, kSlotMachinePanel, 0.42f, 0.66f);
        direct(kSceneObjectCylinder, {x, 1.65f, 57.0f}, {1.55f, 2.6f, 1.55f}, {0.05f, 0.18f, 0.21f, 1.0f}, 0.34f,
               0.2f, 0.18f);
        circleObstacles.push_back({x, 57.0f, 1.15f});
    }
    box({0.0f, 0.88f, 50.0f}, {2.8f, 1.6f, 1.35f}, kSlotTerminal, 0.46f, 0.52f);
    addBoxCollider(0.0f, 50.0f, 2.8f, 1.35f);
    box({0.0f, 4.3f, 54.0f}, {3.0f, 0.055f, 0.28f}, kSlotCyanLamp, 0.28f, 0.08f, 1.3f);

    // Entry bay: ceiling lamp and floor stripes.
    box({0.0f, 4.02f, -26.0f}, {1.5f, 0.055f, 0.24f}, kSlotCyanLamp, 0.28f, 0.08f, 1.45f);
    for (float z : {-24.0f, -23.4f}) {
        for (float x : {-3.2f, 3.2f}) {
            direct(kSceneObjectBox, {x, 0.01f, z}, {3.0f, 0.02f, 0.3f}, paletteColor(kSlotHazard), 0.62f, 0.2f);
        }
    }
}

}  // namespace velmor
