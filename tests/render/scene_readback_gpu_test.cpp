// Draws Service Junction as the game does (world update, material textures, the renderer's frame) and
// reads the window back through the X server, checking that the picture is the lit, textured scene and
// that the CPU ray-traced shadows change it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "game/game_world.h"
#include "game/materials.h"
#include "render/vulkan_context.h"
#include "render/textured_scene_context.h"

namespace velmor {
namespace {

constexpr const char* kTitle = "Velmor scene readback";
constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    int luminance() const { return (2126 * r + 7152 * g + 722 * b) / 10000; }
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

uint32_t bigEndian(const std::vector<uint8_t>& d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

int maskShift(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1u)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Captures the window by its title with xwd and decodes the 24/32-bit ZPixmap it writes.
Picture captureWindow() {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("velmor_readback_" + std::to_string(::getpid()) + ".xwd");
    const std::string command = std::string("xwd -silent -name '") + kTitle + "' -out '" + file.string() + "'";
    Picture picture;
    if (std::system(command.c_str()) != 0) return picture;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    if (d.size() < 100) return picture;
    const uint32_t headerSize = bigEndian(d, 0);
    const uint32_t width = bigEndian(d, 16);
    const uint32_t height = bigEndian(d, 20);
    const uint32_t byteOrder = bigEndian(d, 28);
    const uint32_t bitsPerPixel = bigEndian(d, 44);
    const uint32_t bytesPerLine = bigEndian(d, 48);
    const uint32_t redMask = bigEndian(d, 56);
    const uint32_t greenMask = bigEndian(d, 60);
    const uint32_t blueMask = bigEndian(d, 64);
    const uint32_t colours = bigEndian(d, 76);
    const size_t start = headerSize + size_t{colours} * 12;
    if (bitsPerPixel != 32 || d.size() < start + size_t{bytesPerLine} * height) return picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = start + size_t{y} * bytesPerLine + size_t{x} * 4;
            const uint32_t v = byteOrder == 0 ? (uint32_t{d[at]} | (uint32_t{d[at + 1]} << 8) |
                                                 (uint32_t{d[at + 2]} << 16) | (uint32_t{d[at + 3]} << 24))
                                              : bigEndian(d, at);
            picture.pixels.push_back({static_cast<int>((v & redMask) >> maskShift(redMask)),
                                      static_cast<int>((v & greenMask) >> maskShift(greenMask)),
                                      static_cast<int>((v & blueMask) >> maskShift(blueMask))});
        }
    }
    return picture;
}

Rgb meanOf(const Picture& p, int y0, int y1) {
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < p.width; ++x) {
            r += p.at(x, y).r;
            g += p.at(x, y).g;
            b += p.at(x, y).b;
            ++n;
        }
    }
    return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

int distance(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

class SceneReadback : public testing::Test {
protected:
    VulkanContext context;
    GameWorld world;
    MaterialTextureSet materials;

    void SetUp() override {
        materials = initialiseWithMaterials(context, kTitle, kWidth, kHeight);
        ASSERT_FALSE(HasFailure());
    }

    Picture drawAndCapture(int frames) {
        InputState input;
        input.viewportWidth = kWidth;
        input.viewportHeight = kHeight;
        for (int i = 0; i < frames; ++i) {
            RenderFrame frame;
            world.update(1.0f / 60.0f, input, frame);
            applyMaterialTextures(frame, materials);
            frame.dynamicResolution = false;
            frame.renderScale = 1.0f;
            EXPECT_TRUE(context.drawFrame(&frame));
        }
        // The software driver hands the image to the X server from its own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return captureWindow();
    }
};

TEST_F(SceneReadback, LitTexturedSceneAndCpuShadows) {
    EXPECT_NE(materials.textureIds[0], 0u);
    const Picture plain = drawAndCapture(6);
    ASSERT_EQ(plain.width, kWidth);
    ASSERT_EQ(plain.height, kHeight);

    // Not a flat clear: many distinct colours, and the upper, middle and lower bands (ceiling and
    // walls, the corridor, the floor) differ from one another.
    std::vector<int> quantised;
    for (const Rgb& p : plain.pixels) quantised.push_back((p.r / 8) << 10 | (p.g / 8) << 5 | (p.b / 8));
    std::sort(quantised.begin(), quantised.end());
    const auto distinct = std::unique(quantised.begin(), quantised.end()) - quantised.begin();
    EXPECT_GT(distinct, 200);
    const Rgb top = meanOf(plain, 0, kHeight / 4);
    const Rgb middle = meanOf(plain, kHeight * 3 / 8, kHeight * 5 / 8);
    const Rgb bottom = meanOf(plain, kHeight * 3 / 4, kHeight);
    EXPECT_GT(distance(top, bottom), 12);
    EXPECT_GT(distance(middle, bottom), 6);

    // Lamp-lit patches: the brightest pixels stand well above the typical one.
    std::vector<int> luminance;
    for (const Rgb& p : plain.pixels) luminance.push_back(p.luminance());
    std::sort(luminance.begin(), luminance.end());
    const int median = luminance[luminance.size() / 2];
    const int bright = luminance[luminance.size() * 99 / 100];
    EXPECT_GT(bright, median + 40);

    // The CPU path with shadows only, as the ray smoke run configures it.
    RayTracingSettings rt;
    rt.enabled = 1;
    rt.mode = RayTracingMode::SoftwareCpu;
    rt.shadows = 1;
    rt.reflections = 0;
    rt.ambientOcclusion = 0;
    rt.rayDistance = 35.0f;
    std::string message;
    ASSERT_TRUE(context.setRayTracingLive(rt, message));
    const Picture shadowed = drawAndCapture(6);
    ASSERT_EQ(shadowed.pixels.size(), plain.pixels.size());
    size_t darker = 0;
    size_t brighter = 0;
    for (size_t i = 0; i < plain.pixels.size(); ++i) {
        const int change = shadowed.pixels[i].luminance() - plain.pixels[i].luminance();
        if (change < -3) ++darker;
        if (change > 3) ++brighter;
    }
    EXPECT_GT(darker, plain.pixels.size() / 200);  // shadows fall on at least 0.5% of the picture
    EXPECT_GT(darker, brighter);
}

}  // namespace
}  // namespace velmor
