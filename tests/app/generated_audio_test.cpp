// The frame callback's generated audio: finished generations become clips, the AI audio page's
// apply restarts the client, and the status line follows the client.

#include "app/generated_audio.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_render_backend.h"
#include "app/frame_callback.h"
#include "audio/audio_engine.h"
#include "audio/builtin_clips.h"
#include "audio/syna/syna_prompts.h"
#include "audio/syna/worker_backend.h"
#include "audio/wav_test_files.h"
#include "core/save_file.h"
#include "core/temp_dir.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "platform/audio/headless_audio_device.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using coretest::TempDir;

// Builds the frame callback's objects with generated audio switched on in settings and in the
// client config, a cache in the temp directory and a stream for log lines. use() starts one of the
// two clients and binds it into the context.
class GeneratedAudioTest : public ::testing::Test {
protected:
    GeneratedAudioTest() : engine(device) {
        const std::filesystem::path wav = dir / "tone.wav";
        // 4800 samples at 48 kHz is a 0.1 s tone; its bytes are what the transported client
        // returns for every job.
        test::writeWav(wav, test::WavSampleType::F32, 1, 48000, std::vector<float>(4800, 0.25f));
        const std::string bytes = coretest::readText(wav);
        wavBytes.assign(bytes.begin(), bytes.end());
        EXPECT_TRUE(engine.init());
        settings.audio_content_mode = 1;
        synaConfig.mode = 1;
        synaConfig.cacheDir = dir / "cache";
        const char* argv[] = {"norvastel"};
        options = parseRunOptions(1, argv);
        config = buildRendererConfig(options, settings);
        applyQualityPreset(quality, settings, world);
        telemetry = std::make_unique<TelemetryWriter>(dir / kTelemetryFileName);
    }

    void use(SynaClient& client) {
        // The start result is kept in the state before the context is built, so the callback sees
        // whether the client came up.
        state.synaStarted = client.start(synaConfig);
        context = std::make_unique<FrameCallbackContext>(FrameCallbackContext{
            world, multiplayer, settings, settingsPath, savePath, backend, config, quality, capabilities, options,
            materials, &engine, clips, *telemetry, state, &synaConfig, &client, &out});
    }

    // Menu results arrive with the menu open, dt 0.
    bool step(const InputState& input = {}) {
        frame = RenderFrame{};
        // Apply requests get dt 0 and all other frames a 60 Hz world step.
        return frameCallback(*context, input.aiAudioApply ? 0.0f : 1.0f / 60.0f, input, frame);
    }

    // Counts "[SYNA] loaded " lines in the log, one per clip the callback loaded.
    std::size_t loadedLines() const {
        std::size_t count = 0;
        const std::string text = out.str();
        for (std::size_t at = text.find("[SYNA] loaded "); at != std::string::npos;
             at = text.find("[SYNA] loaded ", at + 1))
            ++count;
        return count;
    }

    bool stepUntilLoaded(std::size_t lines) {
        // Up to 2000 frames with 5 ms sleeps, about 10 s, so the client's work has time to finish;
        // the result says whether the count was reached.
        for (int i = 0; i < 2000 && loadedLines() < lines; ++i) {
            step();
            std::this_thread::sleep_for(5ms);
        }
        return loadedLines() >= lines;
    }

    // All three generation classes are on, so only the enabled switch differs between applies.
    InputState aiApply(bool enabled) {
        InputState input;
        input.aiAudioApply = true;
        input.aiAudioEnabled = enabled;
        input.generateSfx = input.generateAmbience = input.generateMusic = true;
        return input;
    }

    TempDir dir;
    std::vector<std::uint8_t> wavBytes;
    std::filesystem::path settingsPath = dir / kSettingsFileName;
    std::filesystem::path savePath = dir / kSaveFileName;
    GameWorld world;
    MultiplayerClientLayer multiplayer;
    GameSettings settings;
    coretest::FakeRenderBackend backend;
    RendererConfig config;
    QualityState quality;
    RayTracingCapabilities capabilities;
    RunOptions options;
    MaterialTextureSet materials;
    platform::HeadlessAudioDevice device;
    AudioEngine engine;
    BuiltInClips clips;
    std::unique_ptr<TelemetryWriter> telemetry;
    SynaConfig synaConfig;
    std::ostringstream out;
    FrameCallbackState state;
    // The clients' backend probes read an adapter list without a GPU, never the machine's Vulkan devices.
    SynaClient transported{
        [this](const SynaConfig&, const SynaJob&) {
            // Any job succeeds with the same tone bytes.
            SynaGenerationResult result;
            result.ok = 1;
            result.wav = wavBytes;
            return result;
        },
        adapterLookupOver({})};
    // With an empty generator the client fails to start, as MissingRuntimeFallsBackToBuiltInAudio
    // expects.
    SynaClient withoutRuntime{{}, adapterLookupOver({})};
    std::unique_ptr<FrameCallbackContext> context;
    RenderFrame frame;
};

// Ten requested sounds give ten loaded lines and a ready status with ten cached. Each footstep
// surface, jump, landing and completion slot holds the clip loaded for its sound id, and ambience
// and music voices are started.
TEST_F(GeneratedAudioTest, FinishedSoundsBecomeClipsInTheirPlaces) {
    use(transported);
    requestSynaAudio(transported, synaConfig, world);
    ASSERT_TRUE(stepUntilLoaded(10));
    step();
    EXPECT_EQ(frame.aiAudioStatus, "LOCAL ACE-STEP READY (10 CACHED) | CPU");

    const std::string text = out.str();
    EXPECT_NE(text.find("[SYNA] loaded syna.sfx.jump <- " + (dir / "cache").string() + "/syna.sfx.jump-"),
              std::string::npos);
    for (const FootstepSoundRequest& row : footstepSoundRequests()) {
        EXPECT_NE(state.generatedFootsteps[row.surface], 0u) << row.soundId;
        EXPECT_EQ(state.generatedFootsteps[row.surface], state.generatedClips[row.soundId]);
    }
    EXPECT_EQ(state.generatedJump, state.generatedClips["syna.sfx.jump"]);
    EXPECT_EQ(state.generatedLand, state.generatedClips["syna.sfx.land"]);
    EXPECT_EQ(state.generatedMissionComplete, state.generatedClips["syna.sfx.mission.complete"]);
    EXPECT_NE(state.generatedJump, 0u);
    EXPECT_NE(state.ambienceVoice, 0u);
    EXPECT_NE(state.musicVoice, 0u);
    EXPECT_EQ(state.generatedClips.size(), 10u);

    // Applying the page again restarts the client: the world sounds come back from the cache as the
    // same files and so as the same clips, loaded once.
    const uint32_t ambienceClip = state.generatedClips["syna.ambience.world"];
    ASSERT_TRUE(step(aiApply(true)));
    EXPECT_EQ(frame.toastText, "AI AUDIO ENABLED");
    EXPECT_FLOAT_EQ(state.toastSeconds, kToastAiAudio);
    // Twelve lines means the restart loaded two sounds again; clips are keyed by path, so both
    // reuse their clips and the path map stays at 10.
    ASSERT_TRUE(stepUntilLoaded(12));
    EXPECT_EQ(state.generatedClips["syna.ambience.world"], ambienceClip);
    EXPECT_EQ(state.generatedClipByPath.size(), 10u);

    // Built-in audio: the generated world voices stop and the status says so.
    ASSERT_TRUE(step(aiApply(false)));
    EXPECT_EQ(frame.toastText, "AI AUDIO DISABLED");
    EXPECT_EQ(frame.aiAudioStatus, "BUILT-IN (AI OFF)");
    EXPECT_EQ(state.ambienceVoice, 0u);
    EXPECT_EQ(state.musicVoice, 0u);
    EXPECT_EQ(settings.audio_content_mode, 0);
}

// A client that failed to start turns an enable request into the built-in fallback: toast and
// status say so, no NPU is reported and nothing is loaded.
TEST_F(GeneratedAudioTest, MissingRuntimeFallsBackToBuiltInAudio) {
    use(withoutRuntime);
    EXPECT_FALSE(state.synaStarted);
    ASSERT_TRUE(step(aiApply(true)));
    EXPECT_EQ(frame.toastText, "AI AUDIO UNAVAILABLE - BUILT-IN FALLBACK");
    EXPECT_EQ(frame.aiAudioStatus, "LOCAL ACE-STEP INIT FAILED / BUILT-IN FALLBACK");
    EXPECT_FALSE(frame.npuPresent);
    EXPECT_EQ(loadedLines(), 0u);
}

// Not started reads INIT FAILED, with no compute suffix; not ready reads NOT READY. Busy or with
// queued jobs reads GENERATING with the ready count; idle with ready sounds reads READY with the
// cached count. activeBackend 2 is shown as GPU, and mode 0 reads BUILT-IN (AI OFF) whatever the
// rest says.
TEST(GeneratedAudioStatus, LineFollowsTheClient) {
    SynaStatus s;
    s.mode = 1;
    s.activeBackend = 2;
    struct Case {
        bool started;
        uint8_t ready, busy;
        uint64_t queued, readySounds;
        const char* text;
    } cases[] = {
        {false, 1, 0, 0, 0, "LOCAL ACE-STEP INIT FAILED / BUILT-IN FALLBACK"},
        {true, 0, 0, 0, 0, "LOCAL ACE-STEP NOT READY / BUILT-IN FALLBACK | GPU"},
        {true, 1, 0, 0, 0, "LOCAL ACE-STEP READY | GPU"},
        {true, 1, 0, 0, 3, "LOCAL ACE-STEP READY (3 CACHED) | GPU"},
        {true, 1, 1, 0, 2, "LOCAL ACE-STEP GENERATING (2 READY) | GPU"},
        {true, 1, 0, 4, 0, "LOCAL ACE-STEP GENERATING (0 READY) | GPU"},
    };
    for (const Case& c : cases) {
        s.ready = c.ready;
        s.busy = c.busy;
        s.queuedJobs = c.queued;
        s.readySounds = c.readySounds;
        EXPECT_EQ(aiAudioStatusText(s, c.started), c.text);
    }
    s.mode = 0;
    EXPECT_EQ(aiAudioStatusText(s, false), "BUILT-IN (AI OFF)");
}

// Settings compute 2 requests the GPU backend, the music switch carries over, and the cache sits
// under runtime/syna/cache in the base directory. A non-interactive run gets mode 0. With no
// runtime root found, aceRoot stays empty.
TEST(GeneratedAudioConfig, FollowsSettingsModeAndRuntimeRoot) {
    TempDir dir;
    GameSettings settings;
    settings.audio_content_mode = 1;
    settings.ai_audio_compute = 2;
    settings.ai_generate_music = false;
    SynaConfig interactive = buildSynaConfig(settings, true, dir.path(), nullptr);
    EXPECT_EQ(interactive.mode, 1);
    EXPECT_EQ(interactive.requestedBackend, SynaBackendMode::Gpu);
    EXPECT_EQ(interactive.generateMusic, 0);
    EXPECT_EQ(interactive.generateSfx, 1);
    EXPECT_EQ(interactive.cacheDir, dir / "runtime" / "syna" / "cache");
    EXPECT_EQ(interactive.port, 18085);
    EXPECT_TRUE(interactive.aceRoot.empty());
    EXPECT_EQ(buildSynaConfig(settings, false, dir.path(), nullptr).mode, 0);  // test and benchmark runs

    // Once the runtime's models directory exists, a null or empty override resolves to
    // runtime/ace-step-cpp under the base, and any other override is returned as given.
    std::filesystem::create_directories(dir / "runtime" / "ace-step-cpp" / "models");
    EXPECT_EQ(synaRuntimeRoot(dir.path(), nullptr), dir / "runtime" / "ace-step-cpp");
    EXPECT_EQ(synaRuntimeRoot(dir.path(), ""), dir / "runtime" / "ace-step-cpp");
    EXPECT_EQ(synaRuntimeRoot(dir.path(), "/opt/ace"), "/opt/ace");

    SynaStatus status;
    status.message = "Local ACE-Step C++ runtime not installed";
    EXPECT_EQ(synaStartupLine(interactive, status),
              "[SYNA] requested=LOCAL ACE-STEP AI / 4-STEP compute_requested=GPU compute_active=CPU npu=none "
              "gpu=unavailable local_root= local_worker_ready=NO detail=Local ACE-Step C++ runtime not installed");
}

}  // namespace
}  // namespace velmor
