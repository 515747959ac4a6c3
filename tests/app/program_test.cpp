#include "app/program.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/coop_fixtures.h"
#include "app/fake_render_backend.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/temp_dir.h"
#include "game/materials.h"
#include "platform/audio/headless_audio_device.h"

namespace velmor {
namespace {

using coretest::FakeRenderBackend;
using coretest::readText;
using coretest::TempDir;
using coretest::writeText;

// Runs the whole start-up, loop and reports in a temporary base directory with a backend that draws
// nothing; each backend the program creates is a copy of `script`. The base directory holds the
// material textures the build generates, as an installed game does.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        script.configLog = &configs;
        std::filesystem::create_directories(materialDirectoryBelow(dir.path()));
        std::filesystem::copy(materialDirectoryBelow(VELMOR_RUNTIME_DIR), materialDirectoryBelow(dir.path()));
    }

    int run(const std::vector<const char*>& args) {
        std::vector<const char*> argv{"norvastel"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramEnvironment environment;
        environment.createBackend = [this](int kind) -> std::unique_ptr<IRenderBackend> {
            kinds.push_back(kind);
            if (!hasBackend) return nullptr;
            return std::make_unique<FakeRenderBackend>(script);
        };
        environment.runLauncher = launcher;
        environment.baseDirectory = dir.path();
        environment.audioDevice = &audioDevice;
        environment.out = &out;
        environment.err = &err;
        environment.steadyNowNs = [this] { return wallClockNs; };
        environment.displayUnavailableReason = [this] { return noDisplayReason; };
        return runProgram(static_cast<int>(argv.size()), argv.data(), environment);
    }

    std::string trace() const { return readText(dir / kStartupTraceFileName); }
    bool printed(const std::string& line) const { return out.str().find(line + "\n") != std::string::npos; }

    TempDir dir;
    bool hasBackend = true;
    FakeRenderBackend script;
    std::vector<RendererConfig> configs;  // every configuration handed to initialize
    std::vector<int> kinds;
    LauncherFunction launcher;
    std::string noDisplayReason;  // empty: a display is there
    platform::HeadlessAudioDevice audioDevice;
    std::ostringstream out;
    std::ostringstream err;
    int64_t wallClockNs = 1'000'000'000;
};

TEST_F(ProgramTest, NoBackendEndsWithExitCodeOne) {
    hasBackend = false;
    EXPECT_EQ(run({"--smoke"}), kExitNoBackend);
    EXPECT_EQ(kinds, std::vector<int>{0});
    EXPECT_EQ(err.str(), "No render backend available\n");
    EXPECT_EQ(trace(), "Norvastel startup trace\nsettings paths ready\ncreate renderer\n");
}

// Every kind of start opens a window; without a display each ends at once with one line that says
// how to get one, and a code that tells scripts the start failed.
TEST_F(ProgramTest, WithoutADisplayEveryStartRefusesInOneLine) {
    noDisplayReason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    int launcherRuns = 0;
    launcher = [&launcherRuns](GameSettings&, const std::filesystem::path&, const RayTracingCapabilities&,
                               const UpscalerAvailability&) {
        ++launcherRuns;
        return kLauncherStart;
    };
    const std::vector<std::vector<const char*>> starts = {
        {}, {"--help"}, {"--smoke"}, {"--package-smoke"}, {"--benchmark", "2"}};
    for (const std::vector<const char*>& args : starts) {
        SCOPED_TRACE(args.empty() ? "interactive" : args[0]);
        err.str("");
        EXPECT_EQ(run(args), kExitNoDisplay);
        EXPECT_EQ(err.str(),
                  "[Norvastel] No display (neither DISPLAY nor WAYLAND_DISPLAY is set): set DISPLAY or "
                  "WAYLAND_DISPLAY to a running display, or run scripts/play, which uses a virtual display\n");
    }
    EXPECT_EQ(launcherRuns, 0);
    EXPECT_TRUE(kinds.empty());  // no render backend was created
    EXPECT_NE(kExitNoDisplay, 0);
}

TEST_F(ProgramTest, InteractiveStartReadsTheSettingsAndPassesTheLauncher) {
    hasBackend = false;
    writeText(dir / kSettingsFileName, "width=1600\n");
    EXPECT_EQ(run({}), kExitNoBackend);
    EXPECT_EQ(trace(),
              "Norvastel startup trace\nsettings paths ready\nlauncher enter\nlauncher returned\ncreate renderer\n");

    hasBackend = true;
    script.initializeResult = false;
    EXPECT_EQ(run({}), kExitInitializeFailed);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].width, 1600);  // the settings file was read
}

TEST_F(ProgramTest, LauncherExitEndsBeforeAnyBackendExists) {
    int launches = 0;
    launcher = [&launches](GameSettings&, const std::filesystem::path&, const RayTracingCapabilities&,
                           const UpscalerAvailability&) {
        ++launches;
        return kLauncherExit;
    };
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(trace(), "Norvastel startup trace\nsettings paths ready\nlauncher enter\nlauncher returned\n");

    // A launcher whose window could not open has failed the start: its own line said why, and the
    // exit code says so too, with nothing saved and no backend.
    int failedLaunches = 0;
    launcher = [&failedLaunches](GameSettings&, const std::filesystem::path&, const RayTracingCapabilities&,
                                 const UpscalerAvailability&) {
        ++failedLaunches;
        return kLauncherWindowFailed;
    };
    EXPECT_EQ(run({}), kExitNoDisplay);
    EXPECT_EQ(failedLaunches, 1);
    EXPECT_TRUE(kinds.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / kSettingsFileName));
    EXPECT_EQ(trace(), "Norvastel startup trace\nsettings paths ready\nlauncher enter\nlauncher returned\n");

    // Test and benchmark modes never show the launcher.
    for (const char* mode : {"--smoke", "--package-smoke", "--benchmark"}) {
        hasBackend = false;
        EXPECT_EQ(run({mode}), kExitNoBackend) << mode;
    }
    EXPECT_EQ(launches, 1);
}

// With --connect the client joins the lobby before the first frame; a server that cannot be reached is
// reported and the run goes on in single play.
TEST_F(ProgramTest, AutoConnectJoinsTheLobbyOrSaysWhyNot) {
    cooptest::LobbyThread lobby;
    ASSERT_TRUE(lobby.opened) << lobby.error;
    const std::string port = std::to_string(lobby.port());
    EXPECT_EQ(run({"--smoke", "--connect", "127.0.0.1", "--mp-port", port.c_str(), "--player-name", "Zed"}), 0);
    EXPECT_TRUE(lobby.hasLine("name=Zed"));
    EXPECT_EQ(err.str(), "");

    lobby.stop();  // nothing answers on that port any more
    EXPECT_EQ(run({"--smoke", "--connect", "127.0.0.1", "--mp-port", port.c_str()}), 0);
    EXPECT_EQ(err.str(), "[Multiplayer] auto-connect failed: Could not reach server\n");
    EXPECT_TRUE(printed("[Norvastel] First-person prototype"));
}

// The textures come only from the assets beside the executable; without them every one is reported
// missing there, and the run goes on in flat colours.
TEST_F(ProgramTest, MaterialsLoadOnlyFromTheAssetsBesideTheExecutable) {
    const std::filesystem::path materials = materialDirectoryBelow(dir.path());
    EXPECT_EQ(run({"--smoke"}), 0);
    for (const char* name : kMaterialLoadOrder)
        EXPECT_TRUE(printed("[Norvastel Art] loaded " + (materials / (std::string(name) + "_BaseColor.png")).string()))
            << name;
    EXPECT_EQ(err.str(), "");

    std::filesystem::remove_all(dir / "assets");
    out.str("");
    EXPECT_EQ(run({"--smoke"}), 0);
    std::string expected;
    for (const char* name : kMaterialLoadOrder) {
        const std::string path = (materials / (std::string(name) + "_BaseColor.png")).string();
        expected += "[Norvastel Art] texture load failed: " + path + " : Image import failed: " + path +
                    " : can't fopen\n";
    }
    EXPECT_EQ(err.str(), expected);
    EXPECT_EQ(out.str().find("[Norvastel Art] loaded"), std::string::npos);
    EXPECT_TRUE(printed("[Norvastel] First-person prototype"));
}

// The loop ends here as on a quit event, with a volume slider still held: the value it last sent is
// written after the loop, not lost with the frames that were never written.
TEST_F(ProgramTest, SettingsHeldBackByASliderAreWrittenWhenTheRunEnds) {
    script.maxFrames = 3;
    script.inputFor = [](uint64_t frame) {
        InputState input;
        input.menuOpen = true;
        input.volumesChanged = input.volumeSliderHeld = true;
        input.musicVolume = 0.1f * static_cast<float>(frame);
        return input;
    };
    EXPECT_EQ(run({}), 0);
    EXPECT_NE(readText(dir / kSettingsFileName).find("audio_music=0.3\n"), std::string::npos);
}

TEST_F(ProgramTest, LauncherChangesReachTheRendererConfiguration) {
    launcher = [this](GameSettings& settings, const std::filesystem::path& settingsPath, const RayTracingCapabilities&,
                      const UpscalerAvailability&) {
        EXPECT_EQ(settingsPath, dir / kSettingsFileName);
        settings.width = 2560;
        settings.fullscreen = true;
        return kLauncherStart;
    };
    script.initializeResult = false;
    EXPECT_EQ(run({}), kExitInitializeFailed);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].width, 2560);
    EXPECT_EQ(configs[0].fullscreen, 1);
}

TEST_F(ProgramTest, FailedInitializeEndsWithExitCodeTwo) {
    script.initializeResult = false;
    EXPECT_EQ(run({"--benchmark"}), kExitInitializeFailed);
    EXPECT_EQ(trace(),
              "Norvastel startup trace\nsettings paths ready\ncreate renderer\nrenderer initialize begin\n"
              "renderer initialize FAILED\n");
}

TEST_F(ProgramTest, SmokeRunReportsAndStopsAfterItsFrames) {
    writeText(dir / kSettingsFileName, "width=1600\nmax_fps=60\n");  // not read in smoke mode
    EXPECT_EQ(run({"--smoke"}), 0);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].title, "Norvastel Prototype");
    EXPECT_EQ(configs[0].width, 1280);
    EXPECT_EQ(configs[0].targetFps, 250u);
    EXPECT_TRUE(printed("[RayTracing] GPU=Fake GPU requested=AUTO quality=HIGH active=OFF enabled=NO reason="));
    EXPECT_TRUE(printed("[Graphics] profile=QUALITY / HIGH draw=350m occlusion=ON lod_hlod=ON"));
    EXPECT_TRUE(printed("[Norvastel] First-person prototype"));
    EXPECT_TRUE(printed("[Controls] WASD move | Mouse look | Space jump | Shift sprint | LMB crowbar | E interact | "
                        "Esc menu | F5 save | F9 load"));
    EXPECT_EQ(err.str().find("FAILED"), std::string::npos);
    EXPECT_EQ(trace(),
              "Norvastel startup trace\nsettings paths ready\ncreate renderer\nrenderer initialize begin\n"
              "renderer initialize OK\n");
    // The telemetry file was opened and written while the loop ran.
    EXPECT_FALSE(readText(dir / "NorvastelTelemetry.jsonl").empty());
}

TEST_F(ProgramTest, RunLoopResultIsTheExitCode) {
    script.runResult = 3;
    EXPECT_EQ(run({"--smoke"}), 3);
}

TEST_F(ProgramTest, PackageSmokeRoundTripsASaveAtUltraQuality) {
    EXPECT_EQ(run({"--package-smoke"}), 0);
    EXPECT_TRUE(printed("[Graphics] profile=ULTRA draw=700m occlusion=OFF lod_hlod=OFF"));
    EXPECT_TRUE(printed("[SaveLoad] package round-trip PASS"));
    EXPECT_FALSE(std::filesystem::exists(dir / kSmokeSaveFileName));
}

TEST_F(ProgramTest, PackageSmokeFailureEndsWithExitCodeSix) {
    // A directory in the save's place cannot be replaced by the file.
    std::filesystem::create_directory(dir / kSmokeSaveFileName);
    writeText(dir / kSmokeSaveFileName / "keep", "x");
    EXPECT_EQ(run({"--package-smoke"}), kExitPackageRoundTripFailed);
    EXPECT_NE(err.str().find("[SaveLoad] package round-trip FAILED\n"), std::string::npos);
    EXPECT_FALSE(printed("[Norvastel] First-person prototype"));
}

TEST_F(ProgramTest, FsrSmokeNeedsFsrActiveAtStartAndDispatchedAtTheEnd) {
    script.upscaling.reason = "plugin files missing";
    EXPECT_EQ(run({"--fsr-smoke"}), kExitFsrNotActive);
    EXPECT_EQ(err.str(), "[FSR Smoke] FSR 3.1 did not become active: plugin files missing\n");

    out.str("");
    err.str("");
    script.upscaling.active = 1;
    script.upscaling.selected = UpscalerKind::AmdFsr31;
    script.upscaling.quality = UpscalerQuality::Quality;
    script.upscaling.renderScaleDivisor = 1.5f;
    EXPECT_EQ(run({"--fsr-smoke"}), kExitFsrDispatchFailed);
    EXPECT_TRUE(printed("[FSR Smoke] active=FSR 3.1 quality=QUALITY scale=1.5"));
    EXPECT_EQ(err.str(), "[FSR Smoke] runtime/dispatch check failed ready=NO dispatched=NO\n");

    out.str("");
    err.str("");
    script.upscaling.pluginActive = 1;
    script.upscaling.dispatched = 1;
    EXPECT_EQ(run({"--fsr-smoke"}), 0);
    EXPECT_TRUE(printed("[FSR Smoke] runtime=READY dispatch=PASS render_scale=0.666667"));
    EXPECT_EQ(err.str(), "");
}

TEST_F(ProgramTest, AudioDeviceOpensOnlyOutsideSmokeAndBenchmarkRuns) {
    struct Case {
        std::vector<const char*> args;
        int opened;
    };
    const Case cases[] = {
        {{"--smoke"}, 0},
        {{"--ray-cpu-smoke"}, 0},
        {{"--benchmark", "0.1"}, 0},
        {{"--package-smoke"}, 1},
        {{}, 1},
    };
    script.maxFrames = 5;  // an interactive run never stops by itself
    for (const Case& c : cases) {
        const int before = audioDevice.initCount();
        EXPECT_EQ(run(c.args), 0);
        const std::string mode = c.args.empty() ? "interactive" : c.args.front();
        EXPECT_EQ(audioDevice.initCount() - before, c.opened) << mode;
        EXPECT_FALSE(audioDevice.streamOpen()) << mode;  // closed again when the run ends
    }
}

// The run stops by summed game time, but the report gives the rate the frames really reached: the
// frames between the first callback and the one that stops the run, over the clock's time between
// them. Game time and real time part when frames take longer than the run loop's 0.05 s step cap.
TEST_F(ProgramTest, BenchmarkReportsTheWallClockRate) {
    struct Case {
        float dt;
        int64_t frameWallNs;
        const char* line;
    };
    const Case cases[] = {
        {0.25f, 250'000'000, "[Prototype Benchmark] frames=3 seconds=0.75 avg_fps=4 ms_per_frame=250"},
        // 10 real frames a second with capped steps: 20 frames of 0.05 s end a 1 s run after 1.9 s.
        {0.05f, 100'000'000, "[Prototype Benchmark] frames=19 seconds=1.9 avg_fps=10 ms_per_frame=100"},
        {0.05f, 4'000'000, "[Prototype Benchmark] frames=19 seconds=0.076 avg_fps=250 ms_per_frame=4"},
    };
    script.wallClockNs = &wallClockNs;
    for (const Case& c : cases) {
        out.str("");
        script.frameDt = c.dt;
        script.frameWallNs = c.frameWallNs;
        EXPECT_EQ(run({"--benchmark", "1"}), 0);
        EXPECT_TRUE(printed(c.line)) << out.str();
    }
}

TEST_F(ProgramTest, BenchmarkOfOneFrameReportsNoRate) {
    script.frameDt = 0.05f;
    script.wallClockNs = &wallClockNs;
    script.frameWallNs = 10'000'000;
    EXPECT_EQ(run({"--benchmark", "0.01"}), 0);
    EXPECT_TRUE(printed("[Prototype Benchmark] frames=0 seconds=0 avg_fps=0 ms_per_frame=0")) << out.str();
}

}  // namespace
}  // namespace velmor
