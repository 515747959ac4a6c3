/*
 * Two input sources with one interface: SdlInputSource forwards to SDL, and ScriptedInputSource
 * replays frames of made-up events for tests. Frames are built with chained calls. pollEvent hands
 * out the current frame's events, then returns false once, and the next poll starts the following
 * frame. Starting a frame also resets the keyboard state to that frame's held keys and the mouse
 * state to its position. Once the script runs out, every further frame holds only a quit event.
 * Polled drop events from either source own a copied string, which releaseEventData frees.
 */
#include "platform/sdl/input_source.h"

#include "platform/sdl/sdl3_video.h"

namespace velmor {

void releaseEventData(SDL_Event& event) {
    // SDL allocates the name of every file and text drop (never of drop begin or complete).
    if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file) {
        // Nulling the pointer makes a second release of the same event do nothing.
        SDL_free(event.drop.file);
        event.drop.file = nullptr;
    }
}

// ---- SDL

bool SdlInputSource::pollEvent(SDL_Event& event) { return sdl::PollEvent(&event); }

const uint8_t* SdlInputSource::keyboardState() { return sdl::GetKeyboardState(nullptr); }

uint32_t SdlInputSource::mouseState(float* x, float* y) { return sdl::GetMouseState(x, y); }

void SdlInputSource::setMouseCaptured(SDL_Window* window, bool captured) {
    sdl::SetWindowRelativeMouseMode(window, captured);
    // Relative mode is always requested; the grab is set only when there is a window.
    if (window) SDL_SetWindowMouseGrab(window, captured ? SDL_TRUE : SDL_FALSE);
    if (captured) {
        sdl::HideCursor();
    } else {
        sdl::ShowCursor();
    }
}

// ---- script

namespace {

SDL_Event keyEvent(uint32_t type, SDL_Scancode key, bool repeat) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = key;
    // The key symbol is derived from the scancode through the current keyboard layout.
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    return e;
}

}  // namespace

ScriptedInputSource::Frame& ScriptedInputSource::Frame::keyDown(SDL_Scancode key, bool repeat) {
    events_.push_back({keyEvent(SDL_KEYDOWN, key, repeat), {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::press(SDL_Scancode key, bool repeat) {
    keyDown(key, repeat);
    // The release follows the press in the same frame and is never marked as a repeat.
    events_.push_back({keyEvent(SDL_KEYUP, key, false), {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::hold(SDL_Scancode key) {
    // Held keys produce no events; they only show in keyboardState while this frame is current.
    held_.push_back(key);
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::motion(int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    // Uses the position from the last mouseAt before this call, so mouseAt must come first within
    // the frame.
    e.motion.x = static_cast<int>(mouseX_);
    e.motion.y = static_cast<int>(mouseY_);
    events_.push_back({e, {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::click(uint8_t button) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = button;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = static_cast<int>(mouseX_);
    e.button.y = static_cast<int>(mouseY_);
    events_.push_back({e, {}});
    // Up reuses the down event, so both carry the same button and position.
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    events_.push_back({e, {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::wheel(int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = dy;
    events_.push_back({e, {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::drop(const std::string& path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    // The path is kept beside the event; the event's string is made only when the event is polled.
    events_.push_back({e, path});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    events_.push_back({e, {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::closeWindow() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    events_.push_back({e, {}});
    return *this;
}

ScriptedInputSource::Frame& ScriptedInputSource::Frame::mouseAt(float x, float y) {
    // Generates no event; the last value in the frame is also what mouseState reports while the
    // frame is current.
    mouseX_ = x;
    mouseY_ = y;
    return *this;
}

ScriptedInputSource::ScriptedInputSource() = default;

ScriptedInputSource::Frame& ScriptedInputSource::addFrame() { return frames_.emplace_back(); }

// Adds n frames without events, each holding the same keys.
void ScriptedInputSource::addFrames(size_t n, std::initializer_list<SDL_Scancode> held) {
    for (size_t i = 0; i < n; ++i) {
        Frame& frame = addFrame();
        for (SDL_Scancode key : held) frame.hold(key);
    }
}

void ScriptedInputSource::startNextFrame() {
    // Cleared first, so keys held in the previous frame read as released.
    keys_.fill(0);
    if (frames_.empty()) {
        // With the script empty, each frame started from now on is a quit-only frame; started_
        // counts only scripted frames.
        scriptDone_ = true;
        current_ = Frame{};
        current_.quit();
    } else {
        current_ = std::move(frames_.front());
        frames_.pop_front();
        ++started_;
    }
    nextEvent_ = 0;
    for (SDL_Scancode key : current_.held_) keys_[key] = 1;
}

bool ScriptedInputSource::pollEvent(SDL_Event& event) {
    // The false return that ended the last frame is what advances to the next one, so a loop that
    // polls until false uses one frame per pass.
    if (pollExhausted_) {
        startNextFrame();
        pollExhausted_ = false;
    }
    if (nextEvent_ >= current_.events_.size()) {
        pollExhausted_ = true;
        return false;
    }
    Frame::Event& next = current_.events_[nextEvent_++];
    event = next.event;
    // Each poll copies the path, so the caller owns the string and frees it with releaseEventData.
    if (event.type == SDL_DROPFILE) event.drop.file = SDL_strdup(next.dropPath.c_str());
    return true;
}

const uint8_t* ScriptedInputSource::keyboardState() { return keys_.data(); }

uint32_t ScriptedInputSource::mouseState(float* x, float* y) {
    if (x) *x = current_.mouseX_;
    if (y) *y = current_.mouseY_;
    return current_.buttons_;
}

// The window is ignored; each call is recorded in order.
void ScriptedInputSource::setMouseCaptured(SDL_Window* /*window*/, bool captured) {
    captured_ = captured;
    captureChanges_.push_back(captured);
}

}  // namespace velmor
