// Draws each launcher page with SDL's software renderer and writes it as a PNG, for the README:
//   launcher_pages OUTPUT_DIRECTORY
// The capability texts come from this machine's real probes.

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "frontend/launcher/launcher_state.h"
#include "frontend/launcher/launcher_view.h"
#include "platform/sdl/gui_window.h"
#include "render/upscale/probes.h"

namespace {

using namespace velmor;
using namespace velmor::launcher;

// Returns whether the PNG was written; rows are passed as tightly packed three-byte pixels, width
// times 3 bytes apart.
bool writePage(sdl::SoftwareGuiCanvas& canvas, LauncherState& state, const LauncherFonts& fonts,
               const std::filesystem::path& file) {
    const sdl::GuiColor background{kBackground[0], kBackground[1], kBackground[2]};
    for (int i = 0; i < 3; ++i) {  // let auto-sized items settle
        canvas.beginFrame();
        ImGui::NewFrame();
        // false: Enter is not pressed in these frames, and any commands drawLauncher returns are
        // dropped.
        drawLauncher(state, fonts, false);
        canvas.render(background);
    }
    const std::vector<uint8_t> rgb = canvas.rgbPixels();
    return stbi_write_png(file.c_str(), canvas.width(), canvas.height(), 3, rgb.data(), canvas.width() * 3) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 on wrong usage and with 1 when the canvas cannot be made or any page fails to
    // write.
    if (argc != 2) {
        std::fprintf(stderr, "usage: launcher_pages OUTPUT_DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);

    LauncherState state;
    state.rayCapabilities = probeRayTracing();
    state.upscalers = probeUpscalers();
    state.settingsPath = out / "unused_settings.ini";
    completeServices(state.services);

    // The context comes first because the fonts and style are loaded into the current ImGui
    // context; no ini file is kept between runs.
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    const LauncherFonts fonts = loadLauncherFonts();
    applyLauncherStyle();
    std::string error;
    auto canvas = sdl::SoftwareGuiCanvas::create(kWindowWidth, kWindowHeight, error);
    if (!canvas) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    createLauncherControls(state);
    bool ok = writePage(*canvas, state, fonts, out / "launcher-main.png");
    // Names follow the tab order from index 0 to 4, giving launcher-video.png through
    // launcher-multiplayer.png.
    const char* tabs[kTabCount] = {"video", "performance", "audio", "controls", "multiplayer"};
    showSettingsPage(state, true);
    for (int tab = 0; tab < kTabCount; ++tab) {
        showSettingsTab(state, tab);
        // ok stays on the right of && so every tab is drawn and written even after an earlier
        // failure.
        ok = writePage(*canvas, state, fonts, out / ("launcher-" + std::string(tabs[tab]) + ".png")) && ok;
    }
    // The canvas is released while the ImGui context it drew with still exists.
    canvas.reset();
    ImGui::DestroyContext(context);
    return ok ? 0 : 1;
}
