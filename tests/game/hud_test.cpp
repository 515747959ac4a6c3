// HUD texts, objective lines, timer, markers and minimap rooms written by each update.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_world.h"

namespace velmor {
namespace {

// Builds a fresh frame from one update with a zero step and default input, so each call shows the
// HUD as the test left the world.
RenderFrame frameOf(GameWorld& world) {
    RenderFrame frame;
    world.update(0.0f, InputState{}, frame);
    return frame;
}

// Marks every stalker dead by both health and state; on the default map this alone moves the run
// counter from 0/7 to 1/7, as GoalsHostilesAndBaseSystems checks.
void killAll(GameWorld& world) {
    for (Stalker& s : world.stalkers) {
        s.health = 0.0f;
        s.state = kStalkerDead;
    }
}

// A default world starts on the Service Junction map with nothing done, full health and the full
// ten-minute timer.
TEST(Hud, FreshServiceJunctionRun) {
    GameWorld world;
    const RenderFrame frame = frameOf(world);
    EXPECT_TRUE(frame.hudVisible);
    // The seven in 0/7 matches the seven checklist lines below: four systems, the hostiles and the
    // two supply items.
    EXPECT_EQ(frame.windowTitle, "Norvastel Prototype | Service Run 0/7 | HP 100");
    EXPECT_EQ(frame.hudTitle, "SERVICE RUN // STATION RECOVERY");
    const std::vector<std::string> lines = {
        "[ ] Restore reactor distribution",
        "[ ] Restore oxygen circulation",
        "[ ] Restore communications uplink",
        "[ ] Verify containment interlocks",
        "[ ] Clear deep service wing hostiles (0/4)",
        "[ ] Retrieve backup battery from Power Stores",
        "[ ] Retrieve and replace clogged filter",
        "Weapon: crowbar [LMB]",
        "Deep service wing: continue beyond Life Support.",
    };
    EXPECT_EQ(frame.objectiveLines, lines);
    EXPECT_EQ(frame.interactionHint, "");
    EXPECT_EQ(frame.interactionLabel, "");
    EXPECT_EQ(frame.interactionProgress, -1.0f);
    EXPECT_EQ(frame.healthFraction, 1.0f);
    EXPECT_EQ(frame.health, 100);
    EXPECT_EQ(frame.maxHealth, 100);
    EXPECT_EQ(frame.timerText, "10:00");
    EXPECT_EQ(frame.timerFraction, 1.0f);
    EXPECT_FALSE(frame.timerWarning);
    EXPECT_FALSE(frame.missionComplete);
    EXPECT_TRUE(frame.minimapVisible);
    EXPECT_EQ(frame.minimapTitle, "SERVICE JUNCTION");
    EXPECT_FLOAT_EQ(frame.minimapMin.x, -13.5f);
    EXPECT_FLOAT_EQ(frame.minimapMax.z, 43.0f);
    EXPECT_FLOAT_EQ(frame.minimapPlayer.z, -15.0f);
    ASSERT_EQ(frame.minimapRooms.size(), 6u);
    EXPECT_FLOAT_EQ(frame.minimapRooms[1].minX, -12.5f);
    EXPECT_FLOAT_EQ(frame.minimapRooms[1].minZ, 2.0f);
    EXPECT_FLOAT_EQ(frame.minimapRooms[1].maxX, -3.0f);
    EXPECT_FLOAT_EQ(frame.minimapRooms[1].maxZ, 12.0f);
    // Four markers while none of the four systems is restored;
    // MarkersFollowTheOpenSystemsAndDeliveries shows them gone once all four are.
    ASSERT_EQ(frame.minimapMarkers.size(), 4u);
    EXPECT_FLOAT_EQ(frame.minimapMarkers[0].x, -3.62f);
    EXPECT_EQ(frame.minimapMarkers[3].kind, kMarkerSystem);
}

TEST(Hud, BlacksiteKappaTextsAndFailure) {
    GameWorld world;
    world.selectMap(kMapBlacksiteKappa);
    // Carried items switch their lines to [>] but do not count toward the run total, which stays
    // 0/7 in the title below.
    world.batteryCarried = true;
    world.filterCarried = true;
    world.runFailed = true;
    // Zeroing only this stalker's health, without setting it dead, already reads as 1/4 in the
    // hostiles line.
    world.stalkers[0].health = 0.0f;
    const RenderFrame frame = frameOf(world);
    EXPECT_EQ(frame.hudTitle, "BLACKSITE KAPPA FAILED // TIME EXPIRED");
    const std::vector<std::string> lines = {
        "[ ] Bring reactor ring back online",
        "[ ] Restart pressure / oxygen manifold",
        "[ ] Restore command-core uplink",
        "[ ] Verify bio-containment pods",
        "[ ] Clear Kappa utility hub hostiles (1/4)",
        "[>] Deliver backup battery to auxiliary relay",
        "[>] Carry clean filter to Filtration Bay",
        "Co-op objective: stay together, cover interactions.",
        "Restart from the pause menu.",
    };
    EXPECT_EQ(frame.objectiveLines, lines);
    EXPECT_EQ(frame.minimapTitle, "BLACKSITE KAPPA");
    EXPECT_FLOAT_EQ(frame.minimapMin.z, -30.0f);
    EXPECT_FLOAT_EQ(frame.minimapMax.x, 23.0f);
    EXPECT_EQ(frame.minimapRooms.size(), 9u);
    // Each carried item appends its own CARRYING part, battery before filter.
    EXPECT_EQ(frame.windowTitle,
              "Norvastel Prototype | Service Run 0/7 | HP 100 | CARRYING: BACKUP BATTERY | CARRYING: CLEAN FILTER");

    // With the failure cleared, the title turns to the co-op heading and the last objective line
    // to the map route.
    world.runFailed = false;
    EXPECT_EQ(frameOf(world).hudTitle, "CO-OP // BLACKSITE KAPPA");
    EXPECT_EQ(frameOf(world).objectiveLines.back(),
              "Map: Freight Atrium -> Research Wings -> Utility Hub -> Life Support");
    GameWorld junction;
    junction.runFailed = true;
    EXPECT_EQ(frameOf(junction).hudTitle, "SERVICE RUN FAILED // TIME EXPIRED");
}

TEST(Hud, GoalsHostilesAndBaseSystems) {
    GameWorld world;
    killAll(world);
    EXPECT_EQ(frameOf(world).windowTitle, "Norvastel Prototype | Service Run 1/7 | HP 100");

    GameWorld deep;
    // At z 26.5 the title shows HOSTILES 4; at z 26.0 further down it does not, so the cut-off
    // lies between the two.
    deep.position = {0.0f, kEyeHeight, 26.5f};
    // Three restored systems, without containment, already add BASE SYSTEMS ONLINE.
    deep.reactorRestored = deep.oxygenRestored = deep.uplinkRestored = true;
    // 57.5 of 100 shows as HP 58 in the title and health field while the fraction keeps 0.575.
    deep.health = 57.5f;
    deep.yaw = kPi;  // facing back up the corridor, at nothing
    const RenderFrame frame = frameOf(deep);
    EXPECT_EQ(frame.windowTitle, "Norvastel Prototype | Service Run 3/7 | HP 58 | BASE SYSTEMS ONLINE | HOSTILES 4");
    EXPECT_EQ(frame.health, 58);
    EXPECT_FLOAT_EQ(frame.healthFraction, 0.575f);
    deep.position.z = 26.0f;
    EXPECT_EQ(frameOf(deep).windowTitle.find("HOSTILES"), std::string::npos);
}

TEST(Hud, ProgressBarAndPrompt) {
    GameWorld world;
    const vec3 target = world.interactablePosition(kInteractionReactor);
    // Standing 1.3 m east of the reactor, a yaw of -π/2 faces it and the pitch tilts the view from
    // eye height to the target's height.
    world.position = {target.x + 1.3f, kEyeHeight, target.z};
    world.yaw = -kPi / 2.0f;
    world.pitch = std::atan2(target.y - kEyeHeight, 1.3f);
    RenderFrame aimed = frameOf(world);
    EXPECT_EQ(aimed.interactionHint, "[HOLD E] Restore reactor distribution");
    EXPECT_EQ(aimed.windowTitle,
              "Norvastel Prototype | Service Run 0/7 | HP 100 | [HOLD E] Restore reactor distribution");

    // Setting the hold directly skips the press: 1.75 s of the reactor's 3.5 s is 0.5, drawn as 6
    // of 12 bar cells.
    world.activeInteraction = kInteractionReactor;
    world.interactionHeldSeconds = 1.75f;
    const RenderFrame half = frameOf(world);
    EXPECT_EQ(half.interactionHint, "Hold E until the operation completes");
    EXPECT_EQ(half.interactionLabel, "RESTORING REACTOR");
    EXPECT_FLOAT_EQ(half.interactionProgress, 0.5f);
    EXPECT_EQ(half.windowTitle,
              "Norvastel Prototype | Service Run 0/7 | HP 100 | RESTORING REACTOR [######......] 50%");

    // A held time past the duration is clamped to a full bar and 100%.
    world.interactionHeldSeconds = 9.0f;
    EXPECT_NE(frameOf(world).windowTitle.find("[############] 100%"), std::string::npos);
}

TEST(Hud, TimerTextAndWarning) {
    struct Case {
        float seconds;
        const char* text;
        bool warning;
    };
    // The text rounds up to whole seconds (59.2 gives 01:00, 0.5 gives 00:01, 120.01 gives 02:01)
    // and clamps negatives to 00:00; the warning is on at 120 s and below and off above it.
    const Case cases[] = {{600.0f, "10:00", false}, {59.2f, "01:00", true},  {0.0f, "00:00", true},
                          {0.5f, "00:01", true},    {120.0f, "02:00", true}, {120.01f, "02:01", false},
                          {61.0f, "01:01", true},   {-5.0f, "00:00", true}};
    for (const Case& c : cases) {
        GameWorld world;
        world.runTimer = c.seconds;
        world.networked = true;  // keep the timer where the case put it
        const RenderFrame frame = frameOf(world);
        EXPECT_EQ(frame.timerText, c.text) << c.seconds;
        EXPECT_EQ(frame.timerWarning, c.warning) << c.seconds;
    }
    // runTimerText caps a huge value at 59999:59 and turns NaN into 00:00.
    EXPECT_EQ(runTimerText(1e30f), "59999:59");
    EXPECT_EQ(runTimerText(std::nanf("")), "00:00");
}

TEST(Hud, MarkersFollowTheOpenSystemsAndDeliveries) {
    GameWorld world;
    world.reactorRestored = world.oxygenRestored = world.uplinkRestored = world.containmentVerified = true;
    // With all four systems restored and nothing carried, no marker is left.
    EXPECT_TRUE(frameOf(world).minimapMarkers.empty());
    world.batteryCarried = true;
    RenderFrame frame = frameOf(world);
    ASSERT_EQ(frame.minimapMarkers.size(), 1u);
    EXPECT_EQ(frame.minimapMarkers[0].kind, kMarkerDelivery);
    EXPECT_FLOAT_EQ(frame.minimapMarkers[0].x, 3.62f);
    world.filterCarried = true;
    world.batteryInstalled = true;
    frame = frameOf(world);
    ASSERT_EQ(frame.minimapMarkers.size(), 1u);
    // Once the battery is installed, the carried filter's single marker takes its place at x 8.05.
    EXPECT_FLOAT_EQ(frame.minimapMarkers[0].x, 8.05f);
    EXPECT_EQ(frame.objectiveLines[5], "[OK] Backup battery installed");

    killAll(world);
    world.filterReplaced = true;
    frame = frameOf(world);
    EXPECT_TRUE(frame.missionComplete);
    EXPECT_EQ(frame.objectiveLines[4], "[OK] Clear deep service wing hostiles (4/4)");
    EXPECT_EQ(frame.objectiveLines[6], "[OK] Filtration cartridge replaced");
    // rfind with position 0 checks that the title starts with this text; the run reaches 7/7 only
    // after the hostiles are cleared and the filter replaced.
    EXPECT_EQ(frame.windowTitle.rfind("Norvastel Prototype | Service Run 7/7 | HP 100 | BASE SYSTEMS ONLINE", 0), 0u);
}

}  // namespace
}  // namespace velmor
