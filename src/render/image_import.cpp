#include "render/image_import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "render/render_backend.h"
#include "render/stb_decoder.h"

namespace velmor {
namespace {

constexpr size_t kDdsHeaderBytes = 128;
constexpr size_t kDdsDx10HeaderBytes = 148;

uint32_t readU32(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) | (uint32_t{bytes[offset + 2]} << 16) |
           (uint32_t{bytes[offset + 3]} << 24);
}

constexpr uint32_t fourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) | (uint32_t(uint8_t(text[2])) << 16) |
           (uint32_t(uint8_t(text[3])) << 24);
}

struct BlockFormat {
    uint8_t format;
    uint32_t blockBytes;
};

BlockFormat blockFormatOfDxgi(uint32_t dxgi) {
    switch (dxgi) {
        case 71:
        case 72: return {kTextureBc1, 8};
        case 77:
        case 78: return {kTextureBc3, 16};
        case 83:
        case 84: return {kTextureBc5, 16};
        case 98:
        case 99: return {kTextureBc7, 16};
        default: throw std::runtime_error("Unsupported DDS DXGI format: " + std::to_string(dxgi));
    }
}

std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Levels from the full size down to 1 x 1.
uint32_t fullChainLength(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    for (uint32_t size = std::max(width, height); size > 1; size /= 2) ++levels;
    return levels;
}

// Grey, grey + alpha, RGB or RGBA to RGBA, as stb_image fills missing channels: grey into all three
// colours, alpha 255 when the source has none.
std::vector<uint8_t> expandToRgba(const unsigned char* source, size_t pixelCount, int channels) {
    std::vector<uint8_t> rgba(pixelCount * 4);
    for (size_t i = 0; i < pixelCount; ++i) {
        const unsigned char* in = source + i * static_cast<size_t>(channels);
        uint8_t* out = rgba.data() + i * 4;
        switch (channels) {
            case 1: out[0] = out[1] = out[2] = in[0]; out[3] = 255; break;
            case 2: out[0] = out[1] = out[2] = in[0]; out[3] = in[1]; break;
            case 3: out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; out[3] = 255; break;
            default: std::memcpy(out, in, 4); break;
        }
    }
    return rgba;
}

ImportedImage decodeWithStb(const std::string& path, bool flipVertically) {
    stb::setFlipVerticallyOnLoad(flipVertically);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("Image import failed: " + path + " : can't fopen");
    int width = 0;
    int height = 0;
    int sourceChannels = 0;
    // The decoder's own channel count, widened to RGBA here: stb_image's conversion inside its PNM
    // reader treats 16-bit samples as 8-bit ones and reads past its buffer, so it must never run.
    unsigned char* decoded = stb::loadFromFile(file, &width, &height, &sourceChannels, 0);
    std::fclose(file);
    if (decoded == nullptr) {
        const char* reason = stb::failureReason();
        throw std::runtime_error("Image import failed: " + path + " : " + (reason ? reason : "unknown"));
    }
    if (width <= 0 || height <= 0 || sourceChannels < 1 || sourceChannels > 4) {
        stb::imageFree(decoded);
        throw std::runtime_error("Image import failed: " + path + " : unknown");
    }
    ImportedImage image;
    image.sourcePath = path;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.channels = 4;
    image.mipCount = 1;
    image.format = kTextureRgba8;
    image.pixels = expandToRgba(decoded, size_t{image.width} * image.height, sourceChannels);
    stb::imageFree(decoded);
    return image;
}

}  // namespace

std::vector<uint8_t> readAssetFile(const std::string& path) {
    // A directory opens as a stream on Linux and reports a nonsense size; it is no asset.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw std::runtime_error("Asset open failed: " + path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Asset open failed: " + path);
    const std::streamoff size = in.tellg();
    if (size <= 0) throw std::runtime_error("Asset empty: " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A file that shrank between the size query and the read must not pass as whole.
    if (in.gcount() != size) throw std::runtime_error("Asset read failed: " + path);
    return bytes;
}

ImportedImage loadDds(const std::string& path, bool flipVertically) {
    if (flipVertically) throw std::runtime_error("Compressed DDS flipY is not supported");
    const std::vector<uint8_t> file = readAssetFile(path);
    if (file.size() < kDdsHeaderBytes) throw std::runtime_error("DDS too small: " + path);
    if (readU32(file, 0) != fourCc("DDS ")) throw std::runtime_error("Invalid DDS magic: " + path);

    ImportedImage image;
    image.sourcePath = path;
    image.height = readU32(file, 12);
    image.width = readU32(file, 16);
    image.mipCount = std::max<uint32_t>(readU32(file, 28), 1);
    image.channels = 4;

    BlockFormat block{};
    size_t dataStart = kDdsHeaderBytes;
    const uint32_t code = readU32(file, 84);
    if (code == fourCc("DXT1")) {
        block = {kTextureBc1, 8};
    } else if (code == fourCc("DXT5")) {
        block = {kTextureBc3, 16};
    } else if (code == fourCc("ATI2") || code == fourCc("BC5U")) {
        block = {kTextureBc5, 16};
    } else if (code == fourCc("DX10")) {
        if (file.size() < kDdsDx10HeaderBytes) throw std::runtime_error("DDS DX10 header truncated");
        block = blockFormatOfDxgi(readU32(file, 128));
        dataStart = kDdsDx10HeaderBytes;
    } else {
        throw std::runtime_error("Unsupported DDS FourCC: " + path);
    }
    image.format = block.format;

    // A texture of no pixels, or more levels than halving can give, cannot be uploaded; refuse it here
    // rather than hand the renderer a chain it would read past.
    if (image.width == 0 || image.height == 0) throw std::runtime_error("DDS has zero width or height: " + path);
    if (image.mipCount > fullChainLength(image.width, image.height)) {
        throw std::runtime_error("DDS mip count exceeds the full chain: " + path);
    }

    // Sizes in 64 bits and bounded by what the file holds, so a lying header can neither wrap the sum
    // nor make us read past the end.
    const uint64_t available = file.size() - dataStart;
    uint64_t total = 0;
    uint64_t width = image.width;
    uint64_t height = image.height;
    for (uint32_t level = 0; level < image.mipCount; ++level) {
        const uint64_t blocks = std::max<uint64_t>(1, (width + 3) / 4) * std::max<uint64_t>(1, (height + 3) / 4);
        if (blocks > (available - total) / block.blockBytes) {
            throw std::runtime_error("DDS mip data truncated: " + path);
        }
        total += blocks * block.blockBytes;
        width = std::max<uint64_t>(1, width / 2);
        height = std::max<uint64_t>(1, height / 2);
    }
    image.pixels.assign(file.begin() + static_cast<std::ptrdiff_t>(dataStart),
                        file.begin() + static_cast<std::ptrdiff_t>(dataStart + total));
    return image;
}

ImportedImage importImage(const std::string& path, bool flipVertically) {
    if (lowerExtension(path) == ".dds") return loadDds(path, flipVertically);
    return decodeWithStb(path, flipVertically);
}

}  // namespace velmor
