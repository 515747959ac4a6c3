#pragma once

// A small fixed-size window drawn by SDL's 2D renderer with Dear ImGui on top, and an offscreen twin
// that draws the same ImGui frames with SDL's software renderer into memory (no display needed).
// Input is fed into the current ImGui context from SDL's events, one mouse-button change per frame,
// so a press and release that arrive together still count as a click.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

struct ImDrawData;

namespace velmor::sdl {

struct GuiInput {
    bool closeRequested = false;  // the close box or a quit request
    bool enterPressed = false;
    bool eventSeen = false;
};

struct GuiColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

class GuiWindow {
public:
    // Creates a window that cannot be resized, centred in the display's usable area, with a renderer,
    // and binds the renderer backend to the current ImGui context. Null with `error` set on failure,
    // also when there is no display to show it on (DisplayUnavailableReason).
    static std::unique_ptr<GuiWindow> create(const char* title, int width, int height, std::string& error);
    ~GuiWindow();
    GuiWindow(const GuiWindow&) = delete;
    GuiWindow& operator=(const GuiWindow&) = delete;

    // Takes waiting events (blocking up to waitMs when none is queued) into the ImGui context.
    GuiInput pumpInput(int waitMs);
    void beginFrame();
    // Renders the current ImGui frame over a cleared background and presents it.
    void present(GuiColor background);

    SDL_Window* window() const { return window_; }

private:
    GuiWindow() = default;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool videoStarted_ = false;
    bool backendBound_ = false;
    std::deque<SDL_Event> pending_;
    bool mouseDown_ = false;
};

// Draws ImGui frames into memory with SDL's software renderer; for tests and screenshots.
class SoftwareGuiCanvas {
public:
    static std::unique_ptr<SoftwareGuiCanvas> create(int width, int height, std::string& error);
    ~SoftwareGuiCanvas();
    SoftwareGuiCanvas(const SoftwareGuiCanvas&) = delete;
    SoftwareGuiCanvas& operator=(const SoftwareGuiCanvas&) = delete;

    void beginFrame();
    void render(GuiColor background);
    GuiColor pixel(int x, int y) const;
    // Row-major RGB, three bytes a pixel.
    std::vector<uint8_t> rgbPixels() const;
    int width() const;
    int height() const;

private:
    SoftwareGuiCanvas() = default;
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool backendBound_ = false;
};

}  // namespace velmor::sdl
