#pragma once

// The window and GPU side of the game's GUI: where its layout file and font come from. The GUI
// context itself lives with the VulkanContext (initImGui, shutdownImGui, recordGuiOverlay).

#include <string>

struct ImGuiIO;
struct SDL_Window;

namespace velmor {

// The font that covers the menus' Czech labels; without it the library's own font stands in.
inline constexpr const char* kGuiFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr float kGuiFontPixels = 15.0f;
inline constexpr const char* kGuiLayoutFileName = "velmor_layout.ini";

// Adds the UI font from `path` to the GUI's font atlas and says so on standard output; without the
// file, says on standard error that the library's own font stands in. True when the font was added.
bool addGuiFont(ImGuiIO& io, const char* path = kGuiFontPath);

// The absolute path of the layout file beside the executable. The string lives for the whole
// process, because the GUI library keeps only a pointer to it.
const std::string& guiLayoutFilePath();

// Starts the GUI library's SDL side of a frame for `window`: events already fed, this reads the
// pointer and the held buttons.
void beginGuiPlatformFrame(SDL_Window* window);

}  // namespace velmor
