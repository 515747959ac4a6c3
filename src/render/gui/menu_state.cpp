/*
 * Builds the menu state with its text buffers filled, copies it each frame into the game's
 * InputState, then clears its one-shot flags. copyMenuStateInto must run before clearMenuRequests
 * in a frame, or the requests the menus set are lost before the game sees them. Pending values
 * survive both calls.
 */
#include "render/gui/menu_state.h"

#include <algorithm>
#include <cstring>

namespace velmor {
namespace {

template <size_t N>
void copyText(char (&buffer)[N], const char* text) {
    // strncpy copies at most N - 1 bytes and adds no terminator when the text is longer, so the
    // last byte is set by hand. A text that is too long is cut to N - 1 characters.
    std::strncpy(buffer, text, N - 1);
    buffer[N - 1] = '\0';
}

// Up to the terminator, and never past the buffer even if one was overwritten without it.
template <size_t N>
std::string textOf(const char (&buffer)[N]) {
    return std::string(buffer, strnlen(buffer, N));
}

}  // namespace

// vsync starts from the renderer's flag, while host and name start from their defaults.
MenuState::MenuState(bool vsyncAtStart) : vsync(vsyncAtStart) {
    copyText(serverHost, kDefaultLobbyServerHost);
    copyText(playerName, kDefaultPlayerName);
}

void copyMenuStateInto(const MenuState& m, InputState& in) {
    in.saveRequested = m.saveRequested;
    in.loadRequested = m.loadRequested;
    in.restartRequested = m.newRunRequested;
    in.connectRequested = m.findLobbiesRequested;
    in.disconnectRequested = m.leaveRequested;
    in.joinRequested = m.joinOrReadyRequested;
    in.mapSelectRequested = m.mapChangeRequested;
    in.mapIndex = m.mapIndex;
    in.serverHost = textOf(m.serverHost);
    // The port is clamped in 32 bits before narrowing, so 0 or below becomes 1 and 70000 becomes
    // 65535 instead of wrapping to 4464.
    in.serverPort = static_cast<uint16_t>(std::clamp(m.serverPort, 1, 65535));
    in.playerName = textOf(m.playerName);
    in.volumesChanged = m.volumesChanged;
    in.volumeSliderHeld = m.volumeSliderHeld;
    in.masterVolume = m.masterVolume;
    in.sfxVolume = m.sfxVolume;
    in.uiVolume = m.uiVolume;
    in.ambienceVolume = m.ambienceVolume;
    in.musicVolume = m.musicVolume;
    in.graphicsApply = m.graphicsApply;
    in.quality = m.quality;
    in.maxFps = m.frameLimit;
    in.vsync = m.vsync;
    in.dynamicResolution = m.dynamicResolution;
    in.rayTracingApply = m.rayTracingApply;
    in.rayTracingEnabled = m.rayTracingEnabled;
    in.rayTracingMode = m.rayTracingMode;
    in.rayTracingQuality = m.rayTracingQuality;
    in.rtShadows = m.rtShadows;
    in.rtReflections = m.rtReflections;
    in.rtAmbientOcclusion = m.rtAmbientOcclusion;
    in.aiAudioApply = m.aiAudioApply;
    in.aiAudioEnabled = m.aiAudioEnabled;
    in.aiAudioCompute = m.aiAudioCompute;
    in.generateSfx = m.generateSfx;
    in.generateAmbience = m.generateAmbience;
    in.generateMusic = m.generateMusic;
}

// Only the one-shot flags and the held-slider flag drop here; pending values stay for every later
// frame.
void clearMenuRequests(MenuState& m) {
    m.saveRequested = false;
    m.loadRequested = false;
    m.newRunRequested = false;
    m.findLobbiesRequested = false;
    m.leaveRequested = false;
    m.joinOrReadyRequested = false;
    m.mapChangeRequested = false;
    m.volumesChanged = false;
    m.volumeSliderHeld = false;
    m.graphicsApply = false;
    m.rayTracingApply = false;
    m.aiAudioApply = false;
}

}  // namespace velmor
