#pragma once

// The WAV data of a worker's reply: finding the file inside a possibly multipart body, and cutting a
// PCM file to a length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor {

// The first RIFF/WAVE file inside `body` whose declared length fits and which holds an "fmt " chunk
// of at least 16 bytes and then a "data" chunk, both inside that length. Text around it (multipart
// boundaries and headers) is skipped. Nothing when there is no such file.
std::optional<std::vector<std::uint8_t>> extractWav(const std::vector<std::uint8_t>& body);
// The same, cutting the body's own buffer down to the file instead of copying it.
std::optional<std::vector<std::uint8_t>> extractWav(std::vector<std::uint8_t>&& body);

// Cuts the sample data of a PCM WAV to floor(rate * seconds) frames and drops the chunks after it.
// Anything it cannot read safely, or that is already short enough, comes back unchanged.
std::vector<std::uint8_t> trimWavToDuration(std::vector<std::uint8_t> wav, float seconds);

// Stores value at offset, least significant byte first; the buffer must hold offset + 4 bytes.
void writeU32LE(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

std::uint32_t readU32LE(const std::vector<std::uint8_t>& bytes, std::size_t offset);

}  // namespace velmor
