/*
 * Finds a WAV file inside a worker reply and shortens a PCM WAV to a given length. findWav scans
 * the reply byte by byte for a RIFF/WAVE header whose declared size fits and whose chunks, checked
 * by hasFormatAndData, put a format chunk ahead of a data chunk. extractWav then copies that span
 * out or, from an rvalue, cuts it out in place. trimWavToDuration walks the chunks again to read
 * the format, keeps only whole frames up to the requested time, and rewrites the data and RIFF
 * sizes to match.
 */
#include "audio/syna/worker_wav.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace velmor {
namespace {

// Bounds-checked, so callers may probe past the end; the terminating NUL of the tag literal is not
// compared.
bool tagAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, const char (&tag)[5]) {
    return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

// Not bounds-checked: callers read only inside a chunk already known to lie within the buffer.
std::uint16_t readU16LE(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Walks the chunks of the file [begin, end): true when an "fmt " chunk of at least 16 bytes comes
// before a "data" chunk and both lie wholly inside.
bool hasFormatAndData(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
    bool format = false;
    // The 12 skipped bytes are "RIFF", the size field and "WAVE".
    std::size_t offset = begin + 12;
    while (offset + 8 <= end) {
        // Sizes are widened to 64 bits so that offset plus size cannot wrap before the comparison
        // with end.
        const std::uint64_t size = readU32LE(bytes, offset + 4);
        const std::uint64_t dataStart = offset + 8;
        if (dataStart + size > end) return false;
        if (tagAt(bytes, offset, "fmt ") && size >= 16) format = true;
        // A data chunk seen before any format chunk makes the file count as unplayable.
        if (tagAt(bytes, offset, "data")) return format;
        // A chunk with an odd size is followed by one pad byte, so the next header starts after
        // it.
        offset = static_cast<std::size_t>(dataStart + size + (size & 1));
    }
    return false;
}

}  // namespace

// Little-endian; as with readU16LE, the caller makes sure four bytes are present.
std::uint32_t readU32LE(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

void writeU32LE(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace {

// Offset and length of the first playable file in body.
std::optional<std::pair<std::size_t, std::size_t>> findWav(const std::vector<std::uint8_t>& body) {
    for (std::size_t i = 0; i + 12 <= body.size(); ++i) {
        if (!tagAt(body, i, "RIFF") || !tagAt(body, i + 8, "WAVE")) continue;
        // The RIFF size field excludes its own 8-byte header, so a field of 36 gives a 44-byte
        // file.
        const std::uint64_t length = std::uint64_t{readU32LE(body, i + 4)} + 8;
        // A candidate that overruns the body is skipped and the scan resumes at the next byte, so
        // a header-like pattern inside other data does not stop the search.
        if (length < 12 || i + length > body.size()) continue;
        // A bare RIFF/WAVE shell is not a playable file; keep looking past it.
        if (!hasFormatAndData(body, i, static_cast<std::size_t>(i + length))) continue;
        return std::pair{i, static_cast<std::size_t>(length)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> extractWav(const std::vector<std::uint8_t>& body) {
    const auto found = findWav(body);
    if (!found) return std::nullopt;
    const auto begin = body.begin() + static_cast<std::ptrdiff_t>(found->first);
    return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(found->second));
}

std::optional<std::vector<std::uint8_t>> extractWav(std::vector<std::uint8_t>&& body) {
    const auto found = findWav(body);
    if (!found) return std::nullopt;
    // Cutting the tail first and the head second leaves exactly the file in the caller's own
    // buffer.
    body.resize(found->first + found->second);
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(found->first));
    return std::move(body);
}

std::vector<std::uint8_t> trimWavToDuration(std::vector<std::uint8_t> wav, float seconds) {
    // Anything not recognised, or a length that is zero, negative or NaN, returns the input
    // unchanged.
    if (wav.size() < 12 || !tagAt(wav, 0, "RIFF") || !tagAt(wav, 8, "WAVE") || !(seconds > 0.0f)) return wav;
    if (wav.size() < 20) return wav;

    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    bool formatSeen = false;
    std::size_t dataHeader = 0;
    std::uint64_t dataSize = 0;
    bool dataSeen = false;
    std::size_t offset = 12;
    while (offset < wav.size()) {
        if (offset + 8 > wav.size()) return wav;
        const std::uint64_t size = readU32LE(wav, offset + 4);
        const std::uint64_t start = offset + 8;
        if (start + size > wav.size()) return wav;
        if (tagAt(wav, offset, "fmt ") && size >= 16) {
            // Only format tag 1, integer PCM, is trimmed.
            if (readU16LE(wav, start) != 1) return wav;  // PCM only
            channels = readU16LE(wav, start + 2);
            sampleRate = readU32LE(wav, start + 4);
            blockAlign = readU16LE(wav, start + 12);
            bitsPerSample = readU16LE(wav, start + 14);
            formatSeen = true;
        } else if (tagAt(wav, offset, "data")) {
            dataHeader = offset;
            dataSize = size;
            dataSeen = true;
            // The walk stops at the first data chunk; any chunks after it are dropped by the
            // resize below.
            break;
        }
        const std::uint64_t next = start + size + (size & 1);
        if (next > wav.size()) return wav;
        offset = static_cast<std::size_t>(next);
    }
    if (!dataSeen || !formatSeen || sampleRate == 0 || channels == 0 || bitsPerSample == 0 || blockAlign == 0)
        return wav;

    // For example, 48000 Hz and 1.5 s give 72000 frames; with a blockAlign of 4, the data keeps
    // 288000 bytes.
    const float frames = std::floor(static_cast<float>(sampleRate) * seconds);
    // Compared before converting, so a huge or infinite frame count cannot overflow the integer.
    if (!(static_cast<double>(frames) * blockAlign < static_cast<double>(dataSize))) return wav;
    const std::uint64_t newLength = static_cast<std::uint64_t>(frames) * blockAlign;
    // A file already at or under the length is never padded or grown.
    if (newLength >= dataSize) return wav;
    wav.resize(static_cast<std::size_t>(dataHeader + 8 + newLength));
    writeU32LE(wav, dataHeader + 4, static_cast<std::uint32_t>(newLength));
    // The RIFF size is recomputed as the new buffer size minus its 8-byte header.
    writeU32LE(wav, 4, static_cast<std::uint32_t>(wav.size() - 8));
    return wav;
}

}  // namespace velmor
