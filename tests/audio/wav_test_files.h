/*
 * Encodes float samples as unsigned 8-bit, signed 16-bit or 32-bit float and writes them as a RIFF
 * file with a fixed 44-byte header: fmt chunk, then one data chunk. TempDir creates a uniquely
 * named scratch directory with mkdtemp and removes it, with everything in it, when the object is
 * destroyed. A test can write files under TempDir::path().
 */
#pragma once

// Writes small WAV files for the mixer tests: any PCM width SDL reads, or 32-bit float.

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmor::test {

enum class WavSampleType { U8, S16, F32 };

// samples are interleaved, in -1..1; every channel of a frame follows the previous frame.
inline void writeWav(const std::filesystem::path& path, WavSampleType type, int channels, int rate,
                     const std::vector<float>& samples) {
    // Bytes per sample for U8, S16 and F32: 1, 2 and 4.
    const int bytesPerSample = type == WavSampleType::U8 ? 1 : (type == WavSampleType::S16 ? 2 : 4);
    std::vector<std::uint8_t> data;
    data.reserve(samples.size() * bytesPerSample);
    for (float s : samples) {
        switch (type) {
            case WavSampleType::U8:
                // Clamping stops out-of-range input from wrapping; 128 is silence, so -1 maps to 1
                // and +1 maps to 255.
                data.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 127.0f) + 128));
                break;
            case WavSampleType::S16: {
                // Scaled by 32767, so -1 becomes -32767, and written low byte first.
                const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
                data.push_back(static_cast<std::uint8_t>(v & 0xff));
                data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
                break;
            }
            case WavSampleType::F32: {
                std::uint32_t bits = 0;
                // memcpy takes the float's bit pattern, and the loop emits it least significant
                // byte first, so the output is little-endian on any host.
                std::memcpy(&bits, &s, 4);
                for (int b = 0; b < 4; ++b) data.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
                break;
            }
        }
    }
    auto u32 = [](std::ofstream& out, std::uint32_t v) {
        for (int b = 0; b < 4; ++b) out.put(static_cast<char>((v >> (8 * b)) & 0xff));
    };
    auto u16 = [](std::ofstream& out, std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    // 36 counts WAVE (4), the fmt header and body (8 + 16) and the data header (8).
    u32(out, static_cast<std::uint32_t>(36 + data.size()));
    out.write("WAVEfmt ", 8);
    u32(out, 16);
    // Format tag 3 marks float samples and 1 marks integer PCM.
    u16(out, type == WavSampleType::F32 ? 3 : 1);
    u16(out, static_cast<std::uint16_t>(channels));
    u32(out, static_cast<std::uint32_t>(rate));
    // Byte rate, for example 48000 * 2 channels * 2 bytes = 192000.
    u32(out, static_cast<std::uint32_t>(rate * channels * bytesPerSample));
    u16(out, static_cast<std::uint16_t>(channels * bytesPerSample));
    u16(out, static_cast<std::uint16_t>(8 * bytesPerSample));
    out.write("data", 4);
    u32(out, static_cast<std::uint32_t>(data.size()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A private directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkdtemp rewrites the XXXXXX in place; if it fails, path_ stays empty, path() returns
        // empty, and the destructor removes nothing.
        if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~TempDir() {
        std::error_code ec;
        // Uses the error_code overload so that destruction never throws.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that two objects never remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velmor::test
