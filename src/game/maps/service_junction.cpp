// Service Junction: the single-player station. A north-south service corridor from the entry at
// z -17.5, the reactor room (west) and containment room (east) at z 2..12, the oxygen hub at
// z 20..29.5 and the deep service wing at z 30..41.75 with Power Stores (west) and the Filtration
// Bay (east).

#include <utility>

#include "game/game_world.h"
#include "game/maps/level_palette.h"

namespace velmor {

namespace {

constexpr float kWallHeight = 4.0f;
constexpr float kWallRoughness = 0.72f;
constexpr float kWallMetallic = 0.22f;
constexpr float kEntryWallFace = -17.64f;  // the entry wall's inner face, behind the walk zone's end at -17.5
constexpr float kPanelBottom = 4.05f;      // ceiling panels: from the lamp strips' tops ...
constexpr float kPanelThickness = 0.14f;   // ... to the ceiling slabs' undersides at 4.19

}  // namespace

void GameWorld::buildServiceJunction() {
    sceneObjects.clear();
    boxColliders.clear();
    circleObstacles.clear();

    const auto& c = paletteColor;
    auto box = [this](const vec3& centre, const vec3& size, int slot, float r, float m, float e = 0.0f) {
        addBox(centre, size, paletteColor(slot), r, m, e);
    };
    auto cylinder = [this](const vec3& centre, const vec3& size, int slot, float r, float m, float e = 0.0f) {
        addCylinder(centre, size, paletteColor(slot), r, m, e);
    };
    // A full-height wall and the collider that makes it solid.
    auto wall = [&](float x, float z, float width, float depth) {
        box({x, kWallHeight * 0.5f, z}, {width, kWallHeight, depth}, kSlotWall, kWallRoughness, kWallMetallic);
        addBoxCollider(x, z, width, depth);
    };
    // Small pieces built directly: static, never occluders, whatever their size.
    auto direct = [this](uint32_t kind, const vec3& centre, const vec3& size, const vec4& colour, float r, float m,
                         float e) {
        SceneObject object(kind, centre, size, colour, r, m, e);
        object.isStatic = 1;
        object.occluder = 0;
        sceneObjects.push_back(std::move(object));
    };
    auto lampStrip = [&](float x, float z, const vec3& size) {
        box({x, 4.02f, z}, size, kSlotCyanLamp, 0.3f, 0.08f, 1.65f);
    };

    // Floors: 0.3 m slabs whose top is the floor plane.
    const float floorR = 0.9f, floorM = 0.18f;
    box({0.0f, -0.15f, 1.25f}, {6.0f, 0.3f, 37.5f}, kSlotFloor, floorR, floorM);
    box({-7.75f, -0.15f, 7.0f}, {9.5f, 0.3f, 10.0f}, kSlotFloor, floorR, floorM);
    box({7.75f, -0.15f, 7.0f}, {9.5f, 0.3f, 10.0f}, kSlotFloor, floorR, floorM);
    box({0.0f, -0.15f, 24.75f}, {10.0f, 0.3f, 9.5f}, kSlotFloor, floorR, floorM);
    box({0.0f, -0.15f, 35.75f}, {6.0f, 0.3f, 12.5f}, kSlotFloor, floorR, floorM);
    box({-7.75f, -0.15f, 35.875f}, {9.5f, 0.3f, 11.75f}, kSlotFloor, floorR, floorM);
    box({7.75f, -0.15f, 35.875f}, {9.5f, 0.3f, 11.75f}, kSlotFloor, floorR, floorM);

    // Ceilings and their fixtures.
    const float ceilR = 0.78f, ceilM = 0.48f;
    box({0.0f, 4.28f, 1.25f}, {6.0f, 0.18f, 37.5f}, kSlotDark, ceilR, ceilM);
    box({-7.75f, 4.28f, 7.0f}, {9.5f, 0.18f, 10.0f}, kSlotDark, ceilR, ceilM);
    box({7.75f, 4.28f, 7.0f}, {9.5f, 0.18f, 10.0f}, kSlotDark, ceilR, ceilM);
    box({0.0f, 4.28f, 24.75f}, {10.0f, 0.18f, 9.5f}, kSlotDark, ceilR, ceilM);
    box({0.0f, 4.28f, 35.75f}, {6.0f, 0.18f, 12.5f}, kSlotDark, ceilR, ceilM);
    box({-7.75f, 4.28f, 35.875f}, {9.5f, 0.18f, 11.75f}, kSlotDark, ceilR, ceilM);
    box({7.75f, 4.28f, 35.875f}, {9.5f, 0.18f, 11.75f}, kSlotDark, ceilR, ceilM);
    // The walls stop at 4 m and the ceiling slabs start above 4.19 m: each room's panel reaches over
    // its walls' tops and down to just above the lamp strips, so no gap above a wall shows the void.
    // Neighbouring panels meet edge to edge (never overlap), so their undersides cannot fight.
    const float panelR = 0.74f, panelM = 0.42f;
    auto panel = [&](float minX, float maxX, float minZ, float maxZ) {
        box({(minX + maxX) * 0.5f, kPanelBottom + kPanelThickness * 0.5f, (minZ + maxZ) * 0.5f},
            {maxX - minX, kPanelThickness, maxZ - minZ}, kSlotCeilingPanel, panelR, panelM);
    };
    panel(-3.16f, 3.16f, kEntryWallFace - 0.22f, 19.875f);  // corridor, entry wall to hub
    panel(-12.675f, -3.16f, 1.875f, 12.125f);              // reactor room
    panel(3.16f, 12.675f, 1.875f, 12.125f);                // containment room
    panel(-5.175f, 5.175f, 19.875f, 29.675f);              // oxygen hub
    panel(-3.16f, 3.16f, 29.675f, 42.175f);                // deep wing corridor
    panel(-12.675f, -3.16f, 29.875f, 41.675f);             // Power Stores
    panel(3.16f, 12.675f, 29.875f, 41.675f);               // Filtration Bay
    const vec3 stripAlongX{1.55f, 0.055f, 0.28f};
    const vec3 stripAlongZ{0.28f, 0.055f, 1.55f};
    lampStrip(0.0f, -15.0f, stripAlongX);
    lampStrip(0.0f, -9.0f, stripAlongX);
    lampStrip(0.0f, -3.0f, stripAlongX);
    lampStrip(0.0f, 3.0f, stripAlongX);
    lampStrip(0.0f, 11.0f, stripAlongX);
    lampStrip(-7.75f, 7.0f, stripAlongZ);
    lampStrip(7.75f, 7.0f, stripAlongZ);
    lampStrip(0.0f, 27.0f, stripAlongX);
    lampStrip(0.0f, 33.0f, stripAlongX);
    lampStrip(0.0f, 39.0f, stripAlongX);
    lampStrip(-7.75f, 35.875f, stripAlongZ);
    lampStrip(7.75f, 35.875f, stripAlongZ);
    // Cross beams under the corridor ceiling; the one at z 7 carries the two warning beacons, whose
    // housings end at 3.95 m.
    for (float z : {-15.5f, -9.5f, -3.5f, 7.0f, 11.5f, 17.5f}) {
        box({0.0f, 4.05f, z}, {6.0f, 0.2f, 0.25f}, kSlotMetal, 0.42f, 0.72f);
    }
    cylinder({0.0f, 4.0f, 24.75f}, {0.6f, 0.4f, 0.6f}, kSlotDark, 0.6f, 0.5f);  // hub vent

    // Corridor walls, leaving doorways at z 4..10 into the two side rooms.
    wall(-3.05f, -7.0f, 0.22f, 22.0f);
    wall(-3.05f, 15.0f, 0.22f, 10.0f);
    wall(3.05f, -7.0f, 0.22f, 22.0f);
    wall(3.05f, 15.0f, 0.22f, 10.0f);
    // The entry wall stands back from the walk zone's edge (z -17.5) by more than the camera's near
    // plane, so a player pressed against it never sees through it; a kick plate covers the floor
    // between the slab's edge and the wall.
    box({0.0f, 2.0f, kEntryWallFace - 0.11f}, {6.2f, kWallHeight, 0.22f}, kSlotWall, kWallRoughness, kWallMetallic);
    box({0.0f, 0.06f, (kEntryWallFace - 17.49f) * 0.5f}, {6.0f, 0.12f, -17.49f - kEntryWallFace}, kSlotMetal, 0.5f,
        0.7f);
    box({-3.05f, 3.6f, 7.0f}, {0.22f, 0.8f, 6.0f}, kSlotWall, kWallRoughness, kWallMetallic);  // lintels
    box({3.05f, 3.6f, 7.0f}, {0.22f, 0.8f, 6.0f}, kSlotWall, kWallRoughness, kWallMetallic);
    for (float z : {-13.0f, -7.0f, -1.0f}) {  // pilasters
        box({-2.88f, 2.0f, z}, {0.12f, kWallHeight, 0.3f}, kSlotWall, kWallRoughness, kWallMetallic);
        box({2.88f, 2.0f, z}, {0.12f, kWallHeight, 0.3f}, kSlotWall, kWallRoughness, kWallMetallic);
    }
    const float trimR = 0.66f, trimM = 0.4f;
    box({-2.9f, 0.06f, -7.0f}, {0.06f, 0.12f, 22.0f}, kSlotDark, trimR, trimM);  // skirting
    box({2.9f, 0.06f, -7.0f}, {0.06f, 0.12f, 22.0f}, kSlotDark, trimR, trimM);
    box({-2.9f, 0.06f, 15.0f}, {0.06f, 0.12f, 10.0f}, kSlotDark, trimR, trimM);
    box({2.9f, 0.06f, 15.0f}, {0.06f, 0.12f, 10.0f}, kSlotDark, trimR, trimM);
    const float machineR = 0.48f, machineM = 0.58f;
    for (float z : {-15.0f, -12.0f, -9.0f, -6.0f, -3.0f, 0.0f}) {  // wall machine panels
        box({-2.9f, 1.6f, z}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
        box({2.9f, 1.6f, z}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    }
    for (float z : {13.0f, 17.5f}) box({2.9f, 1.6f, z}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    box({-2.9f, 1.6f, 18.5f}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    const float terminalR = 0.44f, terminalM = 0.54f;
    box({-2.86f, 1.3f, -16.4f}, {0.14f, 0.9f, 0.7f}, kSlotTerminal, terminalR, terminalM);  // entry terminals
    box({2.86f, 1.3f, -16.4f}, {0.14f, 0.9f, 0.7f}, kSlotTerminal, terminalR, terminalM);
    box({-2.87f, 1.45f, 15.2f}, {0.14f, 0.8f, 1.3f}, kSlotTerminal, terminalR, terminalM);  // uplink terminal
    direct(kSceneObjectBox, {-2.79f, 1.55f, 15.2f}, {0.02f, 0.42f, 0.9f}, c(kSlotCyanLamp), 0.26f, 0.1f, 0.9f);
    const float pipeR = 0.38f, pipeM = 0.82f;
    for (float z : {-16.0f, -10.0f, -4.0f, 1.5f}) {  // vertical service pipes
        cylinder({-2.8f, 2.0f, z}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
        cylinder({2.8f, 2.0f, z}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
    }
    const float stripeR = 0.62f, stripeM = 0.2f;
    box({0.0f, 0.01f, -12.5f}, {5.6f, 0.02f, 0.3f}, kSlotHazard, stripeR, stripeM);  // entry stripes
    box({0.0f, 0.01f, -12.0f}, {5.6f, 0.02f, 0.3f}, kSlotHazard, stripeR, stripeM);

    // West room: reactor distribution.
    wall(-12.55f, 7.0f, 0.25f, 10.0f);
    wall(-7.78f, 2.0f, 9.8f, 0.25f);
    wall(-7.78f, 12.0f, 9.8f, 0.25f);
    wall(-3.05f, 3.0f, 0.22f, 2.0f);
    wall(-3.05f, 11.0f, 0.22f, 2.0f);
    // East room: containment.
    wall(12.55f, 7.0f, 0.25f, 10.0f);
    wall(7.78f, 2.0f, 9.8f, 0.25f);
    wall(7.78f, 12.0f, 9.8f, 0.25f);
    wall(3.05f, 3.0f, 0.22f, 2.0f);
    wall(3.05f, 11.0f, 0.22f, 2.0f);
    // Oxygen hub.
    wall(-5.05f, 24.75f, 0.25f, 9.5f);
    wall(5.05f, 24.75f, 0.25f, 9.5f);
    wall(-3.65f, 29.55f, 2.7f, 0.25f);
    wall(3.65f, 29.55f, 2.7f, 0.25f);
    wall(-3.65f, 20.0f, 2.7f, 0.25f);
    wall(3.65f, 20.0f, 2.7f, 0.25f);
    box({0.0f, 3.6f, 20.0f}, {4.6f, 0.8f, 0.25f}, kSlotWall, kWallRoughness, kWallMetallic);  // hub lintels
    box({0.0f, 3.6f, 29.55f}, {4.6f, 0.8f, 0.25f}, kSlotWall, kWallRoughness, kWallMetallic);
    box({-4.96f, 2.0f, 22.5f}, {0.12f, kWallHeight, 0.3f}, kSlotWall, kWallRoughness, kWallMetallic);
    box({4.96f, 2.0f, 22.5f}, {0.12f, kWallHeight, 0.3f}, kSlotWall, kWallRoughness, kWallMetallic);
    box({-4.9f, 0.06f, 24.75f}, {0.06f, 0.12f, 9.5f}, kSlotDark, trimR, trimM);
    box({4.9f, 0.06f, 24.75f}, {0.06f, 0.12f, 9.5f}, kSlotDark, trimR, trimM);

    // Door frames of the two side rooms.
    const float frameR = 0.42f, frameM = 0.74f;
    for (float x : {-3.02f, 3.02f}) {
        for (float z : {4.05f, 9.95f}) {
            box({x, 2.0f, z}, {0.36f, kWallHeight, 0.25f}, kSlotMetal, frameR, frameM);
            addBoxCollider(x, z, 0.36f, 0.25f);
        }
        box({x, 3.15f, 7.0f}, {0.36f, 0.12f, 5.65f}, kSlotMetal, frameR, frameM);  // header
    }

    // Reactor room: core, coolant pipes and the distribution console at the doorway.
    const vec4 coreColour{0.31f, 0.065f, 0.024f, 1.0f};
    const vec4 coolantColour{0.065f, 0.16f, 0.18f, 1.0f};
    addCylinder({-8.2f, 1.72f, 7.1f}, {1.66f, 2.56f, 1.66f}, coreColour, 0.28f, 0.38f, 0.42f);
    addCylinder({-8.2f, 2.4f, 7.1f}, {1.72f, 0.2f, 1.72f}, {0.5f, 0.12f, 0.03f, 1.0f}, 0.3f, 0.3f, 0.9f);
    // Plinths as wide as the obstacle circles around them, so the player is stopped by what is seen.
    cylinder({-8.2f, 0.22f, 7.1f}, {3.26f, 0.44f, 3.26f}, kSlotMachinePanel, 0.4f, 0.66f);  // the core stands on it
    cylinder({-8.2f, 3.1f, 7.1f}, {1.9f, 0.22f, 1.9f}, kSlotMachinePanel, 0.4f, 0.66f);
    circleObstacles.push_back({-8.2f, 7.1f, 1.63f});
    direct(kSceneObjectCylinder, {-8.65f, 3.6f, 7.1f}, {0.22f, 1.36f, 0.22f}, coolantColour, 0.32f, 0.22f, 0.12f);
    direct(kSceneObjectCylinder, {-7.75f, 3.6f, 7.1f}, {0.22f, 1.36f, 0.22f}, coolantColour, 0.32f, 0.22f, 0.12f);
    for (float x : {-10.55f, -5.85f}) {
        for (float z : {4.85f, 9.35f}) {
            addCylinder({x, 1.5f, z}, {0.49f, 2.32f, 0.49f}, coolantColour, 0.32f, 0.22f, 0.12f);
            circleObstacles.push_back({x, z, 0.4f});
        }
    }
    // The console's face stands just behind its three lamps (x -3.85..-3.75); its collider reaches
    // to x -3.67, less than a player's radius in front of it.
    box({-4.47f, 0.6f, 7.0f}, {1.24f, 1.2f, 1.95f}, kSlotMachinePanel, machineR, machineM);
    box({-4.2f, 1.23f, 7.0f}, {0.7f, 0.06f, 1.7f}, kSlotTerminal, terminalR, terminalM);
    direct(kSceneObjectBox, {-3.8f, 0.56f, 6.82f}, {0.1f, 0.12f, 0.16f}, c(kSlotRedLamp), 0.25f, 0.08f, 1.1f);
    direct(kSceneObjectBox, {-3.8f, 0.56f, 7.19f}, {0.1f, 0.12f, 0.16f}, c(kSlotRedLamp), 0.25f, 0.08f, 1.1f);
    direct(kSceneObjectBox, {-3.8f, 0.56f, 7.56f}, {0.1f, 0.12f, 0.16f}, c(kSlotCyanLamp), 0.25f, 0.08f, 1.2f);
    box({-3.8f, 0.01f, 7.0f}, {0.5f, 0.02f, 2.2f}, kSlotHazard, stripeR, stripeM);
    for (float z : {4.0f, 10.0f}) {  // machine panels on the room's north and south walls
        box({-9.5f, 1.6f, z < 7.0f ? 2.17f : 11.83f}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
        box({-6.0f, 1.6f, z < 7.0f ? 2.17f : 11.83f}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
    }
    for (float x : {-10.55f, -5.85f}) {  // flanges that the coolant pipes (from 0.34 m up) stand on
        for (float z : {4.85f, 9.35f}) cylinder({x, 0.17f, z}, {0.8f, 0.34f, 0.8f}, kSlotMetal, pipeR, pipeM);
    }

    // Containment room: the sealed cell, its frame posts and the interlock console.
    addCylinder({8.1f, 1.72f, 7.0f}, {2.2f, 2.78f, 2.2f}, {0.035f, 0.16f, 0.18f, 1.0f}, 0.24f, 0.18f, 0.36f);
    addCylinder({8.1f, 1.72f, 7.0f}, {1.2f, 2.6f, 1.2f}, {0.02f, 0.09f, 0.1f, 1.0f}, 0.3f, 0.2f, 0.5f);
    cylinder({8.1f, 0.16f, 7.0f}, {3.15f, 0.32f, 3.15f}, kSlotMachinePanel, 0.4f, 0.66f);
    cylinder({8.1f, 3.26f, 7.0f}, {2.6f, 0.3f, 2.6f}, kSlotMachinePanel, 0.4f, 0.66f);
    circleObstacles.push_back({8.1f, 7.0f, 1.575f});
    for (float x : {10.8f, 5.4f}) {
        for (float z : {4.4f, 9.6f}) box({x, 2.0f, z}, {0.48f, kWallHeight, 0.48f}, kSlotMetal, frameR, frameM);
    }
    box({8.1f, 3.9f, 4.4f}, {5.88f, 0.2f, 0.3f}, kSlotMetal, frameR, frameM);
    box({8.1f, 3.9f, 9.6f}, {5.88f, 0.2f, 0.3f}, kSlotMetal, frameR, frameM);
    box({4.25f, 0.6f, 7.0f}, {1.1f, 1.2f, 1.75f}, kSlotMachinePanel, machineR, machineM);  // console
    box({4.0f, 1.22f, 7.0f}, {0.6f, 0.06f, 1.5f}, kSlotTerminal, terminalR, terminalM);
    direct(kSceneObjectBox, {3.68f, 0.56f, 6.7f}, {0.1f, 0.12f, 0.16f}, c(kSlotGreenLamp), 0.25f, 0.08f, 1.1f);
    direct(kSceneObjectBox, {3.68f, 0.56f, 7.0f}, {0.1f, 0.12f, 0.16f}, c(kSlotContainmentGlass), 0.25f, 0.08f,
           1.1f);
    direct(kSceneObjectBox, {3.68f, 0.56f, 7.3f}, {0.1f, 0.12f, 0.16f}, c(kSlotGreenLamp), 0.25f, 0.08f, 1.1f);
    box({3.8f, 0.01f, 7.0f}, {0.5f, 0.02f, 2.2f}, kSlotHazard, stripeR, stripeM);
    for (float z : {2.17f, 11.83f}) {
        box({6.0f, 1.6f, z}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
        box({10.2f, 1.6f, z}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
    }
    for (float x : {12.3f, 3.3f}) {
        for (float z : {2.25f, 11.75f}) {
            cylinder({x, 2.0f, z}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
        }
    }

    // Oxygen hub: three tanks with their lamps and the circulation console.
    const vec4 tankColour{0.065f, 0.18f, 0.22f, 1.0f};
    for (float x : {-2.65f, 0.0f, 2.65f}) {
        addCylinder({x, 1.65f, 25.35f}, {1.08f, 2.6f, 1.08f}, tankColour, 0.34f, 0.24f, 0.12f);
        cylinder({x, 0.175f, 25.35f}, {1.58f, 0.35f, 1.58f}, kSlotMachinePanel, 0.4f, 0.66f);  // tank plinth
        cylinder({x, 3.05f, 25.35f}, {0.7f, 0.2f, 0.7f}, kSlotMachinePanel, 0.4f, 0.66f);
        box({x, 2.02f, 24.52f}, {0.34f, 0.32f, 0.18f}, kSlotCyanLamp, 0.26f, 0.1f, 1.0f);
        circleObstacles.push_back({x, 25.35f, 0.79f});
    }
    box({0.0f, 0.6f, 21.62f}, {2.45f, 1.2f, 1.15f}, kSlotMachinePanel, machineR, machineM);
    box({0.0f, 1.22f, 21.4f}, {2.0f, 0.06f, 0.6f}, kSlotTerminal, terminalR, terminalM);
    box({4.86f, 1.3f, 21.0f}, {0.14f, 0.9f, 0.7f}, kSlotTerminal, terminalR, terminalM);
    direct(kSceneObjectBox, {0.0f, 3.2f, 19.86f}, {1.6f, 0.3f, 0.02f}, c(kSlotCyanLamp), 0.26f, 0.1f, 0.8f);  // sign
    direct(kSceneObjectBox, {0.0f, 0.8f, 21.03f}, {0.9f, 0.3f, 0.02f}, c(kSlotCyanLamp), 0.26f, 0.1f, 0.9f);
    for (float x : {-4.75f, 4.75f}) {
        for (float z : {20.4f, 29.1f}) cylinder({x, 2.0f, z}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
    }
    for (float z : {22.6f, 26.9f}) {
        box({-4.88f, 1.6f, z}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
        box({4.88f, 1.6f, z}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    }
    for (float x : {-2.3f, 2.3f}) {  // doorway jambs
        box({x, 2.0f, 20.0f}, {0.2f, kWallHeight, 0.3f}, kSlotMetal, frameR, frameM);
        box({x, 2.0f, 29.55f}, {0.2f, kWallHeight, 0.3f}, kSlotMetal, frameR, frameM);
    }
    addBoxCollider(-4.38f, 7.0f, 1.42f, 1.95f);
    addBoxCollider(4.25f, 7.0f, 1.1f, 1.75f);
    addBoxCollider(0.0f, 21.62f, 2.45f, 1.15f);

    // Deep service wing: corridor walls with doorways at z 33..39, the end wall, Power Stores.
    wall(-3.05f, 31.35f, 0.22f, 3.55f);
    wall(-3.05f, 40.55f, 0.22f, 2.9f);
    wall(3.05f, 31.35f, 0.22f, 3.55f);
    wall(3.05f, 40.55f, 0.22f, 2.9f);
    wall(0.0f, 42.05f, 6.2f, 0.25f);
    box({-3.05f, 3.6f, 36.1f}, {0.22f, 0.8f, 6.0f}, kSlotWall, kWallRoughness, kWallMetallic);
    box({3.05f, 3.6f, 36.1f}, {0.22f, 0.8f, 6.0f}, kSlotWall, kWallRoughness, kWallMetallic);
    box({-2.9f, 0.06f, 31.35f}, {0.06f, 0.12f, 3.5f}, kSlotDark, trimR, trimM);
    box({2.9f, 0.06f, 31.35f}, {0.06f, 0.12f, 3.5f}, kSlotDark, trimR, trimM);
    for (float z : {30.5f, 40.9f}) {
        box({-2.9f, 1.6f, z}, {0.08f, 1.6f, 1.0f}, kSlotMachinePanel, machineR, machineM);
        box({2.9f, 1.6f, z}, {0.08f, 1.6f, 1.0f}, kSlotMachinePanel, machineR, machineM);
    }
    box({0.0f, 3.7f, 41.85f}, {0.6f, 0.18f, 0.12f}, kSlotRedLamp, 0.25f, 0.08f, 1.4f);  // end-wall warning lamp
    box({-1.6f, 1.3f, 41.83f}, {0.9f, 0.9f, 0.14f}, kSlotTerminal, terminalR, terminalM);
    box({1.6f, 1.3f, 41.83f}, {0.9f, 0.9f, 0.14f}, kSlotTerminal, terminalR, terminalM);
    for (float x : {-3.02f, 3.02f}) {
        for (float z : {33.2f, 39.0f}) box({x, 2.0f, z}, {0.36f, kWallHeight, 0.2f}, kSlotMetal, frameR, frameM);
    }

    wall(-12.55f, 35.75f, 0.25f, 11.5f);
    wall(-7.78f, 30.0f, 9.8f, 0.25f);
    wall(-7.78f, 41.55f, 9.8f, 0.25f);
    for (float x : {-10.65f, -6.2f}) {  // Power Stores racks
        for (float z : {32.2f, 36.0f, 39.7f}) {
            box({x, 1.1f, z}, {1.55f, 2.2f, 0.72f}, kSlotMachinePanel, machineR, machineM);
            addBoxCollider(x, z, 1.55f, 0.72f);
        }
    }
    for (float z : {31.0f, 36.0f, 40.9f}) {
        box({-12.38f, 1.6f, z}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    }
    box({-8.4f, 1.4f, 41.38f}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
    box({-8.4f, 1.4f, 30.17f}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
    for (float x : {-12.3f, -3.3f}) cylinder({x, 2.0f, 30.25f}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
    cylinder({-12.3f, 2.0f, 41.3f}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
    // The clean filter's stand: the cartridge rests on its top, 1.09 m up.
    box({-8.1f, 0.545f, 39.2f}, {0.56f, 1.09f, 0.56f}, kSlotMetal, frameR, frameM);

    // Filtration Bay: the auxiliary relay socket, the filter bank and two housings.
    box({4.4f, 0.7f, 34.2f}, {1.45f, 1.4f, 1.45f}, kSlotMachinePanel, machineR, machineM);
    box({3.66f, 1.0f, 34.2f}, {0.04f, 0.5f, 0.9f}, kSlotTerminal, terminalR, terminalM);
    box({3.5f, 0.01f, 34.2f}, {0.4f, 0.02f, 1.8f}, kSlotHazard, stripeR, stripeM);
    addBoxCollider(4.4f, 34.2f, 1.45f, 1.45f);
    box({8.3f, 0.9f, 40.15f}, {1.85f, 1.8f, 1.05f}, kSlotMachinePanel, machineR, machineM);
    box({8.3f, 1.5f, 39.6f}, {1.2f, 0.5f, 0.04f}, kSlotTerminal, terminalR, terminalM);
    box({8.3f, 0.01f, 39.3f}, {2.2f, 0.02f, 0.4f}, kSlotHazard, stripeR, stripeM);
    addBoxCollider(8.3f, 40.15f, 1.85f, 1.05f);
    for (float z : {34.0f, 38.6f}) {
        cylinder({9.6f, 1.2f, z}, {1.56f, 2.4f, 1.56f}, kSlotMachinePanel, 0.42f, 0.66f);
        cylinder({9.6f, 2.5f, z}, {1.2f, 0.2f, 1.2f}, kSlotMachinePanel, 0.42f, 0.66f);
        circleObstacles.push_back({9.6f, z, 0.78f});
    }
    for (float z : {4.4f, 9.6f}) {  // containment frame posts
        for (float x : {10.8f, 5.4f}) addBoxCollider(x, z, 0.48f, 0.48f);
    }
    box({-8.4f, 0.45f, 36.0f}, {1.28f, 0.76f, 1.0f}, kSlotMachinePanel, machineR, machineM);  // power-store rack
    box({-8.4f, 0.86f, 36.0f}, {1.3f, 0.06f, 1.02f}, kSlotMetal, frameR, frameM);
    box({-8.4f, 0.45f, 35.49f}, {1.1f, 0.5f, 0.02f}, kSlotMetal, frameR, frameM);
    addBoxCollider(-8.4f, 36.0f, 1.28f, 1.0f);
    wall(12.55f, 35.75f, 0.25f, 11.5f);
    wall(7.78f, 30.0f, 9.8f, 0.25f);
    wall(7.78f, 41.55f, 9.8f, 0.25f);
    for (float x : {12.3f, 3.3f}) {
        for (float z : {30.25f, 41.3f}) cylinder({x, 2.0f, z}, {0.16f, kWallHeight, 0.16f}, kSlotMetal, pipeR, pipeM);
    }
    box({12.38f, 1.6f, 33.0f}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    box({12.38f, 1.6f, 37.0f}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    box({12.38f, 1.6f, 40.4f}, {0.08f, 1.6f, 1.6f}, kSlotMachinePanel, machineR, machineM);
    box({10.5f, 1.6f, 41.38f}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
    box({6.0f, 1.6f, 30.17f}, {1.6f, 1.6f, 0.08f}, kSlotMachinePanel, machineR, machineM);
    direct(kSceneObjectBox, {3.66f, 1.2f, 34.8f}, {0.03f, 0.12f, 0.2f}, c(kSlotRedLamp), 0.25f, 0.08f, 1.1f);
    direct(kSceneObjectBox, {8.95f, 1.6f, 39.61f}, {0.3f, 0.1f, 0.03f}, c(kSlotRedLamp), 0.25f, 0.08f, 1.1f);
}

}  // namespace velmor
