// The whole program with generated audio: the double's worker program installed where the game looks
// for the runtime, in a temporary base directory.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_render_backend.h"
#include "app/generated_audio.h"
#include "app/program.h"
#include "audio/syna/syna_prompts.h"
#include "core/temp_dir.h"
#include "platform/audio/headless_audio_device.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh temporary base directory, a headless audio device, captured output
// streams and a list of shown warnings; `root` is where the game looks for the local runtime.
class ProgramSynaTest : public ::testing::Test {
protected:
    // Removes this variable from the process environment so that a value set outside the test
    // plays no part in the run.
    ProgramSynaTest() { ::unsetenv("VELMOR_ACE_CPP_ROOT"); }

    // Lays out the runtime under `root`: the worker double copied as build/Release/ace-server, and
    // the three model files, which are created empty because only their presence is set up.
    void installRuntime() {
        fs::create_directories(root / "build" / "Release");
        fs::create_directories(root / "models");
        fs::copy_file(VELMOR_SYNA_WORKER_PROGRAM, root / "build" / "Release" / "ace-server");
        for (const char* model :
             {"acestep-v15-xl-sft-Q8_0.gguf", "scragvae-BF16.gguf", "Qwen3-Embedding-0.6B-Q8_0.gguf"})
            std::ofstream(root / "models" / model);
    }

    // Runs until `lastFrame` says so (at most a minute of 5 ms frames).
    int run(const std::vector<const char*>& args, std::function<bool(const RenderFrame&)> lastFrame) {
        // The program name comes first, as in a real argv, followed by the test's own arguments.
        std::vector<const char*> argv{"norvastel"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramEnvironment environment;
        // The backend kind is ignored. 12000 frames of about 5 ms each cap a run at roughly one
        // minute if `lastFrame` never ends it.
        environment.createBackend = [lastFrame](int) -> std::unique_ptr<IRenderBackend> {
            auto backend = std::make_unique<coretest::FakeRenderBackend>();
            backend->maxFrames = 12000;
            // Returning false ends the run loop. Otherwise the frame sleeps 5 ms, which gives the
            // worker real time between frames.
            backend->afterFrame = [lastFrame](const RenderFrame& frame) {
                if (lastFrame(frame)) return false;
                std::this_thread::sleep_for(5ms);
                return true;
            };
            return backend;
        };
        // The launcher always starts the game with audio_content_mode set to 1; the first test
        // expects the request line to read LOCAL ACE-STEP AI.
        environment.runLauncher = [this](GameSettings& settings, const fs::path&, const RayTracingCapabilities&,
                                         const UpscalerAvailability&) {
            settings.audio_content_mode = 1;
            return kLauncherStart;
        };
        // Each warning is kept as "title|text" so it can be compared against one string.
        environment.showWarning = [this](const std::string& title, const std::string& text) {
            warnings.push_back(title + "|" + text);
        };
        // With the temporary directory as base, the runtime and cache paths below land under it.
        environment.baseDirectory = dir.path();
        environment.audioDevice = &audioDevice;
        environment.out = &out;
        environment.err = &err;
        return runProgram(static_cast<int>(argv.size()), argv.data(), environment);
    }

    // Counts every occurrence of "[SYNA] loaded " in standard output; the search resumes one
    // character past each match.
    std::size_t loadedLines() const {
        std::size_t count = 0;
        const std::string text = out.str();
        for (std::size_t at = text.find("[SYNA] loaded "); at != std::string::npos;
             at = text.find("[SYNA] loaded ", at + 1))
            ++count;
        return count;
    }

    coretest::TempDir dir;
    fs::path root = dir / "runtime" / "ace-step-cpp";
    platform::HeadlessAudioDevice audioDevice;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> warnings;
};

TEST_F(ProgramSynaTest, AsksTheInstalledWorkerForTheListedSoundsAndLoadsThem) {
    installRuntime();
    std::string lastStatus;
    // The run ends on the first frame that sees ten loaded lines; `lastStatus` keeps that frame's
    // audio status.
    EXPECT_EQ(run({}, [&](const RenderFrame& frame) {
                  lastStatus = frame.aiAudioStatus;
                  return loadedLines() >= 10;
              }),
              0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_NE(out.str().find("[SYNA] requested=LOCAL ACE-STEP AI / 4-STEP compute_requested=AUTO compute_active=CPU "
                             "npu=none gpu=unavailable local_root=" +
                             root.string() +
                             " local_worker_ready=YES detail=Local ACE-Step C++ resident worker ready (direct DiT, "
                             "4-step, CPU)\n"),
              std::string::npos)
        << out.str();
    ASSERT_EQ(loadedLines(), 10u) << out.str() << err.str();

    std::vector<std::string> ids{kAmbienceSoundId, kMusicSoundId};
    for (const FootstepSoundRequest& row : footstepSoundRequests()) ids.push_back(row.soundId);
    for (const SfxSoundRequest& request : fixedSfxRequests()) ids.push_back(request.soundId);
    // Each id must have exactly one .wav file in this cache, and a loaded line naming that file.
    const fs::path cache = dir / "runtime" / "syna" / "cache";
    for (const std::string& id : ids) {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(cache)) {
            const std::string name = entry.path().filename().string();
            // The "-" after the id keeps an id from matching files of a longer id that merely
            // starts with it.
            if (!name.starts_with(id + "-") || entry.path().extension() != ".wav") continue;
            ++files;
            EXPECT_NE(out.str().find("[SYNA] loaded " + id + " <- " + entry.path().string() + "\n"),
                      std::string::npos)
                << id;
        }
        EXPECT_EQ(files, 1) << id;
    }
    EXPECT_EQ(lastStatus, "LOCAL ACE-STEP READY (10 CACHED) | CPU");

    // The worker the game started ended with the game.
    std::ifstream in(root / "build" / "Release" / "ace-server.record.json");
    // Parsing without exceptions turns a missing or broken record into a non-object, so the
    // assertion fails instead of the test throwing.
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(record.is_object());
    const int pid = record.value("pid", 0);
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only checks the process; a nonzero result means the worker pid no
    // longer exists once the game has ended.
    EXPECT_NE(::kill(pid, 0), 0);
}

// Without `installRuntime` the runtime root is empty, so local generation cannot start.
TEST_F(ProgramSynaTest, MissingRuntimeWarnsOnceAndKeepsBuiltInAudio) {
    int frames = 0;
    std::string lastStatus;
    EXPECT_EQ(run({}, [&](const RenderFrame& frame) {
                  lastStatus = frame.aiAudioStatus;
                  return ++frames >= 3;
              }),
              0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], std::string(kSynaWarningTitle) + "|" + kSynaWarningText);
    // `local_root` is empty because no runtime was found.
    EXPECT_NE(out.str().find("local_root= local_worker_ready=NO detail=Local ACE-Step C++ runtime not installed\n"),
              std::string::npos);
    EXPECT_EQ(lastStatus, "LOCAL ACE-STEP INIT FAILED / BUILT-IN FALLBACK");
    EXPECT_EQ(loadedLines(), 0u);

    // Test runs never generate, whatever the settings say, and never warn.
    warnings.clear();
    out.str("");
    frames = 0;
    // The launcher still sets mode 1, yet a smoke run reports built-in audio.
    EXPECT_EQ(run({"--smoke"}, [&](const RenderFrame&) { return ++frames >= 3; }), 0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_NE(out.str().find("[SYNA] requested=BUILT-IN "), std::string::npos);
    EXPECT_NE(out.str().find("detail=Built-in game audio selected; AI generation disabled\n"), std::string::npos);
}

}  // namespace
}  // namespace velmor
