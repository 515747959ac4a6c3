// The three run loops on a real window and device (the software Vulkan driver under the test X
// server), fed through the scripted input source. The game loop runs the real frame callback over a
// real game world: a player pauses and resumes, walks, fights a Ruin Stalker down with the crowbar,
// restores the reactor with held E, saves with F5 and loads with F9 while the HUD and the window
// title follow.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL.h>

#include "app/frame_callback.h"
#include "audio/builtin_clips.h"
#include "core/save_file.h"
#include "core/temp_dir.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "platform/sdl/input_source.h"
#include "render/gui_vulkan.h"
#include "render/upscale/probes.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

RendererConfig windowConfig() {
    RendererConfig config;
    config.title = "Velmor run loop test";
    config.width = 640;
    config.height = 360;
    config.vsync = 0;
    config.targetFps = 0;
    return config;
}

float wrapAngle(float a) {
    while (a > kPi) a -= 2.0f * kPi;
    while (a < -kPi) a += 2.0f * kPi;
    return a;
}

TEST(RunLoops, RefuseAContextThatIsNotReadyOrAnEmptyCallback) {
    VulkanContext context;
    EXPECT_EQ(context.runGame([](float, const InputState&, RenderFrame&) { return true; }), 2);
    EXPECT_EQ(context.runEditor([](float, const InputState&, RenderFrame&) { return true; }), 2);
    EXPECT_EQ(context.runBenchmark(true, 0.0), 2);

    ASSERT_TRUE(context.initialize(windowConfig()));
    EXPECT_EQ(context.runGame(FrameCallback{}), 2);
    EXPECT_EQ(context.runEditor(FrameCallback{}), 2);
    EXPECT_FALSE(context.guiReady());
}

// main's objects for one game, in a temporary directory, around one context.
class GameLoopGpu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(context.initialize(windowSize));
        context.setInputSource(&input);
        config = buildRendererConfig(options, settings);
        applyQualityPreset(quality, settings, world);
        telemetry = std::make_unique<TelemetryWriter>(dir / kTelemetryFileName);
        state.previousPosition = world.position;
        callbackContext = std::make_unique<FrameCallbackContext>(
            FrameCallbackContext{world, multiplayer, settings, settingsPath, savePath, context, config, quality,
                                 context.rayTracingCapabilities(), options, materials, nullptr, clips, *telemetry,
                                 state});
        game = makeFrameCallback(*callbackContext);
    }

    std::string windowTitle() const { return SDL_GetWindowTitle(context.sdlWindow()); }

    RendererConfig windowSize = windowConfig();
    coretest::TempDir dir;
    std::filesystem::path settingsPath = dir / kSettingsFileName;
    std::filesystem::path savePath = dir / kSaveFileName;
    VulkanContext context;
    ScriptedInputSource input;
    GameWorld world;
    MultiplayerClientLayer multiplayer;
    GameSettings settings;
    RendererConfig config;
    QualityState quality;
    RunOptions options;
    MaterialTextureSet materials;
    BuiltInClips clips;
    std::unique_ptr<TelemetryWriter> telemetry;
    FrameCallbackState state;
    std::unique_ptr<FrameCallbackContext> callbackContext;
    FrameCallback game;
};

// With VELMOR_SCREENSHOT_DIR set, the screen as the X server shows it (the last presented frame).
void screenshot(const char* name) {
    const char* dir = std::getenv("VELMOR_SCREENSHOT_DIR");
    if (dir == nullptr || std::getenv("DISPLAY") == nullptr) return;
    const std::string command = std::string("xwd -root -display \"$DISPLAY\" | /usr/bin/convert xwd:- '") + dir +
                                "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// What the callback saw in one frame.
struct Seen {
    float dt = 0.0f;
    InputState input;
};

// Mouse motion (whole pixels at sensitivity 1) that turns the view toward a point.
void aimAt(const GameWorld& world, const vec3& at, ScriptedInputSource::Frame& frame) {
    const vec3 d = vec3Subtract(at, world.position);
    const float wantYaw = world.yaw + wrapAngle(std::atan2(d.x, d.z) - world.yaw);
    const float wantPitch = std::atan2(d.y, std::hypot(d.x, d.z));
    const int dx = static_cast<int>(std::lround((world.yaw - wantYaw) / kLookRate));
    const int dy = static_cast<int>(std::lround((world.pitch - wantPitch) / kLookRate));
    if (dx != 0 || dy != 0) frame.motion(dx, dy);
}

// A floor point between minRadius and maxRadius from a target (an interaction, a hostile).
std::optional<vec3> standPointNear(const GameWorld& world, const vec3& target, float minRadius = 1.0f,
                                   float maxRadius = 1.8f) {
    for (float radius = minRadius; radius <= maxRadius + 1e-3f; radius += 0.2f) {
        for (int k = 0; k < 32; ++k) {
            const float a = static_cast<float>(k) * (2.0f * kPi / 32.0f);
            const vec3 p{target.x + std::sin(a) * radius, kEyeHeight, target.z + std::cos(a) * radius};
            if (world.isWalkable(p, kPlayerRadius + 0.05f)) return p;
        }
    }
    return std::nullopt;
}

TEST_F(GameLoopGpu, PlaysPausesWalksFightsInteractsSavesAndLoads) {
    enum class Step { Settle, Pause, Resume, Walk, Fight, GoToReactor, Aim, Hold, Save, Wander, Load, Watch, Done };
    Step step = Step::Settle;
    int framesInStep = 0;
    auto next = [&](Step s) {
        step = s;
        framesInStep = 0;
    };
    std::vector<Seen> seen;
    vec3 walkStart{};
    vec3 savedPosition{};
    size_t target = 0;  // the stalker fought
    bool pausedWithZeroDt = false;
    bool restored = false;
    bool hudShowedProgress = false;
    bool savedToast = false;
    bool loadedToast = false;
    std::string titleWithFps;
    const vec3 reactor = world.interactablePosition(kInteractionReactor);

    // Each call of the callback appends the frame the loop reads next, decided from what this frame
    // did; once the play is over a quit frame ends the loop.
    input.addFrame();
    auto driver = [&](float dt, const InputState& in, RenderFrame& frame) {
        const bool goOn = game(dt, in, frame);
        seen.push_back({dt, in});
        ++framesInStep;
        ScriptedInputSource::Frame* f = &input.addFrame();
        switch (step) {
            case Step::Settle:
                if (framesInStep == 1) f->press(SDL_SCANCODE_M);  // the minimap, off by default
                if (framesInStep >= 3) {
                    f->press(SDL_SCANCODE_ESCAPE);
                    next(Step::Pause);
                }
                break;
            case Step::Pause:
                // Paused this frame: the world stands still, the view ignores the mouse.
                if (framesInStep == 1) {
                    pausedWithZeroDt = in.menuOpen && dt == 0.0f;
                    f->motion(300, 0);
                } else if (framesInStep == 3) {
                    // A menu that sizes itself shows from its second frame; this one was presented.
                    screenshot("run_loop_pause_menu");
                } else if (framesInStep >= 4) {
                    f->press(SDL_SCANCODE_ESCAPE);
                    next(Step::Resume);
                }
                break;
            case Step::Resume:
                EXPECT_FALSE(in.menuOpen);
                walkStart = world.position;
                f->hold(SDL_SCANCODE_W).hold(SDL_SCANCODE_LSHIFT).motion(40, 0);
                next(Step::Walk);
                break;
            case Step::Walk:
                if (vec3Length(vec3Subtract(world.position, walkStart)) < 2.0f && framesInStep < 400) {
                    f->hold(SDL_SCANCODE_W).hold(SDL_SCANCODE_LSHIFT);
                } else {
                    next(Step::Fight);
                }
                break;
            case Step::Fight: {
                // Dropped a few metres from the nearest Ruin Stalker, the player closes in with W and
                // swings the crowbar with the left button whenever it is ready, aiming at the chest,
                // until the stalker is down.
                if (framesInStep == 1) {
                    for (size_t i = 0; i < world.stalkers.size(); ++i) {
                        const float d = vec3Length(vec3Subtract(world.stalkers[i].position, world.position));
                        if (vec3Length(vec3Subtract(world.stalkers[target].position, world.position)) > d) target = i;
                    }
                }
                // Also after a knock-down on a slow machine, which sends the player back to the entry.
                if (vec3Length(vec3Subtract(world.stalkers[target].position, world.position)) > 6.0f) {
                    const std::optional<vec3> stand =
                        standPointNear(world, world.stalkers[target].position, 2.6f, 3.6f);
                    if (!stand) {
                        ADD_FAILURE() << "no stand point near a stalker";
                        next(Step::GoToReactor);
                        break;
                    }
                    world.setPlayerPose(*stand, world.yaw);
                }
                const Stalker& stalker = world.stalkers[target];
                if (stalker.state == kStalkerDead) {
                    next(Step::GoToReactor);
                    break;
                }
                if (framesInStep > 600) {
                    ADD_FAILURE() << "stalker #" << stalker.id << " still standing, hp " << stalker.health;
                    next(Step::GoToReactor);
                    break;
                }
                if (framesInStep == 12) screenshot("run_loop_fight");
                aimAt(world, {stalker.position.x, stalker.position.y + 1.15f, stalker.position.z}, *f);
                const float reach =
                    std::hypot(stalker.position.x - world.position.x, stalker.position.z - world.position.z);
                if (reach > 1.5f) f->hold(SDL_SCANCODE_W);
                if (reach < 1.9f && world.crowbarCooldown <= 0.0f) f->click();
                break;
            }
            case Step::GoToReactor: {
                const std::optional<vec3> stand = standPointNear(world, reactor);
                if (!stand) {
                    ADD_FAILURE() << "no stand point beside the reactor";
                    next(Step::Done);
                    break;
                }
                world.setPlayerPose(*stand, world.yaw);
                aimAt(world, reactor, *f);
                next(Step::Aim);
                break;
            }
            case Step::Aim:
                aimAt(world, reactor, *f);
                if (world.aimedInteractable() == kInteractionReactor) {
                    f->press(SDL_SCANCODE_E).hold(SDL_SCANCODE_E);
                    next(Step::Hold);
                } else if (framesInStep > 60) {
                    ADD_FAILURE() << "the reactor never came under the crosshair";
                    next(Step::Done);
                }
                break;
            case Step::Hold:
                hudShowedProgress = hudShowedProgress || frame.interactionProgress > 0.0f;
                if (framesInStep == 20) screenshot("run_loop_interaction");
                if (world.reactorRestored) {
                    restored = true;
                    f->press(SDL_SCANCODE_F5);
                    next(Step::Save);
                } else if (framesInStep < 1200) {
                    f->hold(SDL_SCANCODE_E);
                } else {
                    ADD_FAILURE() << "the reactor was not restored";
                    next(Step::Done);
                }
                break;
            case Step::Save:
                savedToast = frame.toastText == "GAME SAVED";
                savedPosition = world.position;
                f->hold(SDL_SCANCODE_S);
                next(Step::Wander);
                break;
            case Step::Wander:
                if (framesInStep < 20) {
                    f->hold(SDL_SCANCODE_S);
                } else {
                    f->press(SDL_SCANCODE_F9);
                    next(Step::Load);
                }
                break;
            case Step::Load:
                loadedToast = frame.toastText == "SAVE LOADED";
                EXPECT_NEAR(world.position.x, savedPosition.x, 1e-3f);
                EXPECT_NEAR(world.position.z, savedPosition.z, 1e-3f);
                EXPECT_EQ(world.stalkers[target].health, 0.0f) << "the fallen stalker came back with the save";
                next(Step::Watch);
                break;
            case Step::Watch:
                // Long enough for a measured frame rate to reach the title.
                if (windowTitle().find(" | FPS ") != std::string::npos) {
                    titleWithFps = windowTitle();
                    next(Step::Done);
                } else if (framesInStep > 2000) {
                    next(Step::Done);
                }
                break;
            case Step::Done: break;
        }
        if (step == Step::Done) input.addFrame().quit();
        return goOn;
    };

    testing::internal::CaptureStdout();
    const int result = context.runGame(driver);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(seen.empty());

    EXPECT_TRUE(pausedWithZeroDt);
    // Three crowbar hits put the stalker down; the console tells the fight blow by blow.
    EXPECT_EQ(world.stalkers[target].state, kStalkerDead);
    EXPECT_GE(world.crowbarHits, 3u);
    const std::string stalkerId = std::to_string(world.stalkers[target].id);
    EXPECT_THAT(out, HasSubstr("[Combat] Crowbar hit Stalker #" + stalkerId + " hp=60"));
    EXPECT_THAT(out, HasSubstr("[Combat] Ruin Stalker #" + stalkerId + " down"));
    EXPECT_TRUE(restored);
    EXPECT_TRUE(hudShowedProgress);
    EXPECT_TRUE(savedToast);
    EXPECT_TRUE(loadedToast);
    EXPECT_THAT(titleWithFps, StartsWith("Norvastel Prototype | Service Run 1/7 | HP "));
    EXPECT_THAT(titleWithFps, HasSubstr(" | FPS "));
    EXPECT_THAT(out, HasSubstr("[Service Run] Reactor distribution restored"));
    EXPECT_THAT(out, HasSubstr("[Editor] Native ImGui dockspace ready"));
    EXPECT_TRUE(context.guiReady());
    // The loop's last GUI frame drew the HUD with the minimap the M key switched on.
    for (const char* window : {"##NorvastelStats", "##NorvastelMission", "##NorvastelHealth", "##NorvastelTimer",
                               "##NorvastelMinimap"}) {
        const ImGuiWindow* drawn = ImGui::FindWindowByName(window);
        EXPECT_TRUE(drawn != nullptr && drawn->WasActive) << window;
    }
    // Captured while playing, released for the pause menu, captured again, released at the end.
    EXPECT_EQ(input.captureChanges(), (std::vector<bool>{true, false, true, false}));
    for (const Seen& s : seen) {
        EXPECT_GE(s.dt, s.input.menuOpen ? 0.0f : 0.0001f);
        EXPECT_LE(s.dt, 0.05f);
    }
}

TEST_F(GameLoopGpu, EndsWithoutCallingTheCallbackOnQuitAndAtOnceWhenItReturnsFalse) {
    int calls = 0;
    input.addFrames(2);
    input.addFrame().closeWindow().press(SDL_SCANCODE_W);
    const int result = context.runGame([&](float dt, const InputState& in, RenderFrame& f) {
        ++calls;
        return game(dt, in, f);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(input.finished());  // the quit came from the script, not from its end

    ScriptedInputSource more;
    context.setInputSource(&more);
    more.addFrames(10);
    calls = 0;
    EXPECT_EQ(context.runGame([&](float, const InputState&, RenderFrame&) { return ++calls < 3; }), 0);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(more.captureChanges(), (std::vector<bool>{true, false}));
}

// A window tall enough for the whole pause menu, so keyboard focus can reach its last widgets.
class TallGameLoopGpu : public GameLoopGpu {
protected:
    TallGameLoopGpu() { windowSize.height = 1060; }
};

// The player moves the Master volume and closes the window at once: the change, which the menu hands
// over a frame late, arrives in the frame that ends the loop, and still reaches the settings file. The
// slider is reached the keyboard's way (Tab into its text field) and typed into.
TEST_F(TallGameLoopGpu, AVolumeChangedJustBeforeTheWindowClosesReachesTheSettingsFile) {
    input.addFrame().press(SDL_SCANCODE_ESCAPE);
    int guiFrames = 0;
    bool typed = false;
    std::vector<InputState> quitFrames;
    const int result = context.runGame([&](float dt, const InputState& in, RenderFrame& f) {
        if (in.quit) quitFrames.push_back(in);
        const bool keepRunning = game(dt, in, f);
        if (in.quit || typed) return keepRunning;
        ImGuiWindow* pause = ImGui::GetCurrentContext() != nullptr ? ImGui::FindWindowByName("##PauseMenu") : nullptr;
        if (pause != nullptr && GImGui->TempInputId == pause->GetID("Master")) {
            // Typed into the field in this frame's GUI; the script ends here, so the next poll is
            // the window's close, and the change arrives in the frame that ends the loop.
            ImGui::GetIO().KeysDown[SDL_SCANCODE_TAB] = false;
            ImGui::GetIO().AddInputCharactersUTF8("0.3");
            typed = true;
            return keepRunning;
        }
        if (++guiFrames > 400) return keepRunning;
        input.addFrame();
        if (pause != nullptr) {
            ImGui::SetWindowFocus("##PauseMenu");
            ImGui::GetIO().KeysDown[SDL_SCANCODE_TAB] = (guiFrames % 2) == 0;  // a press every other frame
        }
        return keepRunning;
    });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(typed) << "the Master slider never took the keyboard";
    ASSERT_EQ(quitFrames.size(), 1u);
    EXPECT_TRUE(quitFrames[0].volumesChanged);
    EXPECT_NEAR(quitFrames[0].masterVolume, 0.3f, 1e-6f);
    GameSettings written;
    loadSettings(settingsPath, written);
    EXPECT_NEAR(written.audio_master, 0.3f, 1e-6f);
}

TEST_F(GameLoopGpu, FrameLimiterHoldsEachFrameToItsBudget) {
    context.setTargetFps(30);
    input.addFrames(8);
    std::vector<float> steps;
    const int result = context.runGame([&](float dt, const InputState& in, RenderFrame& f) {
        steps.push_back(dt);
        return game(dt, in, f);
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(steps.size(), 8u);
    // The first step measures set-up; every later one spans a whole limited frame.
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i], 1.0f / 30.0f - 1e-4f) << i;
}

TEST(GuiSetUpGpu, StartsOnceWithTheUiFontAndSavesTheLayoutBesideTheExecutable) {
    VulkanContext context;
    ASSERT_TRUE(context.initialize(windowConfig()));
    const std::filesystem::path layout = moduleDirectory() / "velmor_layout.ini";
    std::filesystem::remove(layout);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initImGui());
    const ImGuiContext* gui = ImGui::GetCurrentContext();
    EXPECT_TRUE(context.initImGui());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Editor] Unicode UI font: /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n"
                   "[Editor] Native ImGui dockspace ready\n");
    EXPECT_EQ(ImGui::GetCurrentContext(), gui);
    EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), layout.string());
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);

    // A swapchain rebuild brings the GUI back on a new context.
    std::string message;
    ASSERT_TRUE(context.setVsync(true, message)) << message;
    EXPECT_TRUE(context.guiReady());
    EXPECT_NE(ImGui::GetCurrentContext(), nullptr);

    context.shutdown();
    EXPECT_FALSE(context.guiReady());
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(layout));
    context.shutdown();
}

TEST(GuiSetUp, WithoutTheUiFontTheLibrarysOwnStandsInWithOneErrorLine) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* gui = ImGui::CreateContext();
    ImGui::SetCurrentContext(gui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(addGuiFont(io, "/nonexistent/velmor/ui.ttf"));
    EXPECT_FALSE(addGuiFont(io, "/usr/share/fonts"));  // a directory is no font file
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Editor] Unicode UI font not found; Czech glyphs may be missing\n"
              "[Editor] Unicode UI font not found; Czech glyphs may be missing\n");
    EXPECT_EQ(io.Fonts->Fonts.Size, 0);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // the built-in font fills the atlas
    EXPECT_EQ(io.Fonts->Fonts.Size, 1);
    EXPECT_GT(width, 0);

    ImGui::DestroyContext(gui);
    ImGui::SetCurrentContext(previous);
}

// No script: the loop reads SDL itself. Events pushed into SDL's queue reach it like a player's.
TEST(GameLoopSdlGpu, ReadsSdlEventsAndDrivesTheRealMouseCapture) {
    VulkanContext context;
    ASSERT_TRUE(context.initialize(windowConfig()));
    auto push = [](SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); };
    auto key = [](SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = scancode;
        return e;
    };
    int calls = 0;
    std::vector<bool> menuOpen;
    std::vector<bool> relative;
    const int result = context.runGame([&](float, const InputState& in, RenderFrame& f) {
        ++calls;
        menuOpen.push_back(in.menuOpen);
        relative.push_back(SDL_GetRelativeMouseMode() == SDL_TRUE);
        f.hudVisible = true;
        f.windowTitle = "SDL input";
        if (calls == 2) push(key(SDL_SCANCODE_ESCAPE));
        if (calls == 4) {
            SDL_Event drop{};
            drop.type = SDL_DROPFILE;
            drop.drop.file = SDL_strdup("/tmp/dropped.png");  // the loop releases it
            push(drop);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            push(quit);
        }
        return true;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(menuOpen, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(relative, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST(BenchmarkLoopGpu, SmokeDrawsFourFramesSilentlyAndTimedRunsReport) {
    VulkanContext context;
    ASSERT_TRUE(context.initialize(windowConfig()));
    ScriptedInputSource input;
    input.addFrames(100);
    context.setInputSource(&input);

    testing::internal::CaptureStdout();
    EXPECT_EQ(context.runBenchmark(true, 0.0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(input.framesStarted(), 4u);

    ScriptedInputSource endless;
    for (int i = 0; i < 100000; ++i) endless.addFrame();
    context.setInputSource(&endless);
    testing::internal::CaptureStdout();
    EXPECT_EQ(context.runBenchmark(false, 1.2), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[Benchmark] interval_fps="));
    EXPECT_THAT(out, HasSubstr("[Benchmark] frames="));
    EXPECT_THAT(out, HasSubstr(" present="));

    // A quit in the first frame ends before anything is drawn.
    ScriptedInputSource quitting;
    quitting.addFrame().quit();
    context.setInputSource(&quitting);
    EXPECT_EQ(context.runBenchmark(true, 0.0), 0);
}

TEST(EditorLoopGpu, DropsCaptureAndAGuiRebuiltInsideTheCallback) {
    VulkanContext context;
    ASSERT_TRUE(context.initialize(windowConfig()));
    ScriptedInputSource input;
    context.setInputSource(&input);
    input.addFrame().drop("/tmp/first.png").drop("/tmp/second level.vmap");
    input.addFrame().motion(5, 0);
    input.addFrames(6);

    int frame = 0;
    std::vector<std::string> dropped;
    bool noMouseWhileCaptured = false;
    bool vsyncSwitched = false;
    std::string message;
    testing::internal::CaptureStdout();
    const int result = context.runEditor([&](float dt, const InputState& in, RenderFrame& f) {
        ++frame;
        EXPECT_GT(dt, 0.0f);
        dropped.insert(dropped.end(), in.droppedFiles.begin(), in.droppedFiles.end());
        // The GUI frame is open: the callback may draw.
        ImGui::Begin("##EditorProbe");
        ImGui::TextUnformatted("probe");
        ImGui::End();
        f.windowTitle = "Editor probe";
        f.editorCapture = frame >= 2 && frame <= 3 ? 1 : 0;
        if (frame == 3) noMouseWhileCaptured = (ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse) != 0;
        // A VSync switch rebuilds the swapchain and with it the GUI, in the middle of this frame.
        if (frame == 5) vsyncSwitched = context.setVsync(true, message);
        return true;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(frame, 8);
    EXPECT_EQ(dropped, (std::vector<std::string>{"/tmp/first.png", "/tmp/second level.vmap"}));
    EXPECT_TRUE(noMouseWhileCaptured);
    EXPECT_TRUE(vsyncSwitched) << message;
    EXPECT_TRUE(context.guiReady());
    EXPECT_EQ(std::string(SDL_GetWindowTitle(context.sdlWindow())), "Editor probe");
    // Released at the start, captured for two frames, released, released again at the end.
    EXPECT_EQ(input.captureChanges(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse, 0);
}

}  // namespace
}  // namespace velmor
