/*
 * Adapts the SDL3-style calls to SDL2 by translating flags and return conventions: SDL2's
 * zero-on-success codes become true, and its integer mouse coordinates become floats. The Vulkan
 * extension list and the base path live in function statics, so the pointers returned for them are
 * owned here. The display check starts SDL's video and then either stops it again or, through
 * DisplayConnection, keeps it until that object is destroyed. Message boxes fall back to standard
 * error, and the timing calls use the steady clock.
 */
#include "platform/sdl/sdl3_video.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_vulkan.h>

namespace velmor::sdl {

uint32_t WasInit(uint32_t flags) { return SDL_WasInit(flags); }

bool InitSubSystem(uint32_t flags) { return SDL_InitSubSystem(flags) == 0; }

void QuitSubSystem(uint32_t flags) { SDL_QuitSubSystem(flags); }

const char* GetError() { return SDL_GetError(); }

SDL_Window* CreateWindow(const char* title, int width, int height, uint64_t flags) {
    // SDL3 flags not listed here are dropped, and the missing position of SDL3's creation call is
    // supplied by centring on both axes.
    Uint32 sdl2Flags = 0;
    if (flags & kWindowFullscreen) sdl2Flags |= SDL_WINDOW_FULLSCREEN;
    if (flags & kWindowVulkan) sdl2Flags |= SDL_WINDOW_VULKAN;
    if (flags & kWindowHidden) sdl2Flags |= SDL_WINDOW_HIDDEN;
    if (flags & kWindowResizable) sdl2Flags |= SDL_WINDOW_RESIZABLE;
    if (flags & kWindowHighPixelDensity) sdl2Flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, sdl2Flags);
}

void DestroyWindow(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

bool SetWindowFullscreen(SDL_Window* window, bool fullscreen) {
    // Turning full screen on uses SDL2's desktop-sized variant, so the display mode is left
    // unchanged.
    return SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

bool SetWindowTitle(SDL_Window* window, const char* title) {
    if (!window) return false;
    SDL_SetWindowTitle(window, title);
    return true;
}

bool SetWindowSize(SDL_Window* window, int width, int height) {
    if (!window) return false;
    SDL_SetWindowSize(window, width, height);
    return true;
}

bool GetWindowSizeInPixels(SDL_Window* window, int* width, int* height) {
    if (!window) return false;
    SDL_GetWindowSizeInPixels(window, width, height);
    return true;
}

// SDL2's relative mode applies to the mouse as a whole, not to one window, so the window argument
// goes unused.
bool SetWindowRelativeMouseMode(SDL_Window* /*window*/, bool enabled) {
    return SDL_SetRelativeMouseMode(enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

bool ShowCursor() { return SDL_ShowCursor(SDL_ENABLE) >= 0; }

bool HideCursor() { return SDL_ShowCursor(SDL_DISABLE) >= 0; }

// This is the usual two-call query: the first call, with no array, learns the count and the second
// fills the array. The static vector keeps the names alive after return and is refilled on the
// next call. If either call fails, the count is zeroed and null is returned.
char const* const* Vulkan_GetInstanceExtensions(uint32_t* count) {
    static std::vector<const char*> names;
    unsigned int n = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr)) {
        if (count) *count = 0;
        return nullptr;
    }
    names.assign(n, nullptr);
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, names.data())) {
        if (count) *count = 0;
        return nullptr;
    }
    names.resize(n);
    if (count) *count = n;
    return names.data();
}

bool Vulkan_CreateSurface(SDL_Window* window, VkInstance instance, const VkAllocationCallbacks* /*allocator*/,
                          VkSurfaceKHR* surface) {
    return SDL_Vulkan_CreateSurface(window, instance, surface) == SDL_TRUE;
}

void Vulkan_DestroySurface(VkInstance instance, VkSurfaceKHR surface, const VkAllocationCallbacks* allocator) {
    if (instance == VK_NULL_HANDLE || surface == VK_NULL_HANDLE) return;
    // The destroy function is resolved through the instance rather than called directly; when the
    // lookup yields null, nothing is destroyed.
    auto destroy = reinterpret_cast<PFN_vkDestroySurfaceKHR>(vkGetInstanceProcAddr(instance, "vkDestroySurfaceKHR"));
    if (destroy) destroy(instance, surface, allocator);
}

bool PollEvent(SDL_Event* event) { return SDL_PollEvent(event) == 1; }

const uint8_t* GetKeyboardState(int* count) { return SDL_GetKeyboardState(count); }

uint32_t GetMouseState(float* x, float* y) {
    int ix = 0;
    int iy = 0;
    const uint32_t buttons = SDL_GetMouseState(&ix, &iy);
    if (x) *x = static_cast<float>(ix);
    if (y) *y = static_cast<float>(iy);
    return buttons;
}

const char* GetBasePath() {
    // The path is fetched once and copied, and SDL's buffer is then freed, so later calls return
    // the cached copy. A null from SDL is not cached, so the next call asks again.
    static std::string cached;
    static bool known = false;
    if (!known) {
        char* path = SDL_GetBasePath();
        if (!path) return nullptr;
        cached = path;
        SDL_free(path);
        known = true;
    }
    return cached.c_str();
}

namespace {
std::atomic<bool> systemMessageBoxesFail{false};
}  // namespace

void SetSystemMessageBoxesFail(bool fail) { systemMessageBoxesFail = fail; }

bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, SDL_Window* window) {
    Uint32 sdl2Flags = SDL_MESSAGEBOX_INFORMATION;
    // Error wins over warning when both bits are set, and with neither the box is informational;
    // for example, flags 0x30 give SDL_MESSAGEBOX_ERROR.
    if (flags & kMessageBoxError) sdl2Flags = SDL_MESSAGEBOX_ERROR;
    else if (flags & kMessageBoxWarning) sdl2Flags = SDL_MESSAGEBOX_WARNING;
    if (!systemMessageBoxesFail && SDL_ShowSimpleMessageBox(sdl2Flags, title, message, window) == 0) return true;
    std::fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
    return false;
}

namespace {
bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// The display check; with `keep`, the video start made for it is kept when a display is there.
std::string checkDisplay(bool keep) {
    const bool userChoseDriver = environmentSet("SDL_VIDEODRIVER");
    // Without either variable no X or Wayland display can be reached, and starting SDL's video only
    // to learn that makes the Wayland client library complain on standard error where no session
    // directory exists (a plain SSH shell, a container).
    if (!userChoseDriver && !environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY")) {
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return std::string("no video driver could start (") + SDL_GetError() + ")";
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string reason;
    // Example: with DISPLAY set but no reachable server, SDL may come up as offscreen, which
    // yields a reason; if the user set SDL_VIDEODRIVER=dummy, the same driver is accepted.
    if (!userChoseDriver && driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        reason = std::string("SDL found no display and fell back to its ") + driver + " video driver";
    }
    // SDL counts its starts, so stopping this one leaves a video that someone else started running.
    if (!keep || !reason.empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The start is kept only when keep is set and the reason is empty, so a failed check never
    // leaves video started.
    return reason;
}
}  // namespace

std::string DisplayUnavailableReason() { return checkDisplay(false); }

DisplayConnection::~DisplayConnection() {
    if (held_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::string DisplayConnection::open() {
    // A second open while held reports success without starting video again, which keeps the
    // destructor's single stop balanced.
    if (held_) return {};
    std::string reason = checkDisplay(true);
    held_ = reason.empty();
    return reason;
}

void Delay(uint32_t milliseconds) { SDL_Delay(milliseconds); }

void DelayPrecise(uint64_t nanoseconds) {
    using Clock = std::chrono::steady_clock;
    // The deadline is taken first. Example: 5,000,000 ns sleeps about 4 ms and then yields until
    // the deadline, 800,000 ns skips the sleep and only yields, and 0 returns at once.
    const auto deadline = Clock::now() + std::chrono::nanoseconds(nanoseconds);
    constexpr auto kSpinMargin = std::chrono::milliseconds(1);
    const auto now = Clock::now();
    if (deadline - now > kSpinMargin) std::this_thread::sleep_for(deadline - now - kSpinMargin);
    while (Clock::now() < deadline) std::this_thread::yield();
}

uint64_t GetTicksNS() {
    // Counted from the steady clock's epoch, which is unspecified, so only differences between two
    // readings carry meaning.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace velmor::sdl
