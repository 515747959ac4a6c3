#pragma once

// WAV decoding and sample-format conversion, the SDL3-shaped SDL_LoadWAV and SDL_ConvertAudioSamples
// over SDL2. Neither needs the audio subsystem or a device.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

namespace velmor::platform {

// Highest sample rate a clip may have: SDL2's resampler sizes its padding as 512 x the rate in an int,
// so a higher rate (a damaged header, nothing real) would ask it for a negative amount of memory.
inline constexpr int kMaxAudioSampleRate = 4'000'000;
// Larger WAV files are refused before SDL sees them (about 50 minutes of 48 kHz stereo 16-bit sound).
inline constexpr std::size_t kMaxWavFileBytes = std::size_t{512} << 20;
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Largest converted result: 256 MiB, about 11 minutes at 48 kHz stereo float.
inline constexpr std::size_t kMaxConvertedAudioBytes = std::size_t{256} << 20;
#else
// Fuzzing: the same refusal at a size each input converts in milliseconds.
inline constexpr std::size_t kMaxConvertedAudioBytes = std::size_t{256} << 10;
#endif

// Reads any WAV file SDL understands, up to kMaxWavFileBytes; on failure returns false with the reason
// (SDL's own when SDL refused the file) in error.
bool loadWav(const std::string& path, AudioSpec& audioSpec, std::vector<std::uint8_t>& bytes, std::string& error);

// Converts interleaved samples between formats, channel counts and rates. The output has exactly
// floor(inputFrames * dst.freq / src.freq) frames (or what the converter produced, if less).
// False with a reason on failure; an empty input or output, or an output over kMaxConvertedAudioBytes,
// is a failure too.
bool convertAudioSamples(const AudioSpec& src, const std::vector<std::uint8_t>& input, const AudioSpec& dst,
                         std::vector<std::uint8_t>& output, std::string& error);

}  // namespace velmor::platform
