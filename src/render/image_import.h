#pragma once

// Reads one image file: DDS files with block-compressed data as they are (mip chain included),
// every other format decoded to 8-bit RGBA. Failures throw std::runtime_error whose message is
// "Image import failed: " or "Asset open failed: " followed by the reason or path.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

struct ImportedImage {
    std::string sourcePath;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 4;
    uint32_t mipCount = 1;
    uint8_t format = 0;  // TextureFormat code
    std::vector<uint8_t> pixels;
};

ImportedImage importImage(const std::string& path, bool flipVertically);

// A DirectDraw Surface with BC1, BC3, BC5 or BC7 data, whole mip chain; block data is never flipped,
// so flipVertically set is refused.
ImportedImage loadDds(const std::string& path, bool flipVertically);

// The whole file as bytes.
std::vector<uint8_t> readAssetFile(const std::string& path);

}  // namespace velmor
