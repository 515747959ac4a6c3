// The game's entry: the real render backend factory, the files beside the executable, the console.

#include "app/program.h"
#include "frontend/launcher/launcher.h"

int main(int argc, char** argv) {
    velmor::ProgramEnvironment environment;
    environment.createBackend = velmor::createRenderBackend;
    environment.fallbackMaterialDirectory = VELMOR_DEV_MATERIAL_DIR;
    environment.runLauncher = velmor::runLauncher;
    return velmor::runProgram(argc, argv, environment);
}
