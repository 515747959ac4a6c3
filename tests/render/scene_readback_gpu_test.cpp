// Draws Service Junction as the game does (world update, material textures, the renderer's frame) and
// reads the window back through the X server, checking that the picture is the lit, textured scene and
// that the CPU ray-traced shadows change it, on the software rasteriser's path that the software
// driver takes and on the standard path of every other device.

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
#include "render/scene_draw_paths.h"
#include "render/vulkan_context.h"
#include "render/textured_scene_context.h"
#include "render/window_capture.h"

namespace velmor {
namespace {

constexpr const char* kTitle = "Velmor scene readback";
constexpr int kWidth = 640;
constexpr int kHeight = 360;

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

class SceneReadback : public testing::TestWithParam<SceneDrawPath> {
protected:
    VulkanContext context;
    GameWorld world;
    MaterialTextureSet materials;

    void SetUp() override {
        materials = initialiseWithMaterials(context, kTitle, kWidth, kHeight);
        ASSERT_FALSE(HasFailure());
        testing::internal::CaptureStdout();
        const bool switched = context.setSceneDrawPath(GetParam());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(switched);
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
        return captureWindow(kTitle);
    }
};

TEST_P(SceneReadback, LitTexturedSceneAndCpuShadows) {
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

VELMOR_ON_BOTH_SCENE_DRAW_PATHS(SceneReadback);

}  // namespace
}  // namespace velmor
