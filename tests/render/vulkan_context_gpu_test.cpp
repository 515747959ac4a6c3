// The Vulkan backend on a real device: Mesa's software driver under the test X server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <sstream>
#include <thread>

#include <SDL.h>

#include "core/job_system.h"
#include "platform/sdl/sdl3_video.h"
#include "render/upscale/probes.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

using testing::HasSubstr;

// Builds the small window config that these tests share: 320x240 with vsync off, and multi-GPU off
// so that initialise creates one context. The size checks below depend on these numbers, such as a
// swapchain 320 wide and a render extent of 160 at half scale.
RendererConfig smallConfig() {
    RendererConfig config;
    config.title = "Velmor render test";
    config.width = 320;
    config.height = 240;
    config.vsync = 0;
    config.multiGpuMode = MultiGpuMode::Off;  // one context, whatever GPUs the machine has
    return config;
}

// Splits captured output into lines without their newlines, so that whole lines can be matched as
// elements and their order checked.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Builds an RGBA8 texture with four bytes per pixel, every byte set to value. For example, rgba(4,
// 4) holds 64 bytes, which the refusal case below cuts to 63.
TextureData rgba(int w, int h, uint8_t value = 128) {
    TextureData t;
    t.width = w;
    t.height = h;
    t.format = kTextureRgba8;
    t.bytes.assign(static_cast<size_t>(w * h * 4), value);
    return t;
}

// One triangle with vertices at the origin, (1,0) and (0,1), indexed 0,1,2, so the upload log
// reads verts=3 tris=1.
MeshData triangleMesh() {
    MeshData mesh;
    mesh.vertices.resize(3);
    mesh.vertices[1].position[0] = 1.0f;
    mesh.vertices[2].position[1] = 1.0f;
    mesh.indices = {0, 1, 2};
    return mesh;
}

class VulkanContextGpu : public testing::Test {
protected:
    // Clears both variables that some tests set, so that a forced adapter index or a draw-path
    // override does not carry over into the next test in the same process.
    void TearDown() override {
        unsetenv("VELMOR_VULKAN_GPU_INDEX");
        unsetenv(kSceneDrawPathVariable);
    }
};

TEST_F(VulkanContextGpu, InitialisePrintsItsLinesAndShutsDownTwice) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    const bool ok = context.initialize(smallConfig());
    const std::vector<std::string> out = lines(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(ok);
    EXPECT_TRUE(context.isReady());

    const std::string gpu = context.gpuName();
    EXPECT_THAT(gpu, HasSubstr("llvmpipe"));
    std::ostringstream workers;
    workers << "[Renderer] CPU workers: " << context.workerCount() << " / logical threads "
            << hardwareThreadCount();
    std::ostringstream swapchain;
    swapchain << "[Renderer] Swapchain: " << context.swapchainExtent().width << "x"
              << context.swapchainExtent().height << " images=" << context.swapchainImageCount();
    // The startup lines are checked as a set with no order between them; only the order of the
    // closing lines is tested below.
    EXPECT_THAT(out, testing::IsSupersetOf(
                         {std::string("[Renderer] Geometry kit: HOST_VISIBLE baseline + DEVICE_LOCAL optimized | "
                                      "box=36 verts cylinder=240 verts"),
                          std::string("[Renderer] Texture upload RGBA 1x1 mips=1 handle=1"),
                          std::string("[Renderer] 3D material pipeline ready (depth + lit primitives)"),
                          std::string("[Upscaling] OFF reason=disabled"), "[Renderer] Vulkan GPU: " + gpu,
                          // The software driver is a CPU device.
                          std::string("[Renderer] Scene draw path=software-rasterizer texture_filter=footprint "
                                      "depth_prepass=ON untraced_pipeline=ON source=device_type"),
                          workers.str(), std::string("[Renderer] Multi-GPU: Single GPU / no compatible linked Vulkan "
                                                     "device group"),
                          swapchain.str()}));
    // The five closing lines come last, in order.
    ASSERT_GE(out.size(), 5u);
    // In the captured output the GPU name line is fifth from the end and the present-mode line is
    // last; the lines between them are covered only by the superset check above.
    EXPECT_EQ(out[out.size() - 5], "[Renderer] Vulkan GPU: " + gpu);
    // Any of the three present modes is accepted, because the mode the swapchain gets depends on
    // what the surface offers.
    EXPECT_THAT(out.back(), testing::AnyOf("[Renderer] Present mode: MAILBOX (throughput)",
                                           "[Renderer] Present mode: IMMEDIATE (throughput)",
                                           "[Renderer] Present mode: FIFO (throughput)"));
    EXPECT_EQ(context.swapchainExtent().width, 320u);
    EXPECT_EQ(context.swapchainExtent().height, 240u);
    EXPECT_EQ(context.textureCount(), 1u);
    EXPECT_NE(context.depthFormat(), VK_FORMAT_UNDEFINED);
    EXPECT_TRUE(context.indirectDrawSupported());  // lavapipe has both indirect features

    context.shutdown();
    EXPECT_FALSE(context.isReady());
    EXPECT_EQ(context.textureCount(), 0u);
    EXPECT_EQ(sdl::WasInit(sdl::kInitVideo), 0u);  // this context started video, so it stopped it
    // A second shutdown on a context that is already shut down must return quietly; the test only
    // needs it not to fail or crash.
    context.shutdown();

    // A shut-down context can be initialised again.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();
}

TEST_F(VulkanContextGpu, SecondInitialiseRefreshesCopiesOnly) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();

    RendererConfig again = smallConfig();
    again.width = 800;
    again.primaryShare = 0.2f;
    again.mouseSensitivity = 0.1f;
    again.targetFps = 120;
    testing::internal::CaptureStdout();
    // A second initialise on a ready context prints no GPU line and keeps the window and
    // swapchain, so the width stays 320 even though 800 was asked for. It only takes the tunable
    // values, clamped: a share of 0.2 becomes 0.35, a sensitivity of 0.1 becomes 0.2, and 120 fps
    // gives a target of 1000 / 120 = 8.333 ms.
    EXPECT_TRUE(context.initialize(again));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::Not(HasSubstr("[Renderer] Vulkan GPU")));
    EXPECT_EQ(context.swapchainExtent().width, 320u);  // no new window or swapchain
    EXPECT_FLOAT_EQ(context.primaryShare(), 0.35f);
    EXPECT_FLOAT_EQ(context.mouseSensitivity(), 0.2f);
    EXPECT_NEAR(context.dynamicResolutionTargetMs(), 8.333f, 1e-3f);

    // Values past the upper bounds are clamped: a share of 1.5 becomes 0.95 and a sensitivity of
    // 4.0 becomes 3.0. A targetFps of 0 yields a target of 6 ms.
    again.primaryShare = 1.5f;
    again.mouseSensitivity = 4.0f;
    again.targetFps = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context.initialize(again));
    testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(context.primaryShare(), 0.95f);
    EXPECT_FLOAT_EQ(context.mouseSensitivity(), 3.0f);
    EXPECT_FLOAT_EQ(context.dynamicResolutionTargetMs(), 6.0f);
}

TEST_F(VulkanContextGpu, TexturesUploadUpToThePoolSize) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();

    // Handle 0 means no texture. Handle 1 is the white texture made during initialise (the startup
    // line "Texture upload RGBA 1x1 mips=1 handle=1"), so new uploads begin at 2.
    EXPECT_EQ(context.textureHandle(0), 0u);
    EXPECT_NE(context.textureHandle(1), 0u);  // the white texture
    EXPECT_EQ(context.textureHandle(2), 0u);

    testing::internal::CaptureStdout();
    // An RGBA upload is logged with mips=3 for 4x2, a full chain of 4x2, 2x1 and 1x1.
    EXPECT_EQ(context.uploadTexture(rgba(4, 2)), 2u);
    TextureData bc1;
    bc1.width = 5;
    bc1.height = 5;
    bc1.mipCount = 3;
    bc1.format = kTextureBc1;
    // 48 bytes is exactly the 5x5 BC1 chain at 8 bytes per 4x4 block: 2x2 blocks (32 bytes) for
    // 5x5, then one block for 2x2 and one for 1x1.
    bc1.bytes.assign(48, 0x55);
    EXPECT_EQ(context.uploadTexture(bc1), 3u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[Renderer] Texture upload RGBA 4x2 mips=3 handle=2\n"));
    EXPECT_THAT(out, HasSubstr("[Renderer] Texture upload BC 5x5 mips=3 handle=3\n"));

    // Refusals: too few bytes, empty sizes, an impossible mip chain, an unknown format.
    TextureData shortBc1 = bc1;
    // One byte short of the 48 is refused, and so is an RGBA 4x4 texture at 63 of its 64 bytes; a
    // zero width is refused too.
    shortBc1.bytes.resize(47);
    EXPECT_EQ(context.uploadTexture(shortBc1), 0u);
    TextureData shortRgba = rgba(4, 4);
    shortRgba.bytes.resize(63);
    EXPECT_EQ(context.uploadTexture(shortRgba), 0u);
    EXPECT_EQ(context.uploadTexture(rgba(0, 4)), 0u);
    // Stderr is captured around the two mip-count cases, and both of their messages are checked.
    testing::internal::CaptureStderr();
    TextureData noMips = bc1;
    noMips.mipCount = 0;
    EXPECT_EQ(context.uploadTexture(noMips), 0u);
    TextureData tooManyMips = bc1;
    tooManyMips.mipCount = 4;  // a 5 x 5 chain has 3 levels
    // Four levels would need only 56 bytes, so 64 is enough and the refusal comes from the level
    // count alone.
    tooManyMips.bytes.assign(64, 0);
    EXPECT_EQ(context.uploadTexture(tooManyMips), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[Renderer] Texture mip count invalid: 0"));
    EXPECT_THAT(err, HasSubstr("[Renderer] Texture mip count invalid: 4"));
    TextureData unknown = rgba(1, 1);
    // Format 7 is neither of the two formats used here. After every refusal the count stays at 3:
    // the white texture plus the two accepted uploads.
    unknown.format = 7;
    EXPECT_EQ(context.uploadTexture(unknown), 0u);
    EXPECT_EQ(context.textureCount(), 3u);

    testing::internal::CaptureStdout();
    // Handles are handed out in sequence up to kMaxTextures, so handle kMaxTextures is the last
    // valid one and the next upload returns 0.
    for (uint32_t expected = 4; expected <= kMaxTextures; ++expected)
        ASSERT_EQ(context.uploadTexture(rgba(1, 1)), expected);
    EXPECT_EQ(context.uploadTexture(rgba(1, 1)), 0u);  // the 513th
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.textureCount(), kMaxTextures);
    EXPECT_NE(context.textureHandle(kMaxTextures), 0u);
    EXPECT_EQ(context.textureHandle(kMaxTextures + 1), 0u);
}

TEST_F(VulkanContextGpu, MeshesAreCreatedDestroyedAndReused) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // Mesh handles start at 1. Destroying handle 1 frees its slot, which the next upload takes
    // again (logged "(reused)"); a second destroy, handle 0 and handle 9 past the table change
    // nothing. The table size stays 2 because reuse does not grow it.
    EXPECT_EQ(context.uploadMesh(triangleMesh()), 1u);
    EXPECT_EQ(context.uploadMesh(triangleMesh()), 2u);
    context.destroyMesh(1);
    context.destroyMesh(1);  // already free
    context.destroyMesh(0);
    context.destroyMesh(9);
    EXPECT_EQ(context.uploadMesh(triangleMesh()), 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(lines(out), testing::ElementsAre("[Renderer] Mesh upload DEVICE_LOCAL handle=1 verts=3 tris=1",
                                                 "[Renderer] Mesh upload DEVICE_LOCAL handle=2 verts=3 tris=1",
                                                 "[Renderer] Mesh upload DEVICE_LOCAL handle=1 (reused) verts=3 tris=1"));
    EXPECT_EQ(context.meshTableSize(), 2u);
    MeshData noIndices = triangleMesh();
    noIndices.indices.clear();
    // A mesh with no indices is refused with handle 0.
    EXPECT_EQ(context.uploadMesh(noIndices), 0u);
}

TEST_F(VulkanContextGpu, ForcedIndexAndEnvironmentChooseTheDevice) {
    {
        VulkanContext context;
        RendererConfig config = smallConfig();
        // Forcing index 0 through the config logs the chosen adapter by name, and the multi-GPU
        // status names it as forced.
        config.forcedGpuIndex = 0;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(context.initialize(config));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("[Renderer] Forced Vulkan GPU index 0: " + context.gpuName() + "\n"));
        EXPECT_EQ(context.multiGpuStatus(), "Forced Vulkan adapter #0 / single GPU");
    }
    {
        // The environment string "0x" is taken as index 0, since the status names adapter #0, even
        // though the config forces nothing.
        setenv("VELMOR_VULKAN_GPU_INDEX", "0x", 1);
        VulkanContext context;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(context.initialize(smallConfig()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(context.multiGpuStatus(), "Forced Vulkan adapter #0 / single GPU");
    }
    {
        // The string "x" is reported on stderr as invalid, and selection falls back to automatic.
        // The config's index 5, which is out of range, is passed over without a message, so the
        // status shows no forced adapter.
        setenv("VELMOR_VULKAN_GPU_INDEX", "x", 1);
        VulkanContext context;
        RendererConfig config = smallConfig();
        config.forcedGpuIndex = 5;  // out of range: passed over silently
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(context.initialize(config));
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, testing::Not(HasSubstr("forcedGpuIndex")));
        EXPECT_THAT(err, HasSubstr("[Renderer] VELMOR_VULKAN_GPU_INDEX is invalid or adapter cannot present; "
                                   "falling back to auto selection\n"));
        EXPECT_EQ(context.multiGpuStatus(), "Single GPU / no compatible linked Vulkan device group");
    }
}

TEST_F(VulkanContextGpu, RayTracingResolvesAgainstTheChosenDevice) {
    VulkanContext context;
    RendererConfig config = smallConfig();
    config.rayTracing.enabled = 1;
    config.rayTracing.mode = RayTracingMode::Hardware;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(config));  // no hardware ray tracing here: never fatal
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.rayTracingState().active, 0);
    // Without hardware ray tracing the request stays inactive, and its reason is the one from the
    // capability probe, which ran on the chosen GPU because the names match.
    EXPECT_EQ(context.rayTracingState().reason, context.rayTracingCapabilities().reason);
    EXPECT_EQ(context.rayTracingCapabilities().gpuName, context.gpuName());

    std::string message;
    RayTracingSettings gpuPath = config.rayTracing;
    gpuPath.mode = RayTracingMode::SoftwareGpu;
    gpuPath.quality = RayTracingQuality::Ultra;
    // Live switches to both software paths succeed, each message names the mode and quality, and
    // the state's path follows the last switch.
    EXPECT_TRUE(context.setRayTracingLive(gpuPath, message));
    EXPECT_EQ(message, "RT live: SOFTWARE GPU / ULTRA");
    gpuPath.mode = RayTracingMode::SoftwareCpu;
    EXPECT_TRUE(context.setRayTracingLive(gpuPath, message));
    EXPECT_EQ(message, "RT live: SOFTWARE CPU / ULTRA");
    EXPECT_EQ(context.rayTracingState().path, RayTracingMode::SoftwareCpu);
}

TEST_F(VulkanContextGpu, LiveSwitches) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();

    std::string message;
    testing::internal::CaptureStdout();
    // Turning vsync off matches the config's vsync 0, so nothing is printed and only the message
    // is set. Turning it on switches to FIFO present, and the context stays ready.
    EXPECT_TRUE(context.setVsync(false, message));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the current value rebuilds nothing
    EXPECT_EQ(message, "VSync OFF");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(context.setVsync(true, message));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "VSync ON / present FIFO");
    EXPECT_EQ(context.presentMode(), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_TRUE(context.isReady());

    testing::internal::CaptureStdout();
    // Default settings leave upscaling off, reported with QUALITY. Asking for FSR 3.1 in this test
    // returns false with an "Upscaler unavailable" message, and upscaling stays inactive.
    EXPECT_TRUE(context.setUpscalingLive(UpscalingSettings{}, message));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, "Upscaling live: OFF / QUALITY");
    UpscalingSettings fsr;
    fsr.enabled = 1;
    fsr.kind = UpscalerKind::AmdFsr31;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(context.setUpscalingLive(fsr, message));
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(message, testing::StartsWith("Upscaler unavailable: "));
    EXPECT_EQ(context.upscalingState().active, 0);
}

// The software driver takes the standard path when told to, and draws frames with it.
TEST_F(VulkanContextGpu, SceneDrawPathOverride) {
    // The variable set to "standard" overrides the choice made from the device type: the log names
    // the variable as the source, texture filtering uses the sampler, and both the depth prepass
    // and the untraced pipeline are off. A frame must still draw on this path.
    setenv(kSceneDrawPathVariable, "standard", 1);
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[Renderer] Scene draw path=standard texture_filter=sampler depth_prepass=OFF "
                               "untraced_pipeline=OFF source=VELMOR_SCENE_DRAW_PATH\n"));
    EXPECT_EQ(context.sceneDrawPath(), kStandardSceneDraw);
    EXPECT_TRUE(context.drawFrame(nullptr));
}

// The ray-tracing switch as the frame callback reaches it, through the backend interface, asking for
// HARDWARE on a device without ray queries.
TEST_F(VulkanContextGpu, HardwareRayTracingRequestWithoutRayQueries) {
    VulkanContext context;
    RendererConfig config = smallConfig();
    config.rayTracing.enabled = 1;
    config.rayTracing.mode = RayTracingMode::SoftwareGpu;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(config));
    testing::internal::GetCapturedStdout();
    // Calls go through the IRenderBackend reference. The asserts confirm that the device has no
    // ray queries and that the SoftwareGpu request was applied at start.
    IRenderBackend& backend = context;
    ASSERT_EQ(backend.rayTracingCapabilities().rayQuery, 0);
    ASSERT_EQ(backend.rayTracingState().path, RayTracingMode::SoftwareGpu);

    // HARDWARE here resolves to no path, which needs no other device: applied, with ray tracing off
    // and the capability's reason.
    std::string message;
    RayTracingSettings hardware = config.rayTracing;
    hardware.mode = RayTracingMode::Hardware;
    // Asking for HARDWARE still returns true. The message shows OFF as the resolved path and HIGH
    // as the quality the config left untouched, while requestedMode keeps HARDWARE with nothing
    // running.
    EXPECT_TRUE(backend.setRayTracingLive(hardware, message));
    EXPECT_EQ(message, "RT live: OFF / HIGH");
    EXPECT_EQ(backend.rayTracingState().active, 0);
    EXPECT_EQ(backend.rayTracingState().requestedMode, RayTracingMode::Hardware);
    EXPECT_EQ(backend.rayTracingState().reason, backend.rayTracingCapabilities().reason);
    EXPECT_TRUE(context.drawFrame(nullptr));
}

TEST_F(VulkanContextGpu, VideoStartedElsewhereStaysUp) {
    // Video is started before the context, so the context, destroyed at the closing brace without
    // an explicit shutdown, must leave the subsystem running. The test stops video itself
    // afterwards.
    ASSERT_TRUE(sdl::InitSubSystem(sdl::kInitVideo));
    {
        VulkanContext context;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(context.initialize(smallConfig()));
        testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(sdl::WasInit(sdl::kInitVideo), 0u);
    sdl::QuitSubSystem(sdl::kInitVideo);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Four objects at x = -1.5, -0.5, 0.5 and 1.5 and z = 1, alternating box and cylinder, under a
// view-projection scaled by 0.2, -0.2 and 0.1, with one white point light. Dynamic resolution is
// off, so the render extent follows renderScale alone.
RenderFrame simpleScene(float renderScale) {
    RenderFrame frame;
    frame.dynamicResolution = false;
    frame.renderScale = renderScale;
    frame.viewProjection = mat4Scale(mat4::identity(), {0.2f, -0.2f, 0.1f});
    frame.auxMatrix = frame.viewProjection;
    for (int i = 0; i < 4; ++i)
        frame.objects.emplace_back(i % 2 ? kSceneObjectCylinder : kSceneObjectBox, vec3{i - 1.5f, 0, 1}, vec3{0.8f, 0.8f, 0.8f},
                                   vec4{0.4f, 0.5f, 0.6f, 1.0f}, 0.5f, 0.0f, 0.0f);
    PointLight light;
    light.position = {0, 1, 0};
    light.radius = 5;
    light.color = {1, 1, 1};
    light.intensity = 2;
    frame.lights.push_back(light);
    return frame;
}

TEST_F(VulkanContextGpu, DrawFramePresentsAndAdvances) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();

    // Across three draws the slot goes 0, 1, 0. A null frame still presents and advances the slot,
    // but it does not advance the jitter counter.
    EXPECT_EQ(context.frameSlot(), 0u);
    ASSERT_TRUE(context.drawFrame(nullptr));
    EXPECT_EQ(context.frameSlot(), 1u);
    EXPECT_EQ(context.jitterFrameCounter(), 0u);  // only frames with a RenderFrame count
    EXPECT_EQ(context.lastRenderExtent().width, 320u);

    RenderFrame full = simpleScene(0.999f);  // above the threshold: straight into the swapchain
    ASSERT_TRUE(context.drawFrame(&full));
    EXPECT_EQ(context.frameSlot(), 0u);
    EXPECT_EQ(context.jitterFrameCounter(), 1u);
    EXPECT_EQ(context.lastRenderExtent().width, 320u);

    RenderFrame scaled = simpleScene(0.3f);  // clamped to 0.5, drawn offscreen and blitted
    ASSERT_TRUE(context.drawFrame(&scaled));
    // 320 x 0.5 = 160 and 240 x 0.5 = 120, which shows the requested 0.3 was raised to 0.5.
    EXPECT_EQ(context.lastRenderExtent().width, 160u);
    EXPECT_EQ(context.lastRenderExtent().height, 120u);

    RenderFrame empty;  // no objects: clear and overlay only
    ASSERT_TRUE(context.drawFrame(&empty));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(context.drawFrame(&full));
    EXPECT_GT(context.lastGpuFrameMs(), 0.0f);  // timestamps read back from earlier frames
}

TEST_F(VulkanContextGpu, DrawFrameFollowsTheWindowSize) {
    VulkanContext context;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(smallConfig()));
    testing::internal::GetCapturedStdout();
    RenderFrame frame = simpleScene(1.0f);
    ASSERT_TRUE(context.drawFrame(&frame));

    // The new size takes effect only after events are pumped and drawFrame sees it. The loop
    // therefore draws up to 30 frames with 10 ms pauses until the swapchain is 400 wide, and the
    // rebuild output is captured and discarded.
    sdl::SetWindowSize(context.sdlWindow(), 400, 300);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 30 && context.swapchainExtent().width != 400u; ++i) {
        SDL_Event event;
        while (sdl::PollEvent(&event)) {
        }
        ASSERT_TRUE(context.drawFrame(&frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(context.swapchainExtent().width, 400u);
    EXPECT_EQ(context.swapchainExtent().height, 300u);
    ASSERT_TRUE(context.drawFrame(&frame));
    // At scale 1.0 the render extent follows the rebuilt swapchain's width.
    EXPECT_EQ(context.lastRenderExtent().width, 400u);
}

}  // namespace
}  // namespace velmor
