// Upscaling on a real device (Mesa's software driver under the test X server) with our own plugin
// staged beside this test as the FSR 3.1 plugin (see CMakeLists.txt): start-up, live switches, a
// swapchain rebuild, dispatches per frame, and the upscaled picture read back from the window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/game_world.h"
#include "game/materials.h"
#include "platform/sdl/sdl3_video.h"
#include "render/textured_scene_context.h"
#include "render/vulkan_context.h"
#include "render/window_capture.h"

namespace velmor {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

constexpr const char* kTitle = "Velmor upscaling test";
constexpr int kWidth = 640;
constexpr int kHeight = 360;

UpscalingSettings fsr(bool enabled) {
    UpscalingSettings s;
    s.enabled = enabled ? 1 : 0;
    s.kind = UpscalerKind::AmdFsr31;
    s.quality = UpscalerQuality::Quality;
    s.sharpness = 0.2f;
    return s;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& start) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) out.push_back(line);
    return out;
}

class Upscaling : public testing::Test {
protected:
    VulkanContext context;
    GameWorld world;
    MaterialTextureSet materials;
    std::string startupOutput;

    void SetUp() override {
        RendererConfig config;
        config.title = kTitle;
        config.width = kWidth;
        config.height = kHeight;
        config.upscaling = fsr(true);
        testing::internal::CaptureStdout();
        const bool ready = context.initialize(config);
        MaterialLoadContext load;
        load.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
        load.backend = &context;
        if (ready)
            for (const char* name : kMaterialLoadOrder) loadMaterialTexture(load, name);
        startupOutput = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ready);
        materials = materialSetFromCache(load);
    }

    void draw(int frames) {
        InputState input;
        input.viewportWidth = kWidth;
        input.viewportHeight = kHeight;
        for (int i = 0; i < frames; ++i) {
            SDL_Event event;
            while (sdl::PollEvent(&event)) {
            }
            RenderFrame frame;
            world.update(1.0f / 60.0f, input, frame);
            applyMaterialTextures(frame, materials);
            frame.dynamicResolution = false;
            frame.renderScale = 1.0f;
            ASSERT_TRUE(context.drawFrame(&frame));
        }
    }

    Picture capture() {
        // The software driver hands the image to the X server from its own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return captureWindow(kTitle);
    }
};

TEST_F(Upscaling, PluginStartsDispatchesAndFollowsLiveSwitchesAndRebuilds) {
    const std::vector<std::string> started = linesWith(startupOutput, "[Upscaling] plugin=");
    ASSERT_EQ(started.size(), 1u) << startupOutput;
    EXPECT_EQ(started[0],
              "[Upscaling] plugin=velmor.reference vendor=Velmor version=1.0.0 | spatial resample 640x360, 21 device "
              "functions resolved | quality=QUALITY scale=1.5x");
    const UpscalingState& state = context.upscalingState();
    EXPECT_EQ(state.active, 1);
    EXPECT_EQ(state.selected, UpscalerKind::AmdFsr31);
    EXPECT_EQ(state.pluginActive, 1);
    EXPECT_EQ(state.dispatched, 0);
    EXPECT_EQ(context.upscaleOutputImageCount(), context.swapchainImageCount());
    // The software driver offers formatless storage writes, so a BGRA swapchain keeps its layout.
    EXPECT_NE(context.upscaleOutputFormat(), VK_FORMAT_UNDEFINED);

    draw(3);
    EXPECT_EQ(context.upscalerDispatchCount(), 3u);
    EXPECT_EQ(state.dispatched, 1);
    EXPECT_EQ(context.lastRenderExtent().width, 426u);  // 640 / 1.5
    EXPECT_EQ(context.lastRenderExtent().height, 240u);
    // An image index past the output images records nothing: a null command buffer is never touched.
    EXPECT_FALSE(context.dispatchUpscaler(VK_NULL_HANDLE, static_cast<uint32_t>(context.upscaleOutputImageCount()),
                                          426, 240, 0.016f));
    EXPECT_EQ(context.upscalerDispatchCount(), 3u);

    std::string message;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context.setUpscalingLive(fsr(false), message));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[Upscaling] OFF reason=disabled\n"));
    EXPECT_EQ(message, "Upscaling live: OFF / QUALITY");
    EXPECT_EQ(state.active, 0);
    EXPECT_EQ(state.pluginActive, 0);
    EXPECT_EQ(context.upscaleOutputImageCount(), 0u);
    draw(2);
    EXPECT_EQ(context.upscalerDispatchCount(), 3u);
    EXPECT_EQ(context.lastRenderExtent().width, 640u);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(context.setUpscalingLive(fsr(true), message));
    EXPECT_EQ(linesWith(testing::internal::GetCapturedStdout(), "[Upscaling] plugin=").size(), 1u);
    EXPECT_EQ(message, "Upscaling live: AMD FSR 3.1 / QUALITY");
    EXPECT_EQ(state.pluginActive, 1);
    draw(2);
    EXPECT_EQ(context.upscalerDispatchCount(), 5u);

    // A new window size rebuilds the swapchain, and with it the plugin instance at the new size.
    sdl::SetWindowSize(context.sdlWindow(), 400, 300);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 30 && context.swapchainExtent().width != 400u; ++i) {
        draw(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string rebuilt = testing::internal::GetCapturedStdout();
    ASSERT_EQ(context.swapchainExtent().width, 400u);
    const std::vector<std::string> restarted = linesWith(rebuilt, "[Upscaling] plugin=");
    ASSERT_FALSE(restarted.empty()) << rebuilt;
    EXPECT_THAT(restarted.back(), HasSubstr("| spatial resample 400x300, "));
    EXPECT_EQ(context.upscaleOutputImageCount(), context.swapchainImageCount());
    const uint64_t before = context.upscalerDispatchCount();
    draw(2);
    EXPECT_EQ(context.upscalerDispatchCount(), before + 2);
    EXPECT_EQ(context.lastRenderExtent().width, 266u);
    EXPECT_EQ(context.lastRenderExtent().height, 200u);
}

TEST_F(Upscaling, UpscaledFrameShowsTheSceneAtDisplaySize) {
    draw(6);
    const Picture upscaled = capture();
    ASSERT_EQ(upscaled.width, kWidth);
    ASSERT_EQ(upscaled.height, kHeight);
    EXPECT_EQ(context.upscalerDispatchCount(), 6u);

    std::string message;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.setUpscalingLive(fsr(false), message));
    testing::internal::GetCapturedStdout();
    draw(6);
    const Picture native = capture();
    ASSERT_EQ(native.pixels.size(), upscaled.pixels.size());

    // The same view drawn at two thirds of the size and resampled: the whole window is covered (no
    // black margin from a render-size image left in a corner) and every 40-pixel block keeps its
    // brightness within a few steps of the native picture.
    const int block = 40;
    int blocksCompared = 0;
    int blocksOff = 0;
    for (int by = 0; by + block <= kHeight; by += block) {
        for (int bx = 0; bx + block <= kWidth; bx += block) {
            long a = 0, b = 0;
            for (int y = by; y < by + block; ++y)
                for (int x = bx; x < bx + block; ++x) {
                    a += upscaled.at(x, y).luminance();
                    b += native.at(x, y).luminance();
                }
            a /= block * block;
            b /= block * block;
            ++blocksCompared;
            if (std::abs(a - b) > 8) ++blocksOff;
        }
    }
    EXPECT_LE(blocksOff, blocksCompared / 20) << blocksOff << " of " << blocksCompared << " blocks differ";
    long bottomRight = 0;
    for (int y = kHeight - block; y < kHeight; ++y)
        for (int x = kWidth - block; x < kWidth; ++x) bottomRight += upscaled.at(x, y).luminance();
    EXPECT_GT(bottomRight / (block * block), 2);
}

}  // namespace
}  // namespace velmor
