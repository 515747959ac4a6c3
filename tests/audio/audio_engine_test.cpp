/*
 * Tests the audio engine by driving it against a headless device whose output is pulled by hand,
 * so each mix step is deterministic. The fixture writes WAV files into a temporary directory,
 * loads them as clips, starts voices, and reads interleaved stereo floats back from the device.
 * Because the engine's output passes through tanh, most checks undo it with atanh and compare the
 * pre-clip mix. A plain double-precision reference voice acts as the oracle for looping,
 * crossfading, interpolation and one-shot endings. Lifecycle tests check init and shutdown against
 * the device's counters and the lines printed to stdout and stderr.
 */
#include "audio/audio_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav_test_files.h"
#include "platform/audio/headless_audio_device.h"

namespace velmor {
namespace {

using test::TempDir;
using test::WavSampleType;
using test::writeWav;

// Used only by the constant-power pan law that turns an expected pan into expected left and right
// gains.
constexpr float kPi = 3.14159265358979f;

// Output goes through tanh; reading it back through atanh gives the pre-clip mix.
float unclip(float v) { return std::atanh(v); }

// Redirects a stream into an in-memory buffer for as long as the object lives, so a test can read
// what the engine printed to std::cerr or std::cout.
class StreamCapture {
public:
    // old_ is initialised from buffer_.rdbuf(), which works only because buffer_ is declared
    // before old_ and so is already constructed at that point.
    explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    // Puts the original buffer back on destruction, so the capture ends at the end of the
    // enclosing scope and later output reaches the real stream again.
    ~StreamCapture() { stream_.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::stringstream buffer_;
    std::streambuf* old_;
};

class MixerTest : public ::testing::Test {
protected:
    // Every fixture test starts with an open engine; the lifecycle tests below build their own
    // engine to cover the closed state.
    void SetUp() override { ASSERT_TRUE(engine.init()); }

    // Each call writes a new file, named from an incrementing counter, so files behind earlier
    // clips are never overwritten. The file is 48 kHz float stereo, the format the conversion test
    // shows passing through with its length unchanged. The returned id is 0 on failure, which is
    // why tests assert it is non-zero.
    std::uint32_t clipFromFrames(const std::vector<float>& stereo) {
        const auto path = dir.path() / ("clip" + std::to_string(++fileCounter) + ".wav");
        writeWav(path, WavSampleType::F32, 2, 48000, stereo);
        return engine.loadWav(path.string(), "test");
    }

    std::uint32_t constantClip(float left, float right, int frames) {
        std::vector<float> s;
        for (int i = 0; i < frames; ++i) {
            s.push_back(left);
            s.push_back(right);
        }
        return clipFromFrames(s);
    }

    // Left and right both hold frame index x step, so the output shows where the cursor was.
    std::uint32_t rampClip(int frames, float step) {
        std::vector<float> s;
        for (int i = 0; i < frames; ++i) {
            s.push_back(static_cast<float>(i) * step);
            s.push_back(static_cast<float>(i) * step);
        }
        return clipFromFrames(s);
    }

    // Returns 2 × frames floats, left and right interleaved, so frame i lives at indices 2i and
    // 2i+1.
    std::vector<float> mix(int frames) { return device.pullFloats(frames); }

    platform::HeadlessAudioDevice device;
    AudioEngine engine{device};
    TempDir dir{"velmor-audio-test"};
    int fileCounter = 0;
};

// A stereo float frame is 8 bytes, so byte requests round up to whole frames: 1 gives 8, 17 gives
// 24, and 0 gives nothing.
TEST_F(MixerTest, RequestsRoundUpToWholeFrames) {
    struct Case {
        int requestBytes;
        std::size_t putBytes;
    };
    for (const Case& c : {Case{1, 8}, Case{8, 8}, Case{17, 24}, Case{8192, 8192}}) {
        EXPECT_EQ(device.pullBytes(c.requestBytes).size(), c.putBytes) << c.requestBytes;
    }
    EXPECT_TRUE(device.pullBytes(0).empty());
}

struct PanCase {
    const char* label;
    vec3 listenerForward;
    vec3 voicePosition;
    float minDistance;
    float maxDistance;
    float expectedGain;
    float expectedPan;  // -1 left .. 1 right
};

// Each case resets the listener and plays a single voice at 0.5, so the output shows the gain and
// pan for that geometry alone. The midpoint case expects 0.25 at distance 6 in a 1..11 range,
// where a straight linear falloff would give 0.5. The diagonal expects sin 45°. The last cases
// check that pan follows the listener's heading even when it looks straight up, straight down, or
// is tilted.
TEST_F(MixerTest, PositionalVoicesFallOffAndPanAroundTheListener) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 4800);
    const vec3 ahead{0.0f, 0.0f, 1.0f};
    const vec3 up{0.0f, 1.0f, 0.0f};
    const PanCase cases[] = {
        {"at the listener", ahead, {0.0f, 0.0f, 0.0f}, 1.0f, 24.0f, 1.0f, 0.0f},
        {"straight above", ahead, {0.0f, 3.0f, 0.0f}, 5.0f, 24.0f, 1.0f, 0.0f},
        {"straight below", ahead, {0.0f, -3.0f, 0.0f}, 5.0f, 24.0f, 1.0f, 0.0f},
        {"in front", ahead, {0.0f, 0.0f, 2.0f}, 5.0f, 24.0f, 1.0f, 0.0f},
        // Facing +z with y up, the right-hand side is -x.
        {"to the right", ahead, {-2.0f, 0.0f, 0.0f}, 5.0f, 24.0f, 1.0f, 1.0f},
        {"to the left", ahead, {2.0f, 0.0f, 0.0f}, 5.0f, 24.0f, 1.0f, -1.0f},
        {"front right diagonal", ahead, {-1.0f, 0.0f, 1.0f}, 5.0f, 24.0f, 1.0f, 0.70710678f},
        {"halfway to max distance", ahead, {0.0f, 0.0f, 6.0f}, 1.0f, 11.0f, 0.25f, 0.0f},
        {"at max distance", ahead, {0.0f, 0.0f, 11.0f}, 1.0f, 11.0f, 0.0f, 0.0f},
        {"beyond max distance", ahead, {0.0f, 0.0f, 40.0f}, 1.0f, 11.0f, 0.0f, 0.0f},
        {"listener looking straight up", up, {-2.0f, 0.0f, 0.0f}, 5.0f, 24.0f, 1.0f, 1.0f},
        {"listener looking straight down", {0.0f, -1.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, 5.0f, 24.0f, 1.0f, -1.0f},
        {"listener facing +x", {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, 5.0f, 24.0f, 1.0f, 1.0f},
        {"listener tilted up keeps its heading", {0.0f, 0.9f, 0.1f}, {-2.0f, 0.0f, 0.0f}, 5.0f, 24.0f, 1.0f, 1.0f},
    };
    for (const PanCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The up vector stays +y for every case, so only the forward vector changes how pan is
        // worked out.
        engine.setListener(AudioListener{{0.0f, 0.0f, 0.0f}, c.listenerForward, {0.0f, 1.0f, 0.0f}});
        // Arguments after the position are bus, volume, pitch, loop, then minimum and maximum
        // distance. The voice loops so the 4 pulled frames never reach the end of the clip.
        const std::uint32_t voice = engine.play3D(clip, c.voicePosition, 0, 1.0f, 1.0f, true, c.minDistance,
                                                  c.maxDistance);
        ASSERT_NE(voice, 0u);
        const std::vector<float> out = mix(4);
        // Constant-power pan: pan 0 gives a = π/4, so cos and sin are both √2/2, and multiplying
        // by √2 keeps a centred voice at 0.5 per channel. Pan 1 gives a = π/2, so the left channel
        // is 0 and the right is 0.5 × √2 ≈ 0.707.
        const float a = (c.expectedPan + 1.0f) * kPi / 4.0f;
        const float expectedLeft = 0.5f * c.expectedGain * std::cos(a) * std::sqrt(2.0f);
        const float expectedRight = 0.5f * c.expectedGain * std::sin(a) * std::sqrt(2.0f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(unclip(out[2 * i]), expectedLeft, 1e-5f);
            EXPECT_NEAR(unclip(out[2 * i + 1]), expectedRight, 1e-5f);
        }
        // Stopping the voice keeps it from adding to the next case's mix.
        engine.stopVoice(voice);
    }
}

// The voice sits exactly at a listener placed away from the origin. Full, centred gain shows that
// distance and pan are measured from the listener's position, not from the world origin.
TEST_F(MixerTest, ListenerPositionMovesThePanningOrigin) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 4800);
    engine.setListener(AudioListener{{10.0f, 1.7f, -4.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}});
    ASSERT_NE(engine.play3D(clip, {10.0f, 1.7f, -4.0f}, 0, 1.0f, 1.0f, true, 1.0f, 24.0f), 0u);
    const std::vector<float> out = mix(1);
    EXPECT_NEAR(unclip(out[0]), 0.5f, 1e-5f);
    EXPECT_NEAR(unclip(out[1]), 0.5f, 1e-5f);
}

TEST_F(MixerTest, ShortLoopsWrapPlainly) {
    // 16 frames is below the crossfade threshold: the loop is a plain modulo of the cursor.
    const std::uint32_t clip = rampClip(16, 0.01f);
    ASSERT_NE(engine.play(clip, 0, 1.0f, 1.0f, true), 0u);
    // Three turns of a 16-frame loop at rate 1: output frame i reads clip frame i % 16, for
    // example frame 37 reads frame 5 (0.05).
    const std::vector<float> out = mix(48);
    for (int i = 0; i < 48; ++i) {
        EXPECT_NEAR(unclip(out[2 * i]), static_cast<float>(i % 16) * 0.01f, 1e-5f) << i;
    }
}

struct CrossfadeCase {
    int clipFrames;
    int crossfadeFrames;
};

TEST_F(MixerTest, LongLoopsCrossfadeTheirTailIntoTheHead) {
    // Head frames hold 0.4 and the rest 0.1, so the mix shows where the fade starts, how far it has
    // got, and that the wrap continues behind the head rather than replaying it.
    for (const CrossfadeCase& c : {CrossfadeCase{17, 4}, CrossfadeCase{400, 100}, CrossfadeCase{40000, 2400}}) {
        // The three sizes cover the smallest crossfading loop (17 frames), the quarter-length fade
        // (400 gives 100), and the 2400-frame cap (40000 would give 10000).
        SCOPED_TRACE(c.clipFrames);
        std::vector<float> s;
        for (int i = 0; i < c.clipFrames; ++i) {
            const float v = i < c.crossfadeFrames ? 0.4f : 0.1f;
            s.push_back(v);
            s.push_back(v);
        }
        const std::uint32_t clip = clipFromFrames(s);
        const std::uint32_t voice = engine.play(clip, 0, 1.0f, 1.0f, true);
        ASSERT_NE(voice, 0u);
        const int n = c.clipFrames;
        const int x = c.crossfadeFrames;
        // After the first pass the loop runs from frame x to the end: n - x frames per turn.
        const int period = n - x;
        // Traced for n = 17 and x = 4: the first pass ends at output 17 and wraps to frame 4, and
        // the tail (frames 13..16) starts again after 13 − 4 = 9 more frames, so secondTail = 17 +
        // 9 = 26.
        const int secondTail = n + (n - x) - x;
        // Enough output for the first pass plus two full later turns, so the second wrap at n +
        // period (30 for n = 17) is inside the buffer.
        const std::vector<float> out = mix(n + 2 * period);
        auto at = [&](int frame) { return unclip(out[2 * frame]); };
        const float halfway = 0.4f * 0.5f + 0.1f * 0.5f;
        EXPECT_NEAR(at(n - x - 1), 0.1f, 1e-5f);
        EXPECT_NEAR(at(n - x), 0.1f, 1e-5f);  // weight 0 at the start of the tail
        EXPECT_NEAR(at(n - x + x / 2), halfway, 1e-5f);
        // On the last frame of the tail, u = x − 1 and the weight is (x − 1)/x: for x = 4 that is
        // 0.4 × 0.75 + 0.1 × 0.25 = 0.325.
        EXPECT_NEAR(at(n - 1), 0.4f * (x - 1) / x + 0.1f / x, 1e-5f);
        EXPECT_NEAR(at(n), 0.1f, 1e-5f);  // wrapped to frame x, behind the head
        EXPECT_NEAR(at(secondTail - 1), 0.1f, 1e-5f);
        EXPECT_NEAR(at(secondTail + x / 2), halfway, 1e-5f);
        EXPECT_NEAR(at(n + period), 0.1f, 1e-5f);  // second wrap, again behind the head
        engine.stopVoice(voice);
    }
}

struct PitchCase {
    float pitch;
    double expectedRate;
};

// Pitch is the playback rate. Finite values are clamped to 0.25..4, and NaN or infinity fall back
// to 1. With 64 frames at rate 4, the cursor reaches 252 at most, so the 400-frame ramp never ends
// inside the check.
TEST_F(MixerTest, PitchIsClampedAndInterpolatedLinearly) {
    const std::uint32_t clip = rampClip(400, 0.001f);
    const float inf = std::numeric_limits<float>::infinity();
    // 0.7f is stored into a double rate at float precision. The 2e-5 tolerance absorbs the
    // resulting drift over 64 frames.
    const PitchCase cases[] = {{10.0f, 4.0}, {0.0f, 0.25}, {-3.0f, 0.25}, {0.5f, 0.5}, {1.5f, 1.5},
                               {0.7f, 0.7f}, {std::nanf(""), 1.0}, {inf, 1.0}, {-inf, 1.0}};
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(c.pitch);
        const std::uint32_t voice = engine.play(clip, 0, 1.0f, c.pitch, false);
        ASSERT_NE(voice, 0u);
        const std::vector<float> out = mix(64);
        for (int i = 0; i < 64; ++i) {
            // On a ramp, linear interpolation gives the fractional frame position exactly.
            EXPECT_NEAR(unclip(out[2 * i]), static_cast<float>(i * c.expectedRate * 0.001), 2e-5f) << i;
        }
        engine.stopVoice(voice);
    }
}

// At rate 0.25 on a 4-frame ramp, output frame i reads cursor i/4. Frames 12..15 have cursors
// 3.0..3.75, where the neighbour index is clamped to frame 3 itself.
TEST_F(MixerTest, LastFrameInterpolatesWithItself) {
    const std::uint32_t clip = rampClip(4, 0.1f);
    ASSERT_NE(engine.play(clip, 0, 1.0f, 0.25f, false), 0u);
    const std::vector<float> out = mix(16);
    // Frames 12..15 sit between frame 3 and its missing neighbour: they hold frame 3's value.
    for (int i = 12; i < 16; ++i) {
        EXPECT_NEAR(unclip(out[2 * i]), 0.3f, 1e-5f) << i;
    }
}

// The mixer's per-frame rule written out the plain way, one frame at a time on a double cursor:
// wrap (with or without the crossfade), interpolate, fade the tail into the head, advance.
struct ReferenceVoice {
    const std::vector<float>* frames = nullptr;  // interleaved stereo, N frames
    bool loop = false;
    double rate = 1.0;
    double cursor = 0.0;
    bool active = true;

    // Frame count of the interleaved stereo buffer. frames must point at a vector with an even
    // size before any call.
    std::size_t n() const { return frames->size() / 2; }
    // Linear interpolation between floor(c) and the next frame, with the neighbour clamped to the
    // last frame. Example: c = 2.25 gives frame 2 + 0.25 × (frame 3 − frame 2).
    double sample(double c, int channel) const {
        const std::size_t k = static_cast<std::size_t>(std::floor(c));
        const std::size_t k2 = std::min(n() - 1, k + 1);
        const double f = c - static_cast<double>(k);
        const double a = (*frames)[2 * k + channel];
        return a + ((*frames)[2 * k2 + channel] - a) * f;
    }
    // Left channel of the next output frame; 0 once a one-shot voice has ended.
    double next() {
        const double total = static_cast<double>(n());
        // The crossfade length is a quarter of the clip, capped at 2400 frames, and only for loops
        // of at least 17 frames. Shorter loops and one-shots use x = 0, which means a plain wrap.
        const std::size_t x = loop && n() >= 17 ? std::min<std::size_t>(n() / 4, 2400) : 0;
        if (!active) return 0.0;
        // The wrap is tested before sampling, so a cursor that lands exactly on the end is moved
        // before it is read. A one-shot goes silent on the first frame whose cursor is at or past
        // the end, and stays silent.
        if (cursor >= total) {
            if (!loop) {
                active = false;
                return 0.0;
            }
            // With a crossfade, the wrap lands at frame x plus the overshoot, taken modulo the n −
            // x frames after the head. The head has already been heard blended into the tail, so
            // it is not replayed.
            cursor = x == 0 ? std::fmod(cursor, total)
                            : static_cast<double>(x) + std::fmod(std::max(cursor - total, 0.0), total - x);
        }
        double v = sample(cursor, 0);
        // Inside the last x frames, u is the offset into the tail, and the same offset into the
        // head is blended in. The head's weight u/x rises from 0 at the tail's start towards 1 at
        // its end.
        if (x > 0 && std::floor(cursor) >= total - static_cast<double>(x)) {
            const double u = cursor - (total - static_cast<double>(x));
            const double w = std::clamp(u / static_cast<double>(x), 0.0, 1.0);
            v = sample(u, 0) * w + v * (1.0 - w);
        }
        // The cursor advances only after the sample is taken, so the first output frame always
        // reads cursor 0.
        cursor += rate;
        return v;
    }
};

// Compares the engine against ReferenceVoice frame by frame. The right channel is the negated
// left, so it also shows that channels stay separate. The block sizes cycle through 1, 3, 64, 333
// and 1024, so pulls split runs at arbitrary points and any state carried between mixes must match
// the uninterrupted rule.
TEST_F(MixerTest, RunsMatchTheFrameByFrameRuleAtWrapsEndsAndTinyClips) {
    // Clip lengths from one frame up, around the crossfade threshold and past the vector width;
    // rates that land on, between and far past frame boundaries; blocks that split runs anywhere.
    const int lengths[] = {1, 2, 3, 5, 16, 17, 18, 41, 400, 4801};
    const float pitches[] = {0.25f, 0.88f, 1.0f, 1.15f, 2.5f, 3.7f, 4.0f};
    const int blocks[] = {1, 3, 64, 333, 1024};
    for (int length : lengths) {
        std::vector<float> s;
        for (int i = 0; i < length; ++i) {
            const float v = 0.3f * std::sin(0.37f * static_cast<float>(i)) + 0.05f;
            s.push_back(v);
            s.push_back(-v);
        }
        const std::uint32_t clip = clipFromFrames(s);
        ASSERT_NE(clip, 0u);
        for (bool loop : {false, true}) {
            for (float pitch : pitches) {
                SCOPED_TRACE(testing::Message() << "frames " << length << " loop " << loop << " pitch " << pitch);
                ReferenceVoice ref{&s, loop, static_cast<double>(pitch)};
                const std::uint32_t voice = engine.play(clip, 0, 1.0f, pitch, loop);
                ASSERT_NE(voice, 0u);
                // At least three turns of the loop (or the whole one-shot and some silence after).
                const int total = std::max(200, static_cast<int>(3.5 * length / pitch));
                int done = 0;
                for (int b = 0; done < total; ++b) {
                    const int frames = std::min(blocks[b % std::size(blocks)], total - done);
                    const std::vector<float> out = mix(frames);
                    for (int i = 0; i < frames; ++i) {
                        const double want = ref.next();
                        // ASSERT stops at the first mismatch. The 2e-4 tolerance allows for a
                        // float cursor drifting against the double reference over long runs.
                        ASSERT_NEAR(unclip(out[2 * i]), want, 2e-4) << "frame " << done + i;
                        ASSERT_NEAR(unclip(out[2 * i + 1]), -want, 2e-4) << "frame " << done + i;
                    }
                    done += frames;
                }
                // After total frames a one-shot has always passed its end, while a loop is still
                // playing.
                EXPECT_EQ(engine.activeVoiceCount(), loop ? 1u : 0u);
                engine.stopVoice(voice);
            }
        }
    }
}

// A 100-frame one-shot at rate 1 ends only on the mix that would read frame 100, not on the mix
// that plays frame 99.
TEST_F(MixerTest, OneShotVoiceEndsInTheFirstMixThatReachesItsEnd) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 100);
    ASSERT_NE(engine.play(clip, 0, 1.0f, 1.0f, false), 0u);
    mix(60);
    EXPECT_EQ(engine.activeVoiceCount(), 1u);
    const std::vector<float> tail = mix(40);  // ends exactly on the last frame: not yet past it
    // Index 78 is the left channel of the 40th pulled frame, which is clip frame 99, the last one.
    EXPECT_NEAR(unclip(tail[78]), 0.5f, 1e-5f);
    EXPECT_EQ(engine.activeVoiceCount(), 1u);
    const std::vector<float> after = mix(2);
    // Exact zeros, because tanh(0) is 0 and nothing else is playing. Index 3 is the right channel
    // of the second frame.
    EXPECT_EQ(after[0], 0.0f);
    EXPECT_EQ(after[3], 0.0f);
    EXPECT_EQ(engine.activeVoiceCount(), 0u);
}

TEST_F(MixerTest, LoopingVoiceRunsUntilStopped) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 100);
    const std::uint32_t voice = engine.play(clip, 0, 1.0f, 1.0f, true);
    mix(1000);
    EXPECT_EQ(engine.activeVoiceCount(), 1u);
    // A second stop of the same id and a stop of an unknown id change nothing and do not fail.
    engine.stopVoice(voice);
    engine.stopVoice(voice);
    engine.stopVoice(12345);
    EXPECT_EQ(engine.activeVoiceCount(), 0u);
    EXPECT_EQ(mix(1)[0], 0.0f);
}

// Expected output is 0.5 × bus × master × voice volume. Bus and master volumes are clamped to
// 0..1, a voice volume above 1 is kept, and negative or non-finite values produce silence.
// Example: bus 0.5 and master 0.5 give 0.5 × 0.5 × 0.5 = 0.125.
TEST_F(MixerTest, VolumesAndBusesAreClamped) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 4800);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* label;
        std::uint8_t bus;
        float busVolume;
        float master;
        float voiceVolume;
        float setVoiceVolume;  // applied after play when not NaN-marked by useSet
        bool useSet;
        float expected;
    };
    const Case cases[] = {
        {"bus volume above 1 stores 1", 2, 1.7f, 1.0f, 1.0f, 0.0f, false, 0.5f},
        {"bus volume below 0 stores 0", 0, -2.0f, 1.0f, 1.0f, 0.0f, false, 0.0f},
        {"master below 0 stores 0", 1, 1.0f, -0.5f, 1.0f, 0.0f, false, 0.0f},
        {"master above 1 stores 1", 1, 1.0f, 3.0f, 1.0f, 0.0f, false, 0.5f},
        {"bus and master multiply", 3, 0.5f, 0.5f, 1.0f, 0.0f, false, 0.125f},
        {"voice volume is stored as given", 0, 1.0f, 1.0f, 1.5f, 0.0f, false, 0.75f},
        {"negative voice volume mixes silent", 0, 1.0f, 1.0f, -1.0f, 0.0f, false, 0.0f},
        {"setVoiceVolume -1 stores 0", 0, 1.0f, 1.0f, 1.0f, -1.0f, true, 0.0f},
        {"setVoiceVolume above 1 is kept", 0, 1.0f, 1.0f, 1.0f, 1.2f, true, 0.6f},
        {"NaN voice volume is silent", 0, 1.0f, 1.0f, nan, 0.0f, false, 0.0f},
        {"NaN setVoiceVolume is silent", 0, 1.0f, 1.0f, 1.0f, nan, true, 0.0f},
        {"infinite voice volume is silent", 0, 1.0f, 1.0f, inf, 0.0f, false, 0.0f},
        {"NaN bus volume is silent", 0, nan, 1.0f, 1.0f, 0.0f, false, 0.0f},
        {"NaN master volume is silent", 0, 1.0f, nan, 1.0f, 0.0f, false, 0.0f},
        {"fifth bus plays at its own volume", 4, 0.25f, 1.0f, 1.0f, 0.0f, false, 0.125f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Bus volumes persist between cases, so all of them are reset before the case's own bus is
        // set. The master volume is set on every case, so it needs no reset.
        for (std::uint8_t b = 0; b < kAudioBusCount; ++b) engine.setBusVolume(b, 1.0f);
        engine.setBusVolume(c.bus, c.busVolume);
        engine.setMasterVolume(c.master);
        const std::uint32_t voice = engine.play(clip, c.bus, c.voiceVolume, 1.0f, true);
        ASSERT_NE(voice, 0u);
        if (c.useSet) engine.setVoiceVolume(voice, c.setVoiceVolume);
        const std::vector<float> out = mix(2);
        EXPECT_NEAR(unclip(out[0]), c.expected, 1e-5f);
        EXPECT_NEAR(unclip(out[3]), c.expected, 1e-5f);
        engine.stopVoice(voice);
    }
}

// Out-of-range buses make play and play3D return 0. setBusVolume on them must not mute a real bus,
// which the loop confirms by hearing 0.5 on every valid bus.
TEST_F(MixerTest, BusNumbersOfFiveOrMoreAreRefused) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 4800);
    EXPECT_EQ(engine.play(clip, 5, 1.0f, 1.0f, true), 0u);
    EXPECT_EQ(engine.play3D(clip, {0.0f, 0.0f, 0.0f}, 255, 1.0f, 1.0f, true, 1.0f, 24.0f), 0u);
    engine.setBusVolume(5, 0.0f);
    engine.setBusVolume(255, 0.0f);
    EXPECT_EQ(engine.activeVoiceCount(), 0u);
    for (std::uint8_t bus = 0; bus < kAudioBusCount; ++bus) {
        const std::uint32_t voice = engine.play(clip, bus, 1.0f, 1.0f, true);
        ASSERT_NE(voice, 0u);
        EXPECT_NEAR(unclip(mix(1)[0]), 0.5f, 1e-5f) << int(bus);
        engine.stopVoice(voice);
    }
}

// Three positional voices get a NaN in the position, in both distances, or in the maximum
// distance. The listener is then given a NaN forward vector. Every sample equals tanh(0.5) from
// the one plain voice, so the broken voices add exact zeros rather than NaN.
TEST_F(MixerTest, NonFinitePositionsMixSilenceInsteadOfNaN) {
    const std::uint32_t clip = constantClip(0.5f, 0.5f, 4800);
    const float nan = std::nanf("");
    ASSERT_NE(engine.play3D(clip, {nan, 0.0f, 1.0f}, 0, 1.0f, 1.0f, true, 1.0f, 24.0f), 0u);
    ASSERT_NE(engine.play3D(clip, {0.0f, 0.0f, 1.0f}, 0, 1.0f, 1.0f, true, nan, nan), 0u);
    ASSERT_NE(engine.play3D(clip, {0.0f, 0.0f, 1.0f}, 0, 1.0f, 1.0f, true, 1.0f, nan), 0u);
    engine.setListener(AudioListener{{0.0f, 0.0f, 0.0f}, {nan, 0.0f, nan}, {0.0f, 1.0f, 0.0f}});
    const std::uint32_t audible = engine.play(clip, 0, 1.0f, 1.0f, true);
    ASSERT_NE(audible, 0u);
    const std::vector<float> out = mix(64);
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(v, std::tanh(0.5f), 1e-5f);  // only the plain voice is heard
    }
}

TEST_F(MixerTest, NonFiniteSamplesInAFloatWavAreSilenced) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // Four stereo frames, where frames 0..2 each carry a NaN or an infinity in one channel.
    const std::uint32_t clip = clipFromFrames({0.5f, nan, inf, 0.5f, -inf, 0.25f, 0.5f, 0.5f});
    ASSERT_NE(clip, 0u);
    ASSERT_NE(engine.play(clip, 0, 1.0f, 1.0f, false), 0u);
    const std::vector<float> out = mix(4);
    // Each non-finite sample becomes 0 on its own, and the finite sample beside it in the same
    // frame is kept.
    const float expected[] = {0.5f, 0.0f, 0.0f, 0.5f, 0.0f, 0.25f, 0.5f, 0.5f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(unclip(out[i]), expected[i], 1e-6f) << i;
    }
}

TEST_F(MixerTest, FiftyOverlappingVoicesStayWithinFullScale) {
    const std::uint32_t loud = constantClip(0.9f, -0.9f, 4800);
    std::vector<float> noise;
    // A linear congruential generator with a fixed seed, so the noise clip is the same on every
    // run.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 2 * 4800; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 keeps 24 bits. Dividing by 2^24 gives a value in 0..1, which ×2 − 1 maps to
        // −1..1.
        noise.push_back(static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f);
    }
    const std::uint32_t rough = clipFromFrames(noise);
    for (int v = 0; v < 50; ++v) {
        const std::uint32_t clip = v % 2 == 0 ? loud : rough;
        // Voice volume 1.5 and pitches from 0.5 to 2.95 on all five buses, each placed near the
        // listener, push the sum well past ±1.
        ASSERT_NE(engine.play3D(clip, {0.1f * v, 0.0f, 0.5f}, static_cast<std::uint8_t>(v % 5), 1.5f,
                                0.5f + 0.05f * v, true, 1.0f, 24.0f),
                  0u);
    }
    EXPECT_EQ(engine.activeVoiceCount(), 50u);
    const std::vector<float> out = mix(4096);
    float peak = 0.0f;
    for (float s : out) {
        ASSERT_TRUE(std::isfinite(s));
        ASSERT_GE(s, -1.0f);
        ASSERT_LE(s, 1.0f);
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.99f);  // the sum really was far beyond full scale
}

TEST_F(MixerTest, SoftClipFollowsTanh) {
    const std::uint32_t positive = constantClip(0.5f, -0.5f, 4800);
    // Sums on both sides of every branch of the clipper, up to where tanh rounds to 1.
    for (float sum : {0.0f, 1e-6f, 0.001f, 0.2f, 0.6f, 0.624f, 0.626f, 1.0f, 2.0f, 4.5f, 8.9f, 9.1f, 20.0f, 1e30f}) {
        SCOPED_TRACE(sum);
        // A volume of 2 × sum on a 0.5 sample makes the pre-clip value exactly sum, so each output
        // must equal tanh(sum). At 1e30 that is 1.
        const std::uint32_t voice = engine.play(positive, 0, 2.0f * sum, 1.0f, true);
        ASSERT_NE(voice, 0u);
        const std::vector<float> out = mix(9);  // an odd count also exercises the scalar remainder
        for (int i = 0; i < 9; ++i) {
            // The tolerance scales with the expected value, so near full scale it allows only a
            // few float ulps.
            EXPECT_NEAR(out[2 * i], std::tanh(sum), 2e-7f + 2e-7f * std::tanh(sum));
            EXPECT_NEAR(out[2 * i + 1], -std::tanh(sum), 2e-7f + 2e-7f * std::tanh(sum));
            EXPECT_LE(std::fabs(out[2 * i]), 1.0f);
        }
        engine.stopVoice(voice);
    }
}

// Clips are converted to 48 kHz stereo, with mono copied to both channels. The length scales by
// 48000 / source rate: 22050 frames at 22.05 kHz give 48000, and 1000 frames at 44.1 kHz give 1000
// × 48000 / 44100 ≈ 1088.4, kept as 1088.
TEST_F(MixerTest, ConvertsWavFilesToFortyEightKilohertzStereo) {
    struct Case {
        const char* label;
        WavSampleType type;
        int channels;
        int rate;
        int frames;
        int expectedFrames;
    };
    const Case cases[] = {
        {"8-bit mono 22.05 kHz", WavSampleType::U8, 1, 22050, 22050, 48000},
        {"16-bit stereo 44.1 kHz", WavSampleType::S16, 2, 44100, 44100, 48000},
        {"16-bit stereo 44.1 kHz, odd length", WavSampleType::S16, 2, 44100, 1000, 1088},
        {"float stereo 48 kHz", WavSampleType::F32, 2, 48000, 777, 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<float> s(static_cast<std::size_t>(c.frames) * c.channels, 0.5f);
        const auto path = dir.path() / (std::string("convert") + std::to_string(++fileCounter) + ".wav");
        writeWav(path, c.type, c.channels, c.rate, s);
        const std::uint32_t clip = engine.loadWav(path.string());
        ASSERT_NE(clip, 0u);
        ASSERT_NE(engine.play(clip, 0, 1.0f, 1.0f, false), 0u);
        // The voice lasts exactly the converted length: alive after that many frames, gone one later.
        const std::vector<float> body = mix(c.expectedFrames);
        // Index expectedFrames in a buffer of 2 × expectedFrames floats is the left channel of the
        // middle frame. The 0.02 tolerance covers 8- and 16-bit quantisation.
        EXPECT_NEAR(unclip(body[static_cast<std::size_t>(c.expectedFrames)]), 0.5f, 0.02f);  // mid-clip, both channels
        EXPECT_NEAR(unclip(body[static_cast<std::size_t>(c.expectedFrames) + 1]), 0.5f, 0.02f);
        EXPECT_EQ(engine.activeVoiceCount(), 1u);
        // One more frame reads past the converted end, so it is silent and the voice is gone.
        EXPECT_EQ(mix(1)[0], 0.0f);
        EXPECT_EQ(engine.activeVoiceCount(), 0u);
    }
}

// A damaged header must not decide how much memory a clip takes: a data chunk that claims 4 GiB loads
// the frames the file holds, and a short clip at a tiny rate that would convert to hundreds of
// megabytes at the device rate is refused.
TEST_F(MixerTest, DamagedLengthsAndRatesCannotBlowUpAClip) {
    const auto truncated = dir.path() / "claims_4_gib.wav";
    writeWav(truncated, WavSampleType::F32, 2, 48000, std::vector<float>(2 * 64, 0.5f));
    {
        std::fstream file(truncated, std::ios::in | std::ios::out | std::ios::binary);
        // The header's length field is overwritten with a huge value while the file still holds
        // only 64 frames.
        file.seekp(40);  // the data chunk's length
        file.write("\xf0\xff\xff\xff", 4);
    }
    // SDL also reads a file that starts at its "WAVE" tag, without the RIFF header before it.
    const auto bare = dir.path() / "bare_wave_claims_4_gib.wav";
    {
        std::ifstream in(truncated, std::ios::binary);
        // Skips the first 8 bytes, the RIFF tag and its size, so the copy starts at the WAVE tag.
        in.seekg(8);
        std::ofstream(bare, std::ios::binary) << in.rdbuf();
    }
    for (const auto& path : {truncated, bare}) {
        SCOPED_TRACE(path.filename().string());
        const std::uint32_t clip = engine.loadWav(path.string());
        ASSERT_NE(clip, 0u);
        ASSERT_NE(engine.play(clip, 0, 1.0f, 1.0f, false), 0u);
        // Index 2 × 63 is the left channel of frame 63, the last frame actually in the file. The
        // silent frame after it shows the clip length came from the data, not the header.
        EXPECT_NEAR(unclip(mix(64)[2 * 63]), 0.5f, 0.02f);
        EXPECT_EQ(mix(1)[0], 0.0f);
    }

    const auto slow = dir.path() / "one_hertz.wav";
    // 1000 samples at 1 Hz convert to 1000 × 48000 stereo floats, 384,000,000 bytes, so the load
    // is refused and a reason is printed.
    writeWav(slow, WavSampleType::U8, 1, 1, std::vector<float>(1000, 0.25f));  // 1000 s, 366 MiB as device floats
    StreamCapture err(std::cerr);
    EXPECT_EQ(engine.loadWav(slow.string()), 0u);
    EXPECT_NE(err.text().find("Audio data too large"), std::string::npos) << err.text();
}

TEST_F(MixerTest, ReportsMissingEmptyAndSampleLessWavFiles) {
    const std::string missing = (dir.path() / "missing.wav").string();
    const std::string empty = (dir.path() / "empty.wav").string();
    const std::string noSamples = (dir.path() / "no_samples.wav").string();
    { std::ofstream(empty, std::ios::binary); }
    writeWav(noSamples, WavSampleType::S16, 2, 44100, {});
    struct Case {
        std::string path;
        std::string prefix;
    };
    // A missing file and a zero-byte file fail at loading. A valid header with no samples fails
    // later, at conversion, so it gets a different prefix.
    for (const Case& c : {Case{missing, "[Audio] WAV load failed " + missing + ": "},
                          Case{empty, "[Audio] WAV load failed " + empty + ": "},
                          Case{noSamples, "[Audio] WAV conversion failed " + noSamples + ": "}}) {
        SCOPED_TRACE(c.path);
        StreamCapture err(std::cerr);
        EXPECT_EQ(engine.loadWav(c.path), 0u);
        const std::string text = err.text();
        // rfind with position 0 matches only at the start, so this checks that the message begins
        // with the prefix.
        ASSERT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), c.prefix.size() + 1) << "the reason follows the path";
        EXPECT_EQ(text.back(), '\n');
        // The only newline is the last character, so the whole report is one line.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    }
}

// loadWav works while the engine is closed, but play and play3D refuse. A second init does not
// reopen the device. Clip id 0 and unknown clip ids are refused. shutdown closes the stream, stops
// the subsystem it started and drops all voices. A repeated shutdown does not quit again. After
// reopening, clip and voice ids continue from where they were.
TEST(AudioEngineLifecycle, ClosedEngineLoadsClipsButPlaysNothing) {
    TempDir dir("velmor-audio-life");
    const auto path = dir.path() / "c.wav";
    writeWav(path, WavSampleType::S16, 1, 48000, std::vector<float>(480, 0.25f));
    platform::HeadlessAudioDevice device;
    AudioEngine engine(device);
    const std::uint32_t first = engine.loadWav(path.string());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(engine.play(first, 0, 1.0f, 1.0f, false), 0u);
    EXPECT_EQ(engine.play3D(first, {0.0f, 0.0f, 0.0f}, 0, 1.0f, 1.0f, false, 1.0f, 24.0f), 0u);

    ASSERT_TRUE(engine.init());
    ASSERT_TRUE(engine.init());  // already open
    EXPECT_EQ(device.initCount(), 1);
    EXPECT_EQ(engine.play(0, 0, 1.0f, 1.0f, false), 0u);
    EXPECT_EQ(engine.play(first + 100, 0, 1.0f, 1.0f, false), 0u);
    const std::uint32_t voice = engine.play(first, 0, 1.0f, 1.0f, true);
    EXPECT_NE(voice, 0u);

    engine.shutdown();
    EXPECT_FALSE(device.streamOpen());
    EXPECT_FALSE(device.subsystemRunning());
    EXPECT_EQ(engine.activeVoiceCount(), 0u);
    engine.shutdown();
    EXPECT_EQ(device.quitCount(), 1);
    // The earlier clip id stays invalid after shutdown even once the engine is open again, since
    // later ids only grow.
    EXPECT_EQ(engine.play(first, 0, 1.0f, 1.0f, false), 0u) << "closed, and the clip table was emptied";

    // Reopening works and ids keep growing.
    ASSERT_TRUE(engine.init());
    const std::uint32_t second = engine.loadWav(path.string());
    EXPECT_GT(second, first);
    const std::uint32_t nextVoice = engine.play(second, 0, 1.0f, 1.0f, false);
    EXPECT_GT(nextVoice, voice);
}

// Whichever step fails, init prints one error line and leaves the stream closed. The subsystem is
// left as it was before: it is quit only when the engine itself started it. That is why the case
// where the subsystem was already running expects no quit.
TEST(AudioEngineLifecycle, InitFailuresAreReportedAndLeaveTheEngineClosed) {
    struct Case {
        const char* label;
        bool failInit;
        bool failOpen;
        bool failResume;
        bool subsystemAlreadyRunning;
        std::string expectedError;
        int expectedQuits;
    };
    const Case cases[] = {
        {"init", true, false, false, false, "[Audio] SDL audio init failed: no sound\n", 0},
        {"open", false, true, false, false, "[Audio] Open device failed: no sound\n", 1},
        {"open, subsystem owned elsewhere", false, true, false, true, "[Audio] Open device failed: no sound\n", 0},
        {"resume", false, false, true, false, "[Audio] Resume failed: no sound\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::HeadlessAudioDevice device;
        // The subsystem is started on the device before the engine exists, so the engine sees it
        // already running.
        if (c.subsystemAlreadyRunning) {
            ASSERT_TRUE(device.initSubSystem());
        }
        // Counted after the optional initSubSystem, so only quits caused by the engine's init are
        // compared.
        const int quitsBefore = device.quitCount();
        device.failInit = c.failInit;
        device.failOpen = c.failOpen;
        device.failResume = c.failResume;
        device.failureText = "no sound";
        AudioEngine engine(device);
        StreamCapture err(std::cerr);
        EXPECT_FALSE(engine.init());
        EXPECT_EQ(err.text(), c.expectedError);
        EXPECT_FALSE(device.streamOpen());
        EXPECT_EQ(device.subsystemRunning(), c.subsystemAlreadyRunning);
        EXPECT_EQ(device.quitCount() - quitsBefore, c.expectedQuits);
    }
}

TEST(AudioEngineLifecycle, ReadyLineNamesTheDriverAndSharedSubsystemSurvivesShutdown) {
    platform::HeadlessAudioDevice device;
    device.driverName = "testdrv";
    // Started outside the engine, so the engine treats the subsystem as shared and leaves it
    // running on shutdown.
    ASSERT_TRUE(device.initSubSystem());
    AudioEngine engine(device);
    StreamCapture out(std::cout);
    ASSERT_TRUE(engine.init());
    // The ready line names the driver reported by the device and the fixed output format.
    EXPECT_EQ(out.text(), "[Audio] Ready: testdrv 48kHz stereo F32\n");
    engine.shutdown();
    EXPECT_TRUE(device.subsystemRunning()) << "the engine did not start it, so it does not stop it";
}

}  // namespace
}  // namespace velmor
