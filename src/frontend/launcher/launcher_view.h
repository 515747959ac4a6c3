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

// A rectangle in client pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a control's widget is drawn inside the control's rectangle, on whole pixels so its outline
// meets the pixel grid. Check boxes and sliders are one frame high (`frameHeight`), centred
// vertically (an odd pixel left goes below); a slider's track ends `valueWidth` before the
// rectangle's right edge, and its value is drawn in that box, where the grab never reaches. Other
// controls fill their rectangle. `value` is empty except for sliders.
struct ControlPlacement {
    PixelRect widget;
    PixelRect value;
};
ControlPlacement placeControl(const Control& control, int frameHeight, int valueWidth);
// The same with the body font's metrics and the current style, as the view draws the control (the
// font atlas must be built).
ControlPlacement placeControl(const Control& control, const LauncherFonts& fonts);

// The ImGui label of a control with an id: its text (or nothing) and "##" and the id.
std::string controlLabel(const Control& control);

// Draws one frame of the visible controls between NewFrame and Render, and over them the oldest
// warning box waiting to be shown in the window (Enter is its OK). Otherwise Enter presses the
// visible default button when no list is open.
std::vector<LauncherCommand> drawLauncher(LauncherState& state, const LauncherFonts& fonts, bool enterPressed);

}  // namespace velmor::launcher
