// Mixes 16, 64 and 256 positioned, pitched, looping voices per 1024-frame block through the engine,
// and the same sources through OpenAL Soft's loopback device (HRTF off, linear resampler), so the two
// costs per voice can be read side by side. The engine's run also counts heap allocations per block.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "platform/audio/headless_audio_device.h"

// Counting replacements of the global allocation functions; GCC cannot see that every delete here
// matches a new from the same pair and warns at the inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts calls to the replaced operator new from any thread. Relaxed ordering is enough because
// only the difference between two loads around the timed loop is read.
std::atomic<std::uint64_t> gAllocations{0};

}  // namespace

// Replaces the global allocation function, so heap allocations made inside the engine also bump
// the counter. A zero-byte request becomes a one-byte malloc so that a non-null pointer comes
// back. A failed malloc throws, as operator new must.
void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both delete forms pair with the malloc above. The sized form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Both runs mix this many frames per block. The OpenAL run renders two floats per frame, and the
// engine's pull asks for 8 bytes per frame.
constexpr int kBlockFrames = 1024;
constexpr int kSourceRate = 44100;
// Given to both mixers as the far distance. The placement radii reach at most 2 + 6 * 3 = 20, so
// every voice lies inside it.
constexpr float kMaxDistance = 30.0f;

// Two seconds of a 16-bit mono 44.1 kHz tone with some grit: both mixers resample it to 48 kHz.
std::vector<std::int16_t> sourceSamples() {
    // 2 * 44100 = 88200 samples.
    std::vector<std::int16_t> s(2 * kSourceRate);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A linear congruential step. The fixed seed makes the noise identical on every run and
        // for both mixers.
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kSourceRate;
        // A 220 Hz sine at half scale plus noise. seed >> 8 lies in [0, 2^24); dividing by 2^23
        // gives [0, 2), and subtracting 1 gives [-1, 1), scaled by 0.1. So |v| stays at or below
        // 0.6 and v * 32767 fits an int16.
        const double v = 0.5 * std::sin(6.283185307 * 220.0 * t) + 0.1 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        s[i] = static_cast<std::int16_t>(v * 32767.0);
    }
    return s;
}

// Writes the samples as a 16-bit mono PCM WAV with a 44-byte header to the temp directory,
// truncating any earlier file. It returns the path for the engine's loadWav.
std::string writeSourceWav() {
    const std::vector<std::int16_t> s = sourceSamples();
    const std::string path = (std::filesystem::temp_directory_path() / "velmor_audio_mix_bench.wav").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // 88200 samples * 2 bytes = 176400 data bytes.
    const auto bytes = static_cast<std::uint32_t>(s.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: the remaining 36 header bytes plus the
    // data.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // A 16-byte fmt chunk: format 1 (PCM), one channel, the sample rate, a byte rate of 44100 * 2,
    // a block align of 2 and 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(kSourceRate);
    u32(kSourceRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(s.data()), bytes);
    return path;
}

// The same layout for both mixers: voices on rings around the listener, each with its own pitch.
struct SourcePlacement {
    float x, y, z;
    float pitch;
};

// Spreads count voices evenly by angle. The radius comes from index mod 7, the height from index
// mod 3 and the pitch from index mod 11 (0.85 to 1.15). Example: index 8 of 16 gives angle pi,
// radius 5, position (-5, 1.0, ~0) and pitch 0.85 + 0.3 * 8 / 10 = 1.09.
SourcePlacement placement(int index, int count) {
    const float angle = 6.2831853f * static_cast<float>(index) / static_cast<float>(count);
    const float radius = 2.0f + static_cast<float>(index % 7) * 3.0f;
    return {radius * std::cos(angle), 0.5f * static_cast<float>(index % 3), radius * std::sin(angle),
            0.85f + 0.3f * static_cast<float>(index % 11) / 10.0f};
}

void BM_VelmorMixer(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    velmor::platform::HeadlessAudioDevice device;
    velmor::AudioEngine engine(device);
    // Detaches std::cout's buffer while init runs, so anything init prints is dropped, then puts
    // the buffer back.
    std::streambuf* old = std::cout.rdbuf(nullptr);
    const bool opened = engine.init();
    std::cout.rdbuf(old);
    if (!opened) {
        state.SkipWithError("headless device did not open");
        return;
    }
    // The id returned here is what play3D takes. The WAV is rewritten for each run.
    const std::uint32_t clip = engine.loadWav(writeSourceWav(), "bench");
    for (int i = 0; i < voices; ++i) {
        const SourcePlacement p = placement(i, voices);
        // Passes the same gain 0.5, per-voice pitch, looping flag and kMaxDistance that the OpenAL
        // sources get below, so both mixers see one scene.
        engine.play3D(clip, {p.x, p.y, p.z}, 0, 0.5f, p.pitch, true, 1.0f, kMaxDistance);
    }
    device.pullBytes(kBlockFrames * 8);  // first pull sizes the reusable buffers
    // Read after the warm-up pull, so that pull's first-time allocations are not charged to the
    // timed blocks.
    const std::uint64_t allocationsBefore = gAllocations.load();
    for (auto _ : state) {
        const std::vector<std::uint8_t>& block = device.pullBytes(kBlockFrames * 8);
        benchmark::DoNotOptimize(block.data());
    }
    const std::uint64_t allocations = gAllocations.load() - allocationsBefore;
    state.counters["allocs_per_block"] =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    // As an iteration-invariant rate this reads as voice-frames mixed per second.
    state.counters["voice_frames"] = benchmark::Counter(static_cast<double>(voices) * kBlockFrames,
                                                        benchmark::Counter::kIsIterationInvariantRate);
    // Inverting the rate gives seconds per voice per block. For example, 64 voices at 200 µs per
    // block read as about 3.1 µs per voice.
    state.counters["time_per_voice"] = benchmark::Counter(
        static_cast<double>(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Owns the loopback device and context. The destructor releases whatever open() obtained, even
// after a partial failure, and error holds the reason open() returned false.
struct OpenAlLoopback {
    LPALCLOOPBACKOPENDEVICESOFT openLoopback = nullptr;
    LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    std::string error;

    bool open(int sources) {
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
            error = "ALC_SOFT_loopback missing";
            return false;
        }
        // The loopback calls are extension entry points, so they are looked up by name.
        openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        device = openLoopback != nullptr ? openLoopback(nullptr) : nullptr;
        if (device == nullptr || renderSamples == nullptr) {
            error = "loopback device did not open";
            return false;
        }
        // Stereo float output at 48 kHz with HRTF off. The context gets 16 more mono sources than
        // there are voices and no stereo sources. The list ends with 0.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY, 48000, ALC_HRTF_SOFT, ALC_FALSE, ALC_MONO_SOURCES, sources + 16,
                                     ALC_STEREO_SOURCES, 0, 0};
        context = alcCreateContext(device, attributes);
        // The context must be current, because the later al* calls act on the current context.
        if (context == nullptr || alcMakeContextCurrent(context) == ALC_FALSE) {
            error = "context creation failed";
            return false;
        }
        return true;
    }

    // Clears the current context before destroying it.
    ~OpenAlLoopback() {
        alcMakeContextCurrent(nullptr);
        if (context != nullptr) alcDestroyContext(context);
        if (device != nullptr) alcCloseDevice(device);
    }
};

void BM_OpenALSoft(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    OpenAlLoopback al;
    if (!al.open(voices)) {
        state.SkipWithError(al.error.c_str());
        return;
    }
    // Clamped linear falloff between reference distance 1 and kMaxDistance.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    // -1 means no match. The search for "inear" accepts either capitalisation of the first letter,
    // and if several names match, the last index wins.
    ALint linearResampler = -1;
    if (alIsExtensionPresent("AL_SOFT_source_resampler")) {
        auto getStringi = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
        const ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
        for (ALint i = 0; getStringi != nullptr && i < count; ++i) {
            const std::string name = getStringi(AL_RESAMPLER_NAME_SOFT, i);
            if (name.find("inear") != std::string::npos) linearResampler = i;
        }
    }
    if (linearResampler < 0) {
        state.SkipWithError("OpenAL Soft offers no linear resampler");
        return;
    }
    // The same samples as the WAV, handed to OpenAL directly instead of through a file.
    const std::vector<std::int16_t> samples = sourceSamples();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * 2), kSourceRate);
    std::vector<ALuint> sources(static_cast<std::size_t>(voices));
    alGenSources(voices, sources.data());
    // alGetError reports the first error since the last check, so a failure in buffer creation
    // also lands here.
    if (alGetError() != AL_NO_ERROR) {
        state.SkipWithError("OpenAL Soft could not create the sources");
        return;
    }
    for (int i = 0; i < voices; ++i) {
        const SourcePlacement p = placement(i, voices);
        const ALuint s = sources[static_cast<std::size_t>(i)];
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, linearResampler);
        alSourcef(s, AL_PITCH, p.pitch);
        alSourcef(s, AL_GAIN, 0.5f);
        alSource3f(s, AL_POSITION, p.x, p.y, p.z);
        alSourcef(s, AL_REFERENCE_DISTANCE, 1.0f);
        alSourcef(s, AL_MAX_DISTANCE, kMaxDistance);
        alSourcePlay(s);
    }
    std::vector<float> block(2 * kBlockFrames);
    // One untimed render before the loop, matching the engine's warm-up pull.
    al.renderSamples(al.device, block.data(), kBlockFrames);
    for (auto _ : state) {
        al.renderSamples(al.device, block.data(), kBlockFrames);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["voice_frames"] = benchmark::Counter(static_cast<double>(voices) * kBlockFrames,
                                                        benchmark::Counter::kIsIterationInvariantRate);
    state.counters["time_per_voice"] = benchmark::Counter(
        static_cast<double>(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Deleted while the context is still current; the OpenAlLoopback destructor then tears down
    // the context and device.
    alDeleteSources(voices, sources.data());
    alDeleteBuffers(1, &buffer);
}

BENCHMARK(BM_VelmorMixer)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenALSoft)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
