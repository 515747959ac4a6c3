/*
 * Draws the heads-up display with Dear ImGui from one frame's RenderFrame. Each frame, drawHud
 * computes a HudLayout from the current display size and then decides which fixed, input-less
 * panels to show. Each panel pins its own position and pivot with placeNext before Begin. The
 * minimap maps world x and z into a screen rectangle through minimapArea and minimapToScreen. The
 * layout, overlay, mapping and marker-style helpers depend only on their arguments and keep no
 * state between frames.
 */
#include "render/gui/hud.h"

#include <algorithm>

namespace velmor {
namespace {

const ImVec4 kTimerWarningColour(1.0f, 0.28f, 0.18f, 1.0f);

// Positions are pinned every frame so a resized window re-lays the HUD at once.
void placeNext(ImVec2 position, ImVec2 pivot, float backgroundAlpha) {
    ImGui::SetNextWindowBgAlpha(backgroundAlpha);
    ImGui::SetNextWindowPos(position, ImGuiCond_Always, pivot);
}

// Sits in the top-left corner, with its height capped at the space between the margins. Each
// optional line appears only when its status string is non-empty or, for draw distance, positive.
void drawStats(const RenderFrame& f, const HudLayout& l, double fps) {
    placeNext(ImVec2(l.margin, l.margin), ImVec2(0, 0), 0.58f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(250, 0), ImVec2(l.statsWidth, l.panelHeight));
    // ImGui::End is called whatever Begin returns, since Dear ImGui requires an End for every
    // Begin; every panel below pairs them the same way.
    if (ImGui::Begin("##NorvastelStats", nullptr, kHudWindowFlags)) {
        ImGui::TextUnformatted("NORVASTEL");
        ImGui::Separator();
        ImGui::Text("FPS: %.0f", fps);
        if (!f.qualityPresetName.empty()) ImGui::Text("Quality: %s", f.qualityPresetName.c_str());
        if (!f.rayTracingStatus.empty()) ImGui::TextWrapped("Ray tracing: %s", f.rayTracingStatus.c_str());
        if (!f.aiAudioStatus.empty()) ImGui::TextWrapped("AI audio: %s", f.aiAudioStatus.c_str());
        if (f.drawDistanceShown > 0.0f) ImGui::Text("Draw distance: %.0f m", f.drawDistanceShown);
        ImGui::TextDisabled("ESC menu  |  M minimap  |  F5 save  |  F9 load");
    }
    ImGui::End();
}

void drawMission(const RenderFrame& f, const HudLayout& l, float displayWidth) {
    // Pivot (1, 0) anchors the window's top-right corner at the right margin.
    placeNext(ImVec2(displayWidth - l.margin, l.margin), ImVec2(1, 0), 0.76f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(220, 0), ImVec2(l.missionWidth, l.panelHeight));
    if (ImGui::Begin("##NorvastelMission", nullptr, kHudWindowFlags)) {
        ImGui::SetWindowFontScale(1.15f);
        ImGui::TextWrapped("%s", f.hudTitle.c_str());
        ImGui::Separator();
        for (const std::string& line : f.objectiveLines) ImGui::TextWrapped("%s", line.c_str());
        ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
}

void drawHealth(const RenderFrame& f, const HudLayout& l, float displayHeight) {
    placeNext(ImVec2(l.margin, displayHeight - l.margin), ImVec2(0, 1), 0.82f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(285, 0), ImVec2(360, 120));
    if (ImGui::Begin("##NorvastelHealth", nullptr, kHudWindowFlags)) {
        ImGui::SetWindowFontScale(1.18f);
        ImGui::Text("HP  %d / %d", static_cast<int>(f.health), static_cast<int>(f.maxHealth));
        ImGui::SetWindowFontScale(1.0f);
        // The bar uses healthFraction clamped to 0..1, while the overlay text is chosen from the
        // absolute health value.
        ImGui::ProgressBar(std::clamp(f.healthFraction, 0.0f, 1.0f), ImVec2(300, 22), healthOverlay(f.health));
    }
    ImGui::End();
}

void drawTimer(const RenderFrame& f, const HudLayout& l, float displayWidth) {
    // Centred at the top with pivot (0.5, 0). The background is more opaque while timerWarning is
    // set, and a negative timerFraction hides the bar.
    placeNext(ImVec2(displayWidth * 0.5f, l.margin), ImVec2(0.5f, 0), f.timerWarning ? 0.9f : 0.78f);
    if (ImGui::Begin("##NorvastelTimer", nullptr, kHudWindowFlags)) {
        ImGui::TextUnformatted("SERVICE WINDOW");
        ImGui::SetWindowFontScale(1.55f);
        if (f.timerWarning) {
            ImGui::TextColored(kTimerWarningColour, "%s", f.timerText.c_str());
        } else {
            ImGui::TextUnformatted(f.timerText.c_str());
        }
        ImGui::SetWindowFontScale(1.0f);
        if (f.timerFraction >= 0.0f) ImGui::ProgressBar(std::clamp(f.timerFraction, 0.0f, 1.0f), ImVec2(210, 10), "");
    }
    ImGui::End();
}

void drawInteraction(const RenderFrame& f, float displayWidth, float displayHeight) {
    // The window's bottom centre sits 40 px above the display's bottom edge. A negative
    // interactionProgress hides the bar.
    placeNext(ImVec2(displayWidth * 0.5f, displayHeight - 40.0f), ImVec2(0.5f, 1), 0.78f);
    if (ImGui::Begin("##NorvastelInteraction", nullptr, kHudWindowFlags)) {
        ImGui::SetWindowFontScale(1.12f);
        if (!f.interactionLabel.empty()) ImGui::TextUnformatted(f.interactionLabel.c_str());
        if (!f.interactionHint.empty()) ImGui::TextUnformatted(f.interactionHint.c_str());
        if (f.interactionProgress >= 0.0f) {
            ImGui::ProgressBar(std::clamp(f.interactionProgress, 0.0f, 1.0f), ImVec2(360, 22));
        }
        ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
}

void drawMinimap(const RenderFrame& f, const HudLayout& l) {
    // Fixed 112 px from the top and resized to the layout every frame. It is drawn as background,
    // rooms, markers and then player, so the player dot lands on top.
    placeNext(ImVec2(l.margin, 112.0f), ImVec2(0, 0), 0.58f);
    ImGui::SetNextWindowSize(ImVec2(l.minimapWidth, l.minimapHeight), ImGuiCond_Always);
    if (ImGui::Begin("##NorvastelMinimap", nullptr, kMinimapWindowFlags)) {
        ImGui::TextUnformatted(f.minimapTitle.empty() ? "MINIMAP" : f.minimapTitle.c_str());
        ImGui::SameLine();
        ImGui::TextDisabled("N ^");

        const MinimapArea area = minimapArea(ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail());
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(area.topLeft, area.bottomRight, IM_COL32(5, 10, 14, 150), 4.0f);
        draw->AddRect(area.topLeft, area.bottomRight, IM_COL32(150, 205, 220, 145), 4.0f, 0, 1.2f);

        for (const MinimapRect& room : f.minimapRooms) {
            // The mapping flips both axes, so a room's max corner lands top-left and its min
            // corner bottom-right.
            const ImVec2 topLeft = minimapToScreen(area, f.minimapMin, f.minimapMax, room.maxX, room.maxZ);
            const ImVec2 bottomRight = minimapToScreen(area, f.minimapMin, f.minimapMax, room.minX, room.minZ);
            draw->AddRectFilled(topLeft, bottomRight, IM_COL32(64, 82, 88, 118), 1.5f);
            draw->AddRect(topLeft, bottomRight, IM_COL32(145, 170, 178, 105), 1.5f, 0, 1.0f);
        }
        for (const MinimapMarker& marker : f.minimapMarkers) {
            const MinimapMarkerStyle style = minimapMarkerStyle(marker.kind);
            draw->AddCircleFilled(minimapToScreen(area, f.minimapMin, f.minimapMax, marker.x, marker.z), style.radius,
                                  style.colour, 16);
        }
        const ImVec2 player = minimapToScreen(area, f.minimapMin, f.minimapMax, f.minimapPlayer.x, f.minimapPlayer.z);
        draw->AddCircleFilled(player, 5.0f, IM_COL32(115, 255, 130, 245), 18);
        draw->AddCircle(player, 7.0f, IM_COL32(220, 255, 225, 220), 18, 1.2f);
    }
    ImGui::End();
}

void drawToast(const RenderFrame& f, float displayWidth) {
    placeNext(ImVec2(displayWidth * 0.5f, 22.0f), ImVec2(0.5f, 0), 0.86f);
    if (ImGui::Begin("##NorvastelToast", nullptr, kHudWindowFlags)) {
        ImGui::SetWindowFontScale(1.15f);
        ImGui::TextUnformatted(f.toastText.c_str());
        ImGui::SetWindowFontScale(1.0f);
    }
    ImGui::End();
}

}  // namespace

// Example for 1920x1080: margin is max(12.96, 10) = 12.96, statsWidth 844.8 clamps to 560,
// missionWidth 576 to 430, panelHeight is 1054.08, minimapWidth 326.4 clamps to 280 and
// minimapHeight 324 to 250.
HudLayout hudLayout(float w, float h) {
    HudLayout l;
    l.margin = std::max(std::min(w, h) * 0.012f, 10.0f);
    l.statsWidth = std::clamp(w * 0.44f, 280.0f, 560.0f);
    l.missionWidth = std::clamp(w * 0.3f, 240.0f, 430.0f);
    l.panelHeight = std::max(h - 2.0f * l.margin, 120.0f);
    l.minimapWidth = std::clamp(w * 0.17f, 180.0f, 280.0f);
    l.minimapHeight = std::clamp(h * 0.3f, 150.0f, 250.0f);
    return l;
}

const char* healthOverlay(int32_t health) {
    if (health <= 25) return "CRITICAL";
    if (health <= 50) return "INJURED";
    return "";
}

// The right and bottom edges also sit 4 px inside the available size. Example: cursor (10, 50)
// with available (200, 150) gives (14, 54) to (206, 196). With only 10 px available, the far edge
// is still 20 px from the cursor.
MinimapArea minimapArea(ImVec2 p, ImVec2 a) {
    return {ImVec2(p.x + 4.0f, p.y + 4.0f), ImVec2(p.x + std::max(a.x - 4.0f, 20.0f), p.y + std::max(a.y - 4.0f, 20.0f))};
}

// Example: bounds (0,0) to (10,20) and area (0,0)-(100,200) put x 2.5, z 5 at (75, 150), a quarter
// of the way in from the right and bottom edges.
ImVec2 minimapToScreen(const MinimapArea& area, MinimapPoint lo, MinimapPoint hi, float x, float z) {
    const float spanX = std::max(0.001f, hi.x - lo.x);
    const float spanZ = std::max(0.001f, hi.z - lo.z);
    const float width = area.bottomRight.x - area.topLeft.x;
    const float height = area.bottomRight.y - area.topLeft.y;
    // Seen from above with larger z up, the camera's right-handed view puts larger x on the left
    // (facing +z, +x is to the player's left), so the map runs x from right to left; otherwise a
    // step to the right would move the player's dot to the left.
    return ImVec2(area.bottomRight.x - std::clamp((x - lo.x) / spanX, 0.0f, 1.0f) * width,
                  area.bottomRight.y - std::clamp((z - lo.z) / spanZ, 0.0f, 1.0f) * height);
}

// Kinds 1 to 3 have their own radius and colour; any other kind, 0 included, gets the 3.5 px amber
// default.
MinimapMarkerStyle minimapMarkerStyle(uint32_t kind) {
    switch (kind) {
        case 1: return {4.0f, IM_COL32(90, 220, 255, 230)};
        case 2: return {4.0f, IM_COL32(255, 72, 60, 230)};
        case 3: return {4.2f, IM_COL32(80, 210, 255, 235)};
        default: return {3.5f, IM_COL32(255, 208, 78, 220)};
    }
}

// The five panels hide while the main menu is open or hudVisible is false, and each also needs its
// own data; a label alone does not open the interaction panel. The minimap follows
// menu.minimapShown and the frame's minimapVisible rather than hudVisible. The toast shows
// whenever it has text, even over the main menu.
void drawHud(const RenderFrame& f, const MenuState& menu, double measuredFps) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const HudLayout layout = hudLayout(display.x, display.y);
    if (!menu.mainMenuOpen && f.hudVisible) {
        drawStats(f, layout, measuredFps);
        if (!f.hudTitle.empty()) drawMission(f, layout, display.x);
        if (f.healthFraction >= 0.0f) drawHealth(f, layout, display.y);
        if (!f.timerText.empty()) drawTimer(f, layout, display.x);
        if (!f.interactionHint.empty() || f.interactionProgress >= 0.0f) drawInteraction(f, display.x, display.y);
    }
    if (menu.minimapShown && f.minimapVisible && !menu.mainMenuOpen && !menu.missionScreenOpen) drawMinimap(f, layout);
    if (!f.toastText.empty()) drawToast(f, display.x);
}

}  // namespace velmor
