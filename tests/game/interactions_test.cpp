// The Service Run's hold-E interactions: where they are, when they are usable, aiming, holding,
// the latch, cancelling, prompts and completion.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/game_world.h"
#include "world_fixture.h"

namespace velmor {
namespace {

// Living stalkers lock the battery and filter tasks, so tests that walk every interaction clear
// them first; both health and state are set.
void killAll(GameWorld& world) {
    for (Stalker& s : world.stalkers) {
        s.health = 0.0f;
        s.state = kStalkerDead;
    }
}

// Stands the player `distance` m from the interaction (south of it) looking straight at it.
void faceInteraction(GameWorld& world, InteractionId id, float distance = 1.2f, float fromAngle = kPi) {
    // With the default fromAngle of π, sin gives 0 and cos gives -1, so a distance of 1.2 puts the
    // player at the target's x and 1.2 m lower z; yaw is atan2(dx, dz) and pitch covers the drop
    // from eye height to the target.
    const vec3 target = world.interactablePosition(id);
    world.position = {target.x + std::sin(fromAngle) * distance, kEyeHeight, target.z + std::cos(fromAngle) * distance};
    // previousPosition is moved too so the teleport leaves both positions equal.
    world.previousPosition = world.position;
    const vec3 d = vec3Subtract(target, world.position);
    world.yaw = std::atan2(d.x, d.z);
    world.pitch = std::atan2(d.y, std::hypot(d.x, d.z));
}

// Sets only interactHeld, so the player stays where the test put it.
InputState holdE() {
    InputState input;
    input.interactHeld = true;
    return input;
}

// Steps the world in place (no movement input) with the given input; returns standard output.
std::string hold(GameWorld& world, const InputState& input, int steps) {
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the steps because starts, cancels and completions are logged
    // there, and the tests compare those lines exactly.
    for (int i = 0; i < steps; ++i) world.fixedStep(kFixedStep, input, false);
    return ::testing::internal::GetCapturedStdout();
}

// Expected label, hold time and the two log lines for one interaction id.
struct HoldCase {
    InteractionId id;
    const char* label;
    float seconds;
    const char* startLine;
    const char* completionLine;
};

// Listed in id order 1 to 8, which the walk-through relies on: a battery or filter must be taken
// before it can be installed or replaced. Durations log in shortest form, so 3.0 prints as 3s.
const HoldCase kHoldCases[] = {
    {1, "RESTORING REACTOR", 3.5f, "[Interaction] Started RESTORING REACTOR duration=3.5s\n",
     "[Service Run] Reactor distribution restored\n"},
    {2, "RESTORING OXYGEN", 4.0f, "[Interaction] Started RESTORING OXYGEN duration=4s\n",
     "[Service Run] Oxygen circulation restored\n"},
    {3, "RESTORING UPLINK", 3.0f, "[Interaction] Started RESTORING UPLINK duration=3s\n",
     "[Service Run] Communications uplink restored\n"},
    {4, "VERIFYING CONTAINMENT", 2.5f, "[Interaction] Started VERIFYING CONTAINMENT duration=2.5s\n",
     "[Containment] Interlocks verified. Cell remains sealed.\n"},
    {5, "TAKING BACKUP BATTERY", 0.9f, "[Interaction] Started TAKING BACKUP BATTERY duration=0.9s\n",
     "[Service Run] Backup battery acquired\n"},
    {6, "INSTALLING BACKUP BATTERY", 2.4f, "[Interaction] Started INSTALLING BACKUP BATTERY duration=2.4s\n",
     "[Service Run] Backup battery installed in auxiliary relay\n"},
    {7, "TAKING CLEAN FILTER", 1.1f, "[Interaction] Started TAKING CLEAN FILTER duration=1.1s\n",
     "[Service Run] Clean filter cartridge acquired\n"},
    {8, "REPLACING CLOGGED FILTER", 3.0f, "[Interaction] Started REPLACING CLOGGED FILTER duration=3s\n",
     "[Service Run] Clogged filtration cartridge replaced\n"},
};

TEST(Interactions, EachHoldTakesItsTimeAndSetsItsFlag) {
    // Both maps share the ids, labels, durations and log lines; only positions differ.
    for (const uint8_t map : {kMapServiceJunction, kMapBlacksiteKappa}) {
        GameWorld world;
        world.selectMap(map);
        killAll(world);
        for (const HoldCase& c : kHoldCases) {
            EXPECT_EQ(world.interactionLabel(c.id), c.label);
            EXPECT_FLOAT_EQ(world.interactionDuration(c.id), c.seconds);
            faceInteraction(world, c.id);
            ASSERT_EQ(world.aimedInteractable(), c.id) << c.label;
            ASSERT_TRUE(world.canInteract(c.id)) << c.label;
            const uint64_t completed = world.interactionsCompleted;
            // The first held step only starts the hold and logs the start line.
            std::string out = hold(world, holdE(), 1);
            EXPECT_EQ(out, c.startLine);
            EXPECT_EQ(world.activeInteraction, c.id);
            // Progress grows from the next step on, one fixed step at a time, until it reaches the
            // hold time (float sums of 1/60 may need one step more than the exact quotient).
            int steps = 0;
            out.clear();
            // The 400-step cap stops a hold that never completes; the longest, 4 s, needs about
            // 240 steps at 1/60.
            while (world.activeInteraction == c.id && steps < 400) {
                EXPECT_LE(world.interactionProgress(), 1.0f);
                out += hold(world, holdE(), 1);
                ++steps;
            }
            // For the reactor's 3.5 s these bounds allow 210 or 211 steps.
            EXPECT_GE(steps * kFixedStep, c.seconds - 1e-4f) << c.label;
            EXPECT_LE(steps * kFixedStep, c.seconds + kFixedStep + 1e-4f) << c.label;
            EXPECT_EQ(out, c.completionLine);
            EXPECT_EQ(world.interactionsCompleted, completed + 1);
            EXPECT_EQ(world.activeInteraction, kInteractionNone);
            EXPECT_EQ(world.interactionProgress(), 0.0f);
            // The latch set on completion keeps the still-held key from starting anything else
            // until the release below.
            EXPECT_TRUE(world.interactLatch);
            EXPECT_FALSE(world.canInteract(c.id));
            hold(world, InputState{}, 1);  // release
        }
        EXPECT_TRUE(world.reactorRestored && world.oxygenRestored && world.uplinkRestored && world.containmentVerified);
        EXPECT_TRUE(world.batteryCarried && world.batteryInstalled && world.filterCarried && world.filterReplaced);
        // Eight starts for eight completions means each hold ran once without a restart.
        EXPECT_EQ(world.interactions, 8u);
        EXPECT_EQ(world.interactionsStarted, 8u);
        EXPECT_TRUE(world.isServiceRunComplete());
    }
}

TEST(Interactions, PositionsOnBothMapsAndTheSupplySpots) {
    GameWorld world;
    EXPECT_FLOAT_EQ(world.interactablePosition(5).x, -8.4f);
    EXPECT_FLOAT_EQ(world.interactablePosition(7).z, 39.2f);
    // Ids outside 1 to 8 give empty results: 0 and 9 sit at 0 on the checked axis and cannot be
    // used, -1 has no label and 12 no duration.
    EXPECT_FLOAT_EQ(world.interactablePosition(0).x, 0.0f);
    EXPECT_FLOAT_EQ(world.interactablePosition(9).z, 0.0f);
    EXPECT_EQ(world.interactionLabel(-1), "");
    EXPECT_EQ(world.interactionDuration(12), 0.0f);
    EXPECT_FALSE(world.canInteract(0));
    EXPECT_FALSE(world.canInteract(9));

    world.selectMap(kMapBlacksiteKappa);
    EXPECT_FLOAT_EQ(world.interactablePosition(5).x, -10.5f);  // spot 0 until a host says otherwise
    EXPECT_FLOAT_EQ(world.interactablePosition(7).x, -18.5f);
    // batterySpot 3 moves the battery pickup to x 19.5 and filterSpot 2 the filter pickup to x
    // 10.0.
    world.batterySpot = 3;
    world.filterSpot = 2;
    EXPECT_FLOAT_EQ(world.interactablePosition(5).x, 19.5f);
    EXPECT_FLOAT_EQ(world.interactablePosition(7).x, 10.0f);
    EXPECT_FLOAT_EQ(world.interactablePosition(8).x, 12.0f);
    EXPECT_FLOAT_EQ(world.interactablePosition(3).y, 1.42f);
}

TEST(Interactions, AimRangeAndCone) {
    GameWorld world;
    // The player sits at the target's height looking straight down +z at it, so only distance
    // decides: the near limit lies between 0.04 and 0.06 m and the far one between 2.7 and 2.8 m.
    for (const auto& [distance, aimed] : {std::pair{0.04f, false}, std::pair{0.06f, true},
                                          std::pair{2.7f, true}, std::pair{2.8f, false}}) {
        const vec3 target = world.interactablePosition(kInteractionUplink);
        world.position = {target.x, target.y, target.z - distance};
        world.yaw = 0.0f;
        world.pitch = 0.0f;
        EXPECT_EQ(world.aimedInteractable() == kInteractionUplink, aimed) << distance;
    }
    faceInteraction(world, kInteractionUplink, 1.5f);
    world.yaw += 0.45f;  // cos 0.45 < 0.92
    EXPECT_EQ(world.aimedInteractable(), kInteractionNone);
}

TEST(Interactions, LargestDotWinsAndFinishedOnesCanStillBeAimed) {
    GameWorld world;
    killAll(world);
    // Battery and clean filter are both within reach from here; the view decides.
    world.position = {-8.2f, kEyeHeight, 37.6f};
    world.yaw = kPi;
    world.pitch = -0.45f;
    EXPECT_EQ(world.aimedInteractable(), kInteractionTakeBattery);
    world.yaw = 0.0f;
    world.pitch = -0.25f;
    EXPECT_EQ(world.aimedInteractable(), kInteractionTakeFilter);
    // Carrying the filter leaves its pickup aimable; only the prompt changes to a status text.
    world.filterCarried = true;
    EXPECT_EQ(world.aimedInteractable(), kInteractionTakeFilter);
    EXPECT_EQ(world.interactionPrompt(kInteractionTakeFilter), "CLEAN FILTER CARRIED");
}

TEST(Interactions, TurningAwayCancelsAndTheLatchWaitsForARelease) {
    GameWorld world;
    killAll(world);
    world.position = {-8.2f, kEyeHeight, 37.6f};
    world.yaw = kPi;
    world.pitch = -0.45f;
    // Ten held steps are enough to start the battery hold; looking at the filter then cancels it
    // on the next step.
    hold(world, holdE(), 10);
    ASSERT_EQ(world.activeInteraction, kInteractionTakeBattery);
    world.yaw = 0.0f;
    world.pitch = -0.25f;
    const std::string out = hold(world, holdE(), 1);
    EXPECT_EQ(out, "[Interaction] Cancelled TAKING BACKUP BATTERY\n");
    EXPECT_EQ(world.interactionsCancelled, 1u);
    // The cancel sets the latch just like a completion, so 30 more held steps start nothing.
    EXPECT_TRUE(world.interactLatch);
    hold(world, holdE(), 30);
    EXPECT_EQ(world.activeInteraction, kInteractionNone);  // still held: nothing starts
    hold(world, InputState{}, 1);
    // One released step clears the latch, and the next press starts the aimed filter at once.
    EXPECT_FALSE(world.interactLatch);
    EXPECT_EQ(hold(world, holdE(), 1), "[Interaction] Started TAKING CLEAN FILTER duration=1.1s\n");
}

TEST(Interactions, HoldingBeforeAimingStartsWhenTheAimArrives) {
    GameWorld world;
    faceInteraction(world, kInteractionReactor);
    const float yaw = world.yaw;
    world.yaw += 1.5f;
    // Holding while aimed elsewhere sets no latch, so the hold starts on the first step the aim
    // arrives, without a new press.
    hold(world, holdE(), 5);
    EXPECT_EQ(world.activeInteraction, kInteractionNone);
    world.yaw = yaw;
    hold(world, holdE(), 1);
    EXPECT_EQ(world.activeInteraction, kInteractionReactor);
}

TEST(Interactions, ReleasingEarlyLosesAllProgress) {
    GameWorld world;
    faceInteraction(world, kInteractionReactor);
    hold(world, holdE(), 100);
    // 100 held steps give 99 steps of progress because the first only starts the hold: 99/60/3.5
    // is about 0.471.
    EXPECT_NEAR(world.interactionProgress(), 99.0f * kFixedStep / 3.5f, 1e-4f);
    EXPECT_EQ(hold(world, InputState{}, 1), "[Interaction] Cancelled RESTORING REACTOR\n");
    EXPECT_EQ(world.interactionProgress(), 0.0f);
    // A release cancels, clears progress and leaves the latch off, so the next press can start at
    // once.
    EXPECT_FALSE(world.interactLatch);
    hold(world, holdE(), 2);
    // Two held steps again mean one start step plus one step of held time.
    EXPECT_NEAR(world.interactionHeldSeconds, kFixedStep, 1e-6f);

    // A press released in the very step it started cancels without a count.
    GameWorld quick;
    faceInteraction(quick, kInteractionReactor);
    hold(quick, holdE(), 1);
    // An empty log here, against the cancel line after 100 steps, shows that a hold with no
    // accumulated time is dropped silently.
    EXPECT_EQ(hold(quick, InputState{}, 1), "");
    EXPECT_EQ(quick.interactionsCancelled, 0u);
}

TEST(Interactions, LivingStalkersLockTheSupplyTasksOnly) {
    GameWorld world;
    killAll(world);
    world.stalkers[2].health = 40.0f;
    world.stalkers[2].state = kStalkerIdle;
    // A single living stalker far from everything still locks the pickups; distance plays no part.
    world.stalkers[2].position = {100.0f, 0.0f, 100.0f};
    faceInteraction(world, kInteractionTakeBattery);
    EXPECT_EQ(world.interactionPrompt(kInteractionTakeBattery),
              "THREAT LOCKOUT // CLEAR SERVICE WING (1 remaining)");
    hold(world, holdE(), 30);
    EXPECT_EQ(world.activeInteraction, kInteractionNone);
    EXPECT_FALSE(world.batteryCarried);

    faceInteraction(world, kInteractionReactor);
    // A release then a fresh press starts the reactor, which the lockout does not cover.
    hold(world, InputState{}, 1);
    hold(world, holdE(), 1);
    EXPECT_EQ(world.activeInteraction, kInteractionReactor);

    // Every flag set, but a stalker lives: the run is not complete.
    world.reactorRestored = world.oxygenRestored = world.uplinkRestored = world.containmentVerified = true;
    world.batteryCarried = world.batteryInstalled = world.filterCarried = world.filterReplaced = true;
    EXPECT_FALSE(world.isServiceRunComplete());
}

TEST(Interactions, PromptTable) {
    GameWorld world;
    EXPECT_EQ(world.interactionPrompt(1), "[HOLD E] Restore reactor distribution");
    EXPECT_EQ(world.interactionPrompt(2), "[HOLD E] Restore oxygen circulation");
    EXPECT_EQ(world.interactionPrompt(3), "[HOLD E] Restore communications uplink");
    EXPECT_EQ(world.interactionPrompt(4), "[HOLD E] Verify containment interlocks");
    // Before any kill the default four stalkers lock the battery socket prompt with 4 remaining.
    EXPECT_EQ(world.interactionPrompt(6), "THREAT LOCKOUT // CLEAR SERVICE WING (4 remaining)");
    EXPECT_EQ(world.interactionPrompt(0), "");
    world.reactorRestored = world.oxygenRestored = world.uplinkRestored = world.containmentVerified = true;
    // Finished systems switch to a status text instead of the hold prompt.
    EXPECT_EQ(world.interactionPrompt(1), "REACTOR ONLINE");
    EXPECT_EQ(world.interactionPrompt(2), "LIFE SUPPORT ONLINE");
    EXPECT_EQ(world.interactionPrompt(3), "COMMUNICATIONS ONLINE");
    EXPECT_EQ(world.interactionPrompt(4), "CONTAINMENT VERIFIED");

    killAll(world);
    EXPECT_EQ(world.interactionPrompt(5), "[HOLD E] Take backup battery");
    EXPECT_EQ(world.interactionPrompt(6), "BATTERY SOCKET EMPTY // FIND BACKUP BATTERY");
    EXPECT_EQ(world.interactionPrompt(7), "[HOLD E] Take clean filter cartridge");
    EXPECT_EQ(world.interactionPrompt(8), "FILTER CLOGGED // FIND REPLACEMENT");
    // Each pickup and its target step through three texts: waiting, carried, done.
    world.batteryCarried = world.filterCarried = true;
    EXPECT_EQ(world.interactionPrompt(5), "BACKUP BATTERY CARRIED");
    EXPECT_EQ(world.interactionPrompt(6), "[HOLD E] Install backup battery");
    EXPECT_EQ(world.interactionPrompt(7), "CLEAN FILTER CARRIED");
    EXPECT_EQ(world.interactionPrompt(8), "[HOLD E] Replace clogged filter");
    world.batteryInstalled = world.filterReplaced = true;
    EXPECT_EQ(world.interactionPrompt(5), "BACKUP BATTERY INSTALLED");
    EXPECT_EQ(world.interactionPrompt(6), "AUXILIARY BATTERY ONLINE");
    EXPECT_EQ(world.interactionPrompt(7), "FILTER SERVICE COMPLETE");
    EXPECT_EQ(world.interactionPrompt(8), "FILTRATION BANK SERVICED");

    world.runFailed = true;
    // A failed run overrides every id 1 to 9 with the same text, including 9, which otherwise
    // cannot be used; 0 stays empty.
    for (InteractionId id = 1; id <= 9; ++id) {
        EXPECT_EQ(world.interactionPrompt(id), "SERVICE WINDOW EXPIRED // RESTART RUN");
    }
    EXPECT_EQ(world.interactionPrompt(0), "");
}

TEST(Interactions, AFailedRunCancelsTheActiveHold) {
    GameWorld world;
    faceInteraction(world, kInteractionOxygen);
    hold(world, holdE(), 20);
    ASSERT_EQ(world.activeInteraction, kInteractionOxygen);
    // Failing mid-hold cancels with a log line and a count even while E is held.
    world.runFailed = true;
    EXPECT_EQ(hold(world, holdE(), 1), "[Interaction] Cancelled RESTORING OXYGEN\n");
    EXPECT_EQ(world.interactionsCancelled, 1u);
    EXPECT_FALSE(world.canInteract(kInteractionOxygen));
    // restartRun makes the same system usable again.
    world.restartRun();
    EXPECT_TRUE(world.canInteract(kInteractionOxygen));
}

}  // namespace
}  // namespace velmor
