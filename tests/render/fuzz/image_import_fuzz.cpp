// Image import of every non-DDS file on any bytes: either a runtime error with the import prefix, or
// RGBA8 pixels of the decoded size; decoding again with the flip set gives the same rows bottom up,
// and the renderer's mip chain for small images has the size the upload expects.

#include <stb/stb_image_write.h>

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

constexpr std::uint32_t kMipCheckMaxSide = 64;
// Decoding twice is the flip check's price; huge images (up to the decoder's limit) skip it so one
// input stays within the run's time limit.
constexpr std::size_t kFlipCheckMaxPixels = 1u << 18;

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A width x height test card with `components` channels.
std::vector<unsigned char> card(int width, int height, int components) {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) pixels.push_back(static_cast<unsigned char>(x * 40 + y * 7 + c * 90));
    return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmor::fuzz::MemoryFile file;
    const std::string& path = file.write(data, size);
    velmor::ImportedImage image;
    try {
        image = velmor::importImage(path, false);
    } catch (const std::runtime_error& error) {
        VELMOR_FUZZ_CHECK(std::string(error.what()).rfind("Image import failed: " + path + " : ", 0) == 0);
        return 0;
    }
    VELMOR_FUZZ_CHECK(image.width > 0 && image.height > 0);
    VELMOR_FUZZ_CHECK(image.format == velmor::kTextureRgba8 && image.mipCount == 1 && image.channels == 4);
    const std::size_t rowBytes = std::size_t{image.width} * 4;
    VELMOR_FUZZ_CHECK(image.pixels.size() == rowBytes * image.height);

    if (std::size_t{image.width} * image.height <= kFlipCheckMaxPixels) {
        const velmor::ImportedImage flipped = velmor::importImage(path, true);
        VELMOR_FUZZ_CHECK(flipped.width == image.width && flipped.height == image.height);
        for (std::uint32_t row = 0; row < image.height; ++row) {
            VELMOR_FUZZ_CHECK(std::memcmp(image.pixels.data() + row * rowBytes,
                                          flipped.pixels.data() + (image.height - 1 - row) * rowBytes,
                                          rowBytes) == 0);
        }
    }

    if (image.width <= kMipCheckMaxSide && image.height <= kMipCheckMaxSide) {
        velmor::TextureData texture;
        texture.width = static_cast<std::int32_t>(image.width);
        texture.height = static_cast<std::int32_t>(image.height);
        texture.mipCount = 1;
        texture.format = image.format;
        texture.bytes = image.pixels;
        std::uint32_t levels = 0;
        const std::vector<std::uint8_t> chain = velmor::generateRgbaMips(texture, levels);
        VELMOR_FUZZ_CHECK(levels == velmor::fullMipCount(image.width, image.height));
        VELMOR_FUZZ_CHECK(chain.size() == velmor::textureChainBytes(image.format, image.width, image.height, levels));
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    std::vector<std::string> seeds;
    const auto add = [&seeds](auto&& writer) {
        std::string bytes;
        if (writer(&bytes) != 0) seeds.push_back(bytes);
    };
    const std::vector<unsigned char> rgba = card(5, 3, 4);
    const std::vector<unsigned char> grey = card(7, 2, 1);
    const std::vector<unsigned char> rgb = card(8, 8, 3);
    std::vector<float> hdr;
    for (unsigned char value : card(3, 2, 3)) hdr.push_back(value / 64.0f);
    add([&](std::string* out) { return stbi_write_png_to_func(appendBytes, out, 5, 3, 4, rgba.data(), 5 * 4); });
    add([&](std::string* out) { return stbi_write_png_to_func(appendBytes, out, 7, 2, 1, grey.data(), 7); });
    add([&](std::string* out) { return stbi_write_bmp_to_func(appendBytes, out, 5, 3, 4, rgba.data()); });
    add([&](std::string* out) { return stbi_write_tga_to_func(appendBytes, out, 8, 8, 3, rgb.data()); });
    add([&](std::string* out) { return stbi_write_jpg_to_func(appendBytes, out, 8, 8, 3, rgb.data(), 90); });
    add([&](std::string* out) { return stbi_write_hdr_to_func(appendBytes, out, 3, 2, 3, hdr.data()); });
    seeds.push_back(std::string("P6\n2 1\n255\n") + std::string("\xff\x00\x00\x00\xff\x00", 6));
    seeds.push_back("P5\n1 2\n65535\n\x12\x34\x56\x78");
    // The smallest GIF: one 1 x 1 frame.
    seeds.push_back(std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                                35));
    return seeds;
}
