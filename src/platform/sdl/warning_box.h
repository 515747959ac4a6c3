#pragma once

// Warning boxes: the system's message box when it can show one, else the same box (title, text, OK)
// drawn with Dear ImGui inside our own window. Where SDL cannot show a box (an X server without core
// fonts, a headless session) the warning would otherwise reach standard error only, and a player who
// pressed a button would see nothing happen. The boxes wait in one process-wide queue, oldest first,
// until the window that draws the GUI shows them; standard error keeps a copy of each.

#include <string>

struct SDL_Window;

namespace velmor::sdl {

// SDL's warning box over `parent` (may be null); when it cannot be shown, the warning waits for
// drawPendingWarning.
void ShowWarningBox(const std::string& title, const std::string& text, SDL_Window* parent);

// The waiting in-window warnings.
void postWarning(const std::string& title, const std::string& text);
bool warningPending();
void discardPendingWarnings();

// Draws the oldest waiting warning as a modal window centred on the display: its title in the title
// bar, its text wrapped, and an OK button, which (or `confirm`, the Enter key of a window that keeps
// Enter for itself) dismisses it. Call between ImGui::NewFrame and ImGui::Render, outside any window.
// Returns whether a warning is still waiting after this frame.
bool drawPendingWarning(bool confirm = false);

}  // namespace velmor::sdl
