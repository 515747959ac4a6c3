#pragma once

// The HUD drawn over the 3D frame: stats, mission, health, timer and interaction panels, the minimap
// and the toast, from the RenderFrame the frame callback filled. Pure Dear ImGui: call between
// ImGui::NewFrame and ImGui::Render; the backend side lives with the renderer.

#include <imgui.h>

#include <cstdint>

#include "core/frame_records.h"
#include "render/gui/menu_state.h"

namespace velmor {

// Sizes that follow the display, recomputed every frame from the GUI's display size.
struct HudLayout {
    float margin = 10.0f;
    float statsWidth = 280.0f;
    float missionWidth = 240.0f;
    float panelHeight = 120.0f;
    float minimapWidth = 180.0f;
    float minimapHeight = 150.0f;
};
HudLayout hudLayout(float displayWidth, float displayHeight);

inline constexpr ImGuiWindowFlags kHudWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
    ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
// Fixed size, so it neither auto-resizes nor skips focus on appearing.
inline constexpr ImGuiWindowFlags kMinimapWindowFlags =
    kHudWindowFlags & ~(ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
inline constexpr ImGuiWindowFlags kMenuWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
    ImGuiWindowFlags_NoSavedSettings;

// Overlay of the health bar: "CRITICAL" at 25 or less, "INJURED" at 50 or less, else empty.
const char* healthOverlay(int32_t health);

// The minimap's drawing rectangle in screen pixels.
struct MinimapArea {
    ImVec2 topLeft;
    ImVec2 bottomRight;
};
// From the window cursor's screen position and the available content size: inset 4 px, at least
// 20 px across even in a window too small for it.
MinimapArea minimapArea(ImVec2 cursorScreenPos, ImVec2 available);
// World (x, z) to screen, larger z higher up; points outside the bounds land on the edge, and bounds
// of zero size never divide by zero.
ImVec2 minimapToScreen(const MinimapArea& area, MinimapPoint boundsMin, MinimapPoint boundsMax, float x, float z);

struct MinimapMarkerStyle {
    float radius = 3.5f;
    ImU32 colour = 0;
};
MinimapMarkerStyle minimapMarkerStyle(uint32_t kind);

// The five panels (while the main menu is closed), the minimap and the toast. measuredFps is the run
// loop's last measured frame rate.
void drawHud(const RenderFrame& frame, const MenuState& menu, double measuredFps);

}  // namespace velmor
