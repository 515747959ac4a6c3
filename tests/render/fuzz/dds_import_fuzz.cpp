// The DDS reader on any bytes: either a runtime error, or a block-compressed image whose data is
// exactly the chain the renderer will upload for its size, format and mip count.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "fuzz/fuzz_target.h"
#include "render/gpu_resources.h"
#include "render/image_import.h"
#include "render/render_backend.h"

namespace {

void putU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// A DDS header for the FourCC (or "DX10" with dxgi) and every mip's blocks, filled with a pattern.
std::string dds(std::uint32_t width, std::uint32_t height, std::uint32_t mips, const char* fourCc, std::uint32_t dxgi,
                std::uint8_t format) {
    const bool dx10 = std::strcmp(fourCc, "DX10") == 0;
    const std::size_t header = dx10 ? 148 : 128;
    const std::uint64_t data = velmor::textureChainBytes(format, width, height, mips == 0 ? 1 : mips);
    std::string bytes(header + data, '\0');
    std::memcpy(bytes.data(), "DDS ", 4);
    putU32(bytes, 4, 124);
    putU32(bytes, 12, height);
    putU32(bytes, 16, width);
    putU32(bytes, 28, mips);
    std::memcpy(bytes.data() + 84, fourCc, 4);
    if (dx10) putU32(bytes, 128, dxgi);
    for (std::size_t i = header; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmor::fuzz::MemoryFile file;
    const std::string& path = file.write(data, size);
    try {
        const velmor::ImportedImage image = velmor::loadDds(path, false);
        VELMOR_FUZZ_CHECK(velmor::isBlockCompressedFormat(image.format));
        VELMOR_FUZZ_CHECK(image.width > 0 && image.height > 0 && image.channels == 4);
        VELMOR_FUZZ_CHECK(image.mipCount >= 1 && image.mipCount <= velmor::fullMipCount(image.width, image.height));
        VELMOR_FUZZ_CHECK(image.pixels.size() ==
                          velmor::textureChainBytes(image.format, image.width, image.height, image.mipCount));
        VELMOR_FUZZ_CHECK(image.pixels.size() <= size);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    return {
        dds(4, 4, 1, "DXT1", 0, kTextureBc1),
        dds(1, 1, 0, "DXT1", 0, kTextureBc1),
        dds(64, 32, 7, "DXT5", 0, kTextureBc3),
        dds(16, 16, 5, "ATI2", 0, kTextureBc5),
        dds(8, 8, 4, "BC5U", 0, kTextureBc5),
        dds(32, 32, 6, "DX10", 98, kTextureBc7),
        dds(5, 3, 3, "DX10", 72, kTextureBc1),
        dds(4, 4, 1, "DX10", 95, kTextureBc7),
        dds(4, 4, 1, "DXT3", 0, kTextureBc3),
    };
}
