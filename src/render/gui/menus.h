#pragma once

// The mission-complete screen, the pause menu and the main menu. Their buttons drive the run loop's
// menu state machine by writing MenuState only; the requests reach the game on the next frame.
// Pure Dear ImGui: call between ImGui::NewFrame and ImGui::Render.

#include "core/frame_records.h"
#include "render/gui/menu_state.h"

namespace velmor {

void drawMissionCompleteMenu(const RenderFrame& frame, MenuState& menu);
// input: this frame's InputState, for the graphics page's viewport size.
void drawPauseMenu(const RenderFrame& frame, const InputState& input, MenuState& menu);
void drawMainMenu(const RenderFrame& frame, const InputState& input, MenuState& menu);

// At most one menu: the mission screen while the main menu is closed, else the pause menu, else the
// main menu.
void drawMenus(const RenderFrame& frame, const InputState& input, MenuState& menu);

// One GUI frame's windows in order: HUD, minimap and toast, then at most one menu.
void drawGameGui(const RenderFrame& frame, const InputState& input, MenuState& menu, double measuredFps);

}  // namespace velmor
