// The game's entry: the real render backend factory, the files beside the executable, the console.

#include "app/program.h"
#include "frontend/launcher/launcher.h"
#include "platform/sdl/sdl3_video.h"
#include "platform/sdl/warning_box.h"

// program.h names the launcher's results without depending on the launcher.
static_assert(velmor::kLauncherStart == velmor::kLaunchGame && velmor::kLauncherMultiplayer == velmor::kLaunchGameAndConnect &&
              velmor::kLauncherExit == velmor::kLaunchExit && velmor::kLauncherWindowFailed == velmor::kLaunchWindowFailed);

int main(int argc, char** argv) {
    velmor::ProgramEnvironment environment;
    environment.createBackend = velmor::createRenderBackend;
    environment.runLauncher = velmor::runLauncher;
    // Shown over the game's GUI when SDL cannot show a box of its own.
    environment.showWarning = [](const std::string& title, const std::string& text) {
        velmor::sdl::ShowWarningBox(title, text, nullptr);
    };
    // Held from a successful check until the program ends, so the launcher and the game window share
    // one display connection.
    velmor::sdl::DisplayConnection display;
    environment.displayUnavailableReason = [&display] { return display.open(); };
    return velmor::runProgram(argc, argv, environment);
}
