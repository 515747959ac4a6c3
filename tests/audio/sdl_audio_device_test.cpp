// The engine on SDL's real audio thread: the dummy driver CI uses, and the disk driver, which writes
// exactly what the mixer produced to a file.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/wav_test_files.h"

namespace velmor {
namespace {

using test::TempDir;
using test::WavSampleType;
using test::writeWav;

// Swaps std::cout's buffer for a string stream while body runs, then returns whatever was printed.
std::string captureStdout(const std::function<void()>& body) {
    std::stringstream buffer;
    std::streambuf* old = std::cout.rdbuf(buffer.rdbuf());
    body();
    std::cout.rdbuf(old);
    return buffer.str();
}

TEST(SdlAudioDevice, DummyDriverOpensAndReopens) {
    // SDL reads this variable when its audio subsystem starts, so it must be set before init. The
    // overwrite flag replaces a driver left by an earlier test.
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "dummy", 1), 0);
    TempDir dir("velmor-sdl-dummy");
    const auto path = dir.path() / "c.wav";
    writeWav(path, WavSampleType::S16, 2, 44100, std::vector<float>(2 * 4410, 0.3f));

    // Built without a device argument, the engine opens SDL's device, so mixing runs on SDL's own
    // thread.
    AudioEngine engine;
    bool opened = false;
    const std::string ready = captureStdout([&] { opened = engine.init(); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(ready, "[Audio] Ready: dummy 48kHz stereo F32\n");
    const std::uint32_t clip = engine.loadWav(path.string(), "c");
    ASSERT_NE(clip, 0u);
    EXPECT_NE(engine.play(clip, 0, 1.0f, 1.0f, true), 0u);
    EXPECT_NE(engine.play3D(clip, {1.0f, 0.0f, 2.0f}, 2, 0.5f, 1.2f, true, 1.0f, 10.0f), 0u);
    // Gives the audio thread 50 ms of callbacks. Both voices loop, so both must still count as
    // active afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(engine.activeVoiceCount(), 2u);
    engine.shutdown();
    // A second shutdown must be harmless. A play after shutdown gives 0, and init must then open
    // the device again.
    engine.shutdown();
    EXPECT_EQ(engine.play(clip, 0, 1.0f, 1.0f, true), 0u);
    captureStdout([&] { opened = engine.init(); });
    EXPECT_TRUE(opened);
}

TEST(SdlAudioDevice, DiskDriverReceivesAStartedVoice) {
    TempDir dir("velmor-sdl-disk");
    const auto clipPath = dir.path() / "tone.wav";
    const auto outPath = dir.path() / "out.raw";
    std::vector<float> samples;
    // 4800 frames at 48000 Hz is 0.1 s, with the left channel at 0.5 and the right at 0.25.
    for (int i = 0; i < 4800; ++i) {
        samples.push_back(0.5f);
        samples.push_back(0.25f);
    }
    writeWav(clipPath, WavSampleType::F32, 2, 48000, samples);
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", outPath.c_str(), 1), 0);

    AudioEngine engine;
    bool opened = false;
    const std::string ready = captureStdout([&] { opened = engine.init(); });
    ASSERT_TRUE(opened) << "disk driver did not open";
    EXPECT_EQ(ready, "[Audio] Ready: disk 48kHz stereo F32\n");
    const std::uint32_t clip = engine.loadWav(clipPath.string());
    ASSERT_NE(clip, 0u);
    ASSERT_NE(engine.play(clip, 0, 1.0f, 1.0f, true), 0u);

    // The disk driver writes at the real-time pace: wait for a few device buffers after the play.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < deadline &&
           std::filesystem::file_size(outPath, ec) < 48000u * 8u / 4u) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine.shutdown();

    std::ifstream in(outPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> written(bytes.size() / sizeof(float));
    // The output file holds raw interleaved floats, copied back into a vector.
    std::memcpy(written.data(), bytes.data(), written.size() * sizeof(float));
    ASSERT_GE(written.size(), 2u * 1024u);
    std::size_t voiceFrames = 0;
    for (std::size_t i = 0; i + 1 < written.size(); i += 2) {
        // A lone voice at full volume comes out as tanh of its sample after the soft clipper, so
        // these frames carry the clip's left and right values untouched apart from that.
        if (std::fabs(written[i] - std::tanh(0.5f)) < 1e-5f && std::fabs(written[i + 1] - std::tanh(0.25f)) < 1e-5f) {
            ++voiceFrames;
        }
    }
    // At least 1024 matching frames must appear, far more than a stray match in silence could
    // supply.
    EXPECT_GE(voiceFrames, 1024u) << "the voice's left and right channels reached the device";
}

}  // namespace
}  // namespace velmor
