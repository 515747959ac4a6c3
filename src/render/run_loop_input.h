#pragma once

// The run loops' decisions that need neither a GPU nor a window: how window events, held keys and
// menu results become one frame's InputState, how the menus open and close, how the frame rate is
// measured and shown, and how long the frame limiter waits. The loops in run_loops.cpp call these in
// their fixed per-frame order; tests drive them directly.

#include <SDL.h>

#include <cstdint>
#include <string>

#include "core/frame_records.h"
#include "render/gui/menu_state.h"

namespace velmor {

class InputSource;

struct LookSettings {
    float sensitivity = 1.0f;
    bool invertY = false;
};

// Frame time in seconds from steady-clock nanoseconds, held to 0.0001..0.05 s so a stall never
// launches the simulation and a zero interval never divides by zero downstream.
float clampedFrameSeconds(int64_t elapsedNanoseconds);

// The start of a game frame's input: menu results copied in, the menu's one-shot requests cleared,
// and a delivered new-run or load request closing every menu.
void beginGameInput(MenuState& menu, InputState& input);

// One window event of the game loop. "No menu" is judged as the menus stand when the event arrives.
// Key repeats are ignored for every key.
// typingInGui: a GUI text field has the keyboard, so letters are text, not the minimap key.
void applyGameEvent(const SDL_Event& event, const LookSettings& look, MenuState& menu, InputState& input,
                    bool typingInGui = false);

// The menu key: ignored on the mission screen and under a warning box, closes an open main menu, else
// toggles the pause menu.
void applyMenuKey(MenuState& menu, const InputState& input);

// With a menu open: menuOpen set and every action and look delta cleared. Without: the held keys
// give the movement axes, the four movement flags, sprint and the held interaction.
void applyGameKeyboard(const uint8_t* keys, const MenuState& menu, InputState& input);

// What the frame the callback filled does to the menus: the rising edge of a match start closes
// every menu, and a completed mission opens its screen (closing the pause menu) unless the main menu
// is showing. Capture changes go through `source`.
void applyFrameToMenus(const RenderFrame& frame, MenuState& menu, InputSource& source, SDL_Window* window);

// Brings the capture in line with `wanted` through the source when it differs from the menu's
// record of it.
void applyMouseCapture(MenuState& menu, bool wanted, InputSource& source, SDL_Window* window);

// One window event of the editor loop: quit, dropped files (copied; the caller releases SDL's copy),
// look deltas in every state, both mouse buttons, and Esc and Space only.
void applyEditorEvent(const SDL_Event& event, const LookSettings& look, InputState& input);
// Whether the editor hands an event to the GUI: mouse events stay with the view while captured.
bool editorEventGoesToGui(const SDL_Event& event, bool mouseCaptured);
// The editor's keyboard: plain movement flags (no axes) and sprint.
void applyEditorKeyboard(const uint8_t* keys, InputState& input);

// Quit or close request, in either loop.
bool isQuitEvent(const SDL_Event& event);

// Whether a frame's input carries results the player would lose if the loop ended without handing it
// to the callback: settings changed on the menu pages (volumes, graphics, ray tracing, generated
// audio) and a save request. The menus deliver their results a frame late, so a window closed right
// after a change would otherwise drop the last value the player saw.
bool carriesResultsToKeep(const InputState& input);

// Frames counted over windows of at least half a second; the rate stays 0 until the first window.
struct FrameRateMeter {
    uint64_t frames = 0;
    int64_t windowStartNs = 0;
    double rate = 0.0;

    explicit FrameRateMeter(int64_t nowNs = 0) : windowStartNs(nowNs) {}
    void countFrame(int64_t nowNs);
};

// The callback's title, with " | FPS " and the rounded rate once one has been measured.
std::string titleWithFrameRate(const std::string& title, double rate);

// Nanoseconds the limiter still waits after `elapsedNs` of a frame; 0 without a target, and 0 for a
// frame already over its budget (or timed by a clock that went backwards).
int64_t frameLimiterDelayNs(uint32_t targetFps, int64_t elapsedNs);

// "IMMEDIATE", "MAILBOX", "FIFO", "FIFO_RELAXED", else "OTHER".
const char* presentModeName(uint32_t presentMode);

// The closing line of a timed benchmark, without its line break. A minimum never lowered or a
// maximum never raised takes the average.
std::string benchmarkSummary(uint64_t frames, double seconds, double minIntervalFps, double maxIntervalFps,
                             uint32_t presentMode);

}  // namespace velmor
