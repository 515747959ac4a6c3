// The game's entry: the real render backend factory, the files beside the executable, the console.

#include "app/program.h"
#include "frontend/launcher/launcher.h"
#include "platform/sdl/sdl3_video.h"
#include "platform/sdl/warning_box.h"

int main(int argc, char** argv) {
    velmor::ProgramEnvironment environment;
    environment.createBackend = velmor::createRenderBackend;
    environment.runLauncher = velmor::runLauncher;
    // Shown over the game's GUI when SDL cannot show a box of its own.
    environment.showWarning = [](const std::string& title, const std::string& text) {
        velmor::sdl::ShowWarningBox(title, text, nullptr);
    };
    environment.displayUnavailableReason = velmor::sdl::DisplayUnavailableReason;
    return velmor::runProgram(argc, argv, environment);
}
