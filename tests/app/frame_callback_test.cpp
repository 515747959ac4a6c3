/*
 * Drives frameCallback one frame at a time over the objects main would build: parsed run options,
 * a renderer config, a quality preset applied to the world, a telemetry writer and the callback
 * state, all in a temporary base directory. step() clears the RenderFrame, runs the callback with
 * a chosen dt and input, and returns whether the run should go on. Each test then checks the
 * frame, the state, the calls the fake backend recorded and the files the callback wrote. The
 * steady clock the callback uses to pace settings writes is the fixture's nowNs, which tests
 * advance by hand. A subclass opens an AudioEngine on a headless device so the paths that start
 * and stop voices also run.
 */
#include "app/frame_callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/fake_render_backend.h"
#include "audio/audio_engine.h"
#include "audio/builtin_clips.h"
#include "audio/wav_test_files.h"
#include "core/save_file.h"
#include "core/temp_dir.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "platform/audio/headless_audio_device.h"

namespace velmor {
namespace {

using coretest::FakeRenderBackend;
using coretest::readText;
using coretest::TempDir;

// main's objects for one run, in a temporary base directory, and the callback over them.
class FrameCallbackTest : public ::testing::Test {
protected:
    // Every test starts with an interactive run, so it always has a context; tests that need flags
    // or audio call start again.
    FrameCallbackTest() { start({}); }

    // Rebuilds everything that depends on the arguments, in order: options first, then the config
    // built from options and settings, then the preset, telemetry, a fresh state and finally the
    // context over them. Tests change members such as audio or savePath and the callback sees the
    // change.
    void start(std::initializer_list<const char*> args) {
        // argv[0] is the program name, so argc passed to parseRunOptions counts it along with the
        // flags.
        std::vector<const char*> argv{"norvastel"};
        argv.insert(argv.end(), args.begin(), args.end());
        options = parseRunOptions(static_cast<int>(argv.size()), argv.data());
        config = buildRendererConfig(options, settings);
        applyQualityPreset(quality, settings, world);
        telemetry = std::make_unique<TelemetryWriter>(dir / kTelemetryFileName);
        // A fresh state means counters, toasts and the frame count from an earlier start do not
        // carry into the new run; previousPosition is seeded from the world's current position.
        state = FrameCallbackState{};
        state.previousPosition = world.position;
        // The context takes the telemetry writer by dereference, so the writer must be created
        // before this line.
        context = std::make_unique<FrameCallbackContext>(FrameCallbackContext{
            world, multiplayer, settings, settingsPath, savePath, backend, config, quality, capabilities, options,
            materials, audio, clips, *telemetry, state});
        // Replaces the real steady clock with the fixture's nowNs, so pacing depends only on how
        // far a test advances it.
        context->steadyNowNs = [this] { return nowNs; };
    }

    // The frame is cleared before every call, so nothing a previous frame set can satisfy the next
    // assertion; the result is false when the callback asks the run to stop.
    bool step(float dt, const InputState& input = {}) {
        frame = RenderFrame{};
        return frameCallback(*context, dt, input, frame);
    }

    std::string settingsFile() const { return readText(settingsPath); }

    TempDir dir;
    std::filesystem::path settingsPath = dir / kSettingsFileName;
    std::filesystem::path savePath = dir / kSaveFileName;
    GameWorld world;
    MultiplayerClientLayer multiplayer;
    GameSettings settings;
    FakeRenderBackend backend;
    RendererConfig config;
    QualityState quality;
    RayTracingCapabilities capabilities;
    RunOptions options;
    MaterialTextureSet materials;
    AudioEngine* audio = nullptr;
    BuiltInClips clips;
    std::unique_ptr<TelemetryWriter> telemetry;
    FrameCallbackState state;
    std::unique_ptr<FrameCallbackContext> context;
    RenderFrame frame;
    int64_t nowNs = 0;  // the steady clock the callback paces its settings writes by
};

// Sets every objective flag and kills every stalker, which is the state
// CompletionIsAnnouncedOncePerRun and the sound tests treat as a finished run.
void completeRun(GameWorld& world) {
    world.reactorRestored = world.oxygenRestored = world.uplinkRestored = true;
    world.containmentVerified = world.batteryCarried = world.batteryInstalled = true;
    world.filterCarried = world.filterReplaced = true;
    for (Stalker& stalker : world.stalkers) {
        stalker.health = 0.0f;
        stalker.state = kStalkerDead;
    }
}

// Each request must show its own text for its own duration. The save file is removed before every
// case, so a save writes fresh and a load finds nothing and reports NO VALID SAVE FOUND.
TEST_F(FrameCallbackTest, ToastsShowForTheirDurations) {
    struct Case {
        const char* name;
        InputState input;
        const char* text;
        float seconds;
    };
    InputState save, load, restart, graphics;
    save.saveRequested = true;
    load.loadRequested = true;  // no save file yet
    restart.restartRequested = true;
    graphics.graphicsApply = true;
    const Case cases[] = {
        {"save", save, "GAME SAVED", 2.5f},
        {"load", load, "NO VALID SAVE FOUND", 2.8f},
        {"restart", restart, "MISSION RESTARTED", 2.5f},
        {"graphics", graphics, "GRAPHICS SETTINGS APPLIED", 2.0f},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(savePath);
        // Clears any toast still running from the previous case, so the request frame alone
        // decides the text and time.
        state.toastSeconds = 0.0f;
        // The request runs with dt 0, so the timer is read before any time is taken off it: a save
        // shows 2.5 s exactly.
        ASSERT_TRUE(step(0.0f, c.input)) << c.name;
        EXPECT_EQ(frame.toastText, c.text) << c.name;
        EXPECT_FLOAT_EQ(state.toastSeconds, c.seconds) << c.name;
        // Shown while time remains, gone on the first frame after it ran out.
        float left = c.seconds;
        // The test tracks its own remaining time with the same 0.05 s decrements, so the toast
        // must still show on every frame while that time is positive and be gone one frame later.
        while (left > 0.0f) {
            ASSERT_TRUE(step(0.05f));
            EXPECT_EQ(frame.toastText, c.text) << c.name;
            left -= 0.05f;
        }
        ASSERT_TRUE(step(0.05f));
        EXPECT_EQ(frame.toastText, "") << c.name;
    }
}

// Volumes outside 0..1 are clamped before they are stored: 1.4 becomes 1 and -0.2 becomes 0, while
// 0.5, 0.25 and 0.125 pass through and are written in their shortest form.
TEST_F(FrameCallbackTest, VolumeRequestClampsWritesTheSettingsFileAndShowsNoToast) {
    InputState input;
    input.volumesChanged = true;
    input.masterVolume = 1.4f;
    input.sfxVolume = -0.2f;
    input.uiVolume = 0.5f;
    input.ambienceVolume = 0.25f;
    input.musicVolume = 0.125f;
    ASSERT_TRUE(step(0.016f, input));
    EXPECT_EQ(frame.toastText, "");
    const std::string file = settingsFile();
    for (const char* line : {"audio_master=1\n", "audio_sfx=0\n", "audio_ui=0.5\n", "audio_ambience=0.25\n",
                             "audio_music=0.125\n"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line;
    }
    // The frame carries the clamped master volume, not the requested 1.4.
    EXPECT_FLOAT_EQ(frame.masterVolume, 1.0f);
    EXPECT_FLOAT_EQ(frame.musicVolume, 0.125f);
}

// A dragged slider sends a new value every frame for 2 s (menus give the world no time, so only the
// clock moves): each value is applied at once, the file follows at most four times a second, and the
// value the slider settles on is written when it is released, its menu closes or the game ends.
TEST_F(FrameCallbackTest, HeldVolumeSliderWritesTheSettingsFileOnlyAsItSettles) {
    // Each ending is one more callback run, or the flush called at shutdown, made after the drag's
    // last frame.
    struct Ending {
        const char* name;
        std::function<void()> end;
    };
    InputState released;
    released.menuOpen = true;
    // Released keeps the menu open but sends no volume change; menu closed is a default input with
    // a world frame of 1/60 s; game ends calls flushPendingSettings without a frame.
    const Ending endings[] = {
        {"released", [&] { ASSERT_TRUE(step(0.0f, released)); }},
        {"menu closed", [&] { ASSERT_TRUE(step(1.0f / 60.0f)); }},
        {"game ends", [&] { flushPendingSettings(*context); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        std::filesystem::remove(settingsPath);
        nowNs += 1'000'000'000;  // the last write is long past: the drag's first value goes out at once
        int writes = 0;
        std::string written;
        // Each write leaves a file behind; taking it away counts one write per frame at most.
        const auto takeWrite = [&] {
            if (!std::filesystem::exists(settingsPath)) return;
            ++writes;
            written = settingsFile();
            std::filesystem::remove(settingsPath);
        };
        InputState drag;
        drag.menuOpen = true;
        drag.volumesChanged = drag.volumeSliderHeld = true;
        // 120 frames of 16,666,667 ns cover about 2 s. The music volume ramps linearly and reaches
        // 0.37 only on frame 120, when i/120 is 1.
        for (int i = 1; i <= 120; ++i) {
            nowNs += 16'666'667;
            // For example, i = 60 gives 0.37 * 60 / 120 = 0.185.
            drag.musicVolume = 0.37f * static_cast<float>(i) / 120.0f;
            ASSERT_TRUE(step(0.0f, drag));
            EXPECT_FLOAT_EQ(frame.musicVolume, drag.musicVolume);
            takeWrite();
        }
        EXPECT_GE(writes, 2);  // a long drag is not held back until its end
        // The value of the drag's final frame is expected to be held back by the pacing rather
        // than written at once.
        EXPECT_EQ(written.find("audio_music=0.37\n"), std::string::npos);

        // One frame's worth of time is too little for the pacing to allow a write, so the ending
        // itself has to push the settled value out.
        nowNs += 16'666'667;
        ending.end();
        takeWrite();
        // 2 s at no more than four writes a second allows about 8, plus the immediate first write
        // and the settled one, hence the bound of 10.
        EXPECT_LE(writes, 10);
        EXPECT_NE(written.find("audio_music=0.37\n"), std::string::npos);
        // With nothing pending, a plain frame writes no file.
        ASSERT_TRUE(step(0.0f));  // settled: nothing more to write
        EXPECT_FALSE(std::filesystem::exists(settingsPath));
    }
}

// Requested frame limits are clamped into 30..250, while 0 is kept as 0: 10 becomes 30 and 500
// becomes 250.
TEST_F(FrameCallbackTest, GraphicsRequestClampsTheFrameLimitAndCallsTheBackend) {
    struct Case {
        uint32_t requested;
        uint32_t stored;
    };
    const Case cases[] = {{10, 30}, {0, 0}, {500, 250}, {144, 144}, {30, 30}, {250, 250}};
    for (const Case& c : cases) {
        InputState input;
        input.graphicsApply = true;
        input.maxFps = c.requested;
        // Quality 9 is out of range and is stored as 3, the ULTRA preset checked below, which also
        // sets the far plane to 700.
        input.quality = 9;
        input.dynamicResolution = false;
        ASSERT_TRUE(step(0.016f, input));
        EXPECT_EQ(settings.max_fps, c.stored) << c.requested;
        EXPECT_EQ(backend.targetFpsCalls.back(), c.stored) << c.requested;
        EXPECT_NE(settingsFile().find("max_fps=" + std::to_string(c.stored) + "\n"), std::string::npos);
    }
    // Target FPS every time, VSync only when it changes.
    EXPECT_EQ(backend.targetFpsCalls.size(), std::size(cases));
    // Every case asks for the same VSync value the settings already hold, so the backend sees no
    // VSync call at all.
    EXPECT_TRUE(backend.vsyncCalls.empty());
    EXPECT_EQ(settings.quality, 3);
    EXPECT_EQ(quality.qualityPresetName, "ULTRA");
    EXPECT_FLOAT_EQ(world.farPlane, 700.0f);
    EXPECT_FALSE(settings.dynamic_resolution);
    // dynamic_resolution and quality are expected as adjacent lines in this order.
    EXPECT_NE(settingsFile().find("dynamic_resolution=0\nquality=3\n"), std::string::npos);
}

// A VSync change reaches the backend once and is stored in settings, config and file; the same
// value again makes no call. A refused change leaves settings and config at the old value and adds
// the backend's reason to the toast after " | ".
TEST_F(FrameCallbackTest, VsyncChangeIsAppliedOnceOrReportedWhenRefused) {
    InputState input;
    input.graphicsApply = true;
    input.vsync = true;
    ASSERT_TRUE(step(0.016f, input));
    ASSERT_EQ(backend.vsyncCalls, std::vector<bool>{true});
    EXPECT_TRUE(settings.vsync);
    EXPECT_EQ(config.vsync, 1);
    EXPECT_NE(settingsFile().find("vsync=1\n"), std::string::npos);
    ASSERT_TRUE(step(0.016f, input));  // same value again: no call
    EXPECT_EQ(backend.vsyncCalls.size(), 1u);

    // Gives the fake backend a refusal for the next VSync call.
    backend.vsyncAnswers.push_back({false, "present mode unsupported"});
    input.vsync = false;
    ASSERT_TRUE(step(0.016f, input));
    EXPECT_EQ(backend.vsyncCalls.size(), 2u);
    EXPECT_TRUE(settings.vsync);
    EXPECT_EQ(config.vsync, 1);
    EXPECT_EQ(frame.toastText, "GRAPHICS SETTINGS APPLIED | VSYNC APPLY FAILED: present mode unsupported");
}

// Mode 2 is stored as Hardware and quality 7 as Ultra (quality 3 in the file). The hardware
// attempt is refused and a software GPU is reported, so the callback tries again with SoftwareGpu.
// The running config takes the path that worked, while settings keep the request, and the two
// answers are joined in a 3 s toast.
TEST_F(FrameCallbackTest, RayTracingRequestRetriesOnTheSoftwareGpuPath) {
    backend.capabilities.softwareGpu = 1;
    backend.rayTracingAnswers = {{false, "HARDWARE RAY TRACING UNAVAILABLE"}, {true, "SOFTWARE GPU ACTIVE"}};
    InputState input;
    input.rayTracingApply = true;
    input.rayTracingEnabled = true;
    input.rayTracingMode = 2;
    input.rayTracingQuality = 7;
    input.rtReflections = false;
    ASSERT_TRUE(step(0.0f, input));
    ASSERT_EQ(backend.rayTracingCalls.size(), 2u);
    EXPECT_EQ(backend.rayTracingCalls[0].mode, RayTracingMode::Hardware);
    EXPECT_EQ(backend.rayTracingCalls[1].mode, RayTracingMode::SoftwareGpu);
    EXPECT_EQ(config.rayTracing.mode, RayTracingMode::SoftwareGpu);
    EXPECT_EQ(settings.rayTracing.mode, RayTracingMode::Hardware);  // the request is kept
    EXPECT_EQ(settings.rayTracing.quality, RayTracingQuality::Ultra);
    EXPECT_EQ(frame.toastText, "HARDWARE RAY TRACING UNAVAILABLE | SOFTWARE GPU ACTIVE");
    EXPECT_FLOAT_EQ(state.toastSeconds, 3.0f);
    EXPECT_NE(settingsFile().find("ray_tracing=1\nray_mode=2\nray_quality=3\nray_shadows=1\nray_reflections=0\n"),
              std::string::npos);
}

// Mode 4 is the software CPU path, as the last request shows. When there is no software GPU, when
// ray tracing is being switched off, or when the retry also fails, the running config keeps its
// previous mode and on/off state and only the first answer is shown.
TEST_F(FrameCallbackTest, RayTracingRequestWithoutRetry) {
    struct Case {
        bool enabled;
        uint8_t softwareGpu;
        bool secondOk;
        size_t calls;
        const char* toast;
    };
    const Case cases[] = {
        {true, 0, true, 1, "FIRST"},    // no software GPU path
        {false, 1, true, 1, "FIRST"},   // switching off is never retried
        {true, 1, false, 2, "FIRST"},   // the retry failed too
    };
    for (const Case& c : cases) {
        // Recorded calls are cleared per case, so the count is per request.
        backend.rayTracingCalls.clear();
        backend.capabilities.softwareGpu = c.softwareGpu;
        backend.rayTracingAnswers = {{false, "FIRST"}, {c.secondOk, "SECOND"}};
        const RayTracingSettings before = config.rayTracing;
        InputState input;
        input.rayTracingApply = true;
        input.rayTracingEnabled = c.enabled;
        input.rayTracingMode = 4;
        ASSERT_TRUE(step(0.016f, input));
        EXPECT_EQ(backend.rayTracingCalls.size(), c.calls);
        EXPECT_EQ(frame.toastText, c.toast);
        EXPECT_EQ(config.rayTracing.mode, before.mode);
        EXPECT_EQ(config.rayTracing.enabled, before.enabled);
    }
    // A single successful answer is applied directly: the config switches to the CPU path and the
    // backend's text becomes the toast.
    backend.rayTracingAnswers = {{true, "CPU PATH ACTIVE"}};
    InputState input;
    input.rayTracingApply = true;
    input.rayTracingEnabled = true;
    input.rayTracingMode = 4;
    ASSERT_TRUE(step(0.016f, input));
    EXPECT_EQ(config.rayTracing.mode, RayTracingMode::SoftwareCpu);
    EXPECT_EQ(config.rayTracing.enabled, 1);
    EXPECT_EQ(frame.toastText, "CPU PATH ACTIVE");
}

// Compute 8 is clamped to 3. Generation classes not touched by the input keep their default of 1
// and are written next to music=0.
TEST_F(FrameCallbackTest, GeneratedAudioRequestUpdatesTheSettingsFile) {
    InputState input;
    input.aiAudioApply = true;
    input.aiAudioEnabled = true;
    input.aiAudioCompute = 8;
    input.generateMusic = false;
    ASSERT_TRUE(step(0.016f, input));
    EXPECT_EQ(settings.audio_content_mode, 1);
    EXPECT_EQ(settings.ai_audio_compute, 3);
    EXPECT_NE(settingsFile().find("audio_content_mode=1\nai_audio_compute=3\nai_generate_ambience=1\n"
                                  "ai_generate_music=0\nai_generate_sfx=1\n"),
              std::string::npos);
    EXPECT_TRUE(frame.aiAudioEnabled);
    EXPECT_FALSE(frame.generateMusic);
}

// A save records position, objective flags and health. After a restart, the jumps and started
// interactions stand for events the loaded run must not sound. The load frame's input asks to move
// forward, yet the world gets dt 0, while elapsedSeconds still adds the 0.5 s passed in.
TEST_F(FrameCallbackTest, SaveThenLoadRestoresTheRunWithoutAdvancingThatFrame) {
    world.position = {2.0f, kEyeHeight, -12.0f};
    world.previousPosition = world.position;
    world.reactorRestored = true;
    world.health = 64.0f;
    InputState save;
    save.saveRequested = true;
    ASSERT_TRUE(step(0.016f, save));
    EXPECT_EQ(frame.toastText, "GAME SAVED");
    ASSERT_TRUE(std::filesystem::exists(savePath));

    // Raised after restartRun so the load has counters to bring the seen values back in line with.
    world.restartRun();
    world.jumps = 3;
    world.interactionsStarted = 2;
    InputState load;
    load.loadRequested = true;
    load.moveForward = true;
    ASSERT_TRUE(step(0.5f, load));
    EXPECT_EQ(frame.toastText, "SAVE LOADED");
    EXPECT_FLOAT_EQ(world.position.x, 2.0f);
    EXPECT_FLOAT_EQ(world.position.z, -12.0f);  // the load frame ran with dt 0: no step forward
    EXPECT_TRUE(world.reactorRestored);
    EXPECT_FLOAT_EQ(world.health, 64.0f);
    EXPECT_EQ(state.seenJumps, world.jumps);
    EXPECT_EQ(state.seenStarted, world.interactionsStarted);
    // 0.5 from the load frame plus 0.016 from the save frame: elapsedSeconds sums the dt given to
    // the callback, not the time the world ran.
    EXPECT_DOUBLE_EQ(state.elapsedSeconds, 0.5 + static_cast<double>(0.016f));
}

// A failed load (missing or unreadable file) and a restart both run the world with zero time:
// elapsed is unchanged after a failed load and 0 after a restart, and the next plain 0.25 s frame
// moves it forward.
TEST_F(FrameCallbackTest, LoadOrRestartFrameRunsTheWorldWithZeroTime) {
    for (const char* which : {"load-missing", "load-corrupt", "restart"}) {
        InputState input;
        if (std::string_view(which) == "restart") {
            input.restartRequested = true;
        } else {
            input.loadRequested = true;
            // A one-line file the loader is expected to reject.
            if (std::string_view(which) == "load-corrupt") coretest::writeText(savePath, "KDSAVE9\n");
        }
        const float elapsedBefore = world.elapsed;
        ASSERT_TRUE(step(0.25f, input));
        EXPECT_FLOAT_EQ(world.elapsed, std::string_view(which) == "restart" ? 0.0f : elapsedBefore) << which;
        ASSERT_TRUE(step(0.25f));
        EXPECT_GT(world.elapsed, 0.0f) << which;
    }
    // The restart's 2.5 s toast is still running after the following 0.25 s frame.
    EXPECT_EQ(frame.toastText, "MISSION RESTARTED");
}

// The save path points at a non-empty directory, so writing the save fails and the toast says so;
// the fixture's path is put back afterwards.
TEST_F(FrameCallbackTest, FailedSaveSaysSo) {
    const std::filesystem::path blocked = dir / "blocked";
    std::filesystem::create_directory(blocked);
    coretest::writeText(blocked / "keep", "x");
    const std::filesystem::path savedPath = savePath;
    savePath = blocked;  // a directory cannot be replaced by a file
    InputState save;
    save.saveRequested = true;
    ASSERT_TRUE(step(0.016f, save));
    EXPECT_EQ(frame.toastText, "SAVE FAILED");
    savePath = savedPath;
}

// Completion shows a 4 s toast and sets completionAnnounced, so a later frame of the same complete
// world stays silent. A restart clears the flag so the next completion is announced again, while
// loading a completed save only sets the flag and shows SAVE LOADED.
TEST_F(FrameCallbackTest, CompletionIsAnnouncedOncePerRun) {
    completeRun(world);
    ASSERT_TRUE(step(0.016f));
    EXPECT_EQ(frame.toastText, "SERVICE RUN COMPLETE");
    EXPECT_FLOAT_EQ(state.toastSeconds, 4.0f);
    EXPECT_TRUE(state.completionAnnounced);
    state.toastSeconds = 0.0f;
    ASSERT_TRUE(step(0.016f));
    EXPECT_EQ(frame.toastText, "");

    // Saved complete, restarted, completed again: announced again.
    InputState save;
    save.saveRequested = true;
    ASSERT_TRUE(step(0.016f, save));
    InputState restart;
    restart.restartRequested = true;
    ASSERT_TRUE(step(0.016f, restart));
    EXPECT_FALSE(state.completionAnnounced);
    completeRun(world);
    ASSERT_TRUE(step(0.016f));
    EXPECT_EQ(frame.toastText, "SERVICE RUN COMPLETE");

    // Loading an already completed run does not announce it.
    world.restartRun();
    // Cleared by hand so only the load itself can set the flag again.
    state.completionAnnounced = false;
    InputState load;
    load.loadRequested = true;
    ASSERT_TRUE(step(0.016f, load));
    EXPECT_TRUE(state.completionAnnounced);
    EXPECT_EQ(frame.toastText, "SAVE LOADED");
}

// Frame on which each mode stops. Ray smoke runs stop on frame 4, other smoke runs on frame 24. A
// benchmark stops once its seconds are reached: 5 s by default at 0.5 s per frame is frame 10, and
// 2 s at 0.3 s per frame is frame 7 (1.8 s after 6, 2.1 s after 7). An interactive run stops only
// on quit.
TEST_F(FrameCallbackTest, StopRulesPerMode) {
    struct Case {
        std::initializer_list<const char*> args;
        float dt;
        uint64_t lastFrame;  // the frame that returns false; 0 = never within 200 frames
    };
    const Case cases[] = {
        {{"--ray-gpu-smoke"}, 0.016f, 4},
        {{"--ray-cpu-smoke"}, 0.016f, 4},
        {{"--smoke"}, 0.016f, 24},
        {{"--fsr-smoke"}, 0.016f, 24},
        {{"--package-smoke"}, 0.016f, 24},
        {{"--benchmark"}, 0.5f, 10},   // 5 s reached on frame 10
        {{"--benchmark", "2"}, 0.3f, 7},
        {{}, 0.05f, 0},
    };
    for (const Case& c : cases) {
        start(c.args);
        uint64_t stoppedAt = 0;
        // Stops at the first false, so stoppedAt is the first frame that ends the run.
        for (uint64_t i = 1; i <= 200 && stoppedAt == 0; ++i) {
            if (!step(c.dt)) stoppedAt = i;
        }
        EXPECT_EQ(stoppedAt, c.lastFrame) << (c.args.size() ? *c.args.begin() : "interactive");
    }
    start({});
    InputState quit;
    quit.quit = true;
    EXPECT_FALSE(step(0.016f, quit));
}

// dt 0 frames write no telemetry. Ten 0.1 s frames give lines at 0.3, 0.6 and 0.9 s of game time;
// the next would come at 1.2 s, so 1 s yields three lines. frameCount counts all 30 frames,
// including the menu frames.
TEST_F(FrameCallbackTest, TelemetryIsWrittenAtMostEveryQuarterSecondOfGameTime) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(step(0.0f));  // a menu is open
    EXPECT_EQ(readText(dir / kTelemetryFileName), "");
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(step(0.1f));
    const std::string text = readText(dir / kTelemetryFileName);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(text.rfind("{\"t\":0.3000,", 0), 0u);
    EXPECT_EQ(state.frameCount, 30u);
}

// With ray tracing on only in settings, the frame reports it enabled and copies the probed
// capabilities and reason. The running config does not ask for it, so the status is OFF. The
// interactive defaults give a 16.67 ms target and 350 m for draw, shown draw and light distance.
TEST_F(FrameCallbackTest, FrameMirrorsSettingsQualityAndStatus) {
    settings.rayTracing.enabled = 1;
    capabilities.hardware = 1;
    capabilities.rayQuery = 1;
    capabilities.reason = "probe reason";
    ASSERT_TRUE(step(0.016f));
    EXPECT_EQ(frame.qualityPresetName, "QUALITY / HIGH");
    EXPECT_FLOAT_EQ(frame.drawDistance, 350.0f);
    EXPECT_FLOAT_EQ(frame.drawDistanceShown, 350.0f);
    EXPECT_FLOAT_EQ(frame.lightRange, 350.0f);
    EXPECT_FLOAT_EQ(frame.frameTimeTargetMs, 16.67f);
    EXPECT_FLOAT_EQ(frame.shadowDistance, 90.0f);
    EXPECT_TRUE(frame.rayTracingEnabled);
    EXPECT_TRUE(frame.hardwareRayTracingAvailable);
    EXPECT_EQ(frame.rayTracingReason, "probe reason");
    EXPECT_EQ(frame.rayTracingStatus, "OFF");  // the running configuration does not ask for it
    EXPECT_EQ(frame.mpHost, "127.0.0.1");
    EXPECT_EQ(frame.mpState, "OFFLINE");

    // Smoke and benchmark runs keep the frame's own targets.
    start({"--smoke"});
    ASSERT_TRUE(step(0.016f));
    EXPECT_FLOAT_EQ(frame.drawDistance, 350.0f);
    EXPECT_FLOAT_EQ(frame.lightRange, 200.0f);
    EXPECT_FLOAT_EQ(frame.frameTimeTargetMs, 0.0f);
    EXPECT_FLOAT_EQ(frame.shadowDistance, 80.0f);
}

// An active path reads "path / quality [effects]", with the effects listed in the order shadows,
// reflections, AO, and NO EFFECTS when none are on. An inactive state reads OFF, or OFF (REQUEST
// UNSUPPORTED) when the configuration asks for ray tracing.
TEST(RayTracingStatusTest, SummaryLine) {
    RayTracingState active;
    active.active = 1;
    active.path = RayTracingMode::SoftwareGpu;
    RayTracingSettings configured;
    configured.quality = RayTracingQuality::Medium;
    EXPECT_EQ(rayTracingStatusText(active, configured), "SOFTWARE GPU / MEDIUM [SHADOWS, REFLECTIONS, AO]");
    configured.shadows = 0;
    configured.ambientOcclusion = 0;
    EXPECT_EQ(rayTracingStatusText(active, configured), "SOFTWARE GPU / MEDIUM [REFLECTIONS]");
    configured.reflections = 0;
    EXPECT_EQ(rayTracingStatusText(active, configured), "SOFTWARE GPU / MEDIUM [NO EFFECTS]");
    RayTracingState inactive;
    configured.enabled = 0;
    EXPECT_EQ(rayTracingStatusText(inactive, configured), "OFF");
    configured.enabled = 1;
    EXPECT_EQ(rayTracingStatusText(inactive, configured), "OFF (REQUEST UNSUPPORTED)");
}

// The same callback with the mixer open on a device without hardware.
class FrameCallbackSoundTest : public FrameCallbackTest {
protected:
    // Writes a 1 s mono tone at 48 kHz and loads it, then puts that one clip in every built-in
    // slot. Voice counts therefore show what started or stopped, whichever slot was used.
    FrameCallbackSoundTest() : engine(device) {
        EXPECT_TRUE(engine.init());
        const std::filesystem::path wav = dir / "tone.wav";
        test::writeWav(wav, test::WavSampleType::F32, 1, 48000, std::vector<float>(48000, 0.25f));
        const uint32_t clip = engine.loadWav(wav.string(), "tone");
        EXPECT_NE(clip, 0u);
        clips.jumps = {clip, clip};
        clips.landings = {clip, clip, clip};
        clips.interactionLoop = clip;
        clips.interactionComplete = clip;
        clips.missionComplete = clip;
        // Set before start so the rebuilt context gets the engine; the base constructor's context
        // was built with no audio.
        audio = &engine;
        start({});
    }

    platform::HeadlessAudioDevice device;
    AudioEngine engine;
};

// Each raised event counter starts one voice on the next frame, even at dt 0. A started
// interaction also keeps its loop voice in the state until completion stops it and plays the
// completion clip instead.
TEST_F(FrameCallbackSoundTest, EventCountersStartSounds) {
    ASSERT_TRUE(step(0.0f));
    // Whatever the first frame starts on its own is the baseline the later counts add to.
    const size_t idle = engine.activeVoiceCount();
    world.jumps += 1;
    ASSERT_TRUE(step(0.0f));
    EXPECT_EQ(engine.activeVoiceCount(), idle + 1);
    EXPECT_EQ(state.jumpIndex, 1u);
    world.landings += 1;
    world.lastLandingSpeed = 6.0f;
    ASSERT_TRUE(step(0.0f));
    EXPECT_EQ(engine.activeVoiceCount(), idle + 2);
    world.interactionsStarted += 1;
    ASSERT_TRUE(step(0.0f));
    EXPECT_NE(state.interactionLoopVoice, 0u);
    EXPECT_EQ(engine.activeVoiceCount(), idle + 3);
    world.interactionsCompleted += 1;
    ASSERT_TRUE(step(0.0f));
    EXPECT_EQ(state.interactionLoopVoice, 0u);  // the loop stops, the completion sound starts

    // A restart forgets the counters without sounding anything for them.
    InputState restart;
    restart.restartRequested = true;
    ASSERT_TRUE(step(0.0f, restart));
    EXPECT_EQ(state.seenJumps, 0u);
    EXPECT_EQ(state.seenCompleted, 0u);

    // Completing the run sounds once, on the frame that announces it.
    const size_t beforeCompletion = engine.activeVoiceCount();
    completeRun(world);
    ASSERT_TRUE(step(0.0f));
    EXPECT_EQ(engine.activeVoiceCount(), beforeCompletion + 1);
    ASSERT_TRUE(step(0.0f));
    EXPECT_EQ(engine.activeVoiceCount(), beforeCompletion + 1);
}

TEST_F(FrameCallbackSoundTest, CrossfadesStopTheOutgoingVoiceWhenDone) {
    const uint32_t clip = clips.jumps[0];
    // Sets up an ambience and a music crossfade halfway through, with both fades at 0, so one
    // frame's dt alone decides the progress.
    state.previousAmbienceVoice = engine.play(clip, 2, 0.58f, 1.0f, true);
    state.ambienceVoice = engine.play(clip, 2, 0.0f, 1.0f, true);
    state.ambienceFade = 0.0f;
    state.previousMusicVoice = engine.play(clip, 3, 0.7f, 1.0f, true);
    state.musicVoice = engine.play(clip, 3, 0.0f, 1.0f, true);
    state.musicFade = 0.0f;
    const size_t voices = engine.activeVoiceCount();

    // Ambience fades over 2.5 s, music over 5 s.
    ASSERT_TRUE(step(1.25f));
    EXPECT_FLOAT_EQ(state.ambienceFade, 0.5f);
    EXPECT_FLOAT_EQ(state.musicFade, 0.25f);
    EXPECT_EQ(engine.activeVoiceCount(), voices);
    // At 2.5 s the ambience fade is complete and its outgoing voice is stopped and cleared, while
    // music is only halfway.
    ASSERT_TRUE(step(1.25f));
    EXPECT_FLOAT_EQ(state.ambienceFade, 1.0f);
    EXPECT_EQ(state.previousAmbienceVoice, 0u);
    EXPECT_NE(state.ambienceVoice, 0u);
    EXPECT_NE(state.previousMusicVoice, 0u);
    EXPECT_EQ(engine.activeVoiceCount(), voices - 1);
    // Two more 1.25 s frames bring music to 5 s, so its outgoing voice stops too.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(step(1.25f));
    EXPECT_FLOAT_EQ(state.musicFade, 1.0f);
    EXPECT_EQ(state.previousMusicVoice, 0u);
    EXPECT_EQ(engine.activeVoiceCount(), voices - 2);
}

// Turning ambience off stops both ambience voices and leaves music running; turning generated
// audio off stops music as well.
TEST_F(FrameCallbackSoundTest, GeneratedAudioRequestStopsTheClassesSwitchedOff) {
    const uint32_t clip = clips.jumps[0];
    state.ambienceVoice = engine.play(clip, 2, 0.58f, 1.0f, true);
    state.previousAmbienceVoice = engine.play(clip, 2, 0.0f, 1.0f, true);
    state.musicVoice = engine.play(clip, 3, 0.7f, 1.0f, true);
    const size_t voices = engine.activeVoiceCount();

    InputState input;
    input.aiAudioApply = true;
    input.aiAudioEnabled = true;
    input.generateAmbience = false;
    ASSERT_TRUE(step(0.0f, input));
    EXPECT_EQ(state.ambienceVoice, 0u);
    EXPECT_EQ(state.previousAmbienceVoice, 0u);
    EXPECT_NE(state.musicVoice, 0u);
    EXPECT_EQ(engine.activeVoiceCount(), voices - 2);

    // Switching generated audio off stops music too, whatever its own switch says.
    input.aiAudioEnabled = false;
    input.generateAmbience = true;
    ASSERT_TRUE(step(0.0f, input));
    EXPECT_EQ(state.musicVoice, 0u);
    EXPECT_EQ(engine.activeVoiceCount(), voices - 3);
}

// Six footstep slots share one clip, so footstepIndex is the only sign of a step. Each pace gets
// 20 frames to get up to speed from the entry and is then counted over 90 frames, 1.5 s;
// restartRun puts the sprint back at the entry so both cover the same ground.
TEST_F(FrameCallbackSoundTest, FootstepsFollowTheWalkingPace) {
    clips.footsteps = {clips.jumps[0], clips.jumps[0], clips.jumps[0], clips.jumps[0], clips.jumps[0],
                       clips.jumps[0]};
    InputState walk;
    walk.moveForward = true;
    InputState sprint = walk;
    sprint.sprint = true;
    // Steps come further apart when walking than when sprinting.
    const auto stepsIn = [this](const InputState& input, int frames) {
        uint64_t steps = 0;
        uint64_t last = state.footstepIndex;
        for (int i = 0; i < frames; ++i) {
            EXPECT_TRUE(step(1.0f / 60.0f, input));
            // Counts frames on which the index moved, so two steps in one frame would count as
            // one.
            if (state.footstepIndex != last) ++steps;
            last = state.footstepIndex;
        }
        return steps;
    };
    // From the entry, up to speed first, then counted over the same stretch of time before any wall.
    stepsIn(walk, 20);
    const uint64_t walking = stepsIn(walk, 90);
    world.restartRun();
    stepsIn(sprint, 20);
    const uint64_t sprinting = stepsIn(sprint, 90);
    EXPECT_GT(walking, 0u);
    EXPECT_GT(sprinting, walking);
    EXPECT_LT(state.footstepIndex, 6u);  // rotates through the six clips

    // Standing still keeps at most 0.1 s towards the next step.
    stepsIn(InputState{}, 60);
    // Standing still must not bank time towards a step beyond 0.1 s.
    EXPECT_LE(state.footstepAccumulator, 0.1f);
}

// With no audio engine, the jump is not marked as seen, yet the frame is counted, elapsed time
// grows by 0.3 s and telemetry is written with zero voices.
TEST_F(FrameCallbackSoundTest, ClosedDeviceStillCountsFramesAndTelemetry) {
    audio = nullptr;
    start({});
    world.jumps += 1;
    ASSERT_TRUE(step(0.3f));
    EXPECT_EQ(state.seenJumps, 0u);  // nothing was played, nothing remembered
    EXPECT_EQ(state.frameCount, 1u);
    EXPECT_DOUBLE_EQ(state.elapsedSeconds, 0.3f);
    EXPECT_NE(readText(dir / kTelemetryFileName).find("\"audioVoices\":0}"), std::string::npos);
}

}  // namespace
}  // namespace velmor
