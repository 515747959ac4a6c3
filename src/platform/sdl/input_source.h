#pragma once

// Where the run loops get their input: pending window events, the held keys, the mouse position and
// the mouse capture. The game reads SDL through SdlInputSource; tests feed a ScriptedInputSource
// frame by frame, so the loops run the same code without a keyboard or a person at the mouse.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace velmor {

class InputSource {
public:
    virtual ~InputSource() = default;

    // The next pending event, false when there is none. Dropped-file and dropped-text events carry
    // an SDL_malloc'd name that the caller releases with releaseEventData.
    virtual bool pollEvent(SDL_Event& event) = 0;
    // SDL_NUM_SCANCODES entries, non-zero while held; valid until the next pollEvent.
    virtual const uint8_t* keyboardState() = 0;
    // The mouse position in window coordinates and the held buttons (SDL_BUTTON masks).
    virtual uint32_t mouseState(float* x, float* y) = 0;
    // Relative mode, grab and a hidden cursor together when captured; all three undone on release.
    virtual void setMouseCaptured(SDL_Window* window, bool captured) = 0;
};

// Frees what SDL allocated for an event (the dropped-file or dropped-text name) and clears the
// pointer, so a name is released exactly once, after whoever needed it copied it.
void releaseEventData(SDL_Event& event);

// The real thing: SDL's event queue, keyboard and mouse.
class SdlInputSource final : public InputSource {
public:
    bool pollEvent(SDL_Event& event) override;
    const uint8_t* keyboardState() override;
    uint32_t mouseState(float* x, float* y) override;
    void setMouseCaptured(SDL_Window* window, bool captured) override;
};

// A script of frames. Each frame is what the loop sees in one iteration: its events, the keys held
// while it samples the keyboard, and the mouse. The loop moves to the next scripted frame on its
// first pollEvent after one that returned false; once the script is used up, every poll delivers a
// quit event, so a loop never outlives its script.
class ScriptedInputSource final : public InputSource {
public:
    class Frame {
    public:
        // A key press (not a repeat unless asked) followed by its release in the same frame.
        Frame& press(SDL_Scancode key, bool repeat = false);
        Frame& keyDown(SDL_Scancode key, bool repeat = false);
        Frame& hold(SDL_Scancode key);
        Frame& motion(int dx, int dy);
        Frame& click(uint8_t button = SDL_BUTTON_LEFT);
        Frame& wheel(int dy);
        Frame& drop(const std::string& path);
        Frame& quit();
        Frame& closeWindow();
        Frame& mouseAt(float x, float y);

    private:
        friend class ScriptedInputSource;
        struct Event {
            SDL_Event event{};
            std::string dropPath;  // SDL_DROPFILE: copied into SDL memory when delivered
        };
        std::vector<Event> events_;
        std::vector<SDL_Scancode> held_;
        float mouseX_ = 0.0f;
        float mouseY_ = 0.0f;
        uint32_t buttons_ = 0;
    };

    ScriptedInputSource();
    ~ScriptedInputSource() override = default;

    // Appends one frame and returns it for filling; references stay valid while frames are added.
    Frame& addFrame();
    // Appends n frames that hold the given keys (none: idle frames).
    void addFrames(size_t n, std::initializer_list<SDL_Scancode> held = {});

    bool pollEvent(SDL_Event& event) override;
    const uint8_t* keyboardState() override;
    uint32_t mouseState(float* x, float* y) override;
    void setMouseCaptured(SDL_Window* window, bool captured) override;

    // Frames the loop has started (moved into) so far, and frames still waiting.
    size_t framesStarted() const { return started_; }
    size_t framesLeft() const { return frames_.size(); }
    // True once the loop has polled past the last scripted frame.
    bool finished() const { return scriptDone_; }
    bool mouseCaptured() const { return captured_; }
    // Every change of capture the loop asked for, in order.
    const std::vector<bool>& captureChanges() const { return captureChanges_; }

private:
    void startNextFrame();

    std::deque<Frame> frames_;
    Frame current_;
    size_t nextEvent_ = 0;
    bool pollExhausted_ = true;  // the previous poll returned false: the next one starts a frame
    bool scriptDone_ = false;
    size_t started_ = 0;
    std::array<uint8_t, SDL_NUM_SCANCODES> keys_{};
    bool captured_ = false;
    std::vector<bool> captureChanges_;
};

}  // namespace velmor
