// runLauncher: the launcher's own window and event loop on the calling thread, with its own ImGui
// context, so the game's GUI starts from a clean one afterwards.

#include <imgui.h>

#include <iostream>
#include <memory>
#include <string>

#include "audio/syna/worker_backend.h"
#include "frontend/launcher/launcher.h"
#include "frontend/launcher/launcher_state.h"
#include "frontend/launcher/launcher_view.h"
#include "platform/sdl/gui_window.h"
#include "platform/sdl/warning_box.h"

namespace velmor {
namespace {

// Frames drawn after the last input, so hover and opened lists settle before the loop sleeps.
constexpr int kSettleFrames = 3;
constexpr int kIdleWaitMs = 250;

// Makes a context current for its lifetime and puts the previous one back.
class OwnGuiContext {
public:
    OwnGuiContext() : previous_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
    }
    ~OwnGuiContext() {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    OwnGuiContext(const OwnGuiContext&) = delete;
    OwnGuiContext& operator=(const OwnGuiContext&) = delete;

private:
    ImGuiContext* previous_;
    ImGuiContext* context_;
};

}  // namespace

AudioBackendReport probeLocalAudioBackends(const std::filesystem::path& runtimeRoot, uint8_t requestedComputeMode,
                                           const AdapterLookup& findAdapter) {
    const BackendProbe probe = findAdapter ? detectBackends(runtimeRoot, findAdapter) : detectBackends(runtimeRoot);
    const BackendSelection selection = selectBackend(static_cast<SynaBackendMode>(requestedComputeMode), probe);
    AudioBackendReport report;
    report.npuPresent = probe.npuPresent != 0;
    report.npuBackendAvailable = probe.npuBackendAvailable != 0;
    report.npuName = probe.npuName;
    report.gpuAvailable = probe.gpuAvailable != 0;
    report.gpuName = probe.gpuName;
    report.selectionOk = selection.ok != 0;
    report.resolvedModeName = backendModeName(static_cast<SynaBackendMode>(selection.resolved));
    report.selectionMessage = selection.message;
    return report;
}

int runLauncher(GameSettings& settings, const std::filesystem::path& settingsPath,
                const RayTracingCapabilities& rayCapabilities, const UpscalerAvailability& upscalers) {
    LauncherServices services;
    services.probeAudioBackends = [](const std::filesystem::path& root, uint8_t mode) {
        return probeLocalAudioBackends(root, mode);
    };
    return runLauncherWithServices(settings, settingsPath, rayCapabilities, upscalers, services);
}

int runLauncherWithServices(GameSettings& settings, const std::filesystem::path& settingsPath,
                            const RayTracingCapabilities& rayCapabilities, const UpscalerAvailability& upscalers,
                            const LauncherServices& services) {
    launcher::LauncherState state;
    state.settings = settings;
    state.settingsPath = settingsPath;
    state.rayCapabilities = rayCapabilities;
    state.upscalers = upscalers;
    state.services = services;

    // The window (and its renderer backend) must go before the context it is bound to.
    OwnGuiContext context;
    const launcher::LauncherFonts fonts = launcher::loadLauncherFonts();
    launcher::applyLauncherStyle();
    std::string error;
    std::unique_ptr<sdl::GuiWindow> window =
        sdl::GuiWindow::create("Norvastel", launcher::kWindowWidth, launcher::kWindowHeight, error);
    if (!window) {
        std::cerr << "[Launcher] cannot open the launcher window: " << error << std::endl;
        // Not EXIT: the player chose nothing, and a script or desktop launcher must see a failed start.
        return kLaunchWindowFailed;
    }
    if (!state.services.showWarning) {
        SDL_Window* parent = window->window();
        state.services.showWarning = [parent](const std::string& title, const std::string& text) {
            sdl::ShowWarningBox(title, text, parent);
        };
    }
    launcher::completeServices(state.services);
    launcher::createLauncherControls(state);

    const sdl::GuiColor background{launcher::kBackground[0], launcher::kBackground[1], launcher::kBackground[2]};
    int framesToSettle = kSettleFrames;
    // A warning the system could not show is drawn in this window and holds it open until OK, as
    // the system's box would have held the choice that raised it.
    for (int frame = 0; !state.done || sdl::warningPending(); ++frame) {
        const sdl::GuiInput input = window->pumpInput(framesToSettle > 0 ? 0 : kIdleWaitMs);
        if (input.closeRequested) {
            launcher::launcherClose(state);
            break;
        }
        framesToSettle = input.eventSeen ? kSettleFrames : framesToSettle - 1;
        window->beginFrame();
        ImGui::NewFrame();
        const std::vector<launcher::LauncherCommand> commands = launcher::drawLauncher(state, fonts, input.enterPressed);
        window->present(background);
        for (const launcher::LauncherCommand& command : commands) {
            launcher::launcherCommand(state, command.id, command.notification);
            if (state.done) break;
        }
        if (!commands.empty()) framesToSettle = kSettleFrames;
        if (state.services.afterFrame) state.services.afterFrame(frame);
    }
    sdl::discardPendingWarnings();  // the window closed over them
    window.reset();
    settings = state.settings;
    return state.action;
}

}  // namespace velmor
