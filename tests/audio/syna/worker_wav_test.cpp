// Finding the WAV inside a worker reply and cutting it to length.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "audio/syna/worker_wav.h"
#include "wav_bytes.h"

namespace velmor {
namespace {

using synatest::Chunk;
using synatest::fmtPayload;
using synatest::pcmWav;
using synatest::riffFile;

std::vector<std::uint8_t> concat(std::string before, const std::vector<std::uint8_t>& middle, std::string after) {
    std::vector<std::uint8_t> out(before.begin(), before.end());
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

TEST(WavExtraction, FindsTheFileInsideMultipartAndSkipsBrokenCandidates) {
    const std::vector<std::uint8_t> wav = pcmWav(48000, 2, 10);
    // Directly.
    EXPECT_EQ(extractWav(wav), wav);
    // Inside a multipart body, with text and a trailing boundary around it.
    EXPECT_EQ(extractWav(concat("--b\r\nContent-Type: audio/wav\r\n\r\n", wav, "\r\n--b--\r\n")), wav);

    // A RIFF whose size runs past the end is skipped; the real file after it is found.
    std::vector<std::uint8_t> overlong = pcmWav(48000, 2, 10);
    writeU32LE(overlong, 4, 100000);
    std::vector<std::uint8_t> body = concat("pre", overlong, "mid");
    body.insert(body.end(), wav.begin(), wav.end());
    EXPECT_EQ(extractWav(body), wav);

    // A bare RIFF/WAVE shell, one whose data chunk runs past its length, and one without fmt
    // before data are not playable files.
    const std::vector<std::vector<std::uint8_t>> invalid = {
        riffFile({}),
        riffFile({{"fmt ", fmtPayload(1, 2, 48000, 16)}}),
        riffFile({{"data", std::vector<std::uint8_t>(8)}}),
        riffFile({{"data", std::vector<std::uint8_t>(8)}, {"fmt ", fmtPayload(1, 2, 48000, 16)}}),
        riffFile({{"fmt ", fmtPayload(1, 2, 48000, 16)}, {"data", std::vector<std::uint8_t>(8), 4000}}),
        riffFile({{"fmt ", std::vector<std::uint8_t>(8)}, {"data", std::vector<std::uint8_t>(8)}}),
        riffFile({{"fmt ", fmtPayload(1, 2, 48000, 16)}, {"data", std::vector<std::uint8_t>(8)}}, 2),  // L < 12
        {},
        std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'},
    };
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(extractWav(invalid[i]).has_value());
    }
    // A truncated copy of a real file is no WAV either.
    std::vector<std::uint8_t> truncated(wav.begin(), wav.end() - 3);
    EXPECT_FALSE(extractWav(truncated).has_value());
}

TEST(WavExtraction, LengthComesFromTheRiffSizeNotTheBodyEnd) {
    // A RIFF size that leaves out a trailing chunk: the file is cut at the declared length.
    std::vector<std::uint8_t> wav = pcmWav(8000, 1, 4, {{"LIST", std::vector<std::uint8_t>(6)}});
    const std::uint32_t withoutList = static_cast<std::uint32_t>(wav.size() - 14 - 8);
    writeU32LE(wav, 4, withoutList);
    const auto found = extractWav(wav);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size(), withoutList + 8u);
}

TEST(WavTrim, CutsToWholeFramesAndFixesBothSizes) {
    const std::vector<std::uint8_t> wav = pcmWav(48000, 2, 48000, {{"LIST", std::vector<std::uint8_t>(10)}});
    const std::vector<std::uint8_t> cut = trimWavToDuration(wav, 0.2f);
    const std::uint32_t frames = static_cast<std::uint32_t>(std::floor(48000.0f * 0.2f));
    const std::uint32_t dataBytes = frames * 4;
    ASSERT_EQ(cut.size(), 44u + dataBytes);  // the chunk after data is gone
    EXPECT_EQ(readU32LE(cut, 40), dataBytes);
    EXPECT_EQ(readU32LE(cut, 4), cut.size() - 8);
    EXPECT_TRUE(std::equal(cut.begin() + 44, cut.end(), wav.begin() + 44));
    EXPECT_TRUE(extractWav(cut).has_value());
}

TEST(WavTrim, LeavesWhatItCannotOrNeedNotCutUnchanged) {
    const std::vector<std::uint8_t> wav = pcmWav(48000, 2, 100);
    std::vector<std::uint8_t> badSize = wav;
    writeU32LE(badSize, 40, 1u << 30);  // data past the end
    std::vector<std::uint8_t> zeroAlign = riffFile({{"fmt ", [] {
                                                         auto f = fmtPayload(1, 2, 48000, 16);
                                                         f[12] = f[13] = 0;
                                                         return f;
                                                     }()},
                                                    {"data", std::vector<std::uint8_t>(400)}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> input;
        float seconds;
    };
    const std::vector<Case> cases = {
        {"longer than the file", wav, 1.0f},
        {"zero seconds", wav, 0.0f},
        {"negative seconds", wav, -1.0f},
        {"NaN seconds", wav, std::nanf("")},
        {"infinite seconds", wav, INFINITY},
        {"not PCM", riffFile({{"fmt ", fmtPayload(3, 2, 48000, 32)}, {"data", std::vector<std::uint8_t>(800)}}), 0.001f},
        {"no fmt before data", riffFile({{"data", std::vector<std::uint8_t>(800)}, {"fmt ", fmtPayload(1, 2, 48000, 16)}}), 0.001f},
        {"short fmt skipped", riffFile({{"fmt ", std::vector<std::uint8_t>(14)}, {"data", std::vector<std::uint8_t>(800)}}), 0.001f},
        {"zero block align", zeroAlign, 0.001f},
        {"zero rate", riffFile({{"fmt ", fmtPayload(1, 2, 0, 16)}, {"data", std::vector<std::uint8_t>(800)}}), 0.001f},
        {"data past the end", badSize, 0.001f},
        {"no data", riffFile({{"fmt ", fmtPayload(1, 2, 48000, 16)}}), 0.001f},
        {"too short", std::vector<std::uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f'}, 0.001f},
        {"not RIFF", std::vector<std::uint8_t>(64, 'x'), 0.001f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trimWavToDuration(c.input, c.seconds), c.input);
    }
}

TEST(WavTrim, OddChunkPaddingIsWalkedOver) {
    // An odd-sized chunk before fmt carries a pad byte that is not in its size.
    std::vector<std::uint8_t> samples(4 * 1000);
    const std::vector<std::uint8_t> wav = riffFile(
        {{"junk", std::vector<std::uint8_t>(3, 7)}, {"fmt ", fmtPayload(1, 2, 1000, 16)}, {"data", samples}});
    const std::vector<std::uint8_t> cut = trimWavToDuration(wav, 0.5f);
    EXPECT_EQ(cut.size(), wav.size() - 2000);
    EXPECT_EQ(readU32LE(cut, 12 + 12 + 24 + 4), 2000u);
}

TEST(WavBytes, WriteU32IsLittleEndian) {
    std::vector<std::uint8_t> buffer(6, 0);
    writeU32LE(buffer, 1, 0x11223344u);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{0, 0x44, 0x33, 0x22, 0x11, 0}));
}

}  // namespace
}  // namespace velmor
