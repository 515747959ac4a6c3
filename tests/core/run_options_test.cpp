/*
 * Unit tests for parsing the command line into RunOptions and for buildRendererConfig, which
 * merges those options with GameSettings. The parser tests cover defaults, the mode flags that
 * also set smoke, and value options whose value is missing, malformed or out of range. The
 * renderer tests check which fields always come from the settings and which ones a test mode
 * replaces with fixed values.
 */
#include "core/run_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace velmor {
namespace {

// A program name comes first, as in a real argv, but no trailing null pointer is appended, so argc
// alone marks the end.
RunOptions parse(std::initializer_list<const char*> args) {
    std::vector<const char*> argv{"norvastel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parseRunOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(RunOptionsTest, DefaultsWithoutArguments) {
    const RunOptions o = parse({});
    EXPECT_FALSE(o.smoke || o.rayGpuSmoke || o.rayCpuSmoke || o.fsrSmoke || o.packageSmoke || o.autoConnect);
    EXPECT_EQ(o.serverHost, "127.0.0.1");
    EXPECT_EQ(o.serverPort, 27020);
    EXPECT_EQ(o.playerName, "Operator");
    EXPECT_EQ(o.platform, kPlatformLinux);
    EXPECT_EQ(o.benchmarkSeconds, 0.0);
    EXPECT_TRUE(o.interactive());
}

TEST(RunOptionsTest, ModeFlags) {
    EXPECT_TRUE(parse({"--smoke"}).smoke);
    const RunOptions gpu = parse({"--ray-gpu-smoke"});
    EXPECT_TRUE(gpu.smoke && gpu.rayGpuSmoke && !gpu.rayCpuSmoke);
    const RunOptions cpu = parse({"--ray-cpu-smoke"});
    EXPECT_TRUE(cpu.smoke && cpu.rayCpuSmoke && !cpu.rayGpuSmoke);
    const RunOptions fsr = parse({"--fsr-smoke"});
    EXPECT_TRUE(fsr.smoke && fsr.fsrSmoke);
    // Unknown or differently cased arguments, such as --SMOKE and extra, are skipped without
    // error.
    const RunOptions package = parse({"--package-smoke", "--vsync", "--no-vsync", "--SMOKE", "extra"});
    EXPECT_TRUE(package.packageSmoke);
    EXPECT_FALSE(package.smoke);  // matching is case-sensitive and whole-argument
    // Package smoke without smoke still makes the run non-interactive.
    EXPECT_FALSE(package.interactive());
    EXPECT_EQ(parse({"--steam-client"}).platform, kPlatformSteam);
}

TEST(RunOptionsTest, ValueOptions) {
    const RunOptions o = parse({"--connect", "lobby.example", "--player-name", "Vesna", "--mp-port", "28000"});
    EXPECT_TRUE(o.autoConnect);
    EXPECT_EQ(o.serverHost, "lobby.example");
    EXPECT_EQ(o.playerName, "Vesna");
    EXPECT_EQ(o.serverPort, 28000);

    // An option without its value is ignored.
    const RunOptions last = parse({"--connect"});
    // A --connect at the end has no value to consume, so autoConnect stays off and the host keeps
    // its default.
    EXPECT_FALSE(last.autoConnect);
    EXPECT_EQ(last.serverHost, "127.0.0.1");
    EXPECT_EQ(parse({"--player-name"}).playerName, "Operator");
    // The value is consumed even when it looks like an option.
    EXPECT_EQ(parse({"--player-name", "--smoke"}).playerName, "--smoke");
    EXPECT_FALSE(parse({"--player-name", "--smoke"}).smoke);
}

TEST(RunOptionsTest, PortValues) {
    struct Case {
        const char* value;
        uint16_t port;
    };
    // Ports are clamped into 1..65535: 0 and -4 become 1, while 70000 and the 23-digit value
    // become 65535. A leading number is read up to the first non-digit, so "27100x" gives 27100,
    // and leading space is skipped. Text with no number, or an empty string, keeps 27020.
    const Case cases[] = {{"0", 1},       {"70000", 65535}, {"-4", 1},      {"27100x", 27100},
                          {"abc", 27020}, {"", 27020},      {" 4000", 4000}, {"99999999999999999999999", 65535}};
    for (const Case& c : cases) EXPECT_EQ(parse({"--mp-port", c.value}).serverPort, c.port) << c.value;
    EXPECT_EQ(parse({"--mp-port"}).serverPort, 27020);
}

TEST(RunOptionsTest, BenchmarkSeconds) {
    struct Case {
        std::vector<const char*> args;
        double seconds;
        bool smoke;
    };
    // --benchmark without a usable value asks for 5 seconds. Only a finite non-negative number
    // replaces that, read from its leading digits as "8s" shows, and 0 turns benchmark mode off.
    // Unlike --player-name, a following option is not taken as the value.
    const Case cases[] = {
        {{"--benchmark"}, 5.0, false},
        {{"--benchmark", "12.5"}, 12.5, false},
        {{"--benchmark", "0"}, 0.0, false},             // benchmark mode off
        {{"--benchmark", "--smoke"}, 5.0, true},        // not consumed: read as its own option
        {{"--benchmark", "-3"}, 5.0, false},
        {{"--benchmark", ""}, 5.0, false},
        {{"--benchmark", "soon"}, 5.0, false},          // not a number: the default stays
        {{"--benchmark", "inf"}, 5.0, false},
        {{"--benchmark", "nan"}, 5.0, false},
        {{"--benchmark", "8s"}, 8.0, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"norvastel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunOptions o = parseRunOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_DOUBLE_EQ(o.benchmarkSeconds, c.seconds) << c.args.size() << " " << c.args.back();
        EXPECT_EQ(o.smoke, c.smoke) << c.args.back();
    }
    EXPECT_TRUE(parse({"--benchmark"}).benchmarkMode());
    EXPECT_FALSE(parse({"--benchmark"}).interactive());
}

// These values differ from the defaults, so a field copied from the settings can be told apart
// from a default or a forced test value.
GameSettings customSettings() {
    GameSettings s;
    s.width = 1920;
    s.height = 1080;
    s.fullscreen = true;
    s.vsync = true;
    s.max_fps = 144;
    s.cpu_workers = 5;
    s.multi_gpu = MultiGpuMode::ExplicitSplitFrame;
    s.multi_gpu_primary_share = 0.7f;
    s.mouse_sensitivity = 1.5f;
    s.invert_mouse_y = true;
    s.rayTracing.enabled = 1;
    s.rayTracing.mode = RayTracingMode::Hardware;
    s.rayTracing.quality = RayTracingQuality::Ultra;
    s.upscaling.enabled = 1;
    s.upscaling.kind = UpscalerKind::NvidiaDlss;
    s.upscaling.quality = UpscalerQuality::Balanced;
    return s;
}

// These fields follow the settings, or hold the fixed values shown here, in every case tested,
// whichever mode the options select.
void expectAlwaysFromSettings(const RendererConfig& c, const GameSettings& s) {
    EXPECT_EQ(c.title, "Norvastel Prototype");
    EXPECT_EQ(c.cpuWorkers, s.cpu_workers);
    EXPECT_EQ(c.multiGpuMode, s.multi_gpu);
    EXPECT_EQ(c.primaryShare, s.multi_gpu_primary_share);
    EXPECT_EQ(c.mouseSensitivity, s.mouse_sensitivity);
    EXPECT_EQ(c.invertMouseY, 1);
    EXPECT_EQ(c.forcedGpuIndex, -1);
    EXPECT_EQ(c.hiddenWindow, 0);
    EXPECT_EQ(c.multiGpuWorker, 0);
}

TEST(RendererConfigTest, InteractiveRunTakesTheSettings) {
    const GameSettings s = customSettings();
    const RendererConfig c = buildRendererConfig(parse({}), s);
    expectAlwaysFromSettings(c, s);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.height, 1080);
    EXPECT_EQ(c.vsync, 1);
    EXPECT_EQ(c.fullscreen, 1);
    EXPECT_EQ(c.targetFps, 144u);
    EXPECT_EQ(c.rayTracing.mode, RayTracingMode::Hardware);
    EXPECT_EQ(c.rayTracing.quality, RayTracingQuality::Ultra);
    EXPECT_EQ(c.upscaling.kind, UpscalerKind::NvidiaDlss);
}

TEST(RendererConfigTest, TestModesUseFixedWindowsAndDefaultRecords) {
    struct Case {
        std::vector<const char*> args;
        int32_t width, height;
        uint8_t vsync;
        uint32_t targetFps;
    };
    // Every test mode forces a non-fullscreen 1280x720 window with ray tracing off and default
    // ray-tracing values. Smoke runs unsynced at 250; package smoke keeps the settings' vsync and
    // 144; any benchmark runs unsynced with targetFps 0, and this wins over --smoke.
    const Case cases[] = {
        {{"--smoke"}, 1280, 720, 0, 250},
        {{"--package-smoke"}, 1280, 720, 1, 144},  // VSync and frame limit still follow the settings
        {{"--benchmark", "3"}, 1280, 720, 0, 0},
        {{"--smoke", "--benchmark"}, 1280, 720, 0, 0},
        {{"--fsr-smoke"}, 1280, 720, 0, 250},
    };
    const GameSettings s = customSettings();
    for (const Case& k : cases) {
        std::vector<const char*> argv{"norvastel"};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        const RendererConfig c = buildRendererConfig(parseRunOptions(static_cast<int>(argv.size()), argv.data()), s);
        expectAlwaysFromSettings(c, s);
        EXPECT_EQ(c.width, k.width) << k.args[0];
        EXPECT_EQ(c.height, k.height) << k.args[0];
        EXPECT_EQ(c.vsync, k.vsync) << k.args[0];
        EXPECT_EQ(c.fullscreen, 0) << k.args[0];
        EXPECT_EQ(c.targetFps, k.targetFps) << k.args[0];
        EXPECT_EQ(c.rayTracing.enabled, 0) << k.args[0];
        EXPECT_EQ(c.rayTracing.mode, RayTracingMode::Auto) << k.args[0];
        EXPECT_EQ(c.rayTracing.rayDistance, 80.0f) << k.args[0];
    }
}

TEST(RendererConfigTest, FsrSmokeForcesFsrQuality) {
    // FSR smoke replaces the settings' NvidiaDlss with AmdFsr31 at Quality and sharpness 0.2.
    // Plain smoke disables upscaling and resets the kind to Auto.
    const RendererConfig c = buildRendererConfig(parse({"--fsr-smoke"}), customSettings());
    EXPECT_EQ(c.upscaling.enabled, 1);
    EXPECT_EQ(c.upscaling.kind, UpscalerKind::AmdFsr31);
    EXPECT_EQ(c.upscaling.quality, UpscalerQuality::Quality);
    EXPECT_FLOAT_EQ(c.upscaling.sharpness, 0.2f);
    const RendererConfig plain = buildRendererConfig(parse({"--smoke"}), customSettings());
    EXPECT_EQ(plain.upscaling.enabled, 0);
    EXPECT_EQ(plain.upscaling.kind, UpscalerKind::Auto);
}

TEST(RendererConfigTest, RaySmokesForceASmallSoftwareRayTracedWindow) {
    // Both ray smokes shrink the window to 640x360 and enable software ray tracing on GPU or CPU
    // according to the flag. They use High quality with shadows only, a ray distance of 35 and no
    // upscaling.
    for (const char* arg : {"--ray-gpu-smoke", "--ray-cpu-smoke"}) {
        const RendererConfig c = buildRendererConfig(parse({arg}), customSettings());
        EXPECT_EQ(c.width, 640) << arg;
        EXPECT_EQ(c.height, 360) << arg;
        EXPECT_EQ(c.vsync, 0) << arg;
        EXPECT_EQ(c.targetFps, 250u) << arg;
        EXPECT_EQ(c.rayTracing.enabled, 1) << arg;
        EXPECT_EQ(c.rayTracing.mode, std::string_view(arg) == "--ray-gpu-smoke" ? RayTracingMode::SoftwareGpu
                                                                                 : RayTracingMode::SoftwareCpu)
            << arg;
        EXPECT_EQ(c.rayTracing.quality, RayTracingQuality::High) << arg;
        EXPECT_EQ(c.rayTracing.shadows, 1) << arg;
        EXPECT_EQ(c.rayTracing.reflections, 0) << arg;
        EXPECT_EQ(c.rayTracing.ambientOcclusion, 0) << arg;
        EXPECT_FLOAT_EQ(c.rayTracing.rayDistance, 35.0f) << arg;
        EXPECT_EQ(c.upscaling.enabled, 0) << arg;
    }
}

}  // namespace
}  // namespace velmor
