// WAV clip loading on any bytes: the decoder and the conversion to the device format either refuse the
// file (clip id 0) or give a clip that plays, looped and pitched, with every mixed sample finite and
// within the soft clipper's -1..1.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "fuzz/fuzz_file.h"
#include "fuzz/fuzz_target.h"
#include "platform/audio/headless_audio_device.h"

namespace {

constexpr int kMixFrames = 1024;

// A WAV file as the tests' writer makes it: the format tag (1 PCM, 3 float), any sample width.
std::string wav(int formatTag, int bitsPerSample, int channels, int rate, int frames) {
    const int bytesPerSample = bitsPerSample / 8;
    std::string data;
    for (int i = 0; i < frames * channels; ++i) {
        const double value = std::sin(i * 0.05);
        if (formatTag == 3) {
            const float sample = static_cast<float>(value);
            data.append(reinterpret_cast<const char*>(&sample), 4);
        } else {
            const auto scaled = static_cast<std::int32_t>(value * ((1u << (bitsPerSample - 1)) - 1));
            for (int b = 0; b < bytesPerSample; ++b) {
                const auto byte = bitsPerSample == 8 ? static_cast<std::uint8_t>(scaled + 128)
                                                     : static_cast<std::uint8_t>(scaled >> (8 * b));
                data.push_back(static_cast<char>(byte));
            }
        }
    }
    std::ostringstream out;
    const auto u32 = [&out](std::uint32_t v) { for (int b = 0; b < 4; ++b) out.put(static_cast<char>(v >> (8 * b))); };
    const auto u16 = [&out](std::uint16_t v) { out.put(static_cast<char>(v & 0xff)); out.put(static_cast<char>(v >> 8)); };
    out << "RIFF";
    u32(static_cast<std::uint32_t>(36 + data.size()));
    out << "WAVEfmt ";
    u32(16);
    u16(static_cast<std::uint16_t>(formatTag));
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * bytesPerSample));
    u16(static_cast<std::uint16_t>(channels * bytesPerSample));
    u16(static_cast<std::uint16_t>(bitsPerSample));
    out << "data";
    u32(static_cast<std::uint32_t>(data.size()));
    out << data;
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmor::fuzz::MemoryFile file;
    static velmor::platform::HeadlessAudioDevice device;
    static velmor::AudioEngine& engine = [] () -> velmor::AudioEngine& {
        // A refused file is the common case here; its console line is not.
        std::cerr.rdbuf(nullptr);
        std::cout.rdbuf(nullptr);
        static velmor::AudioEngine instance(device);
        return instance;
    }();

    const std::uint32_t clip = engine.loadWav(file.write(data, size), "fuzz");
    if (clip != 0) {
        VELMOR_FUZZ_CHECK(engine.init());
        engine.play(clip, 0, 1.0f, 1.0f, false);
        engine.play(clip, 3, 0.8f, 2.5f, true);
        engine.play3D(clip, {3.0f, 0.0f, 4.0f}, 2, 1.0f, 0.5f, true, 1.0f, 20.0f);
        for (float sample : device.pullFloats(kMixFrames)) VELMOR_FUZZ_CHECK(std::isfinite(sample) && std::fabs(sample) <= 1.0f);
    }
    // Forgets every clip and voice, so memory stays flat over millions of inputs.
    engine.shutdown();
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    return {
        wav(1, 16, 2, 48000, 64),
        wav(1, 8, 1, 22050, 40),
        wav(1, 32, 1, 44100, 17),
        wav(3, 32, 2, 96000, 33),
        wav(1, 16, 6, 8000, 5),
        wav(1, 24, 2, 44100, 9),
    };
}
