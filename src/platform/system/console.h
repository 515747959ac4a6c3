#pragma once

// The console the game was started from. A terminal on Linux is the user's own window, not one the
// game owns, so there is nothing to hide before the launcher opens.

namespace velmor {

// Keeps the console as it is; present so start-up reads the same on every system.
inline void hideConsoleWindow() {}

}  // namespace velmor
