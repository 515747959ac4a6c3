/*
 * Builds the per-frame HUD and the run-timer text. fillHud only reads world state through const
 * queries: countLivingHostiles, aimedInteractable, the interaction prompt and label helpers,
 * restoredSystemCount and interactablePosition. It writes the results into the RenderFrame: the
 * window-title status line, the HUD title, the objective checklist, the interaction hint and
 * progress, health and timer readouts, and the minimap rooms and markers. Each list it fills is
 * cleared first, so every call rebuilds the HUD from scratch rather than appending to last
 * frame's.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "game/game_world.h"

namespace velmor {

namespace {

// Checklist prefix for each objective line; the battery and filter lines build their own prefixes
// instead, including the "[>]" carrying state.
std::string mark(bool done) { return done ? "[OK] " : "[ ] "; }

// Rounds halves away from zero, as the HUD shows whole numbers.
int32_t roundToInt(float value) { return static_cast<int32_t>(std::lround(value)); }

}  // namespace

// Example: 61.2 s rounds up to 62 and prints "01:02"; -5 clamps to 0 and prints "00:00"; the
// ceiling of 3599999 prints at most "59999:59", well inside the 32-byte buffer.
std::string runTimerText(float seconds) {
    // Clamp before converting so that no timer value, however large, makes the conversion undefined.
    const float whole = std::clamp(std::ceil(seconds), 0.0f, 3599999.0f);
    // std::clamp passes NaN through unchanged because both of its comparisons fail, so the
    // isfinite test is what turns NaN into zero; infinities were already clamped to a bound.
    const int32_t s = std::isfinite(whole) ? static_cast<int32_t>(whole) : 0;
    // Splits whole seconds into minutes and leftover seconds, e.g. 125 gives 2 and 5.
    const int32_t minutes = s / 60;
    const int32_t rest = s - 60 * minutes;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes, rest);
    return text;
}

void GameWorld::fillHud(RenderFrame& frame) const {
    const bool junction = mapIndex == kMapServiceJunction;
    const int32_t living = countLivingHostiles();
    const InteractionId aimed = aimedInteractable();
    const std::string aimedPrompt = interactionPrompt(aimed);

    // Seven goals in all: the three systems, containment, every hostile down, battery installed
    // and filter replaced; the same seven conditions isServiceRunComplete checks, minus the failed
    // flag.
    const int32_t goals = restoredSystemCount() + (containmentVerified ? 1 : 0) + (living == 0 ? 1 : 0) +
                          (batteryInstalled ? 1 : 0) + (filterReplaced ? 1 : 0);
    std::string status = "Norvastel Prototype | Service Run " + std::to_string(goals) + "/7 | HP " +
                         std::to_string(roundToInt(health));
    if (restoredSystemCount() == 3) status += " | BASE SYSTEMS ONLINE";
    // The hostile count appears only once the player is past z 26.
    if (living > 0 && position.z > 26.0f) status += " | HOSTILES " + std::to_string(living);
    if (batteryCarried && !batteryInstalled) status += " | CARRYING: BACKUP BATTERY";
    if (filterCarried && !filterReplaced) status += " | CARRYING: CLEAN FILTER";
    if (activeInteraction != kInteractionNone) {
        const float progress = interactionProgress();
        // Twelve-cell bar, e.g. progress 0.5 gives 6 '#' and 6 '.'; the clamp keeps both string
        // lengths within 0..12 whatever progress returns.
        const int32_t filled = std::clamp(roundToInt(progress * 12.0f), 0, 12);
        status += " | " + interactionLabel(activeInteraction) + " [" + std::string(filled, '#') +
                  std::string(12 - filled, '.') + "] " + std::to_string(roundToInt(progress * 100.0f)) + "%";
    } else if (!aimedPrompt.empty()) {
        status += " | " + aimedPrompt;
    }
    frame.windowTitle = status;
    frame.hudVisible = true;

    if (junction) {
        frame.hudTitle = runFailed ? "SERVICE RUN FAILED // TIME EXPIRED" : "SERVICE RUN // STATION RECOVERY";
    } else {
        frame.hudTitle = runFailed ? "BLACKSITE KAPPA FAILED // TIME EXPIRED" : "CO-OP // BLACKSITE KAPPA";
    }

    // Killed count as 4 minus the living ones, matching the four-entry stalkers array.
    const std::string dead = std::to_string(4 - living);
    frame.objectiveLines.clear();
    frame.objectiveLines.push_back(mark(reactorRestored) +
                                   (junction ? "Restore reactor distribution" : "Bring reactor ring back online"));
    frame.objectiveLines.push_back(mark(oxygenRestored) +
                                   (junction ? "Restore oxygen circulation" : "Restart pressure / oxygen manifold"));
    frame.objectiveLines.push_back(mark(uplinkRestored) +
                                   (junction ? "Restore communications uplink" : "Restore command-core uplink"));
    frame.objectiveLines.push_back(mark(containmentVerified) +
                                   (junction ? "Verify containment interlocks" : "Verify bio-containment pods"));
    frame.objectiveLines.push_back(mark(living == 0) +
                                   (junction ? "Clear deep service wing hostiles (" : "Clear Kappa utility hub hostiles (") +
                                   dead + "/4)");
    // Three states per item: done, carried (deliver it), or not yet found (go fetch it).
    if (batteryInstalled) {
        frame.objectiveLines.push_back("[OK] Backup battery installed");
    } else if (batteryCarried) {
        frame.objectiveLines.push_back("[>] Deliver backup battery to auxiliary relay");
    } else {
        frame.objectiveLines.push_back(junction ? "[ ] Retrieve backup battery from Power Stores"
                                                : "[ ] Search supply areas for backup battery");
    }
    if (filterReplaced) {
        frame.objectiveLines.push_back("[OK] Filtration cartridge replaced");
    } else if (filterCarried) {
        frame.objectiveLines.push_back("[>] Carry clean filter to Filtration Bay");
    } else {
        frame.objectiveLines.push_back(junction ? "[ ] Retrieve and replace clogged filter"
                                                : "[ ] Search supply racks for a clean filter");
    }
    frame.objectiveLines.push_back(junction ? "Weapon: crowbar [LMB]"
                                            : "Co-op objective: stay together, cover interactions.");
    if (runFailed) {
        frame.objectiveLines.push_back("Restart from the pause menu.");
    } else {
        frame.objectiveLines.push_back(junction ? "Deep service wing: continue beyond Life Support."
                                                : "Map: Freight Atrium -> Research Wings -> Utility Hub -> Life Support");
    }

    // While an interaction runs the hint is fixed and progress is shown; otherwise the aimed
    // prompt is shown and progress is set to -1.
    if (activeInteraction != kInteractionNone) {
        frame.interactionHint = "Hold E until the operation completes";
        frame.interactionLabel = interactionLabel(activeInteraction);
        frame.interactionProgress = interactionProgress();
    } else {
        frame.interactionHint = aimedPrompt;
        frame.interactionLabel.clear();
        frame.interactionProgress = -1.0f;
    }

    frame.healthFraction = std::clamp(health / 100.0f, 0.0f, 1.0f);
    frame.health = roundToInt(health);
    frame.maxHealth = 100;
    frame.timerText = runTimerText(runTimer);
    // Remaining share of the ten-minute window, e.g. 300 s left gives 0.5.
    frame.timerFraction = std::clamp(runTimer / kServiceWindowSeconds, 0.0f, 1.0f);
    frame.timerWarning = runTimer <= 120.0f;
    frame.missionComplete = isServiceRunComplete();

    frame.minimapVisible = true;
    frame.minimapTitle = junction ? "SERVICE JUNCTION" : "BLACKSITE KAPPA";
    // Minimap bounds are fixed per map rather than derived from the walk zones.
    frame.minimapMin = junction ? MinimapPoint{-13.5f, -18.5f} : MinimapPoint{-23.0f, -30.0f};
    frame.minimapMax = junction ? MinimapPoint{13.5f, 43.0f} : MinimapPoint{23.0f, 64.0f};
    frame.minimapPlayer = {position.x, position.z};
    frame.minimapRooms.clear();
    // Each walk zone becomes one room rectangle, written as min corner then max corner.
    for (const WalkZone& zone : walkZones) {
        frame.minimapRooms.push_back({zone.minX, zone.minZ, zone.maxX, zone.maxZ});
    }
    frame.minimapMarkers.clear();
    // Indexed by id - 1 because ids 1..4 are exactly the four systems; a marker appears only for a
    // system not yet done.
    const bool systemsDone[4] = {reactorRestored, oxygenRestored, uplinkRestored, containmentVerified};
    for (InteractionId id = kInteractionReactor; id <= kInteractionContainment; ++id) {
        if (systemsDone[id - 1]) continue;
        const vec3 p = interactablePosition(id);
        frame.minimapMarkers.push_back({p.x, p.z, kMarkerSystem});
    }
    // Delivery markers appear only while the item is carried and not yet delivered, pointing at
    // its install spot.
    if (batteryCarried && !batteryInstalled) {
        const vec3 p = interactablePosition(kInteractionInstallBattery);
        frame.minimapMarkers.push_back({p.x, p.z, kMarkerDelivery});
    }
    if (filterCarried && !filterReplaced) {
        const vec3 p = interactablePosition(kInteractionReplaceFilter);
        frame.minimapMarkers.push_back({p.x, p.z, kMarkerDelivery});
    }
}

}  // namespace velmor
