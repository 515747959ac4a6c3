// The game's entry: the real render backend factory, the files beside the executable, the console.

#include "app/program.h"
#include "frontend/launcher/launcher.h"
#include "platform/sdl/sdl3_video.h"

int main(int argc, char** argv) {
    velmor::ProgramEnvironment environment;
    environment.createBackend = velmor::createRenderBackend;
    environment.runLauncher = velmor::runLauncher;
    environment.showWarning = [](const std::string& title, const std::string& text) {
        velmor::sdl::ShowSimpleMessageBox(velmor::sdl::kMessageBoxWarning, title.c_str(), text.c_str(), nullptr);
    };
    return velmor::runProgram(argc, argv, environment);
}
