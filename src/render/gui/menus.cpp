/*
 * Draws the mission-complete screen, the pause menu and the main menu with Dear ImGui, each as a
 * centred window whose widgets write straight into MenuState. drawGameGui draws the HUD, then
 * drawMenus picks at most one menu from the open flags. The pause and main menus share the
 * graphics, multiplayer and AI audio pages through small wrappers that hand each page pointers to
 * its MenuState fields. Buttons only set flags; the run loop acts on them.
 */
#include "render/gui/menus.h"

#include <imgui.h>

#include <cfloat>

#include "frontend/menus/pages.h"
#include "render/gui/hud.h"

namespace velmor {
namespace {

bool beginMenuWindow(const char* name, float backgroundAlpha) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowBgAlpha(backgroundAlpha);
    // The window is placed at the display's centre every frame with a centre pivot, so it stays
    // centred when its size or the display changes.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A menu grows to fit its pages, which are taller than a 720-pixel window: held to the display's
    // height, the lower pages and the buttons scroll into view with the wheel or the keyboard
    // instead of lying below the window's edge.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, display.y));
    // Callers pair this with ImGui::End even when it returns false, as Dear ImGui requires.
    return ImGui::Begin(name, nullptr, kMenuWindowFlags);
}

void title(const char* text, float scale) {
    // Only the title is scaled; the scale goes back to 1 so the widgets below keep their normal
    // size.
    ImGui::SetWindowFontScale(scale);
    ImGui::TextUnformatted(text);
    ImGui::SetWindowFontScale(1.0f);
}

// Starts from the frame's current volumes; any slider moved writes all five as the pending volumes.
// A slider still held is reported too, so the game can leave the settings file alone until it settles.
void volumeSliders(const RenderFrame& f, MenuState& menu, float width, const char* const (&labels)[5]) {
    float volumes[5] = {f.masterVolume, f.sfxVolume, f.uiVolume, f.ambienceVolume, f.musicVolume};
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        ImGui::SetNextItemWidth(width);
        // With |= every slider is still called after one has changed, so all five are drawn each
        // frame.
        changed |= ImGui::SliderFloat(labels[i], &volumes[i], 0.0f, 1.0f, "%.2f");
        // This flag is only ever set here, and clearMenuRequests drops it after the frame's copy,
        // so it reads true only while a slider is held.
        if (ImGui::IsItemActive()) menu.volumeSliderHeld = true;
    }
    // For example, dragging SFX from 0.85 to 0.6 writes 0.6 together with the frame's other four
    // volumes, unchanged, as the pending values.
    if (changed) {
        menu.masterVolume = volumes[0];
        menu.sfxVolume = volumes[1];
        menu.uiVolume = volumes[2];
        menu.ambienceVolume = volumes[3];
        menu.musicVolume = volumes[4];
        menu.volumesChanged = true;
    }
}

void settingsPages(const RenderFrame& f, const InputState& input, MenuState& m, const char* suffix, float width) {
    // The pages get pointers into MenuState, so what they change persists until a later change and
    // reaches the game through copyMenuStateInto.
    drawGraphicsPage({&f, &m.portrait, &input, &m.quality, &m.frameLimit, &m.vsync, &m.dynamicResolution,
                      &m.graphicsApply},
                     suffix, width);
    drawRayTracingPage({&f, &m.rayTracingEnabled, &m.rayTracingMode, &m.rayTracingQuality, &m.rtShadows,
                        &m.rtReflections, &m.rtAmbientOcclusion, &m.rayTracingApply},
                       suffix, width);
}

void multiplayerPage(const RenderFrame& f, MenuState& m, const char* suffix, float width) {
    // playerName and serverHost are passed as the character buffers themselves, so text edits land
    // directly in MenuState.
    drawMultiplayerPage({&f, &m.mapIndex, &m.mapChangeRequested, &m.joinOrReadyRequested, &m.leaveRequested,
                         m.playerName, &m.findLobbiesRequested, m.serverHost, &m.serverPort},
                        suffix, width, width);
}

void aiAudioPage(const RenderFrame& f, MenuState& m, const char* suffix, float width) {
    drawAiAudioPage({&f, &m.aiAudioEnabled, &m.aiAudioCompute, &m.generateSfx, &m.generateAmbience,
                     &m.generateMusic, &m.aiAudioApply},
                    suffix, width);
}

}  // namespace

void drawMissionCompleteMenu(const RenderFrame&, MenuState& menu) {
    if (beginMenuWindow("##MissionComplete", 0.94f)) {
        title("MISSION COMPLETE", 1.35f);
        ImGui::Separator();
        ImGui::TextUnformatted("SERVICE RUN // STATION RECOVERY");
        ImGui::TextUnformatted("Reactor, oxygen and communications restored.");
        ImGui::TextUnformatted("Containment interlocks verified. Cell remains sealed.");
        ImGui::Spacing();
        const ImVec2 size(260, 38);
        // This closes the screen and asks for a new run, which the game sees on the next frame.
        if (ImGui::Button("RESTART MISSION", size)) {
            menu.missionScreenOpen = false;
            menu.newRunRequested = true;
        }
        // drawMenus would hide this screen behind the main menu anyway, but clearing the flag
        // keeps the screen from coming back once the main menu closes.
        if (ImGui::Button("MAIN MENU", size)) {
            menu.missionScreenOpen = false;
            menu.mainMenuOpen = true;
        }
    }
    ImGui::End();
}

void drawPauseMenu(const RenderFrame& f, const InputState& input, MenuState& menu) {
    // Widget IDs are scoped to this window, so unlike the main menu's labels these carry no ##
    // suffix.
    static const char* const kVolumeLabels[5] = {"Master", "SFX / kroky", "UI / znelky", "Atmosfera", "Hudba"};
    constexpr float kWidth = 260.0f;
    if (beginMenuWindow("##PauseMenu", 0.94f)) {
        title("NORVASTEL // PAUSED", 1.18f);
        ImGui::Separator();
        if (ImGui::CollapsingHeader("GRAPHICS", ImGuiTreeNodeFlags_DefaultOpen)) {
            settingsPages(f, input, menu, "pause", kWidth);
        }
        if (ImGui::CollapsingHeader("MULTIPLAYER", ImGuiTreeNodeFlags_DefaultOpen)) {
            multiplayerPage(f, menu, "pause", kWidth);
        }
        if (ImGui::CollapsingHeader("AI GENERATED AUDIO", ImGuiTreeNodeFlags_DefaultOpen)) {
            aiAudioPage(f, menu, "pause", kWidth);
        }
        if (ImGui::CollapsingHeader("AUDIO", ImGuiTreeNodeFlags_DefaultOpen)) {
            volumeSliders(f, menu, kWidth, kVolumeLabels);
        }
        ImGui::Separator();
        ImGui::Checkbox("SHOW MINIMAP   [M]", &menu.minimapShown);
        const ImVec2 size(kWidth, 36);
        if (ImGui::Button("RESUME", size)) menu.pauseMenuOpen = false;
        // Saving leaves the pause menu open, while loading below closes it.
        if (ImGui::Button("SAVE GAME   [F5]", size)) menu.saveRequested = true;
        if (ImGui::Button("LOAD GAME   [F9]", size)) {
            menu.loadRequested = true;
            menu.pauseMenuOpen = false;
        }
        if (ImGui::Button("MAIN MENU", size)) {
            menu.pauseMenuOpen = false;
            menu.mainMenuOpen = true;
        }
        // This clears the callback's result; no menu flag changes.
        if (ImGui::Button("EXIT GAME", size)) menu.keepRunning = false;
    }
    ImGui::End();
}

void drawMainMenu(const RenderFrame& f, const InputState& input, MenuState& menu) {
    static const char* const kVolumeLabels[5] = {"Master##main", "SFX / footsteps##main", "UI / stings##main",
                                                 "Ambience##main", "Music##main"};
    constexpr float kWidth = 300.0f;
    if (beginMenuWindow("##MainMenu", 0.96f)) {
        title("NORVASTEL", 1.2f);
        ImGui::TextDisabled("VELMOR ENGINE // SERVICE RUN PROTOTYPE");
        ImGui::Separator();
        if (ImGui::CollapsingHeader("MULTIPLAYER", ImGuiTreeNodeFlags_DefaultOpen)) {
            multiplayerPage(f, menu, "main", kWidth);
        }
        if (ImGui::CollapsingHeader("GRAPHICS SETTINGS", ImGuiTreeNodeFlags_DefaultOpen)) {
            settingsPages(f, input, menu, "main", kWidth);
        }
        if (ImGui::CollapsingHeader("AI GENERATED AUDIO", ImGuiTreeNodeFlags_DefaultOpen)) {
            aiAudioPage(f, menu, "main", kWidth);
        }
        // Unlike the other headers, the audio section starts collapsed.
        if (ImGui::CollapsingHeader("AUDIO SETTINGS")) volumeSliders(f, menu, kWidth, kVolumeLabels);
        ImGui::Separator();
        const ImVec2 size(kWidth, 38);
        // The && short-circuits, so once the mission is complete the CONTINUE button is not drawn
        // at all.
        if (!f.missionComplete && ImGui::Button("CONTINUE SERVICE RUN", size)) menu.mainMenuOpen = false;
        if (ImGui::Button("NEW SERVICE RUN", size)) {
            menu.mainMenuOpen = false;
            menu.newRunRequested = true;
        }
        if (ImGui::Button("LOAD SAVE", size)) {
            menu.mainMenuOpen = false;
            menu.loadRequested = true;
        }
        if (ImGui::Button("EXIT GAME", size)) menu.keepRunning = false;
    }
    ImGui::End();
}

void drawMenus(const RenderFrame& f, const InputState& input, MenuState& menu) {
    // For example, with the mission screen and the main menu both open, the mission screen is
    // skipped and, unless the pause menu is open, the main menu is drawn.
    if (menu.missionScreenOpen && !menu.mainMenuOpen) {
        drawMissionCompleteMenu(f, menu);
    } else if (menu.pauseMenuOpen) {
        drawPauseMenu(f, input, menu);
    } else if (menu.mainMenuOpen) {
        drawMainMenu(f, input, menu);
    }
}

void drawGameGui(const RenderFrame& f, const InputState& input, MenuState& menu, double measuredFps) {
    // The HUD is drawn every frame, whether or not a menu is open; the menu window follows it.
    drawHud(f, menu, measuredFps);
    drawMenus(f, input, menu);
}

}  // namespace velmor
