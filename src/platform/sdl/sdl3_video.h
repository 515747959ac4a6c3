#pragma once

// The SDL3-shaped video, window, Vulkan and timing calls the renderer and its run loops use, over
// SDL2 (SDL3 is not packaged for our target distribution). The names and argument lists follow SDL3
// so the callers read like SDL3 code; only this adapter knows SDL2 is underneath.

#include <cstdint>
#include <string>

#include <vulkan/vulkan_core.h>

struct SDL_Window;
union SDL_Event;

namespace velmor::sdl {

// Subsystem flags (SDL3 values and SDL2 values agree for these).
inline constexpr uint32_t kInitAudio = 0x00000010u;
inline constexpr uint32_t kInitVideo = 0x00000020u;
inline constexpr uint32_t kInitEvents = 0x00004000u;

// SDL3 window flags; translated to SDL2's at creation.
inline constexpr uint64_t kWindowFullscreen = 0x0000000000000001ull;
inline constexpr uint64_t kWindowVulkan = 0x0000000010000000ull;
inline constexpr uint64_t kWindowHidden = 0x0000000000000008ull;
inline constexpr uint64_t kWindowResizable = 0x0000000000000020ull;
inline constexpr uint64_t kWindowHighPixelDensity = 0x0000000000002000ull;

// Message box flags (SDL3 values).
inline constexpr uint32_t kMessageBoxError = 0x00000010u;
inline constexpr uint32_t kMessageBoxWarning = 0x00000020u;
inline constexpr uint32_t kMessageBoxInformation = 0x00000040u;

// Subsystems. Return true on success, like SDL3.
uint32_t WasInit(uint32_t flags);
bool InitSubSystem(uint32_t flags);
void QuitSubSystem(uint32_t flags);
const char* GetError();

// Windows. CreateWindow has SDL3's signature: no position, centred by the system.
SDL_Window* CreateWindow(const char* title, int width, int height, uint64_t flags);
void DestroyWindow(SDL_Window* window);
bool SetWindowFullscreen(SDL_Window* window, bool fullscreen);
bool SetWindowTitle(SDL_Window* window, const char* title);
bool SetWindowSize(SDL_Window* window, int width, int height);
bool GetWindowSizeInPixels(SDL_Window* window, int* width, int* height);
bool SetWindowRelativeMouseMode(SDL_Window* window, bool enabled);
bool ShowCursor();
bool HideCursor();

// Vulkan. The instance-extension list stays valid until the next call (SDL3 keeps it alive too).
char const* const* Vulkan_GetInstanceExtensions(uint32_t* count);
bool Vulkan_CreateSurface(SDL_Window* window, VkInstance instance, const VkAllocationCallbacks* allocator,
                          VkSurfaceKHR* surface);
void Vulkan_DestroySurface(VkInstance instance, VkSurfaceKHR surface, const VkAllocationCallbacks* allocator);

// Events and input. Events are SDL2's records (their names differ from SDL3's: SDL_WINDOWEVENT_CLOSE,
// key.keysym.scancode); dropped-file names must be released with SDL_free.
bool PollEvent(SDL_Event* event);
const uint8_t* GetKeyboardState(int* count);
uint32_t GetMouseState(float* x, float* y);

// Files and dialogs.
// The executable's directory with a trailing separator; null when unknown. Owned by the adapter.
const char* GetBasePath();
// Falls back to standard error when no message box can be shown.
bool ShowSimpleMessageBox(uint32_t flags, const char* title, const char* message, SDL_Window* window);
// Makes every system message box fail, as on an X server without core fonts, so tests can reach the
// fallbacks without a box that would wait for a click.
void SetSystemMessageBoxesFail(bool fail);

// Display. Empty when windows can be shown; otherwise why not, in a few words. Without an X or
// Wayland display SDL quietly falls back to its offscreen driver, where a window opens unseen and
// waits forever for input; the offscreen and dummy drivers therefore count as no display unless the
// user chose them in SDL_VIDEODRIVER. Without SDL_VIDEODRIVER, DISPLAY or WAYLAND_DISPLAY must be
// set (a console without a display server names its driver, e.g. SDL_VIDEODRIVER=kmsdrm).
std::string DisplayUnavailableReason();

// The program's hold on the display from a successful check until it ends. The launcher and the game
// window each start and stop SDL's video, and with nothing holding it in between SDL would close its
// display connection and open a new one: a virtual X server that resets itself when its last client
// leaves refuses connections while it does, so the game window could fail right after the check passed.
class DisplayConnection {
public:
    DisplayConnection() = default;
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    // DisplayUnavailableReason's check; when a display is there, SDL's video stays started until this
    // object goes. Empty when windows can be shown, otherwise why not.
    std::string open();
    bool held() const { return held_; }

private:
    bool held_ = false;
};

// Timing.
void Delay(uint32_t milliseconds);
// Sleeps until about 1 ms before the deadline, then waits on the steady clock for the rest, so frame
// limits hold to well under a millisecond without burning a core for the whole wait.
void DelayPrecise(uint64_t nanoseconds);
uint64_t GetTicksNS();

}  // namespace velmor::sdl
