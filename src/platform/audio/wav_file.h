#pragma once

// WAV decoding and sample-format conversion, the SDL3-shaped SDL_LoadWAV and SDL_ConvertAudioSamples
// over SDL2. Neither needs the audio subsystem or a device.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

namespace velmor::platform {

// Reads any WAV file SDL understands; on failure returns false and leaves SDL's reason in error.
bool loadWav(const std::string& path, AudioSpec& audioSpec, std::vector<std::uint8_t>& bytes, std::string& error);

// Converts interleaved samples between formats, channel counts and rates. The output has exactly
// floor(inputFrames * dst.freq / src.freq) frames (or what the converter produced, if less).
// False with a reason on failure; an empty input or output is a failure too.
bool convertAudioSamples(const AudioSpec& src, const std::vector<std::uint8_t>& input, const AudioSpec& dst,
                         std::vector<std::uint8_t>& output, std::string& error);

}  // namespace velmor::platform
