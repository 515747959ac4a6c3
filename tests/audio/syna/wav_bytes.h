#pragma once

// Hand-built RIFF files for the WAV tests and fuzz seeds: each chunk given as id and payload, so a
// test can make any layout, including broken ones.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::synatest {

struct Chunk {
    std::string id;
    std::vector<std::uint8_t> data;
    std::int64_t declaredSize = -1;  // written size field; -1 means the real size
};

inline void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> fmtPayload(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                            std::uint16_t bits) {
    std::vector<std::uint8_t> data;
    const auto align = static_cast<std::uint16_t>(channels * bits / 8);
    putU16(data, tag);
    putU16(data, channels);
    putU32(data, rate);
    putU32(data, rate * align);
    putU16(data, align);
    putU16(data, bits);
    return data;
}

// RIFF header, WAVE and the chunks, each padded to even length. riffSize -1 means the real size.
inline std::vector<std::uint8_t> riffFile(const std::vector<Chunk>& chunks, std::int64_t riffSize = -1) {
    std::vector<std::uint8_t> body;
    for (const Chunk& chunk : chunks) {
        body.insert(body.end(), chunk.id.begin(), chunk.id.end());
        putU32(body, static_cast<std::uint32_t>(chunk.declaredSize >= 0 ? chunk.declaredSize : chunk.data.size()));
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
        if (chunk.data.size() % 2 != 0) body.push_back(0);
    }
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    putU32(file, static_cast<std::uint32_t>(riffSize >= 0 ? riffSize : static_cast<std::int64_t>(body.size() + 4)));
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// 16-bit PCM with the given frames, sample bytes counting up so cuts are visible.
inline std::vector<std::uint8_t> pcmWav(std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
                                        std::vector<Chunk> trailing = {}) {
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(frames) * channels * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i);
    std::vector<Chunk> chunks = {{"fmt ", fmtPayload(1, channels, rate, 16)}, {"data", samples}};
    chunks.insert(chunks.end(), trailing.begin(), trailing.end());
    return riffFile(chunks);
}

}  // namespace velmor::synatest
