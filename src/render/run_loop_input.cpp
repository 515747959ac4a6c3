/*
 * Helpers the game and editor run loops use to turn SDL events and keyboard state into an
 * InputState, keep MenuState in step with it, and time frames. In game mode MenuState is what
 * persists between frames: beginGameInput copies it into the input, the event and keyboard helpers
 * read it to drop look and action input while a menu is open, and applyFrameToMenus updates it
 * from the filled frame. The editor helpers apply no menu gating. The timing helpers clamp frame
 * steps, measure frame rate, compute limiter sleeps and format benchmark results.
 */
#include "render/run_loop_input.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <vulkan/vulkan_core.h>

#include "platform/sdl/input_source.h"

namespace velmor {

float clampedFrameSeconds(int64_t elapsedNanoseconds) {
    const float seconds = static_cast<float>(static_cast<double>(elapsedNanoseconds) / 1e9);
    // Steps are held between 0.1 ms and 50 ms; a 200 ms stall becomes 0.05 s, so one hitch never
    // moves the simulation more than 50 ms.
    return std::clamp(seconds, 0.0001f, 0.05f);
}

void beginGameInput(MenuState& menu, InputState& input) {
    copyMenuStateInto(menu, input);
    // Menu requests are copied into this frame's input, then cleared so each one acts only once.
    clearMenuRequests(menu);
    // A restart or load closes all three menus so play resumes right away.
    if (input.restartRequested || input.loadRequested) {
        menu.pauseMenuOpen = false;
        menu.mainMenuOpen = false;
        menu.missionScreenOpen = false;
    }
}

bool carriesResultsToKeep(const InputState& input) {
    return input.volumesChanged || input.graphicsApply || input.rayTracingApply || input.aiAudioApply ||
           input.saveRequested;
}

bool isQuitEvent(const SDL_Event& event) {
    return event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

void applyGameEvent(const SDL_Event& event, const LookSettings& look, MenuState& menu, InputState& input,
                    bool typingInGui) {
    const bool noMenu = !menu.anyMenuOpen();
    // Quit and window-close are handled first, whether or not a menu is open.
    if (isQuitEvent(event)) {
        input.quit = true;
        return;
    }
    switch (event.type) {
        case SDL_MOUSEMOTION:
            if (noMenu) {
                // Motion accumulates across all events of a frame; with sensitivity 0.5, a yrel of
                // 4 adds 2, or -2 when invertY is set.
                input.lookDeltaX += static_cast<float>(event.motion.xrel) * look.sensitivity;
                input.lookDeltaY +=
                    static_cast<float>(event.motion.yrel) * look.sensitivity * (look.invertY ? -1.0f : 1.0f);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (noMenu && event.button.button == SDL_BUTTON_LEFT) input.attack = true;
            break;
        case SDL_KEYDOWN:
            // Auto-repeat events are skipped, so a held key counts as one press.
            if (event.key.repeat) break;
            switch (event.key.keysym.scancode) {
                case SDL_SCANCODE_E: input.interactPressed = true; break;
                case SDL_SCANCODE_SPACE: input.jump = true; break;
                case SDL_SCANCODE_ESCAPE:
                case SDL_SCANCODE_AC_BACK: input.menuKey = true; break;
                case SDL_SCANCODE_M:
                    // M toggles the minimap except while the GUI takes text or the main or mission
                    // screen is up.
                    if (!typingInGui && !menu.mainMenuOpen && !menu.missionScreenOpen) menu.minimapShown = !menu.minimapShown;
                    break;
                case SDL_SCANCODE_F5: input.saveRequested = true; break;
                case SDL_SCANCODE_F9: input.loadRequested = true; break;
                default: break;
            }
            break;
        default: break;
    }
}

void applyMenuKey(MenuState& menu, const InputState& input) {
    // The menu key does nothing on the mission screen or while a warning shows; otherwise it
    // closes the main menu, or else toggles pause.
    if (!input.menuKey || menu.missionScreenOpen || menu.warningShown) return;
    if (menu.mainMenuOpen) {
        menu.mainMenuOpen = false;
    } else {
        menu.pauseMenuOpen = !menu.pauseMenuOpen;
    }
}

void applyGameKeyboard(const uint8_t* keys, const MenuState& menu, InputState& input) {
    // While any menu is open, the one-shot actions and look deltas gathered from this frame's
    // events are wiped.
    if (menu.anyMenuOpen()) {
        input.menuOpen = true;
        input.jump = false;
        input.attack = false;
        input.interactPressed = false;
        input.lookDeltaX = 0.0f;
        input.lookDeltaY = 0.0f;
        return;
    }
    input.menuOpen = false;
    auto held = [keys](SDL_Scancode key) { return keys && keys[key] != 0; };
    const float x = (held(SDL_SCANCODE_D) ? 1.0f : 0.0f) - (held(SDL_SCANCODE_A) ? 1.0f : 0.0f);
    const float y = (held(SDL_SCANCODE_W) ? 1.0f : 0.0f) - (held(SDL_SCANCODE_S) ? 1.0f : 0.0f);
    // With no movement key held, the axes keep whatever they held before this call, and the flags
    // below are derived from those values.
    if (std::fabs(x) > 0.001f || std::fabs(y) > 0.001f) {
        input.moveAxisX = x;
        input.moveAxisY = y;
    }
    // A dead zone of 0.12 turns the axes into direction flags, so an axis of 0.1 sets none.
    input.moveForward = input.moveAxisY > 0.12f;
    input.moveBack = input.moveAxisY < -0.12f;
    input.moveLeft = input.moveAxisX < -0.12f;
    input.moveRight = input.moveAxisX > 0.12f;
    input.sprint = held(SDL_SCANCODE_LSHIFT) || held(SDL_SCANCODE_RSHIFT);
    input.interactHeld = held(SDL_SCANCODE_E);
}

void applyMouseCapture(MenuState& menu, bool wanted, InputSource& source, SDL_Window* window) {
    // The input source is called only when the capture state actually changes.
    if (wanted == menu.mouseCaptured) return;
    source.setMouseCaptured(window, wanted);
    menu.mouseCaptured = wanted;
}

void applyFrameToMenus(const RenderFrame& frame, MenuState& menu, InputSource& source, SDL_Window* window) {
    if (frame.mpMatchStarted) {
        // The latch makes a match start act once: menus close and the mouse is captured on the
        // first frame with mpMatchStarted, and the latch resets when the flag drops.
        if (!menu.matchStartLatch) {
            menu.matchStartLatch = true;
            menu.pauseMenuOpen = false;
            menu.mainMenuOpen = false;
            menu.missionScreenOpen = false;
            applyMouseCapture(menu, true, source, window);
        }
    } else {
        menu.matchStartLatch = false;
    }
    // Mission completion opens the mission screen unless the main menu is up; while it is shown,
    // pause stays off and the mouse is released.
    if (frame.missionComplete && !menu.mainMenuOpen) menu.missionScreenOpen = true;
    if (menu.missionScreenOpen) {
        menu.pauseMenuOpen = false;
        applyMouseCapture(menu, false, source, window);
    }
}

void applyEditorEvent(const SDL_Event& event, const LookSettings& look, InputState& input) {
    if (isQuitEvent(event)) {
        input.quit = true;
        return;
    }
    switch (event.type) {
        case SDL_DROPFILE:
            // The dropped path is copied into a std::string.
            if (event.drop.file) input.droppedFiles.emplace_back(event.drop.file);
            break;
        case SDL_MOUSEMOTION:
            input.lookDeltaX += static_cast<float>(event.motion.xrel) * look.sensitivity;
            input.lookDeltaY +=
                static_cast<float>(event.motion.yrel) * look.sensitivity * (look.invertY ? -1.0f : 1.0f);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) input.mouseLeftDown = true;
            if (event.button.button == SDL_BUTTON_RIGHT) input.mouseRightDown = true;
            break;
        case SDL_KEYDOWN:
            if (event.key.repeat) break;
            if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) input.menuKey = true;
            if (event.key.keysym.scancode == SDL_SCANCODE_SPACE) input.jump = true;
            break;
        default: break;
    }
}

bool editorEventGoesToGui(const SDL_Event& event, bool mouseCaptured) {
    // With the mouse free, every event goes to the GUI; with it captured, mouse events go to the
    // camera and the rest still reach the GUI.
    if (!mouseCaptured) return true;
    switch (event.type) {
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: return false;
        default: return true;
    }
}

void applyEditorKeyboard(const uint8_t* keys, InputState& input) {
    auto held = [keys](SDL_Scancode key) { return keys && keys[key] != 0; };
    // The editor sets plain direction flags from the keys, with no axes or dead zone.
    input.moveForward = held(SDL_SCANCODE_W);
    input.moveBack = held(SDL_SCANCODE_S);
    input.moveLeft = held(SDL_SCANCODE_A);
    input.moveRight = held(SDL_SCANCODE_D);
    input.sprint = held(SDL_SCANCODE_LSHIFT) || held(SDL_SCANCODE_RSHIFT);
}

void FrameRateMeter::countFrame(int64_t nowNs) {
    ++frames;
    const int64_t elapsed = nowNs - windowStartNs;
    // The rate is recomputed over windows of at least 0.5 s; 31 frames over 0.52 s gives about
    // 59.6.
    if (elapsed >= 500'000'000) {
        rate = static_cast<double>(frames) / (static_cast<double>(elapsed) / 1e9);
        frames = 0;
        windowStartNs = nowNs;
    }
}

std::string titleWithFrameRate(const std::string& title, double rate) {
    if (rate <= 0.0) return title;
    // The rate is rounded, so 59.6 shows as "FPS 60", and a rate of 0 or below leaves the title
    // unchanged.
    return title + " | FPS " + std::to_string(std::lround(rate));
}

int64_t frameLimiterDelayNs(uint32_t targetFps, int64_t elapsedNs) {
    if (targetFps == 0) return 0;
    // The per-frame budget at 60 fps is 16,666,666 ns; after 10 ms of work the delay is 6,666,666
    // ns, and a target of 0 means no limit.
    const int64_t budget = 1'000'000'000 / static_cast<int64_t>(targetFps);
    if (elapsedNs < 0 || elapsedNs >= budget) return 0;
    return budget - elapsedNs;
}

const char* presentModeName(uint32_t presentMode) {
    switch (presentMode) {
        case VK_PRESENT_MODE_IMMEDIATE_KHR: return "IMMEDIATE";
        case VK_PRESENT_MODE_MAILBOX_KHR: return "MAILBOX";
        case VK_PRESENT_MODE_FIFO_KHR: return "FIFO";
        case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "FIFO_RELAXED";
        default: return "OTHER";
    }
}

std::string benchmarkSummary(uint64_t frames, double seconds, double minIntervalFps, double maxIntervalFps,
                             uint32_t presentMode) {
    const double average = seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0;
    // The sentinel values mean no one-second interval was measured, so both extremes fall back to
    // the average.
    if (minIntervalFps == std::numeric_limits<double>::max()) minIntervalFps = average;
    if (maxIntervalFps == 0.0) maxIntervalFps = average;
    std::ostringstream line;
    line << "[Benchmark] frames=" << frames << " seconds=" << seconds << " avg_fps=" << average
         << " ms_per_frame=" << (average != 0.0 ? 1000.0 / average : 0.0) << " min_1s_fps=" << minIntervalFps
         << " max_1s_fps=" << maxIntervalFps << " present=" << presentModeName(presentMode);
    return line.str();
}

}  // namespace velmor
