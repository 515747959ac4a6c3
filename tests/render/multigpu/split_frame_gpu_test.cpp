// The explicit split frame on two real GPUs: the loader sees two copies of Mesa's software driver,
// each its own device group of one, so the worker context, its strip job, the read-back and the
// upload through host memory, the Auto controller and the failover all run for real. Every captured
// console text is also checked for reports of the validation layer, which the test run enables.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "game/game_world.h"
#include "app/material_loader.h"
#include "game/materials.h"
#include "platform/sdl/sdl3_video.h"
#include "render/window_capture.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

using testing::HasSubstr;
using testing::Not;

// Window title shared by every context these tests open; the picture test passes it to
// captureWindow to find the window it has just drawn into.
constexpr const char* kTitle = "Velmor split frame";

// Only title, size and multi-GPU mode are set, and every other field keeps its RendererConfig
// default; the size is 320 by 180 unless a test asks for another.
RendererConfig configFor(MultiGpuMode mode, int width = 320, int height = 180) {
    RendererConfig config;
    config.title = kTitle;
    config.width = width;
    config.height = height;
    config.multiGpuMode = mode;
    return config;
}

// Text printed to standard output and standard error while one step ran.
struct Console {
    std::string out;
    std::string err;
};

// Runs the step with standard output and error captured; the validation layer writes to the former.
template <typename Step>
Console captured(Step&& step) {
    // Both streams are redirected before the step and read back after it, so each Console holds
    // only that step's output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    step();
    Console console{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    // These checks run inside captured itself, so even a step whose Console is thrown away is
    // still screened for validation reports.
    EXPECT_THAT(console.out, Not(HasSubstr("Validation Error")));
    EXPECT_THAT(console.out, Not(HasSubstr("VUID-")));
    return console;
}

// Counts non-overlapping occurrences, because each search resumes past the end of the last match:
// countOf("aaaa", "aa") is 2, not 3.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The game's nine material textures, uploaded through the primary context.
MaterialTextureSet uploadMaterials(VulkanContext& context) {
    // Each name in kMaterialLoadOrder is loaded with the context as the backend, and the set is
    // then read back from the load's cache.
    MaterialLoadContext load;
    load.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
    load.backend = &context;
    for (const char* name : kMaterialLoadOrder) loadMaterialTexture(load, name);
    return materialSetFromCache(load);
}

// Frames of Service Junction as the game builds them, at full scale so the two pictures compare.
class WorldFrames {
public:
    // Not owned by WorldFrames; when set, it must outlive every call to next, which applies it to
    // each frame.
    const MaterialTextureSet* materials = nullptr;

    // Each call advances the world by one 1/60 s step, so repeated calls yield successive frames
    // of the same world.
    RenderFrame next(int width, int height) {
        InputState input;
        input.viewportWidth = width;
        input.viewportHeight = height;
        RenderFrame frame;
        world_.update(1.0f / 60.0f, input, frame);
        if (materials) applyMaterialTextures(frame, *materials);
        // Written after update, so these values override whatever update put into the frame.
        frame.dynamicResolution = false;
        frame.renderScale = 1.0f;
        return frame;
    }

private:
    // Lives as long as the WorldFrames, so each WorldFrames object starts its own world from the
    // beginning.
    GameWorld world_;
};

// Returns true only if every draw succeeded, but it always draws all count frames.
bool drawFrames(VulkanContext& context, WorldFrames& frames, int count) {
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // The extent is read again for each frame, so after a window resize the next frame is
        // built at the new size.
        const RenderFrame frame =
            frames.next(static_cast<int>(context.swapchainExtent().width), static_cast<int>(context.swapchainExtent().height));
        // drawFrame stands first in the expression, so an earlier failed frame cannot
        // short-circuit the later draws.
        ok = context.drawFrame(&frame) && ok;
    }
    return ok;
}

TEST(SplitFrameTwoGpus, ExplicitModeSplitsEveryFrameThroughHostMemory) {
    // An inherited share would move the seam, so the variable is cleared before initialize reads
    // it.
    unsetenv("VELMOR_MGPU_PRIMARY_SHARE");
    VulkanContext context;
    bool ready = false;
    const Console init = captured([&] { ready = context.initialize(configFor(MultiGpuMode::ExplicitSplitFrame)); });
    ASSERT_TRUE(ready);
    const std::string gpu = context.gpuName();
    // The same name appears on both sides because the test expects both adapters to report the
    // primary's name here.
    const std::string status = "Explicit unlinked SFR host-staging fallback: " + gpu + " + " + gpu +
                               " / GPU0 left half + GPU1 right half / automatic single-GPU fallback";
    EXPECT_EQ(context.multiGpuStatus(), status);
    const std::string workers = std::to_string(context.workerCount());
    // The CPU worker count is printed twice, once for each GPU.
    EXPECT_THAT(init.out, HasSubstr("[MultiGPU] " + status + " / CPU workers " + workers + " + " + workers + "\n"));
    EXPECT_THAT(init.out, HasSubstr("[Renderer] Multi-GPU: " + status + "\n"));
    // The primary's initialize logs the worker context being forced onto adapter index 1.
    EXPECT_THAT(init.out, HasSubstr("[Renderer] Forced Vulkan GPU index 1: " + gpu + "\n"));  // the worker
    // Without external-memory support the strips travel through host memory, which matches the
    // host-staging wording of the status.
    EXPECT_THAT(init.err, HasSubstr("[MultiGPU] VK_KHR_external_memory_win32 unavailable; explicit VRAM bridge "
                                    "will fall back to host staging\n"));
    // The count comes from the host's thread count through splitFrameCpuWorkers, whose mapping the
    // unit tests pin down.
    EXPECT_EQ(context.workerCount(), splitFrameCpuWorkers(hardwareThreadCount()));
    ASSERT_NE(context.workerContext(), nullptr);
    EXPECT_EQ(context.workerContext()->workerCount(), context.workerCount());
    EXPECT_TRUE(context.isMultiGpuActive());
    EXPECT_EQ(context.gpuCount(), 2u);
    // Explicit mode splits without condition, so the Auto controller stays off.
    EXPECT_FALSE(context.autoModeOn());

    WorldFrames frames;
    captured([&] { EXPECT_TRUE(drawFrames(context, frames, 5)); });
    // Each of the five frames was composited from two strips.
    EXPECT_EQ(context.splitFramesComposited(), 5u);
    EXPECT_TRUE(context.explicitSplitFrameOn());
    EXPECT_EQ(context.workerContext()->frameSlot(), 1u);  // five strips drawn on the worker
}

TEST(SplitFrameTwoGpus, AutoModeEngagesOverBudgetAndParksUnderIt) {
    VulkanContext context;
    bool ready = false;
    const Console init = captured([&] { ready = context.initialize(configFor(MultiGpuMode::Auto)); });
    ASSERT_TRUE(ready);
    const std::string standby =
        "Explicit unlinked GPU worker ready / Auto standby until primary exceeds 70% frame budget";
    // Auto mode sets up the worker at start-up but leaves it idle, so multi-GPU is not yet active.
    EXPECT_EQ(context.multiGpuStatus(), standby);
    EXPECT_THAT(init.out, HasSubstr("[Renderer] Multi-GPU: " + standby + "\n"));
    EXPECT_TRUE(context.autoModeOn());
    EXPECT_FALSE(context.autoEngaged());
    EXPECT_FALSE(context.isMultiGpuActive());

    WorldFrames frames;
    // Parked: the primary draws alone.
    captured([&] { EXPECT_TRUE(drawFrames(context, frames, 3)); });
    // Nothing is split while the controller is parked.
    EXPECT_EQ(context.splitFramesComposited(), 0u);

    // A 10000 fps limit is a 0.1 ms budget, which a software GPU never meets.
    context.setTargetFps(10000);
    // The controller engages after 30 consecutive over-budget frames, as its unit test shows, so
    // 40 frames leave room for the first frames to be measured.
    const Console engage = captured([&] { EXPECT_TRUE(drawFrames(context, frames, 40)); });
    // Exactly one engage message is expected, because engaging is reported once and not again on
    // every later frame.
    EXPECT_EQ(countOf(engage.out, "[MultiGPU] Auto engaged secondary GPU at primary GPU frame "), 1u);
    EXPECT_TRUE(context.autoEngaged());
    EXPECT_TRUE(context.isMultiGpuActive());
    EXPECT_EQ(context.multiGpuStatus(), "Explicit unlinked Auto ACTIVE / primary exceeded 70% frame budget");
    // Frames drawn after engaging were split.
    EXPECT_GT(context.splitFramesComposited(), 0u);

    // A 1 fps limit is a 1000 ms budget: far below 45% every frame.
    context.setTargetFps(1);
    // Parking takes 180 consecutive under-budget frames, so 185 frames leave five to spare.
    const Console park = captured([&] { EXPECT_TRUE(drawFrames(context, frames, 185)); });
    EXPECT_EQ(countOf(park.out, "[MultiGPU] Auto parked secondary GPU at primary GPU frame "), 1u);
    EXPECT_FALSE(context.autoEngaged());
    EXPECT_EQ(context.multiGpuStatus(), "Explicit unlinked GPU worker ready / Auto standby below 45% frame budget");
    // Parking clears only autoEngaged; the worker stays set up for splitting, so
    // explicitSplitFrameOn remains true.
    EXPECT_TRUE(context.explicitSplitFrameOn());
}

TEST(SplitFrameTwoGpus, SplitPictureMatchesTheSingleGpuPicture) {
    // Each run builds its context, draws and captures the window inside the lambda, before context
    // goes out of scope; each run also starts a fresh WorldFrames, so both pictures show the
    // fourth frame of a new world.
    const auto pictureIn = [](MultiGpuMode mode) {
        VulkanContext context;
        bool ready = false;
        captured([&] { ready = context.initialize(configFor(mode, 480, 270)); });
        EXPECT_TRUE(ready);
        MaterialTextureSet materials;
        captured([&] { materials = uploadMaterials(context); });
        // A nonzero first texture id shows that the upload through the primary produced textures.
        EXPECT_NE(materials.textureIds[0], 0u);
        // Only split mode has a worker; its texture count must equal the primary's, so the
        // worker's strip draws with the same textures.
        if (context.workerContext()) {
            EXPECT_EQ(context.workerContext()->textureCount(), context.textureCount());
        }
        WorldFrames frames;
        frames.materials = &materials;
        captured([&] { EXPECT_TRUE(drawFrames(context, frames, 4)); });
        // Only explicit mode reports multi-GPU activity; Off leaves it false.
        EXPECT_EQ(context.isMultiGpuActive(), mode == MultiGpuMode::ExplicitSplitFrame);
        // The software driver hands the image to the X server from its own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return captureWindow(kTitle);
    };
    const Picture single = pictureIn(MultiGpuMode::Off);
    const Picture split = pictureIn(MultiGpuMode::ExplicitSplitFrame);
    ASSERT_EQ(single.width, 480);
    ASSERT_EQ(split.width, 480);
    // Widths are asserted against 480 and heights against each other, so the pixel loops below
    // stay inside both pictures.
    ASSERT_EQ(single.height, split.height);

    long differing = 0;
    long total = 0;
    long workerSideLit = 0;
    for (int y = 0; y < single.height; ++y) {
        for (int x = 0; x < single.width; ++x) {
            const auto& a = single.at(x, y);
            const auto& b = split.at(x, y);
            // Summed absolute difference over the three channels of one pixel.
            const int d = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            // A pixel counts as differing only when that sum exceeds 24.
            differing += d > 24 ? 1 : 0;
            total += d;
            // At width 480 the right half starts at x 240; a split-picture pixel there with a
            // channel sum over 60 counts as lit.
            if (x >= 240 && b.r + b.g + b.b > 60) ++workerSideLit;
        }
    }
    // 480 × 270 = 129600 pixels.
    const long pixels = static_cast<long>(single.width) * single.height;
    // Fewer than 129600 / 200 = 648 pixels, under 0.5 percent, may differ by more than 24.
    EXPECT_LT(differing, pixels / 200) << "pixels differing by more than 24 levels";
    // The integer mean must stay below 2, so the summed difference over all pixels stays under
    // 259200.
    EXPECT_LT(total / pixels, 2) << "mean difference per pixel";
    // At least 129600 / 20 = 6480 lit pixels are needed, a tenth of the 64800 in the right half.
    EXPECT_GT(workerSideLit, pixels / 20) << "the worker's half shows the scene";
}

TEST(SplitFrameTwoGpus, ResizingTheWindowKeepsSplitting) {
    VulkanContext context;
    bool ready = false;
    captured([&] { ready = context.initialize(configFor(MultiGpuMode::ExplicitSplitFrame)); });
    ASSERT_TRUE(ready);
    WorldFrames frames;
    // Two frames are drawn at the starting 320 width before the resize.
    captured([&] { EXPECT_TRUE(drawFrames(context, frames, 2)); });

    // Widening to 400 means the next draws must rebuild the swapchains of both contexts.
    sdl::SetWindowSize(context.sdlWindow(), 400, 180);
    const Console resized = captured([&] { EXPECT_TRUE(drawFrames(context, frames, 4)); });
    EXPECT_THAT(resized.err, Not(HasSubstr("failover")));
    // The worker's swapchain follows both the primary's width and its height.
    EXPECT_EQ(context.swapchainExtent().width, 400u);
    EXPECT_EQ(context.workerContext()->swapchainExtent().width, 400u);
    EXPECT_EQ(context.workerContext()->swapchainExtent().height, context.swapchainExtent().height);
    EXPECT_TRUE(context.explicitSplitFrameOn());
    // 2 + 4 = 6, so every frame, including those drawn across the resize, was still split.
    EXPECT_EQ(context.splitFramesComposited(), 6u);

    // Narrower than at the start: the strip of the old width would no longer fit.
    sdl::SetWindowSize(context.sdlWindow(), 240, 180);
    // Three frames are drawn at the narrower 240 width.
    const Console narrowed = captured([&] { EXPECT_TRUE(drawFrames(context, frames, 3)); });
    EXPECT_THAT(narrowed.err, Not(HasSubstr("failover")));
    EXPECT_EQ(context.swapchainExtent().width, 240u);
    EXPECT_EQ(context.workerContext()->swapchainExtent().width, 240u);
    EXPECT_TRUE(context.explicitSplitFrameOn());
    // 6 + 3 = 9, so every frame at the narrower width was split too.
    EXPECT_EQ(context.splitFramesComposited(), 9u);
}

TEST(SplitFrameTwoGpus, AFailedWorkerFailsOverOnce) {
    VulkanContext context;
    bool ready = false;
    captured([&] { ready = context.initialize(configFor(MultiGpuMode::ExplicitSplitFrame)); });
    ASSERT_TRUE(ready);
    WorldFrames frames;
    captured([&] { EXPECT_TRUE(drawFrames(context, frames, 2)); });
    // Uses ASSERT because the count check after the failure relies on exactly 2.
    ASSERT_EQ(context.splitFramesComposited(), 2u);

    // A worker that lost its device: its next strip job reports failure.
    context.workerContext()->shutdown();
    // The three draws still report success, because after failover the primary finishes each frame
    // alone.
    const Console failed = captured([&] { EXPECT_TRUE(drawFrames(context, frames, 3)); });
    // Exactly one failover report is expected across the three frames.
    EXPECT_EQ(countOf(failed.err, "[MultiGPU] Secondary worker/compositor failed; failover to primary GPU\n"), 1u);
    EXPECT_EQ(context.multiGpuStatus(), "Explicit unlinked GPU worker lost; continuing on primary GPU");
    EXPECT_FALSE(context.explicitSplitFrameOn());
    EXPECT_FALSE(context.isMultiGpuActive());
    // With the worker lost, only the primary is counted.
    EXPECT_EQ(context.gpuCount(), 1u);
    // Still 2, because none of the three frames after the loss was split.
    EXPECT_EQ(context.splitFramesComposited(), 2u);
    EXPECT_NE(context.workerContext(), nullptr);  // kept until shutdown

    context.shutdown();
    // The primary's shutdown releases the worker context.
    EXPECT_EQ(context.workerContext(), nullptr);
}

TEST(SplitFrameTwoGpus, ShareFromTheEnvironmentMovesTheSeam) {
    // 0.999 lies above the upper clamp.
    setenv("VELMOR_MGPU_PRIMARY_SHARE", "0.999", 1);
    VulkanContext context;
    bool ready = false;
    captured([&] { ready = context.initialize(configFor(MultiGpuMode::ExplicitSplitFrame)); });
    // Cleared straight after initialize, which is where the share is read, so no later test
    // inherits it.
    unsetenv("VELMOR_MGPU_PRIMARY_SHARE");
    ASSERT_TRUE(ready);
    // Clamped to 0.95, the upper bound that primaryShareFromEnvironment applies in its unit test.
    EXPECT_FLOAT_EQ(context.primaryShare(), 0.95f);
    WorldFrames frames;
    captured([&] { EXPECT_TRUE(drawFrames(context, frames, 2)); });
    // Both frames still split, with the worker's strip pushed close to the right edge.
    EXPECT_EQ(context.splitFramesComposited(), 2u);
}

// Run with one software GPU only.
TEST(SplitFrameOneGpu, BothModesReportFewerThanTwoAdapters) {
    // Both multi-GPU modes must fall back in the same way when only one adapter exists.
    for (MultiGpuMode mode : {MultiGpuMode::Auto, MultiGpuMode::ExplicitSplitFrame}) {
        VulkanContext context;
        bool ready = false;
        const Console init = captured([&] { ready = context.initialize(configFor(mode)); });
        ASSERT_TRUE(ready);
        const std::string status = "Single GPU / explicit unlinked requested but fewer than two Vulkan adapters found";
        EXPECT_EQ(context.multiGpuStatus(), status);
        EXPECT_THAT(init.out, HasSubstr("[Renderer] Multi-GPU: " + status + "\n"));
        EXPECT_FALSE(context.isMultiGpuActive());
        // No worker context is created at all.
        EXPECT_EQ(context.workerContext(), nullptr);
        WorldFrames frames;
        captured([&] { EXPECT_TRUE(drawFrames(context, frames, 2)); });
        // The frames are drawn by the primary alone, so nothing is composited.
        EXPECT_EQ(context.splitFramesComposited(), 0u);
    }
}

}  // namespace
}  // namespace velmor
