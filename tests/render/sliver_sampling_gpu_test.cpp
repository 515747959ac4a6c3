// Texture sampling of triangles that cover almost nothing on screen, on a real device (Mesa's software
// driver under the test X server). Such slivers have coordinates that jump by thousands of texture
// repeats between neighbouring pixels; the software driver's anisotropic filter walks that whole
// footprint, and before the scene shader bounded it a single quad kept the frame from ever finishing.
// A stuck frame shows as the test running into its time limit. Both scene draw paths are drawn: the
// footprint filter that the software driver takes, and the sampler that every other device uses.

#include <gtest/gtest.h>

#include <array>

#include "render/scene_draw_paths.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

mat4 matrixOf(const std::array<float, 16>& columnMajor) {
    mat4 m;
    for (size_t i = 0; i < columnMajor.size(); ++i) m.data()[i] = columnMajor[i];
    return m;
}

// A frame captured from the game: the Service Junction start camera (78 degree vertical field of view,
// 16:9, at (0, 1.68, -15) looking down +z) and a stalker's eye 49 m away, a box of 9 x 6 x 3.5 cm
// turned so that one of its faces is within a hair of edge-on. On the 832 x 467 render target it is
// about half a pixel wide, and the white texture it is drawn with has a single level, so no mip level
// can shrink its footprint.
RenderFrame distantEyeFrame() {
    RenderFrame frame;
    frame.dynamicResolution = false;
    frame.renderScale = 1.0f;
    frame.cameraPosition = {0.0f, 1.68f, -15.0f};
    frame.viewProjection = matrixOf({-0.69462961f, 0, 0, 0, 0, -1.23489714f, 0, 0, 0, 0, 1.00017142f, 1, 0,
                                     2.07462716f, 14.9425611f, 15});
    frame.auxMatrix = frame.viewProjection;
    SceneObject eye;
    eye.kind = kSceneObjectBox;
    eye.textureId = 0;
    eye.model = matrixOf({-0.0332621224f, 0, 0.0836279392f, 0, 0, 0.0599999949f, 0, 0, -0.0325219743f, 0,
                          -0.0129352696f, 0, -7.40054417f, 1.81999993f, 34.0979385f, 1});
    eye.localRadius = 1.0f;
    frame.objects.push_back(eye);
    return frame;
}

class SliverSamplingGpu : public testing::TestWithParam<SceneDrawPath> {};

TEST_P(SliverSamplingGpu, FramesWithAnEdgeOnSubPixelFaceFinish) {
    RendererConfig config;
    config.title = "Velmor sliver sampling";
    config.width = 832;
    config.height = 467;
    config.vsync = 0;
    VulkanContext context;
    testing::internal::CaptureStdout();
    const bool ready = context.initialize(config);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ready);
    testing::internal::CaptureStdout();
    const bool switched = context.setSceneDrawPath(GetParam());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(switched);
    ASSERT_EQ(context.swapchainExtent().width, 832u);
    ASSERT_EQ(context.swapchainExtent().height, 467u);

    RenderFrame frame = distantEyeFrame();
    // More frames than are in flight, so the first ones have been waited for before the last returns.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(context.drawFrame(&frame)) << "frame " << i;
    EXPECT_EQ(context.lastRenderExtent().width, 832u);
    context.shutdown();
}

VELMOR_ON_BOTH_SCENE_DRAW_PATHS(SliverSamplingGpu);

}  // namespace
}  // namespace velmor
