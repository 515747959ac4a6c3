// The game loop, the editor loop and the benchmark loop: everything that happens on the main thread
// between two frames. Input comes through an InputSource (SDL itself unless a test set a script), the
// per-frame decisions live in run_loop_input.cpp, the GUI windows in render/gui.

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>

#include "platform/sdl/input_source.h"
#include "platform/sdl/sdl3_video.h"
#include "platform/sdl/warning_box.h"
#include "render/gui/menus.h"
#include "render/gui_vulkan.h"
#include "render/run_loop_input.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void limitFrame(uint32_t targetFps, int64_t frameStartNs) {
    const int64_t delay = frameLimiterDelayNs(targetFps, nowNs() - frameStartNs);
    if (delay > 0) sdl::DelayPrecise(static_cast<uint64_t>(delay));
}

void readViewport(SDL_Window* window, InputState& input) {
    int width = 0;
    int height = 0;
    sdl::GetWindowSizeInPixels(window, &width, &height);
    input.viewportWidth = std::max(width, 1);
    input.viewportHeight = std::max(height, 1);
}

}  // namespace

int VulkanContext::runGame(const FrameCallback& callback) {
    if (!ready_ || !callback) return 2;
    SdlInputSource sdlInput;
    InputSource& source = inputSource_ ? *inputSource_ : sdlInput;
    const LookSettings look{mouseSensitivity_, invertMouseY_ != 0};

    source.setMouseCaptured(window_, true);
    int64_t previousFrameNs = nowNs();
    FrameRateMeter meter(previousFrameNs);
    MenuState menu(vsync_ != 0);
    menu.mouseCaptured = true;

    for (;;) {
        const int64_t frameStartNs = nowNs();
        const float dt = clampedFrameSeconds(frameStartNs - previousFrameNs);
        previousFrameNs = frameStartNs;

        InputState input;
        beginGameInput(menu, input);
        menu.warningShown = sdl::warningPending();
        readViewport(window_, input);
        menu.portrait = input.viewportHeight > input.viewportWidth;

        SDL_Event event;
        while (source.pollEvent(event)) {
            if (guiReady_) ImGui_ImplSDL2_ProcessEvent(&event);
            applyGameEvent(event, look, menu, input, guiReady_ && ImGui::GetIO().WantTextInput);
            releaseEventData(event);
        }
        applyMenuKey(menu, input);
        applyGameKeyboard(source.keyboardState(), menu, input);
        if (input.quit) {
            // The loop ends without this frame's call, except to hand over what the player changed
            // last; the callback is the only place such results reach the settings and the save.
            if (carriesResultsToKeep(input)) {
                RenderFrame last;
                callback(0.0f, input, last);
            }
            break;
        }
        applyMouseCapture(menu, !menu.anyMenuOpen(), source, window_);

        RenderFrame frame;
        menu.keepRunning = callback(menu.anyMenuOpen() ? 0.0f : dt, input, frame);
        if (!menu.keepRunning) break;
        applyFrameToMenus(frame, menu, source, window_);

        // A VSync switch whose restore failed too leaves no swapchain, whose overlay pass the GUI
        // needs: it is rebuilt once here, and a run that cannot get it back ends as a failed frame.
        if (!restoreLostSwapchain()) {
            applyMouseCapture(menu, false, source, window_);
            return 3;
        }
        if ((frame.hudVisible || menu.anyMenuOpen()) && swapchain_ != VK_NULL_HANDLE) {
            if (!guiReady_ && !initImGui()) {
                applyMouseCapture(menu, false, source, window_);
                return 4;
            }
            ImGui_ImplVulkan_NewFrame();
            beginGuiPlatformFrame(window_);
            ImGui::NewFrame();
            drawGameGui(frame, input, menu, meter.rate);
            menu.warningShown = sdl::drawPendingWarning();
            ImGui::Render();
        }

        if (!drawFrame(&frame)) {
            applyMouseCapture(menu, false, source, window_);
            return 3;
        }
        meter.countFrame(nowNs());
        if (!frame.windowTitle.empty()) {
            sdl::SetWindowTitle(window_, titleWithFrameRate(frame.windowTitle, meter.rate).c_str());
        }
        applyMouseCapture(menu, !menu.anyMenuOpen(), source, window_);
        limitFrame(targetFps_, frameStartNs);
        if (!menu.keepRunning) break;  // EXIT GAME, pressed in this frame's menu
    }

    applyMouseCapture(menu, false, source, window_);
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    return 0;
}

int VulkanContext::runEditor(const FrameCallback& callback) {
    if (!ready_ || !callback) return 2;
    if (!initImGui()) return 4;
    SdlInputSource sdlInput;
    InputSource& source = inputSource_ ? *inputSource_ : sdlInput;
    const LookSettings look{mouseSensitivity_, invertMouseY_ != 0};

    source.setMouseCaptured(window_, false);
    bool captured = false;
    auto capture = [&](bool wanted) {
        if (wanted == captured) return;
        source.setMouseCaptured(window_, wanted);
        captured = wanted;
    };
    int64_t previousFrameNs = nowNs();

    for (;;) {
        const int64_t frameStartNs = nowNs();
        const float dt = clampedFrameSeconds(frameStartNs - previousFrameNs);
        previousFrameNs = frameStartNs;

        InputState input;
        SDL_Event event;
        while (source.pollEvent(event)) {
            if (guiReady_ && editorEventGoesToGui(event, captured)) ImGui_ImplSDL2_ProcessEvent(&event);
            applyEditorEvent(event, look, input);
            releaseEventData(event);
        }
        readViewport(window_, input);
        source.mouseState(&input.cursorX, &input.cursorY);
        applyEditorKeyboard(source.keyboardState(), input);
        if (input.quit) break;

        // A swapchain rebuild in the previous frame may have left the GUI down; it comes back here,
        // after a swapchain that a failed rebuild left missing (the GUI draws into its overlay pass).
        if (!restoreLostSwapchain()) {
            capture(false);
            return 3;
        }
        if (swapchain_ == VK_NULL_HANDLE) {  // the window has no pixels to build one for
            sdl::Delay(16);
            continue;
        }
        if (!guiReady_ && !initImGui()) {
            capture(false);
            return 4;
        }
        ImGuiIO& io = ImGui::GetIO();
        if (captured) {
            io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
        } else {
            io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
        }
        // The callback may draw GUI windows, so its frame is begun first. If the callback rebuilds
        // the swapchain (a VSync switch), the GUI context that frame belonged to is gone and a fresh
        // one stands in its place: nothing of the old frame may be ended, rendered or drawn.
        const uint64_t guiGeneration = guiGeneration_;
        ImGui_ImplVulkan_NewFrame();
        beginGuiPlatformFrame(window_);
        ImGui::NewFrame();

        RenderFrame frame;
        const bool keepRunning = callback(dt, input, frame);
        capture(frame.editorCapture != 0);
        const bool guiFrameIntact = guiReady_ && guiGeneration_ == guiGeneration;
        if (!keepRunning) {
            if (guiFrameIntact) ImGui::EndFrame();
            break;
        }
        if (guiFrameIntact) ImGui::Render();
        if (!drawFrame(&frame)) {
            capture(false);
            return 3;
        }
        if (!frame.windowTitle.empty()) sdl::SetWindowTitle(window_, frame.windowTitle.c_str());
        limitFrame(targetFps_, frameStartNs);
    }

    capture(false);
    if (guiReady_) ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
    source.setMouseCaptured(window_, false);  // shows the cursor even if the callback hid it
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    return 0;
}

int VulkanContext::runBenchmark(bool smokeTest, double seconds) {
    if (!ready_) return 2;
    SdlInputSource sdlInput;
    InputSource& source = inputSource_ ? *inputSource_ : sdlInput;
    const bool timed = seconds > 0.0;
    const int64_t startNs = nowNs();
    double minIntervalFps = std::numeric_limits<double>::max();
    double maxIntervalFps = 0.0;
    uint64_t frames = 0;
    uint64_t intervalFrames = 0;
    int64_t intervalStartNs = startNs;

    for (;;) {
        const int64_t frameStartNs = nowNs();
        bool quit = false;
        SDL_Event event;
        while (source.pollEvent(event)) {
            quit = quit || isQuitEvent(event);
            releaseEventData(event);
        }
        if (quit) break;
        if (!drawFrame(nullptr)) return 3;
        ++frames;
        ++intervalFrames;
        if (smokeTest && frames >= 4) break;
        if (timed) {
            const int64_t now = nowNs();
            const double intervalSeconds = static_cast<double>(now - intervalStartNs) / 1e9;
            if (intervalSeconds >= 1.0) {
                const double rate = static_cast<double>(intervalFrames) / intervalSeconds;
                minIntervalFps = std::min(minIntervalFps, rate);
                maxIntervalFps = std::max(maxIntervalFps, rate);
                std::cout << "[Benchmark] interval_fps=" << rate << "\n";
                intervalStartNs = now;
                intervalFrames = 0;
            }
            if (static_cast<double>(now - startNs) / 1e9 >= seconds) break;
        } else {
            limitFrame(targetFps_, frameStartNs);
        }
    }

    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    if (!timed) return 0;
    const double total = static_cast<double>(nowNs() - startNs) / 1e9;
    std::cout << benchmarkSummary(frames, total, minIntervalFps, maxIntervalFps, presentMode_) << "\n";
    return 0;
}

}  // namespace velmor
