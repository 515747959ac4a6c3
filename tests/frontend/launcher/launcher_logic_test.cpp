/*
 * Drives the launcher's logic without drawing anything. Each test fills a fixture, creates the
 * controls, changes them or presses command ids, then checks whether the launcher finished, which
 * action it chose, what it warned and what reached the settings file. Where a test needs several
 * fresh states it builds a separate LauncherFixture per case, so each has its own temporary
 * directory and saved() reflects that case alone. The last two tests call the runtime detection
 * and text helpers directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/temp_dir.h"
#include "frontend/launcher/launcher_fixture.h"
#include "frontend/launcher/launcher_state.h"

namespace velmor::launcher {
namespace {

using test::LauncherFixture;

class LauncherLogicTest : public ::testing::Test, public LauncherFixture {};

TEST_F(LauncherLogicTest, StartsOnTheMainPageAndReadsBackTheSettingsItWasGiven) {
    create();
    EXPECT_TRUE(state.groupVisible[kMainGroup]);
    for (size_t group = kChromeGroup; group < kGroupCount; ++group) EXPECT_FALSE(state.groupVisible[group]) << group;
    // The fixture leaves rayCapabilities at its defaults, so the GPU name is empty and neither ray
    // tracing path counts as available.
    EXPECT_EQ(text(state.rayStatusLabel), "GPU:  | HW RT: NO | SW GPU: NO");

    // Defaults survive the trip through the controls unchanged, so merely opening and starting never
    // rewrites anything the player did not touch.
    readControlsIntoSettings(state);
    EXPECT_EQ(formatSettings(state.settings), formatSettings(GameSettings{}));
}

TEST_F(LauncherLogicTest, CloseBoxAndExitEndWithoutSaving) {
    create();
    // Index 2 of the resolution list is 1920 x 1080, the width checked below.
    control(kResolutionList).selected = 2;
    press(kSettingsButton);  // reads the changed list into the working copy
    launcherClose(state);
    EXPECT_TRUE(state.done);
    EXPECT_EQ(state.action, kLaunchExit);
    EXPECT_EQ(state.settings.width, 1920);  // the working copy goes back to the caller, unsaved
    EXPECT_FALSE(saved());

    // A second state checks the Exit button on its own, untouched by the first state's edits.
    LauncherFixture other;
    other.create();
    other.press(kExitButton);
    EXPECT_TRUE(other.state.done);
    EXPECT_EQ(other.state.action, kLaunchExit);
    EXPECT_FALSE(other.saved());
}

TEST_F(LauncherLogicTest, StartGameWithBuiltInAudioSavesWithoutLookingForTheAudioRuntime) {
    create();
    // create may already look up the runtime, so the count restarts here and catches only lookups
    // made by Start Game.
    runtimeLookups = 0;
    control(kFullscreenBox).checked = true;
    press(kStartGame);
    EXPECT_TRUE(state.done);
    EXPECT_EQ(state.action, kLaunchGame);
    EXPECT_EQ(runtimeLookups, 0);
    EXPECT_TRUE(warnings.empty());
    ASSERT_TRUE(saved());
    EXPECT_TRUE(savedSettings().fullscreen);
}

TEST_F(LauncherLogicTest, StartGameWithGeneratedAudioAndNoRuntimeWarnsOnceAndStarts) {
    GameSettings settings;
    // Mode 1 is generated audio; runtimeRoot stays empty, so no runtime is found.
    settings.audio_content_mode = 1;
    create(settings);
    press(kStartGame);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Norvastel - Local AI Audio");
    EXPECT_EQ(warnings[0].text,
              "Local ACE-Step AI is selected, but ACE-Step C++ and its local models were not detected.\n\nThe game "
              "can still start, but it will stay on built-in fallback audio until a local runtime is available.");
    // The warning does not stop the launch, and the chosen mode is still saved.
    EXPECT_EQ(state.action, kLaunchGame);
    EXPECT_TRUE(state.done);
    EXPECT_EQ(savedSettings().audio_content_mode, 1);
}

TEST_F(LauncherLogicTest, StartGameWithGeneratedAudioChecksTheChosenComputeBackend) {
    GameSettings settings;
    settings.audio_content_mode = 1;
    // With a root present the launcher goes on to probe the backend, and the report says the
    // chosen device fails.
    runtimeRoot = dir / "ace";
    report.selectionOk = false;
    report.selectionMessage = "ACE-Step Vulkan GPU backend is unavailable";
    create(settings);
    control(kAiComputeList).selected = 2;
    // Drops the probes made while the controls were built, so only the press is recorded.
    probedModes.clear();
    press(kStartGame);
    // The probe receives the compute list's index as the mode, here 2.
    EXPECT_EQ(probedModes, std::vector<uint8_t>{2});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Norvastel - AI Compute");
    EXPECT_EQ(warnings[0].text,
              "Selected AI sound compute device is unavailable.\n\nACE-Step Vulkan GPU backend is unavailable\n\n"
              "Choose Auto, GPU or CPU, or install an ACE-Step backend compatible with the detected NPU.");
    // A failing selection keeps the launcher open and writes nothing; the message from the report
    // sits between the fixed lines of the warning.
    EXPECT_FALSE(state.done);
    EXPECT_FALSE(saved());

    // The fixture returns report by value on each probe, so flipping it here changes the next
    // press.
    report.selectionOk = true;
    warnings.clear();
    press(kStartGame);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(state.action, kLaunchGame);
    EXPECT_EQ(savedSettings().ai_audio_compute, 2);
}

TEST_F(LauncherLogicTest, MultiplayerSavesAndAsksToConnect) {
    create();
    control(kSplitList).selected = 6;
    press(kMultiplayerButton);
    EXPECT_EQ(state.action, kLaunchGameAndConnect);
    EXPECT_TRUE(state.done);
    // Index 6 of the split list reads back as a 0.9 primary share.
    EXPECT_FLOAT_EQ(savedSettings().multi_gpu_primary_share, 0.9f);
}

TEST_F(LauncherLogicTest, ApplyChecksRayTracingAgainstTheMachine) {
    struct Case {
        bool enabled;
        RayTracingMode mode;
        const char* warning;  // null: passes
    };
    const Case cases[] = {
        {false, RayTracingMode::Hardware, nullptr},
        {true, RayTracingMode::Auto, nullptr},
        {true, RayTracingMode::Off, nullptr},  // shows "Auto" and reads back as AUTO
        {true, RayTracingMode::Hardware,
         "Hardware ray tracing is not supported by this GPU/driver. Choose Auto, Software GPU or Software CPU."},
        {true, RayTracingMode::SoftwareGpu,
         "Software GPU ray tracing is unavailable on this Vulkan device. Choose Auto or Software CPU."},
        {true, RayTracingMode::SoftwareCpu, "Software CPU ray tracing is unavailable on this system."},
    };
    // Each case gets its own fixture, hence its own temporary settings file, so saved() reflects
    // only that case's Apply.
    for (const Case& c : cases) {
        LauncherFixture f;
        f.rayCapabilities.hardware = 1;  // no ray query: hardware ray tracing still does not count
        f.rayCapabilities.cpu = 0;
        GameSettings settings;
        // The disabled case carries Hardware mode to show that the mode is checked only when ray
        // tracing is on.
        settings.rayTracing.enabled = c.enabled ? 1 : 0;
        settings.rayTracing.mode = c.mode;
        f.create(settings);
        f.press(kSettingsButton);
        f.press(kApplyButton);
        SCOPED_TRACE(static_cast<int>(c.mode));
        // A passing Apply saves and leaves the settings page; a refused one warns once under one
        // title, saves nothing and keeps the page open.
        if (c.warning == nullptr) {
            EXPECT_TRUE(f.warnings.empty());
            EXPECT_TRUE(f.saved());
            EXPECT_FALSE(f.state.settingsPageShown);
        } else {
            ASSERT_EQ(f.warnings.size(), 1u);
            EXPECT_EQ(f.warnings[0].title, "Norvastel - Ray Tracing");
            EXPECT_EQ(f.warnings[0].text, c.warning);
            EXPECT_FALSE(f.saved());
            EXPECT_TRUE(f.state.settingsPageShown);
        }
    }
    // Apply runs here without the settings page having been opened, and it saves the Auto the list
    // shows, not the Off the state was created with.
    LauncherFixture off;
    GameSettings settings;
    settings.rayTracing.enabled = 1;
    settings.rayTracing.mode = RayTracingMode::Off;
    off.create(settings);
    EXPECT_EQ(comboSelectedText(off.control(kRayModeList)), "Auto");
    off.press(kApplyButton);
    EXPECT_EQ(off.savedSettings().rayTracing.mode, RayTracingMode::Auto);
}

TEST_F(LauncherLogicTest, ApplyRefusesAnUnavailableUpscaler) {
    // This text becomes the middle paragraph of the refusal below.
    upscalers.dlssText = "NVIDIA GPU not detected";
    GameSettings settings;
    settings.upscaling.enabled = 1;
    settings.upscaling.kind = UpscalerKind::NvidiaDlss;
    create(settings);
    press(kSettingsButton);
    press(kApplyButton);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, "Norvastel - Upscaling");
    EXPECT_EQ(warnings[0].text,
              "Selected upscaler is unavailable.\n\nNVIDIA GPU not detected\n\nUse Auto or AMD FSR 3.1 on this system.");
    EXPECT_TRUE(state.settingsPageShown);
    EXPECT_FALSE(saved());
}

TEST_F(LauncherLogicTest, ChangingTheUpscalerListUpdatesItsStatusAtOnce) {
    upscalers.gpuName = "llvmpipe";
    upscalers.fsrFiles = 1;
    upscalers.vulkan = 1;
    GameSettings settings;
    settings.upscaling.enabled = 1;
    settings.upscaling.kind = UpscalerKind::NvidiaDlss;
    create(settings);
    press(kSettingsButton);
    // DLSS is the chosen kind but is not ready on this machine, so the active upscaler shows OFF.
    EXPECT_EQ(text(state.upscalerStatusLabel), "GPU: llvmpipe | FSR 3.1: READY | DLSS: NO | active: OFF");
    // A selection change alone updates the working copy and the status label; only a later save
    // would write them.
    select(kUpscalerModeList, 1);
    EXPECT_EQ(comboSelectedText(control(kUpscalerModeList)), "AMD FSR 3.1");
    EXPECT_EQ(state.settings.upscaling.kind, UpscalerKind::AmdFsr31);
    EXPECT_EQ(text(state.upscalerStatusLabel), "GPU: llvmpipe | FSR 3.1: READY | DLSS: NO | active: AMD FSR 3.1");
    EXPECT_FALSE(saved());
}

TEST_F(LauncherLogicTest, BackKeepsEditsForTheNextReadWithoutSaving) {
    create();
    press(kSettingsButton);
    // Index 1 of the resolution list is 1600 x 900.
    control(kResolutionList).selected = 1;
    press(kBackButton);
    EXPECT_FALSE(state.settingsPageShown);
    // Back reads nothing: the working copy keeps the 1280 it was created with, while the list
    // keeps index 1 for the next read, which Start Game performs.
    EXPECT_EQ(state.settings.width, 1280);
    EXPECT_FALSE(saved());
    press(kStartGame);
    EXPECT_EQ(savedSettings().width, 1600);
    EXPECT_EQ(savedSettings().height, 900);
}

TEST_F(LauncherLogicTest, ExactlyTheCurrentTabIsVisibleOnTheSettingsPage) {
    create();
    press(kFirstTabButton + 1);  // a tab chosen on the main page is remembered, not shown
    EXPECT_FALSE(state.groupVisible[kPerformanceTab]);
    press(kSettingsButton);
    EXPECT_FALSE(state.groupVisible[kMainGroup]);
    EXPECT_TRUE(state.groupVisible[kChromeGroup]);
    EXPECT_TRUE(state.groupVisible[kPerformanceTab]);
    press(kFirstTabButton + 2);
    EXPECT_FALSE(state.groupVisible[kPerformanceTab]);
    EXPECT_TRUE(state.groupVisible[kAudioTab]);
    EXPECT_TRUE(controlVisible(state, control(kMasterSlider)));
    // Tab 9 is out of range and ends on tab 4.
    showSettingsTab(state, 9);
    EXPECT_EQ(state.currentTab, 4);
    // Back restores the main page's visibility exactly as it was at start.
    press(kBackButton);
    EXPECT_TRUE(state.groupVisible[kMainGroup]);
    for (size_t group = kChromeGroup; group < kGroupCount; ++group) EXPECT_FALSE(state.groupVisible[group]) << group;
}

TEST_F(LauncherLogicTest, ListsShowTheNearestItemAndReadBackItsValue) {
    struct Case {
        int32_t width, height;
        uint32_t maxFps;
        float share;
        const char* resolution;
        const char* fps;
        const char* split;
        int32_t readWidth;
        uint32_t readFps;
    };
    // Each unlisted value shows the nearest item and reads back as that item: 1366 x 768 shows
    // 1280 x 720 and saves width 1280, 90 FPS becomes 60, and 0 FPS is the Unlimited item, which
    // reads back as 0.
    const Case cases[] = {
        {1366, 768, 90, 0.72f, "1280 x 720", "60 FPS", "70 / 30", 1280, 60},
        {2560, 1440, 0, 0.95f, "2560 x 1440", "Unlimited", "90 / 10", 2560, 0},
        {1920, 1080, 144, 0.35f, "1920 x 1080", "144 FPS", "50 / 50", 1920, 144},
        {1600, 900, 250, 0.55f, "1600 x 900", "250 FPS", "60 / 40", 1600, 250},
    };
    for (const Case& c : cases) {
        LauncherFixture f;
        GameSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.max_fps = c.maxFps;
        settings.multi_gpu_primary_share = c.share;
        f.create(settings);
        SCOPED_TRACE(c.resolution);
        EXPECT_EQ(comboSelectedText(f.control(kResolutionList)), c.resolution);
        EXPECT_EQ(comboSelectedText(f.control(kFpsList)), c.fps);
        EXPECT_EQ(comboSelectedText(f.control(kSplitList)), c.split);
        readControlsIntoSettings(f.state);
        EXPECT_EQ(f.state.settings.width, c.readWidth);
        EXPECT_EQ(f.state.settings.max_fps, c.readFps);
    }
}

TEST_F(LauncherLogicTest, SlidersClampSensitivityAndVolumes) {
    struct Case {
        float sensitivity;
        int position;
        float readBack;
    };
    // Position is sensitivity times 50, clamped to 10..100: 3.0 gives 100 and reads back 2.0, 0.1
    // gives 10 and reads back 0.2, and 0.5 gives 25.
    for (const Case& c : {Case{3.0f, 100, 2.0f}, Case{0.1f, 10, 0.2f}, Case{1.0f, 50, 1.0f}, Case{0.5f, 25, 0.5f}}) {
        LauncherFixture f;
        GameSettings settings;
        settings.mouse_sensitivity = c.sensitivity;
        // 0.329 lands on position 32 and reads back as 0.32, so a volume loses digits below one
        // hundredth and the slider does not round up to 33.
        settings.audio_music = 0.329f;
        f.create(settings);
        EXPECT_EQ(f.control(kSensitivitySlider).position, c.position) << c.sensitivity;
        // kMasterSlider + 4 is the slider that holds audio_music here.
        EXPECT_EQ(f.control(kMasterSlider + 4).position, 32);
        readControlsIntoSettings(f.state);
        EXPECT_FLOAT_EQ(f.state.settings.mouse_sensitivity, c.readBack) << c.sensitivity;
        EXPECT_FLOAT_EQ(f.state.settings.audio_music, 0.32f);
    }
}

TEST_F(LauncherLogicTest, ListIndexesMapOntoTheirSettings) {
    GameSettings settings;
    // The lists show each stored value in their own words: 127 workers as "127", quality 0 as
    // Performance.
    settings.cpu_workers = 127;
    settings.multi_gpu = MultiGpuMode::ExplicitSplitFrame;
    settings.quality = 0;
    settings.rayTracing.quality = RayTracingQuality::Ultra;
    settings.upscaling.quality = UpscalerQuality::UltraPerformance;
    create(settings);
    EXPECT_EQ(comboSelectedText(control(kWorkerThreadsList)), "127");
    EXPECT_EQ(comboSelectedText(control(kMultiGpuList)), "Explicit unlinked (Velmor)");
    EXPECT_EQ(comboSelectedText(control(kQualityList)), "Performance");
    EXPECT_EQ(comboSelectedText(control(kRayQualityList)), "Ultra");
    EXPECT_EQ(comboSelectedText(control(kUpscalerQualityList)), "Ultra Performance");

    control(kWorkerThreadsList).selected = 0;
    control(kRayModeList).selected = 3;
    control(kUpscalerModeList).selected = -1;  // no selection counts as the first item
    readControlsIntoSettings(state);
    // When read back, index 0 of the worker list is 0 workers and index 3 of the ray mode list is
    // Software CPU.
    EXPECT_EQ(state.settings.cpu_workers, 0u);
    EXPECT_EQ(state.settings.rayTracing.mode, RayTracingMode::SoftwareCpu);
    EXPECT_EQ(state.settings.upscaling.kind, UpscalerKind::Auto);
}

TEST_F(LauncherLogicTest, AudioStatusFollowsTheSourceAndTheProbe) {
    create();
    EXPECT_EQ(text(state.audioStatusLabel), "AI OFF. Local ACE-Step C++ runtime not detected; authored sounds only.");
    select(kAudioSourceList, 1);
    EXPECT_EQ(state.settings.audio_content_mode, 1);
    EXPECT_EQ(text(state.audioStatusLabel),
              "AI selected, but local ACE-Step C++ was not detected. Built-in fallback will be used.");

    // runtimeRoot and report are read at call time, so these changes reach the label through the
    // next selection, which looks up the runtime and probes again.
    runtimeRoot = dir / "ace";
    report.npuPresent = true;
    report.npuName = "Test NPU";
    report.gpuAvailable = true;
    report.gpuName = "llvmpipe";
    report.resolvedModeName = "GPU";
    select(kAiComputeList, 0);
    EXPECT_EQ(text(state.audioStatusLabel),
              "NPU: Test NPU (backend unavailable) | GPU: llvmpipe | CPU: yes. AI compute: GPU | fixed 4-step. "
              "Generator/E activation stay authored.");
    // A failed selection replaces the compute part of the line with the report's message.
    report.selectionOk = false;
    report.selectionMessage = "No NPU/AI accelerator detected";
    report.gpuAvailable = false;
    report.npuPresent = false;
    select(kAiComputeList, 1);
    EXPECT_EQ(probedModes.back(), 1);
    EXPECT_EQ(text(state.audioStatusLabel),
              "NPU: none | GPU: unavailable | CPU: yes. Unavailable: No NPU/AI accelerator detected");
    // Turning the source off keeps the device summary and ends the line with AI OFF.
    select(kAudioSourceList, 0);
    EXPECT_EQ(text(state.audioStatusLabel), "NPU: none | GPU: unavailable | CPU: yes. AI OFF.");
}

TEST(LauncherRuntimeTest, AnIncompleteRootFromTheEnvironmentFallsBackToTheDefaultRoot) {
    coretest::TempDir dir;
    // Both roots hold the server and the main model; only the complete root gets the VAE model, so
    // that file alone separates them here.
    const auto makeRoot = [&](const char* name, bool withVae) {
        const std::filesystem::path root = dir / name;
        std::filesystem::create_directories(root / "build" / "Release");
        std::filesystem::create_directories(root / "models");
        coretest::writeText(root / "build" / "Release" / "ace-server", "");
        coretest::writeText(root / "models" / "acestep-v15-xl-sft-Q8_0.gguf", "");
        if (withVae) coretest::writeText(root / "models" / "scragvae-BF16.gguf", "");
        return root;
    };
    const std::filesystem::path incomplete = makeRoot("incomplete", false);
    const std::filesystem::path complete = makeRoot("complete", true);
    // The root from the environment wins only when it is complete; an incomplete or empty one
    // falls back to the default root, and with no complete root at all the result is an empty
    // path.
    EXPECT_EQ(detectLocalAceRuntime(incomplete.c_str(), complete), complete);
    EXPECT_EQ(detectLocalAceRuntime(complete.c_str(), incomplete), complete);
    EXPECT_EQ(detectLocalAceRuntime("", complete), complete);
    EXPECT_EQ(detectLocalAceRuntime(nullptr, incomplete), std::filesystem::path());
}

TEST(LauncherTextTest, ComboHelpersAndTextWidening) {
    Control combo;
    combo.kind = ControlKind::ComboBox;
    EXPECT_EQ(comboSelectedText(combo), "");
    selectComboItemByText(combo, "x");  // an empty list is left alone
    EXPECT_EQ(combo.selected, -1);
    // The 200-character item is longer than kMaxItemTextLength, so the selected text comes back
    // cut to that length.
    combo.items = {"a", "b", std::string(200, 'c')};
    selectComboItemByText(combo, "b");
    EXPECT_EQ(combo.selected, 1);
    // Text that matches no item selects the first one.
    selectComboItemByText(combo, "zzz");
    EXPECT_EQ(combo.selected, 0);
    combo.selected = 2;
    EXPECT_EQ(comboSelectedText(combo).size(), kMaxItemTextLength);

    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_EQ(utf8ToWide("Radeon \xE2\x84\xA2"), L"Radeon \u2122");
    EXPECT_EQ(utf8ToWide("GPU \xE9"), std::wstring(L"GPU \u00E9"));  // not UTF-8: byte by byte
    // displayText takes each byte of invalid input as the code point of the same value and
    // re-encodes it, so 0xE9 becomes C3 A9 and 0xC0 0x80 becomes C3 80 C2 80.
    EXPECT_EQ(displayText("GPU \xE9"), "GPU \xC3\xA9");
    EXPECT_EQ(displayText("\xC0\x80"), "\xC3\x80\xC2\x80");  // an overlong form is not UTF-8
}

}  // namespace
}  // namespace velmor::launcher
