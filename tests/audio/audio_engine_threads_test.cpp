// The main thread driving the engine while another thread mixes, as SDL's audio thread does.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/wav_test_files.h"
#include "platform/audio/headless_audio_device.h"

namespace velmor {
namespace {

TEST(AudioEngineThreads, CallsRaceSafelyWithTheMixingThread) {
    test::TempDir dir("velmor-audio-threads");
    const auto path = dir.path() / "c.wav";
    test::writeWav(path, test::WavSampleType::S16, 2, 44100, std::vector<float>(2 * 2000, 0.4f));

    platform::HeadlessAudioDevice device;
    AudioEngine engine(device);
    // Detaches std::cout so the ready line that init prints does not reach the test log; the old
    // buffer is put back once init returns.
    std::streambuf* old = std::cout.rdbuf(nullptr);
    ASSERT_TRUE(engine.init());
    std::cout.rdbuf(old);
    const std::uint32_t clip = engine.loadWav(path.string());
    ASSERT_NE(clip, 0u);

    std::atomic<bool> stop{false};
    std::atomic<bool> allFinite{true};
    // Stands in for the device callback, pulling 256 frames at a time until stop is set, while the
    // main thread keeps changing engine state. A sample that is NaN, infinite or outside -1..1
    // clears an atomic flag, which is read only after the join.
    std::thread mixer([&] {
        while (!stop.load()) {
            for (float v : device.pullFloats(256)) {
                if (!std::isfinite(v) || std::fabs(v) > 1.0f) allFinite = false;
            }
        }
    });
    std::vector<std::uint32_t> voices;
    for (int i = 0; i < 2000; ++i) {
        // Cycles x through -6..6 as i runs 0..12, so i = 14 gives -5, spreading the 3D voices left
        // and right of the listener.
        const float x = static_cast<float>(i % 13) - 6.0f;
        voices.push_back(i % 3 == 0 ? engine.play(clip, static_cast<std::uint8_t>(i % 5), 0.5f, 1.3f, i % 2 == 0)
                                    : engine.play3D(clip, {x, 0.0f, 2.0f}, 0, 0.7f, 0.8f, true, 1.0f, 8.0f));
        engine.setListener(AudioListener{{0.1f * static_cast<float>(i % 10), 1.7f, 0.0f}, {0.0f, 0.0f, 1.0f},
                                         {0.0f, 1.0f, 0.0f}});
        engine.setBusVolume(static_cast<std::uint8_t>(i % 4), 0.5f + 0.1f * static_cast<float>(i % 5));
        engine.setMasterVolume(0.9f);
        // Once more than 20 ids exist, the voices 10 and 20 calls back are changed. These may be
        // playing, already stopped or finished, so the calls hit every voice state while mixing
        // runs.
        if (voices.size() > 20) {
            engine.setVoiceVolume(voices[voices.size() - 10], 0.2f);
            engine.stopVoice(voices[voices.size() - 20]);
        }
        // Loads a second clip at i == 1500, while voices of the first are still being mixed.
        if (i == 1500) engine.loadWav(path.string(), "late");
        (void)engine.activeVoiceCount();
    }
    // The flag is read only after the join, so every pulled buffer has been checked.
    stop = true;
    mixer.join();
    EXPECT_TRUE(allFinite.load());
    engine.shutdown();
    EXPECT_EQ(engine.activeVoiceCount(), 0u);
}

}  // namespace
}  // namespace velmor
