/*
 * Opens a fixed-size window with a 2D renderer bound to ImGui's SDL renderer backend, or an
 * in-memory RGBA surface drawn by SDL's software renderer, and feeds SDL events into the current
 * ImGui context. Each frame, pumpInput runs first, then beginFrame, then the caller builds ImGui
 * widgets, then present or render. pumpInput keeps leftover events in pending_ across calls and
 * stops after any left-button or key change, so each change gets a frame of its own. Both classes
 * record how far creation got (videoStarted_, backendBound_, non-null handles), and their
 * destructors undo only those steps, in reverse order.
 */
#include "platform/sdl/gui_window.h"

#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>

#include "platform/sdl/sdl3_video.h"

namespace velmor::sdl {
namespace {

// Applies one event to ImGui's input. True when it changed a mouse button or a key, which ends the
// frame's input so the library sees the change held for at least one frame.
bool feedEvent(const SDL_Event& event, GuiInput& input, bool& mouseDown) {
    ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
        case SDL_QUIT:
            input.closeRequested = true;
            return false;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) input.closeRequested = true;
            // ImGui reads a position of -FLT_MAX as no mouse, so nothing stays hovered after the
            // pointer leaves the window.
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            return false;
        case SDL_MOUSEMOTION:
            io.MousePos = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
            return false;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            io.MousePos = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
            // Other buttons only move the pointer, and they never end the frame's input.
            if (event.button.button != SDL_BUTTON_LEFT) return false;
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            io.MouseDown[0] = down;
            // Comparing with the tracked state means a second down with no up in between returns
            // false and does not split the frame.
            const bool changed = down != mouseDown;
            mouseDown = down;
            return changed;
        }
        case SDL_MOUSEWHEEL:
            io.MouseWheel += static_cast<float>(event.wheel.y);
            return false;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_Scancode key = event.key.keysym.scancode;
            const bool down = event.type == SDL_KEYDOWN;
            // Enter is flagged before the range check and on every repeat, so the caller sees it
            // even for a key ImGui does not track.
            if (down && (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER)) input.enterPressed = true;
            // KeysDown is indexed by scancode, which is what bindNavigationKeys puts in KeyMap; a
            // scancode past the array is dropped.
            if (key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) return false;
            // A key repeat arrives as a down on a key that is already down, so it returns false
            // and does not end the frame.
            const bool changed = io.KeysDown[key] != down;
            io.KeysDown[key] = down;
            io.KeyShift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            io.KeyCtrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
            io.KeyAlt = (event.key.keysym.mod & KMOD_ALT) != 0;
            return changed;
        }
        default:
            return false;
    }
}

// Arrow keys move between controls, Space presses or opens the focused one, Escape closes an open
// list. Enter stays with the caller (it presses the page's default button); Tab is left out because
// this ImGui version tabs only into text fields.
void bindNavigationKeys() {
    ImGuiIO& io = ImGui::GetIO();
    // KeyMap maps each ImGuiKey to an index into KeysDown, and feedEvent writes KeysDown by
    // scancode, so these entries must stay scancodes.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
}

}  // namespace

std::unique_ptr<GuiWindow> GuiWindow::create(const char* title, int width, int height, std::string& error) {
    // A window on SDL's fallback driver would open unseen and wait for clicks that never come.
    const std::string noDisplay = DisplayUnavailableReason();
    if (!noDisplay.empty()) {
        error = noDisplay;
        return nullptr;
    }
    // Built before the first SDL call so that each early return below frees whatever was made so
    // far through the destructor.
    std::unique_ptr<GuiWindow> gui(new GuiWindow());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("video start failed: ") + SDL_GetError();
        return nullptr;
    }
    gui->videoStarted_ = true;
    SDL_Rect area{0, 0, 0, 0};
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    // Centred by hand inside the usable bounds of display 0; for example, a 1920x1040 area and an
    // 800x600 window give x = 560 and y = 220. If the query fails, SDL centres the window.
    if (SDL_GetDisplayUsableBounds(0, &area) == 0) {
        x = area.x + (area.w - width) / 2;
        y = area.y + (area.h - height) / 2;
    }
    gui->window_ = SDL_CreateWindow(title, x, y, width, height, SDL_WINDOW_SHOWN);
    if (gui->window_ == nullptr) {
        error = std::string("window creation failed: ") + SDL_GetError();
        return nullptr;
    }
    gui->renderer_ = SDL_CreateRenderer(gui->window_, -1, SDL_RENDERER_ACCELERATED);
    // Falls back to the software renderer when no accelerated one can be made.
    if (gui->renderer_ == nullptr) gui->renderer_ = SDL_CreateRenderer(gui->window_, -1, SDL_RENDERER_SOFTWARE);
    if (gui->renderer_ == nullptr) {
        error = std::string("renderer creation failed: ") + SDL_GetError();
        return nullptr;
    }
    if (!ImGui_ImplSDLRenderer_Init(gui->renderer_)) {
        error = "the GUI renderer backend did not start";
        return nullptr;
    }
    gui->backendBound_ = true;
    // Keeps the pointer off-window until the first motion event, so no control starts hovered.
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    bindNavigationKeys();
    return gui;
}

GuiWindow::~GuiWindow() {
    // The backend is shut down before its renderer is destroyed.
    if (backendBound_) ImGui_ImplSDLRenderer_Shutdown();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (videoStarted_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

GuiInput GuiWindow::pumpInput(int waitMs) {
    GuiInput input;
    SDL_Event event;
    // Blocks only when nothing was left over from the last call; leftover events return at once.
    if (pending_.empty() && waitMs > 0 && SDL_WaitEventTimeout(&event, waitMs) != 0) pending_.push_back(event);
    while (SDL_PollEvent(&event) != 0) pending_.push_back(event);
    while (!pending_.empty()) {
        const SDL_Event next = pending_.front();
        pending_.pop_front();
        input.eventSeen = true;
        // A press and a release queued together come out as two calls: the first stops after the
        // down, and the up stays in pending_ for the next frame.
        if (feedEvent(next, input, mouseDown_)) break;
    }
    return input;
}

void GuiWindow::beginFrame() {
    int width = 0;
    int height = 0;
    // The display size is read every frame from the window.
    SDL_GetWindowSize(window_, &width, &height);
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    ImGui_ImplSDLRenderer_NewFrame();
}

void GuiWindow::present(GuiColor background) {
    // ImGui::Render builds the draw data; the renderer is then cleared to an opaque background,
    // drawn and presented.
    ImGui::Render();
    SDL_SetRenderDrawColor(renderer_, background.r, background.g, background.b, 255);
    SDL_RenderClear(renderer_);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(renderer_);
}

std::unique_ptr<SoftwareGuiCanvas> SoftwareGuiCanvas::create(int width, int height, std::string& error) {
    std::unique_ptr<SoftwareGuiCanvas> canvas(new SoftwareGuiCanvas());
    // RGBA32 names a byte order of R, G, B, A on any endianness, which pixel relies on.
    canvas->surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (canvas->surface_ == nullptr) {
        error = std::string("surface creation failed: ") + SDL_GetError();
        return nullptr;
    }
    canvas->renderer_ = SDL_CreateSoftwareRenderer(canvas->surface_);
    if (canvas->renderer_ == nullptr) {
        error = std::string("software renderer creation failed: ") + SDL_GetError();
        // As in GuiWindow::create, the destructor frees what was already made.
        return nullptr;
    }
    if (!ImGui_ImplSDLRenderer_Init(canvas->renderer_)) {
        error = "the GUI renderer backend did not start";
        return nullptr;
    }
    canvas->backendBound_ = true;
    return canvas;
}

SoftwareGuiCanvas::~SoftwareGuiCanvas() {
    if (backendBound_) ImGui_ImplSDLRenderer_Shutdown();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (surface_ != nullptr) SDL_FreeSurface(surface_);
}

void SoftwareGuiCanvas::beginFrame() {
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(surface_->w), static_cast<float>(surface_->h));
    ImGui_ImplSDLRenderer_NewFrame();
}

void SoftwareGuiCanvas::render(GuiColor background) {
    ImGui::Render();
    SDL_SetRenderDrawColor(renderer_, background.r, background.g, background.b, 255);
    SDL_RenderClear(renderer_);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(renderer_);
}

int SoftwareGuiCanvas::width() const { return surface_->w; }
int SoftwareGuiCanvas::height() const { return surface_->h; }

GuiColor SoftwareGuiCanvas::pixel(int x, int y) const {
    // Outside the surface the default colour, black, is returned.
    if (x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return {};
    // Rows are pitch bytes apart, which can exceed width x 4; for example, x = 2 and y = 1 with a
    // pitch of 40 read from byte 48.
    const auto* row = static_cast<const uint8_t*>(surface_->pixels) + static_cast<ptrdiff_t>(y) * surface_->pitch;
    const uint8_t* texel = row + static_cast<ptrdiff_t>(x) * 4;
    return GuiColor{texel[0], texel[1], texel[2]};  // RGBA32 is byte order R, G, B, A
}

std::vector<uint8_t> SoftwareGuiCanvas::rgbPixels() const {
    std::vector<uint8_t> rgb;
    // A 4x2 canvas gives 24 bytes, row by row and left to right.
    rgb.reserve(static_cast<size_t>(surface_->w) * static_cast<size_t>(surface_->h) * 3);
    for (int y = 0; y < surface_->h; ++y) {
        for (int x = 0; x < surface_->w; ++x) {
            const GuiColor c = pixel(x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    return rgb;
}

}  // namespace velmor::sdl
