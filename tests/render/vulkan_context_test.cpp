// The Vulkan backend before any device work: the factory, defaults and a shutdown that touches nothing.

#include <gtest/gtest.h>

#include "core/job_system.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

// The factory recognises only kind 0 here; kinds 1 and -1 yield null. Before any device work, the
// backend still answers every query with a default: empty GPU name, one GPU, single-GPU status,
// CPU ray-tracing capability, Quality upscaling at scale 1, and handle 0 from texture lookups and
// uploads. destroyMesh on an unknown handle must also return quietly.
TEST(RenderBackendFactory, KindsAndDefaults) {
    EXPECT_EQ(createRenderBackend(1), nullptr);
    EXPECT_EQ(createRenderBackend(-1), nullptr);
    std::unique_ptr<IRenderBackend> backend = createRenderBackend(0);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->backendName(), "Vulkan");
    EXPECT_EQ(backend->gpuName(), "");
    EXPECT_EQ(backend->gpuCount(), 1u);
    EXPECT_FALSE(backend->isMultiGpuActive());
    EXPECT_EQ(backend->multiGpuStatus(), "Single GPU");
    EXPECT_EQ(backend->workerCount(), defaultWorkerCount(0));
    EXPECT_EQ(backend->upscalerDispatchCount(), 0u);
    EXPECT_EQ(backend->rayTracingCapabilities().cpu, 1);
    EXPECT_EQ(backend->rayTracingState().active, 0);
    EXPECT_EQ(backend->upscalingState().quality, UpscalerQuality::Quality);
    EXPECT_EQ(backend->upscalingState().renderScaleDivisor, 1.0f);
    EXPECT_EQ(backend->textureHandle(1), 0u);
    EXPECT_EQ(backend->uploadTexture(TextureData{1, 1, 1, kTextureRgba8, {255, 255, 255, 255}}), 0u);
    EXPECT_EQ(backend->uploadMesh(MeshData{}), 0u);
    backend->destroyMesh(1);
}

// A never-initialised context must survive repeated shutdown and refuse live upscaling with a
// message. A target of 0 fps falls back to 6 ms. A target of 60 fps gives 1000 / 60 ≈ 16.6667 ms.
TEST(RenderBackendFactory, UninitialisedShutdownIsHarmless) {
    VulkanContext context;
    context.shutdown();
    context.shutdown();
    EXPECT_FALSE(context.isReady());
    std::string message;
    EXPECT_FALSE(context.setUpscalingLive(UpscalingSettings{}, message));
    EXPECT_EQ(message, "Renderer device not ready");
    context.setTargetFps(0);
    EXPECT_FLOAT_EQ(context.dynamicResolutionTargetMs(), 6.0f);
    context.setTargetFps(60);
    EXPECT_NEAR(context.dynamicResolutionTargetMs(), 16.6667f, 1e-3f);
}

}  // namespace
}  // namespace velmor
