#include "render/image_import.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "render/render_backend.h"

namespace velmor {
namespace {

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor_image_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (root_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A 2 x 3 RGBA image whose pixel (x, y) is (x, y, 10 * y + x, 255).
    std::string writePng(const std::string& name) {
        std::vector<uint8_t> pixels;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 2; ++x) {
                pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), uint8_t(10 * y + x), 255});
            }
        }
        const std::string path = (root_ / name).string();
        EXPECT_NE(stbi_write_png(path.c_str(), 2, 3, 4, pixels.data(), 2 * 4), 0);
        return path;
    }

    static void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
    }

    // A DDS header for the FourCC (or "DX10" with dxgi), followed by dataBytes of counting bytes.
    static std::vector<uint8_t> dds(uint32_t width, uint32_t height, uint32_t mips, const char* fourCc,
                                    uint32_t dxgi, size_t dataBytes) {
        const bool dx10 = std::strcmp(fourCc, "DX10") == 0;
        const size_t header = dx10 ? 148 : 128;
        std::vector<uint8_t> bytes(header + dataBytes, 0);
        std::memcpy(bytes.data(), "DDS ", 4);
        putU32(bytes, 4, 124);
        putU32(bytes, 12, height);
        putU32(bytes, 16, width);
        putU32(bytes, 28, mips);
        std::memcpy(bytes.data() + 84, fourCc, 4);
        if (dx10) putU32(bytes, 128, dxgi);
        for (size_t i = 0; i < dataBytes; ++i) bytes[header + i] = uint8_t(i * 7 + 1);
        return bytes;
    }

    std::string errorOf(const std::string& path, bool flip = false) {
        try {
            importImage(path, flip);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }

    std::filesystem::path root_;
};

TEST_F(ImageFiles, PngDecodesToRgbaTopRowFirst) {
    const std::string path = writePng("wall.png");
    const ImportedImage image = importImage(path, false);
    EXPECT_EQ(image.sourcePath, path);
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.channels, 4u);
    EXPECT_EQ(image.mipCount, 1u);
    EXPECT_EQ(image.format, kTextureRgba8);
    ASSERT_EQ(image.pixels.size(), 2u * 3u * 4u);
    EXPECT_EQ(image.pixels[0 * 8 + 4 + 2], 1);   // (1, 0)
    EXPECT_EQ(image.pixels[2 * 8 + 0 + 2], 20);  // (0, 2)
}

TEST_F(ImageFiles, FlipPutsTheFirstRowAtTheBottomAndStaysSet) {
    const std::string path = writePng("wall.png");
    const ImportedImage flipped = importImage(path, true);
    EXPECT_EQ(flipped.pixels[2], 20);              // top row is the file's last
    EXPECT_EQ(flipped.pixels[2 * 8 + 2], 0);       // bottom row is the file's first
    EXPECT_EQ(importImage(path, false).pixels[2], 0);
}

// Sources with fewer than four channels, 16-bit ones included, widen to RGBA as stb_image fills them:
// grey into all three colours, alpha 255 when the source has none.
TEST_F(ImageFiles, FewerChannelsAndSixteenBitSourcesWidenToRgba) {
    const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint8_t> rgba;
    };
    const Case cases[] = {
        {"grey.pgm", bytes(std::string("P5\n2 1\n255\n\x10\xf0", 13)), {0x10, 0x10, 0x10, 255, 0xf0, 0xf0, 0xf0, 255}},
        {"grey16.pgm", bytes(std::string("P5\n1 2\n65535\n\x12\x34\xab\xcd", 17)),
         {0x12, 0x12, 0x12, 255, 0xab, 0xab, 0xab, 255}},
        {"colour.ppm", bytes(std::string("P6\n1 1\n255\n\x01\x02\x03", 14)), {1, 2, 3, 255}},
    };
    for (const Case& c : cases) {
        const ImportedImage image = importImage(write(c.name, c.file), false);
        EXPECT_EQ(image.channels, 4u) << c.name;
        EXPECT_EQ(image.pixels, c.rgba) << c.name;
    }
}

// A few header bytes claiming a huge picture are refused before any pixel memory is taken; a picture
// whose pixels stop early never shows what the memory held before (this decoder then keeps none).
TEST_F(ImageFiles, HugeClaimsAreRefusedAndMissingPixelsAreZero) {
    const std::string huge = write("huge.pgm", {'P', '5', ' ', '4', '0', '0', '0', '0', ' ', '9', ' ', '2', '5', '5', ' ', 0});
    EXPECT_EQ(errorOf(huge), "Image import failed: " + huge + " : too large");
    const std::string tooManyDigits = write("digits.pgm", {'P', '5', ' ', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', ' ', '1', ' ', '2', '5', '5', ' '});
    EXPECT_EQ(errorOf(tooManyDigits), "Image import failed: " + tooManyDigits + " : too large");

    const std::string shortFile = write("short.pgm", {'P', '5', ' ', '4', ' ', '4', ' ', '2', '5', '5', ' ', 7, 7});
    const ImportedImage image = importImage(shortFile, false);
    ASSERT_EQ(image.pixels.size(), 64u);
    for (size_t i = 0; i < image.pixels.size(); ++i) EXPECT_EQ(image.pixels[i], i % 4 == 3 ? 255 : 0) << i;
}

// Leaves the stack below the caller full of non-zero bytes, as an earlier deeper call would.
[[gnu::noinline]] void dirtyTheStack() {
    volatile unsigned char scratch[1 << 16];
    for (size_t i = 0; i < sizeof(scratch); ++i) scratch[i] = static_cast<unsigned char>(0xA5 ^ i);
}

// An uncompressed Radiance file that stops inside its second pixel: the missing pixels are black on
// every decode, whatever the stack held. (Whether the old decoder's stale bytes show here depends on
// what ran before it; the fuzz replay keeps the input that caught them.)
TEST_F(ImageFiles, TruncatedRadiancePixelsAreBlack) {
    const std::string header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n";
    std::vector<uint8_t> hdr(header.begin(), header.end());
    hdr.insert(hdr.end(), {0, 0, 0, 0, 77, 66});  // one black pixel, then two bytes of the next
    const std::string path = write("short.hdr", hdr);
    for (int decode = 0; decode < 2; ++decode) {
        dirtyTheStack();
        const ImportedImage image = importImage(path, decode == 1);
        ASSERT_EQ(image.width, 3u);
        ASSERT_EQ(image.height, 2u);
        for (size_t i = 0; i < image.pixels.size(); ++i) EXPECT_EQ(image.pixels[i], i % 4 == 3 ? 255 : 0) << i;
    }
}

// An 8-bit BMP whose pixels index past its one-entry palette: the missing entries are black, never
// whatever memory the decoder's palette happened to hold.
TEST_F(ImageFiles, BmpIndexesPastAShortPaletteAreBlack) {
    std::vector<uint8_t> bmp = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0,  // file header, pixels at 58
                                40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0,  // 2 x 1, 8 bits per pixel
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                30, 20, 10, 0,                                    // the one palette entry
                                0, 200, 0, 0};                                    // indexes 0 and 200, padding
    const ImportedImage image = importImage(write("short_palette.bmp", bmp), false);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{10, 20, 30, 255, 0, 0, 0, 255}));
}

TEST_F(ImageFiles, ExtensionChoosesTheDecoder) {
    const std::vector<uint8_t> bc1 = dds(4, 4, 1, "DXT1", 0, 8);
    EXPECT_EQ(importImage(write("Wall.DDS", bc1), false).format, kTextureBc1);
    // Not DDS by extension: stb_image gets the DDS bytes and refuses them.
    EXPECT_EQ(errorOf(write("archive.dds.png", bc1)).rfind("Image import failed: ", 0), 0u);
    EXPECT_EQ(errorOf(write(".dds", bc1)).rfind("Image import failed: ", 0), 0u);
    // And a PNG named .dds goes to the DDS reader (this one is smaller than a DDS header).
    std::filesystem::copy_file(writePng("real.png"), root_ / "png.dds");
    EXPECT_EQ(errorOf((root_ / "png.dds").string()), "DDS too small: " + (root_ / "png.dds").string());
}

TEST_F(ImageFiles, MissingAndEmptyFiles) {
    const std::string missingPng = (root_ / "missing.png").string();
    EXPECT_EQ(errorOf(missingPng), "Image import failed: " + missingPng + " : can't fopen");
    const std::string missingDds = (root_ / "missing.dds").string();
    EXPECT_EQ(errorOf(missingDds), "Asset open failed: " + missingDds);
    const std::string empty = write("empty.dds", {});
    EXPECT_EQ(errorOf(empty), "Asset empty: " + empty);
    const std::string garbage = write("garbage.png", {1, 2, 3, 4, 5});
    EXPECT_EQ(errorOf(garbage).rfind("Image import failed: " + garbage + " : ", 0), 0u);
    std::filesystem::create_directory(root_ / "folder.dds");
    EXPECT_EQ(errorOf((root_ / "folder.dds").string()), "Asset open failed: " + (root_ / "folder.dds").string());
}

TEST_F(ImageFiles, ReadAssetFileReturnsTheWholeFile) {
    const std::vector<uint8_t> bytes = {0, 1, 2, 255, 0};
    EXPECT_EQ(readAssetFile(write("blob.bin", bytes)), bytes);
}

TEST_F(ImageFiles, DdsFormatsAndChainSizes) {
    struct Row {
        uint32_t width, height, mips;
        const char* fourCc;
        uint32_t dxgi;
        uint8_t format;
        size_t dataBytes;  // the whole chain
        uint32_t mipCount;
    };
    const Row rows[] = {
        {1, 1, 1, "DXT1", 0, kTextureBc1, 8, 1},
        {1, 1, 0, "DXT1", 0, kTextureBc1, 8, 1},  // 0 means one level
        {8, 4, 4, "DXT5", 0, kTextureBc3, 32 + 16 + 16 + 16, 4},
        {4, 4, 1, "ATI2", 0, kTextureBc5, 16, 1},
        {4, 4, 1, "BC5U", 0, kTextureBc5, 16, 1},
        {256, 256, 9, "DX10", 98, kTextureBc7, 87408, 9},
        {5, 3, 2, "DX10", 72, kTextureBc1, 2 * 8 + 8, 2},
        {4, 4, 1, "DX10", 78, kTextureBc3, 16, 1},
        {4, 4, 1, "DX10", 84, kTextureBc5, 16, 1},
        {4, 4, 1, "DX10", 99, kTextureBc7, 16, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.fourCc) + " " + std::to_string(r.dxgi) + " " + std::to_string(r.width));
        std::vector<uint8_t> bytes = dds(r.width, r.height, r.mips, r.fourCc, r.dxgi, r.dataBytes);
        const size_t header = bytes.size() - r.dataBytes;
        bytes.insert(bytes.end(), {0xEE, 0xEE, 0xEE});  // trailing bytes are ignored
        const std::string path = write("t.dds", bytes);
        const ImportedImage image = importImage(path, false);
        EXPECT_EQ(image.sourcePath, path);
        EXPECT_EQ(image.width, r.width);
        EXPECT_EQ(image.height, r.height);
        EXPECT_EQ(image.channels, 4u);
        EXPECT_EQ(image.mipCount, r.mipCount);
        EXPECT_EQ(image.format, r.format);
        EXPECT_EQ(image.pixels, std::vector<uint8_t>(bytes.begin() + header, bytes.end() - 3));
    }
}

TEST_F(ImageFiles, DdsRefusals) {
    struct Row {
        std::vector<uint8_t> bytes;
        std::string expected;  // the path is appended when the text ends in ": "
        bool flip = false;
    };
    std::vector<uint8_t> badMagic = dds(4, 4, 1, "DXT1", 0, 8);
    badMagic[3] = 'X';
    std::vector<uint8_t> dx10Short = dds(4, 4, 1, "DXT1", 0, 8);
    std::memcpy(dx10Short.data() + 84, "DX10", 4);
    dx10Short.resize(140);
    const Row rows[] = {
        {dds(4, 4, 1, "DXT1", 0, 8), "Compressed DDS flipY is not supported", true},
        {std::vector<uint8_t>(127, 0), "DDS too small: "},
        {badMagic, "Invalid DDS magic: "},
        {dds(4, 4, 1, "DXT3", 0, 16), "Unsupported DDS FourCC: "},
        {dx10Short, "DDS DX10 header truncated"},
        {dds(4, 4, 1, "DX10", 95, 16), "Unsupported DDS DXGI format: 95"},
        {dds(1, 1, 1, "DXT1", 0, 7), "DDS mip data truncated: "},
        {dds(256, 256, 9, "DX10", 98, 87407), "DDS mip data truncated: "},
        {dds(0, 4, 1, "DXT1", 0, 8), "DDS has zero width or height: "},
        {dds(4, 0, 1, "DXT1", 0, 8), "DDS has zero width or height: "},
        {dds(4, 4, 4, "DXT1", 0, 64), "DDS mip count exceeds the full chain: "},
        // A header claiming the largest sizes must be refused, not wrap around into a small sum.
        {dds(0xFFFFFFFFu, 0xFFFFFFFFu, 1, "DX10", 98, 64), "DDS mip data truncated: "},
        {dds(0xFFFFFFFFu, 1, 32, "DXT1", 0, 64), "DDS mip data truncated: "},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const std::string path = write("bad.dds", rows[i].bytes);
        std::string expected = rows[i].expected;
        if (expected.ends_with(": ")) expected += path;
        EXPECT_EQ(errorOf(path, rows[i].flip), expected);
    }
}

}  // namespace
}  // namespace velmor
