#pragma once

// What the menus and in-game pages decided, kept by the run loop for its whole run. Menus write only
// here; each frame the loop copies it into the fresh InputState and clears the one-shot requests, so
// a button's effect reaches the game on the next frame.

#include <cstdint>

#include "core/frame_records.h"
#include "frontend/menus/pages.h"

namespace velmor {

struct MenuState {
    // Menu and loop flags.
    bool pauseMenuOpen = false;
    bool mainMenuOpen = false;
    bool missionScreenOpen = false;
    bool mouseCaptured = true;
    bool minimapShown = false;     // M key and the pause menu's check box
    bool matchStartLatch = false;  // mpMatchStarted was set on the previous frame
    bool keepRunning = true;       // the callback's result; EXIT GAME clears it
    bool portrait = false;         // window taller than wide
    // A warning box the system could not show is drawn over the game; like a menu it holds the game
    // (no look, no actions, free mouse, dt 0) until its OK.
    bool warningShown = false;

    // One-shot requests: copied into the next InputState, then cleared.
    bool saveRequested = false;
    bool loadRequested = false;
    bool newRunRequested = false;
    bool findLobbiesRequested = false;
    bool leaveRequested = false;
    bool joinOrReadyRequested = false;
    bool mapChangeRequested = false;
    bool volumesChanged = false;
    bool graphicsApply = false;
    bool rayTracingApply = false;
    bool aiAudioApply = false;
    // Not a request but renewed the same way: the menus set it each frame they draw a volume slider
    // that is still held, so a released slider or a closed menu reports false on the next frame.
    bool volumeSliderHeld = false;

    // Pending values: kept until a menu or page changes them, copied into every InputState.
    uint8_t mapIndex = 1;
    char serverHost[kServerHostBufferBytes] = {};  // always zero-terminated
    char playerName[kPlayerNameBufferBytes] = {};  // always zero-terminated
    int32_t serverPort = kDefaultLobbyServerPort;  // reaches the game clamped to 1..65535
    float masterVolume = 0.75f;
    float sfxVolume = 0.85f;
    float uiVolume = 0.7f;
    float ambienceVolume = 0.45f;
    float musicVolume = 0.32f;
    int32_t quality = 2;
    uint32_t frameLimit = 60;  // 0 = unlimited
    bool vsync = false;
    bool dynamicResolution = true;
    bool rayTracingEnabled = false;
    int32_t rayTracingMode = 1;
    int32_t rayTracingQuality = 2;
    bool rtShadows = true;
    bool rtReflections = true;
    bool rtAmbientOcclusion = true;
    bool aiAudioEnabled = false;
    int32_t aiAudioCompute = 0;
    bool generateSfx = true;
    bool generateAmbience = true;
    bool generateMusic = true;

    // vsync: the renderer's VSync flag when the run loop starts.
    explicit MenuState(bool vsyncAtStart = false);

    bool anyMenuOpen() const { return pauseMenuOpen || mainMenuOpen || missionScreenOpen || warningShown; }
};

// The menu results into a fresh InputState: requests, pending values, the host up to its terminator,
// the port clamped to 1..65535.
void copyMenuStateInto(const MenuState& menu, InputState& input);
void clearMenuRequests(MenuState& menu);

}  // namespace velmor
