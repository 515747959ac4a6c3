/*
 * Implements the Service Run's hold-E interactions. A table of eight rows, indexed by id - 1,
 * gives each interaction a label, a hold time, a place on each map and a completion log line;
 * Blacksite Kappa's two pick-ups instead sit at the supply spot chosen by batterySpot or
 * filterSpot. aimedInteractable finds the target in front of the camera, and canInteract gates it
 * on objective flags, the failed flag and cleared hostiles. interactionStep, called once per
 * update with input and dt, drives the shared activeInteraction, interactionHeldSeconds and
 * interactLatch state. It starts, advances, cancels or completes an interaction, and completing
 * one sets that objective flag.
 */
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

#include "game/game_world.h"

namespace velmor {

namespace {

// Aim window: the target must be 0.05 to 2.75 m from the eye, and its direction must have a dot
// product with the view above 0.92, roughly a 23-degree cone.
constexpr float kAimMinDistance = 0.05f;
constexpr float kAimMaxDistance = 2.75f;
constexpr float kAimDot = 0.92f;

struct InteractionInfo {
    const char* label;
    float holdSeconds;
    vec3 junction;
    vec3 kappa;  // unused for the two supply pick-ups, whose place is a supply spot
    const char* completionLine;
};

// Row order must match the InteractionId values, since lookups use id - 1.
const InteractionInfo kInteractions[8] = {
    {"RESTORING REACTOR", 3.5f, {-3.62f, 1.24f, 7.0f}, {-6.35f, 1.24f, 12.0f},
     "[Service Run] Reactor distribution restored"},
    {"RESTORING OXYGEN", 4.0f, {0.0f, 1.24f, 20.96f}, {0.0f, 1.24f, 49.25f},
     "[Service Run] Oxygen circulation restored"},
    {"RESTORING UPLINK", 3.0f, {-2.44f, 1.48f, 15.2f}, {0.0f, 1.42f, 40.2f},
     "[Service Run] Communications uplink restored"},
    {"VERIFYING CONTAINMENT", 2.5f, {3.62f, 1.24f, 7.0f}, {6.35f, 1.24f, 12.0f},
     "[Containment] Interlocks verified. Cell remains sealed."},
    {"TAKING BACKUP BATTERY", 0.9f, {-8.4f, 0.85f, 36.0f}, {}, "[Service Run] Backup battery acquired"},
    {"INSTALLING BACKUP BATTERY", 2.4f, {3.62f, 1.2f, 34.2f}, {7.1f, 1.2f, 33.5f},
     "[Service Run] Backup battery installed in auxiliary relay"},
    {"TAKING CLEAN FILTER", 1.1f, {-8.1f, 1.2f, 39.2f}, {}, "[Service Run] Clean filter cartridge acquired"},
    {"REPLACING CLOGGED FILTER", 3.0f, {8.05f, 1.25f, 39.48f}, {12.0f, 1.25f, 40.5f},
     "[Service Run] Clogged filtration cartridge replaced"},
};

// Four possible Blacksite Kappa spots for each pick-up; the builder places a terminal prop at all
// of them.
const vec3 kBatterySupplySpots[4] = {
    {-10.5f, 0.7f, -5.0f}, {10.5f, 0.7f, -10.0f}, {-19.8f, 0.7f, 44.0f}, {19.5f, 0.7f, 30.8f}};
const vec3 kFilterSupplySpots[4] = {
    {-18.5f, 0.81f, 30.8f}, {-10.5f, 0.81f, 44.0f}, {10.0f, 0.81f, 44.0f}, {-7.2f, 0.81f, 52.0f}};

// Aim candidates in the order that breaks ties of equal dot products.
constexpr InteractionId kAimOrder[8] = {1, 4, 2, 3, 5, 6, 7, 8};

// Every table lookup below is guarded by this, so ids outside 1..8 never index the arrays.
bool validInteraction(InteractionId id) { return id >= 1 && id <= 8; }

}  // namespace

// The modulo keeps any index in range, e.g. 6 selects spot 2.
vec3 batterySupplySpot(uint8_t index) { return kBatterySupplySpots[index % 4]; }
vec3 filterSupplySpot(uint8_t index) { return kFilterSupplySpots[index % 4]; }

// Invalid ids give the origin, which sits behind the aim-distance check only if the player is
// farther than 2.75 m from it.
vec3 GameWorld::interactablePosition(InteractionId id) const {
    if (!validInteraction(id)) return {};
    if (mapIndex == kMapServiceJunction) return kInteractions[id - 1].junction;
    if (id == kInteractionTakeBattery) return batterySupplySpot(batterySpot);
    if (id == kInteractionTakeFilter) return filterSupplySpot(filterSpot);
    return kInteractions[id - 1].kappa;
}

std::string GameWorld::interactionLabel(InteractionId id) const {
    return validInteraction(id) ? kInteractions[id - 1].label : "";
}

float GameWorld::interactionDuration(InteractionId id) const {
    return validInteraction(id) ? kInteractions[id - 1].holdSeconds : 0.0f;
}

// Example: a 4.0 s hold with 1.0 s accrued gives 0.25; it returns 0 when nothing is active.
float GameWorld::interactionProgress() const {
    const float hold = interactionDuration(activeInteraction);
    if (activeInteraction == kInteractionNone || hold <= 0.0f) return 0.0f;
    return std::clamp(interactionHeldSeconds / hold, 0.0f, 1.0f);
}

int32_t GameWorld::restoredSystemCount() const {
    return (reactorRestored ? 1 : 0) + (oxygenRestored ? 1 : 0) + (uplinkRestored ? 1 : 0);
}

bool GameWorld::isServiceRunComplete() const {
    return !runFailed && restoredSystemCount() == 3 && containmentVerified && countLivingHostiles() == 0 &&
           batteryInstalled && filterReplaced;
}

// The four systems need only the run not to have failed; the battery and filter chains also need
// every hostile down, and they enforce take-before-install through the carried flags.
bool GameWorld::canInteract(InteractionId id) const {
    if (runFailed || !validInteraction(id)) return false;
    const bool clear = countLivingHostiles() == 0;
    switch (id) {
        case kInteractionReactor: return !reactorRestored;
        case kInteractionOxygen: return !oxygenRestored;
        case kInteractionUplink: return !uplinkRestored;
        case kInteractionContainment: return !containmentVerified;
        case kInteractionTakeBattery: return clear && !batteryCarried && !batteryInstalled;
        case kInteractionInstallBattery: return clear && batteryCarried && !batteryInstalled;
        case kInteractionTakeFilter: return clear && !filterCarried && !filterReplaced;
        case kInteractionReplaceFilter: return clear && filterCarried && !filterReplaced;
        default: return false;
    }
}

// Aim ignores canInteract, so finished or locked targets are still found and their status prompts
// shown. Best starts at kAimDot and only a strictly greater dot replaces it, so on equal dots the
// earlier entry in kAimOrder wins.
InteractionId GameWorld::aimedInteractable() const {
    const vec3 f = cameraForward();
    float best = kAimDot;
    InteractionId result = kInteractionNone;
    for (InteractionId candidate : kAimOrder) {
        const vec3 d = vec3Subtract(interactablePosition(candidate), position);
        const float dist = vec3Length(d);
        if (dist < kAimMinDistance || dist > kAimMaxDistance) continue;
        // Normalising by the distance makes the dot the cosine of the angle to the view; the
        // minimum-distance check keeps this division away from zero.
        const float dot = vec3Dot(vec3Scale(d, 1.0f / dist), f);
        if (dot > best) {
            best = dot;
            result = candidate;
        }
    }
    return result;
}

std::string GameWorld::interactionPrompt(InteractionId id) const {
    // A failed run overrides every prompt except the empty one for no target.
    if (runFailed && id != kInteractionNone) return "SERVICE WINDOW EXPIRED // RESTART RUN";
    // Mirrors canInteract's cleared-hostiles requirement for ids 5..8, so a locked-out target
    // explains why.
    if (id >= kInteractionTakeBattery && id <= kInteractionReplaceFilter) {
        const int32_t living = countLivingHostiles();
        if (living > 0) {
            return "THREAT LOCKOUT // CLEAR SERVICE WING (" + std::to_string(living) + " remaining)";
        }
    }
    switch (id) {
        case kInteractionReactor:
            return reactorRestored ? "REACTOR ONLINE" : "[HOLD E] Restore reactor distribution";
        case kInteractionOxygen:
            return oxygenRestored ? "LIFE SUPPORT ONLINE" : "[HOLD E] Restore oxygen circulation";
        case kInteractionUplink:
            return uplinkRestored ? "COMMUNICATIONS ONLINE" : "[HOLD E] Restore communications uplink";
        case kInteractionContainment:
            return containmentVerified ? "CONTAINMENT VERIFIED" : "[HOLD E] Verify containment interlocks";
        case kInteractionTakeBattery:
            if (batteryInstalled) return "BACKUP BATTERY INSTALLED";
            return batteryCarried ? "BACKUP BATTERY CARRIED" : "[HOLD E] Take backup battery";
        case kInteractionInstallBattery:
            if (batteryInstalled) return "AUXILIARY BATTERY ONLINE";
            return batteryCarried ? "[HOLD E] Install backup battery" : "BATTERY SOCKET EMPTY // FIND BACKUP BATTERY";
        case kInteractionTakeFilter:
            if (filterReplaced) return "FILTER SERVICE COMPLETE";
            return filterCarried ? "CLEAN FILTER CARRIED" : "[HOLD E] Take clean filter cartridge";
        case kInteractionReplaceFilter:
            if (filterReplaced) return "FILTRATION BANK SERVICED";
            return filterCarried ? "[HOLD E] Replace clogged filter" : "FILTER CLOGGED // FIND REPLACEMENT";
        default:
            return "";
    }
}

// Call order within one step: release check, then either progress or cancel of the active
// interaction, or a possible new start.
void GameWorld::interactionStep(const InputState& input, float dt) {
    const InteractionId aimed = aimedInteractable();
    const bool held = input.interactHeld;
    // Releasing E is the only thing that clears the latch.
    if (!held) interactLatch = false;

    if (activeInteraction != kInteractionNone) {
        const InteractionId active = activeInteraction;
        // Progress continues only while E is held, the same target stays aimed and it is still
        // allowed; breaking any of these cancels it.
        if (held && aimed == active && canInteract(active)) {
            interactionHeldSeconds += dt;
            // Completes on the step where the accrued time reaches the row's hold time, e.g. 3.5 s
            // for the reactor.
            if (interactionHeldSeconds >= interactionDuration(active)) {
                activeInteraction = kInteractionNone;
                interactionHeldSeconds = 0.0f;
                // Latch so the still-held key cannot immediately start another interaction after
                // this one completes.
                interactLatch = true;
                if (canInteract(active)) {
                    ++interactions;
                    ++interactionsCompleted;
                    switch (active) {
                        case kInteractionReactor: reactorRestored = true; break;
                        case kInteractionOxygen: oxygenRestored = true; break;
                        case kInteractionUplink: uplinkRestored = true; break;
                        case kInteractionContainment: containmentVerified = true; break;
                        case kInteractionTakeBattery: batteryCarried = true; break;
                        case kInteractionInstallBattery: batteryInstalled = true; break;
                        case kInteractionTakeFilter: filterCarried = true; break;
                        case kInteractionReplaceFilter: filterReplaced = true; break;
                        default: break;
                    }
                    std::cout << kInteractions[active - 1].completionLine << "\n";
                }
            }
        } else {
            // A cancel is counted and logged only if some time had accrued; starting adds no time,
            // so a cancel on the very next step after a start with zero dt goes uncounted.
            if (interactionHeldSeconds > 0.0f) {
                ++interactionsCancelled;
                std::cout << "[Interaction] Cancelled " << interactionLabel(active) << "\n";
            }
            activeInteraction = kInteractionNone;
            interactionHeldSeconds = 0.0f;
            // Looking away while holding E latches it, so the player must release and press again
            // to restart.
            if (held) interactLatch = true;
        }
    } else if (held && !interactLatch && aimed != kInteractionNone && canInteract(aimed)) {
        activeInteraction = aimed;
        interactionHeldSeconds = 0.0f;
        ++interactionsStarted;
        std::cout << "[Interaction] Started " << interactionLabel(aimed) << " duration="
                  << interactionDuration(aimed) << "s\n";
    }
}

}  // namespace velmor
