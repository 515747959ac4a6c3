// The launcher in a real window on the virtual display: input arrives as SDL events, exactly as the
// X server delivers a player's clicks, and runLauncher returns what the window decided.

#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/temp_dir.h"
#include "frontend/launcher/launcher.h"
#include "frontend/launcher/launcher_state.h"
#include "platform/sdl/sdl3_video.h"
#include "platform/sdl/warning_box.h"

namespace velmor {
namespace {

using coretest::readText;
using coretest::TempDir;

void pushMouse(uint32_t type, int x, int y) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_MOUSEMOTION) {
        event.motion.x = x;
        event.motion.y = y;
    } else {
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        event.button.clicks = 1;
    }
    SDL_PushEvent(&event);
}

// After the first frame, a left click at the centre of the control with `id`; a later frame gives
// up with the close box so a missed click cannot hang the test.
LauncherServices clickOnce(int id, std::vector<std::string>* warnings = nullptr) {
    LauncherServices services;
    services.showWarning = [warnings](const std::string& title, const std::string&) {
        if (warnings != nullptr) warnings->push_back(title);
    };
    services.detectAudioRuntime = [] { return std::filesystem::path(); };
    launcher::LauncherState layout;
    launcher::completeServices(layout.services);
    launcher::createLauncherControls(layout);
    const launcher::Control* c = launcher::findControl(layout, id);
    const int x = c->x + c->width / 2;
    const int y = c->y + c->height / 2;
    services.afterFrame = [x, y](int frame) {
        if (frame == 1) {
            pushMouse(SDL_MOUSEMOTION, x, y);
            pushMouse(SDL_MOUSEBUTTONDOWN, x, y);
            pushMouse(SDL_MOUSEBUTTONUP, x, y);
        }
        if (frame == 200) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    };
    return services;
}

void pushKey(uint32_t type, SDL_Scancode key) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = key;
    SDL_PushEvent(&event);
}

// After the first frame, each key pressed and released in turn; the close box later as a guard.
LauncherServices pressKeys(std::vector<SDL_Scancode> keys) {
    LauncherServices services;
    services.showWarning = [](const std::string&, const std::string&) {};
    services.detectAudioRuntime = [] { return std::filesystem::path(); };
    services.afterFrame = [keys](int frame) {
        if (frame == 1) {
            for (SDL_Scancode key : keys) {
                pushKey(SDL_KEYDOWN, key);
                pushKey(SDL_KEYUP, key);
            }
        }
        if (frame == 200) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    };
    return services;
}

class LauncherWindowTest : public ::testing::Test {
protected:
    int run(const LauncherServices& services) {
        return runLauncherWithServices(settings, dir / kSettingsFileName, RayTracingCapabilities{},
                                       UpscalerAvailability{}, services);
    }
    bool saved() const { return std::filesystem::exists(dir / kSettingsFileName); }

    TempDir dir;
    GameSettings settings;
};

TEST_F(LauncherWindowTest, TheCloseBoxReturnsExit) {
    LauncherServices services;
    services.detectAudioRuntime = [] { return std::filesystem::path(); };
    services.afterFrame = [](int frame) {
        if (frame != 0) return;
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&close);
    };
    settings.width = 1600;
    EXPECT_EQ(run(services), kLaunchExit);
    EXPECT_EQ(settings.width, 1600);
    EXPECT_FALSE(saved());
}

TEST_F(LauncherWindowTest, StartGameReturnsStartAndWritesTheSettings) {
    settings.max_fps = 90;  // shown as the nearest item, so the file gets the list's value
    std::vector<std::string> warnings;
    EXPECT_EQ(run(clickOnce(launcher::kStartGame, &warnings)), kLaunchGame);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(settings.max_fps, 60u);
    ASSERT_TRUE(saved());
    EXPECT_EQ(readText(dir / kSettingsFileName), formatSettings(settings));
}

TEST_F(LauncherWindowTest, KeyboardPressesTheDefaultButtonOrTheFocusedOne) {
    EXPECT_EQ(run(pressKeys({SDL_SCANCODE_RETURN})), kLaunchGame);
    std::filesystem::remove(dir / kSettingsFileName);
    // Arrows move the focus down the main page's buttons; Space presses the focused one.
    EXPECT_EQ(run(pressKeys({SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN,
                             SDL_SCANCODE_SPACE})),
              kLaunchExit);
    EXPECT_FALSE(saved());
}

TEST_F(LauncherWindowTest, ExitWritesNothing) {
    EXPECT_EQ(run(clickOnce(launcher::kExitButton)), kLaunchExit);
    EXPECT_FALSE(saved());
}

TEST_F(LauncherWindowTest, AWindowThatCannotOpenSaysWhyAndReportsTheFailure) {
    const char* previous = std::getenv("SDL_VIDEODRIVER");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("SDL_VIDEODRIVER", "no-such-video-driver", 1);
    settings.width = 1600;
    ::testing::internal::CaptureStderr();
    const int action = run(clickOnce(launcher::kStartGame));
    const std::string error = ::testing::internal::GetCapturedStderr();
    if (previous != nullptr) ::setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else ::unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(action, kLaunchWindowFailed);
    EXPECT_NE(error.find("[Launcher] cannot open the launcher window: "), std::string::npos) << error;
    EXPECT_EQ(settings.width, 1600);
    EXPECT_FALSE(this->saved());
}

// Where SDL cannot show a message box (here forced, as on an X server without core fonts), the
// warning is drawn in the launcher window: a modal box with the same title and an OK button.
class LauncherWarningInWindowTest : public LauncherWindowTest {
protected:
    LauncherWarningInWindowTest() { sdl::SetSystemMessageBoxesFail(true); }
    ~LauncherWarningInWindowTest() override { sdl::SetSystemMessageBoxesFail(false); }

    // Steps run one after another from afterFrame: each waits for its condition, and for three frames
    // after the previous step so clicks land on a drawn page, then acts.
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    LauncherServices scripted(std::vector<Step> steps) {
        LauncherServices services;
        services.detectAudioRuntime = [] { return std::filesystem::path(); };
        services.afterFrame = [this, steps = std::move(steps), next = size_t{0}, idle = 0](int frame) mutable {
            ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
            if (modal != nullptr && modal->WasActive) {
                ++modalFrames;
                if (modal->Name != lastModalName) ++boxesSeen;
                lastModalName = modal->Name;
                modalTitle = std::string(modal->Name).substr(0, std::string(modal->Name).find("###"));
                modalRect = ImRect(modal->Pos, ImVec2(modal->Pos.x + modal->Size.x, modal->Pos.y + modal->Size.y));
                modalPadding = modal->WindowPadding;
            }
            if (frame == 600) pushQuit();  // a guard: a missed click cannot hang the test
            if (next >= steps.size() || ++idle < 3 || !steps[next].ready()) return;
            steps[next++].act();
            idle = 0;
        };
        return services;
    }

    static void pushQuit() {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    static void click(int x, int y) {
        pushMouse(SDL_MOUSEMOTION, x, y);
        pushMouse(SDL_MOUSEBUTTONDOWN, x, y);
        pushMouse(SDL_MOUSEBUTTONUP, x, y);
    }
    static void clickControl(int id) {
        launcher::LauncherState layout;
        launcher::completeServices(layout.services);
        launcher::createLauncherControls(layout);
        const launcher::Control* c = launcher::findControl(layout, id);
        click(c->x + c->width / 2, c->y + c->height / 2);
    }
    bool modalShown() const { return ImGui::GetTopMostPopupModal() != nullptr && modalFrames >= 2; }
    // The OK button sits at the box's bottom right, inside its padding.
    void clickOk() const {
        click(static_cast<int>(modalRect.Max.x - modalPadding.x) - 20,
              static_cast<int>(modalRect.Max.y - modalPadding.y) - 6);
    }

    int modalFrames = 0;
    int boxesSeen = 0;
    std::string lastModalName;
    std::string modalTitle;
    ImRect modalRect;
    ImVec2 modalPadding;
};

TEST_F(LauncherWarningInWindowTest, ApplyWithAnUnavailableUpscalerShowsTheBoxUntilOk) {
    settings.upscaling.enabled = true;  // Auto, and the test offers no upscaler at all
    bool goneAfterOk = false;
    ::testing::internal::CaptureStderr();
    const int action = run(scripted({
        {[] { return true; }, [] { clickControl(launcher::kSettingsButton); }},
        {[] { return true; }, [] { clickControl(launcher::kApplyButton); }},
        // Under the box the page takes no clicks: upscaling stays on, so APPLY below warns again.
        {[this] { return modalShown(); }, [] { clickControl(launcher::kUpscalingBox); }},
        {[] { return true; }, [this] { clickOk(); }},
        {[] { return true; },
         [&goneAfterOk] {
             goneAfterOk = ImGui::GetTopMostPopupModal() == nullptr && !sdl::warningPending();
             clickControl(launcher::kApplyButton);
         }},
        {[this] { return boxesSeen == 2 && modalShown(); }, [this] { clickOk(); }},
        {[] { return true; }, [] { clickControl(launcher::kBackButton); }},
        {[] { return true; }, [] { clickControl(launcher::kExitButton); }},
    }));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(action, kLaunchExit);
    EXPECT_EQ(modalTitle, "Norvastel - Upscaling");
    EXPECT_EQ(boxesSeen, 2);
    EXPECT_TRUE(goneAfterOk);
    EXPECT_TRUE(settings.upscaling.enabled);
    EXPECT_NE(error.find("Norvastel - Upscaling: Selected upscaler is unavailable.\n\nno temporal upscaler available"),
              std::string::npos)
        << error;
    EXPECT_FALSE(saved());  // the refused APPLY wrote nothing, and EXIT writes nothing
}

// The missing generated-audio runtime only warns; the launcher still starts the game, but only once
// the player has seen the box and pressed OK, as with the system's box.
TEST_F(LauncherWarningInWindowTest, StartGameWaitsForOkBeforeItReturns) {
    settings.audio_content_mode = 1;
    int framesWithBox = 0;
    ::testing::internal::CaptureStderr();
    const int action = run(scripted({
        {[] { return true; }, [] { clickControl(launcher::kStartGame); }},
        {[this] { return modalShown() && modalFrames >= 4; },
         [this, &framesWithBox] {
             framesWithBox = modalFrames;
             clickOk();
         }},
    }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(action, kLaunchGame);
    EXPECT_EQ(modalTitle, "Norvastel - Local AI Audio");
    EXPECT_GE(framesWithBox, 4);
    EXPECT_TRUE(saved());
    EXPECT_FALSE(sdl::warningPending());
}

// The whole program with the real launcher: EXIT ends the run before any renderer exists.
TEST(LauncherProgramTest, ExitFromTheLauncherEndsTheProgramWithoutARenderer) {
    TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
    int backendsCreated = 0;
    ProgramEnvironment environment;
    environment.createBackend = [&backendsCreated](int) -> std::unique_ptr<IRenderBackend> {
        ++backendsCreated;
        return nullptr;
    };
    environment.runLauncher = [](GameSettings& settings, const std::filesystem::path& path,
                                 const RayTracingCapabilities& rays, const UpscalerAvailability& upscalers) {
        return runLauncherWithServices(settings, path, rays, upscalers, clickOnce(launcher::kExitButton));
    };
    environment.baseDirectory = dir.path();
    environment.out = &out;
    environment.err = &err;
    const char* argv[] = {"norvastel"};
    EXPECT_EQ(runProgram(1, argv, environment), 0);
    EXPECT_EQ(backendsCreated, 0);
    const std::string trace = readText(dir / kStartupTraceFileName);
    const std::string ending = "launcher enter\nlauncher returned\n";
    ASSERT_GE(trace.size(), ending.size());
    EXPECT_EQ(trace.substr(trace.size() - ending.size()), ending);
    EXPECT_FALSE(std::filesystem::exists(dir / kSettingsFileName));
}

}  // namespace
}  // namespace velmor
