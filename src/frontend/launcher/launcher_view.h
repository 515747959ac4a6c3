#pragma once

// The launcher's controls drawn with Dear ImGui at their client-pixel rectangles, in one borderless
// window that fills the launcher window. Drawing changes the controls' values as the player edits
// them and returns the commands (button clicks, list selection changes) for the logic to run.

#include <vector>

#include "frontend/launcher/launcher_state.h"

struct ImFont;

namespace velmor::launcher {

inline constexpr const char* kLauncherWindowName = "##NorvastelLauncher";
inline constexpr const char* kTitleFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline constexpr const char* kBodyFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct LauncherFonts {
    ImFont* title = nullptr;    // 42 px bold
    ImFont* heading = nullptr;  // 18 px bold
    ImFont* body = nullptr;     // 17 px
};

struct LauncherCommand {
    int id = 0;
    int notification = kClicked;
};

// Adds the three fonts to the current context's atlas; the library's own font stands in for a
// missing file, with one line on standard error.
LauncherFonts loadLauncherFonts();
// Colours and spacing of the launcher, on the current context.
void applyLauncherStyle();

// The ImGui label of a control with an id: its text (or nothing) and "##" and the id.
std::string controlLabel(const Control& control);

// Draws one frame of the visible controls between NewFrame and Render. Enter presses the visible
// default button when no list is open.
std::vector<LauncherCommand> drawLauncher(LauncherState& state, const LauncherFonts& fonts, bool enterPressed);

}  // namespace velmor::launcher
