/*
 * Checks the prototype clips under the runtime directory: that every clip loads into the engine,
 * that their samples have the shape the game needs, and that start-up plays the hums and obeys the
 * volume settings. decodeToDevice reads a file with the platform WAV loader and converts it to a
 * default AudioSpec, so the sample tests see interleaved stereo floats. The engine tests use the
 * headless device and pull mixed floats directly, with no audio thread.
 */
#include "audio/builtin_clips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/wav_test_files.h"
#include "platform/audio/headless_audio_device.h"
#include "platform/audio/wav_file.h"

namespace velmor {
namespace {

const std::filesystem::path kRuntimeDir = VELMOR_RUNTIME_DIR;
// builtInClipDirectory(kRuntimeDir) must equal this path.
const std::filesystem::path kClipDir = kRuntimeDir / "assets" / "audio" / "prototype";

std::vector<float> decodeToDevice(const std::filesystem::path& path) {
    platform::AudioSpec audioSpec;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> converted;
    std::string error;
    EXPECT_TRUE(platform::loadWav(path.string(), audioSpec, bytes, error)) << error;
    EXPECT_EQ(audioSpec.format, platform::AudioSampleFormat::S16);
    // The source may be at either rate. Converting to a default-constructed AudioSpec gives the
    // tests one format to inspect.
    EXPECT_TRUE(audioSpec.freq == 48000 || audioSpec.freq == 44100) << audioSpec.freq;
    EXPECT_TRUE(platform::convertAudioSamples(audioSpec, bytes, platform::AudioSpec{}, converted, error)) << error;
    // Byte count over float size; a trailing partial float would be dropped.
    std::vector<float> floats(converted.size() / sizeof(float));
    std::memcpy(floats.data(), converted.data(), floats.size() * sizeof(float));
    return floats;
}

TEST(BuiltInClips, BuildMadeEveryClipAndTheyAllLoad) {
    platform::HeadlessAudioDevice device;
    AudioEngine engine(device);
    ASSERT_TRUE(engine.init());
    EXPECT_EQ(builtInClipDirectory(kRuntimeDir), kClipDir);
    // A copy of the game without its clips looks in its own folder, never in the build's.
    const std::filesystem::path copy = std::filesystem::temp_directory_path() / "velmor-no-clips";
    EXPECT_EQ(builtInClipDirectory(copy), copy / "assets" / "audio" / "prototype");
    const BuiltInClips clips = loadBuiltInClips(engine, kClipDir);
    std::vector<std::uint32_t> ids = {clips.facilityHum, clips.interactionLoop, clips.interactionComplete,
                                      clips.interactionCancel, clips.missionComplete};
    ids.insert(ids.end(), clips.footsteps.begin(), clips.footsteps.end());
    ids.insert(ids.end(), clips.jumps.begin(), clips.jumps.end());
    ids.insert(ids.end(), clips.landings.begin(), clips.landings.end());
    // Five named ids plus the three arrays must total 16, so a change in any array's size fails
    // here before the zero check.
    ASSERT_EQ(ids.size(), 16u);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u) << "clip " << i;
    }
}

TEST(BuiltInClips, LoopingClipsJoinWithoutAClick) {
    for (const char* file : {"facility_hum.wav", "interaction_loop.wav"}) {
        SCOPED_TRACE(file);
        const std::vector<float> s = decodeToDevice(kClipDir / file);
        const std::size_t frames = s.size() / 2;
        // Requires more than 48000 frames, so the seam is compared against a long stretch of
        // ordinary steps.
        ASSERT_GT(frames, 48000u);
        for (int ch = 0; ch < 2; ++ch) {
            // The step across the loop point must look like any other step of the clip.
            float largestStep = 0.0f;
            for (std::size_t i = 1; i < frames; ++i) {
                // The largest frame-to-frame step inside the clip sets the scale for what counts
                // as smooth.
                largestStep = std::max(largestStep, std::fabs(s[2 * i + ch] - s[2 * (i - 1) + ch]));
            }
            // Compares the first frame with the last, the step playback makes when the loop wraps.
            // It may be up to 5% larger than the largest inner step.
            const float seam = std::fabs(s[ch] - s[2 * (frames - 1) + ch]);
            EXPECT_LE(seam, largestStep * 1.05f);
        }
    }
}

TEST(BuiltInClips, OneShotsStartAndEndInSilenceAndFootstepsDiffer) {
    std::vector<std::vector<float>> steps;
    for (int n = 1; n <= 6; ++n) {
        steps.push_back(decodeToDevice(kClipDir / ("footstep_metal_" + std::to_string(n) + ".wav")));
    }
    for (const char* file : {"interaction_complete.wav", "interaction_cancel.wav", "mission_complete.wav",
                             "jump_metal_1.wav", "land_metal_3.wav", "footstep_metal_4.wav"}) {
        SCOPED_TRACE(file);
        const std::vector<float> s = decodeToDevice(kClipDir / file);
        // Requires more than 2000 samples, so the start and end checks below read different parts
        // of the clip.
        ASSERT_GT(s.size(), 2000u);
        float peak = 0.0f;
        for (float v : s) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.5f);
        EXPECT_LE(peak, 1.0f);
        // The last sample must be under 0.002, so the clip ends without a click. The first may be
        // up to 0.05, which leaves room for a fast attack.
        EXPECT_LT(std::fabs(s[s.size() - 1]), 0.002f);
        EXPECT_LT(std::fabs(s[0]), 0.05f);
    }
    for (std::size_t a = 0; a < steps.size(); ++a) {
        for (std::size_t b = a + 1; b < steps.size(); ++b) {
            double difference = 0.0;
            // Compares over the shorter clip's length. The mean absolute difference must exceed
            // 0.005 per sample; for example, two steps that differ by 0.01 on every sample pass.
            const std::size_t n = std::min(steps[a].size(), steps[b].size());
            for (std::size_t i = 0; i < n; ++i) difference += std::fabs(steps[a][i] - steps[b][i]);
            EXPECT_GT(difference / static_cast<double>(n), 0.005) << a + 1 << " vs " << b + 1;
        }
    }
}

TEST(BuiltInClips, StartUpPlaysTheTwoHumsOnTheAmbienceBus) {
    platform::HeadlessAudioDevice device;
    AudioEngine engine(device);
    ASSERT_TRUE(engine.init());
    AudioVolumes volumes;
    volumes.ambience = 1.0f;
    const BuiltInClips clips = startBuiltInAudio(engine, kRuntimeDir, volumes);
    ASSERT_NE(clips.facilityHum, 0u);
    // Two voices, one per hum, and nothing else started.
    EXPECT_EQ(engine.activeVoiceCount(), 2u);

    // Standing beside the first hum it is loud; far from both it is silent.
    engine.setListener(AudioListener{{-8.2f, 1.7f, 8.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}});
    float nearPeak = 0.0f;
    // Takes the peak of 9600 mixed frames at each listener position.
    for (float v : device.pullFloats(9600)) nearPeak = std::max(nearPeak, std::fabs(v));
    engine.setListener(AudioListener{{100.0f, 1.7f, 100.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}});
    float farPeak = 0.0f;
    for (float v : device.pullFloats(9600)) farPeak = std::max(farPeak, std::fabs(v));
    EXPECT_GT(nearPeak, 0.05f);
    // Exactly zero, not merely quiet, so distance attenuation reaches zero within 100 units.
    EXPECT_EQ(farPeak, 0.0f);

    // Muting ambience silences them.
    volumes.ambience = 0.0f;
    applyAudioVolumes(engine, volumes);
    // Moves back beside the hum, so the silence below comes from the ambience volume and not from
    // distance.
    engine.setListener(AudioListener{{-8.2f, 1.7f, 8.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}});
    for (float v : device.pullFloats(1024)) ASSERT_EQ(v, 0.0f);
}

TEST(BuiltInClips, MissingDirectoryLeavesIdsAtZeroAndStartsNoHum) {
    test::TempDir dir("velmor-no-clips");
    platform::HeadlessAudioDevice device;
    AudioEngine engine(device);
    ASSERT_TRUE(engine.init());
    std::stringstream errors;
    // Captures std::cerr so the load-failure line can be checked at the end.
    std::streambuf* old = std::cerr.rdbuf(errors.rdbuf());
    const BuiltInClips clips = loadBuiltInClips(engine, dir.path());
    std::cerr.rdbuf(old);
    EXPECT_EQ(clips.facilityHum, 0u);
    EXPECT_EQ(clips.landings[2], 0u);
    // startHumVoices gives id 0 for a hum whose clip failed to load, and starts no voice.
    const std::array<std::uint32_t, 2> hums = startHumVoices(engine, clips);
    EXPECT_EQ(hums[0], 0u);
    EXPECT_EQ(hums[1], 0u);
    EXPECT_EQ(engine.activeVoiceCount(), 0u);
    // The message names the full file path, followed by ": " and the reason.
    EXPECT_NE(errors.str().find("[Audio] WAV load failed " + dir.path().string() + "/facility_hum.wav: "),
              std::string::npos);
}

}  // namespace
}  // namespace velmor
