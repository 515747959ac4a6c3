/*
 * Unit checks of the split-frame rules that need no GPU: how a width is cut into a primary strip
 * and a worker strip, how a frame's objects are culled to one strip's columns, when the Auto
 * controller engages and parks, how the share override is parsed and clamped, which adapter
 * becomes the secondary, and what renderer config the worker receives. Each test feeds fixed
 * inputs to one free function or to a fresh controller and compares exact results. The numbers
 * fixed here, such as 30 frames to engage and 180 to park, are the ones the two-GPU tests count
 * on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/math.h"
#include "render/multigpu/split_frame.h"

namespace velmor {
namespace {

TEST(SplitStrips, SeamFollowsTheShareAndNeverLeavesAnEmptyStrip) {
    struct Case {
        uint32_t width;
        float share;
        uint32_t primary;
        uint32_t worker;
    };
    // The primary width is share × width rounded, so 101 × 0.5 = 50.5 becomes 51, but a width of
    // two or more keeps at least one column on each side: 2 × 0.95 = 1.9 would round to 2 and
    // instead gives 1 and 1.
    const Case cases[] = {
        {1920, 0.5f, 960, 960},  {1920, 0.95f, 1824, 96}, {1920, 0.35f, 672, 1248},
        {2, 0.95f, 1, 1},        {3, 0.35f, 1, 2},        {101, 0.5f, 51, 50},
        {1, 0.5f, 1, 0},  // a single column never splits
        {0, 0.5f, 0, 0},
    };
    for (const Case& c : cases) {
        const StripSplit split = splitStrips(c.width, c.share);
        EXPECT_EQ(split.primaryWidth, c.primary) << c.width << " " << c.share;
        EXPECT_EQ(split.workerWidth, c.worker) << c.width << " " << c.share;
        // When the worker has columns, its strip starts exactly where the primary's ends, so the
        // two strips cover the width with no gap.
        if (c.worker > 0) {
            EXPECT_EQ(split.workerX, c.primary) << c.width;
        }
    }
}

// clip = (x, y, z, -z): the camera looks down -z and the device x of a point at depth 1 is its x.
mat4 simpleProjection() {
    mat4 m;
    // Writing -1 here puts -z into clip w, and the zero below removes the constant 1, so an object
    // at z = -1 has w = 1.
    m.m[2][3] = -1.0f;
    m.m[3][3] = 0.0f;
    return m;
}

// With a zero local centre and a local radius of 1, the bounding radius equals the uniform size,
// so each object below has radius 0.1 around its x at depth 1.
SceneObject objectAt(float x, float z, float size, uint32_t id) {
    SceneObject o(kSceneObjectBox, {x, 0.0f, z}, {size, size, size}, {1, 1, 1, 1}, 0.5f, 0.0f, 0.0f);
    o.localCenter = {};
    o.localRadius = 1.0f;
    o.drawId = id;
    return o;
}

std::vector<uint32_t> idsOf(const RenderFrame& frame) {
    std::vector<uint32_t> ids;
    for (const SceneObject& o : frame.objects) ids.push_back(o.drawId);
    return ids;
}

// At width 200 the left strip is columns 0 to 99 and the right strip is columns 100 to 199, so the
// seam sits at device x 0; object 4 at 0.05 with radius 0.1 reaches -0.05 and is kept by both
// strips.
TEST(CullFrameToStrip, EachStripKeepsWhatCanReachItsColumns) {
    RenderFrame frame;
    frame.viewProjection = simpleProjection();
    frame.objects = {
        objectAt(-0.5f, -1.0f, 0.1f, 1),  // left only
        objectAt(0.0f, -1.0f, 0.1f, 2),   // centred on the seam
        objectAt(0.5f, -1.0f, 0.1f, 3),   // right only
        objectAt(0.05f, -1.0f, 0.1f, 4),  // its radius reaches across the seam
        objectAt(5.0f, 1.0f, 0.1f, 5),    // behind the camera
        objectAt(3.0f, -1.0f, 0.1f, 6),   // off screen to the right
        objectAt(-1.1f, -1.0f, 0.1f, 7),  // just past the left edge, inside radius and margin
        objectAt(50.0f, -1.0f, 0.1f, 8),  // never culled
    };
    frame.objects[7].neverCull = 1;

    RenderFrame left = frame;
    cullFrameToStrip(left, 200, 0, 100);
    // The left strip keeps the object behind the camera and the never-cull one, and drops object 3
    // (wholly right of the seam) and object 6 (past every column).
    EXPECT_THAT(idsOf(left), testing::ElementsAre(1, 2, 4, 5, 7, 8));
    // Culling to a strip also turns off staticCache in the culled copy.
    EXPECT_FALSE(left.staticCache);

    RenderFrame right = frame;
    cullFrameToStrip(right, 200, 100, 100);
    // The right strip drops objects 1 and 7, which lie wholly left of the seam.
    EXPECT_THAT(idsOf(right), testing::ElementsAre(2, 3, 4, 5, 8));
    EXPECT_FALSE(right.staticCache);
}

TEST(CullFrameToStrip, ScaledModelsWidenTheirRadius) {
    RenderFrame frame;
    frame.viewProjection = simpleProjection();
    // Centre at device x -0.4; only its longest axis (0.2, along z) times its local radius (2) reaches
    // the seam at 0, so the radius must come from the largest column, not the first.
    SceneObject deep(kSceneObjectBox, {-0.4f, 0.0f, -1.0f}, {0.01f, 0.01f, 0.2f}, {1, 1, 1, 1}, 0.5f, 0.0f, 0.0f);
    // 0.2 × 2 = 0.4 is exactly the gap from -0.4 to the seam; taking the first axis instead would
    // give 0.02 and drop the object.
    deep.localRadius = 2.0f;
    frame.objects = {deep};
    // Culled to the right strip, columns 100 to 199.
    cullFrameToStrip(frame, 200, 100, 100);
    EXPECT_EQ(frame.objects.size(), 1u);
}

TEST(MultiGpuAutoController, EngagesAndParksByConsecutiveFrames) {
    MultiGpuAutoController at60;
    // At 60 fps the budget is 16.67 ms, so engaging needs frames above 70 percent (11.67 ms) and
    // parking needs frames below 45 percent (7.5 ms).
    EXPECT_FLOAT_EQ(autoFrameBudgetMs(60), 1000.0f / 60.0f);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(at60.step(12.0f, 60), MultiGpuAutoController::Event::None);
    // 10 ms lies between 45 and 70 percent, so it resets the over-budget count to zero.
    EXPECT_EQ(at60.step(10.0f, 60), MultiGpuAutoController::Event::None);  // restarts the count
    for (int i = 0; i < 29; ++i) EXPECT_EQ(at60.step(12.0f, 60), MultiGpuAutoController::Event::None);
    EXPECT_FALSE(at60.engaged);
    // The 30th consecutive frame above 70 percent engages the controller.
    EXPECT_EQ(at60.step(12.0f, 60), MultiGpuAutoController::Event::Engaged);
    EXPECT_TRUE(at60.engaged);
    // Engaging clears the over-budget count.
    EXPECT_EQ(at60.overBudgetFrames, 0u);

    for (int i = 0; i < 179; ++i) EXPECT_EQ(at60.step(7.0f, 60), MultiGpuAutoController::Event::None);
    // A 0 ms frame counts as unmeasured and clears both counts, so the 179 earlier frames no
    // longer count toward parking.
    EXPECT_EQ(at60.step(0.0f, 60), MultiGpuAutoController::Event::None);  // unmeasured: both counts reset
    EXPECT_EQ(at60.underBudgetFrames, 0u);
    for (int i = 0; i < 179; ++i) EXPECT_EQ(at60.step(7.4f, 60), MultiGpuAutoController::Event::None);
    // 7.4 ms is under 7.5 ms, and the 180th consecutive such frame parks the controller.
    EXPECT_EQ(at60.step(7.4f, 60), MultiGpuAutoController::Event::Parked);
    EXPECT_FALSE(at60.engaged);
    EXPECT_EQ(at60.underBudgetFrames, 0u);
}

TEST(MultiGpuAutoController, UnlimitedFrameRateUsesAFourMillisecondBudget) {
    // A target of 0 means no frame limit and a 4 ms budget, so 70 percent is 2.8 ms and 45 percent
    // is 1.8 ms.
    EXPECT_FLOAT_EQ(autoFrameBudgetMs(0), 4.0f);
    MultiGpuAutoController unlimited;
    for (int i = 0; i < 29; ++i) unlimited.step(2.9f, 0);  // above 2.8 ms
    EXPECT_EQ(unlimited.step(2.9f, 0), MultiGpuAutoController::Event::Engaged);
    // 2.0 ms lies inside that band, so it leaves both counts at zero.
    for (int i = 0; i < 100; ++i) unlimited.step(2.0f, 0);  // between 45% and 70%: neither count
    EXPECT_EQ(unlimited.underBudgetFrames, 0u);
    EXPECT_EQ(unlimited.overBudgetFrames, 0u);
    for (int i = 0; i < 179; ++i) unlimited.step(1.7f, 0);  // below 1.8 ms
    EXPECT_EQ(unlimited.step(1.7f, 0), MultiGpuAutoController::Event::Parked);
}

TEST(PrimaryShareFromEnvironment, OnlyAFiniteLeadingNumberChangesTheShare) {
    struct Case {
        const char* text;
        float expected;
    };
    // 0.999 is clamped down to 0.95 and 0.1 up to 0.35; "0.8abc" uses its leading 0.8; text with
    // no leading number, empty text, NaN and the infinities keep the fallback, and null means the
    // variable is unset.
    const Case cases[] = {
        {nullptr, 0.6f}, {"0.7", 0.7f},  {"0.999", 0.95f}, {"0.1", 0.35f}, {"0.8abc", 0.8f},
        {"abc", 0.6f},   {"", 0.6f},     {"nan", 0.6f},    {"inf", 0.6f},  {"-inf", 0.6f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(primaryShareFromEnvironment(c.text, 0.6f), c.expected) << (c.text ? c.text : "(unset)");
    // The clamped share feeds splitStrips, giving 1920 × 0.95 = 1824 columns to the primary.
    EXPECT_EQ(splitStrips(1920, primaryShareFromEnvironment("0.999", 0.5f)).primaryWidth, 1824u);
}

TEST(ChooseSecondaryGpu, TakesTheFirstOtherSuitableDeviceOfTheSameModel) {
    // By the test's own names, otherVendor differs from the primary only in the first field,
    // otherDevice only in the second and cannotPresent only in the third.
    const SecondaryGpuCandidate primary{0x10005, 0, true};
    const SecondaryGpuCandidate sameModel{0x10005, 0, true};
    const SecondaryGpuCandidate cannotPresent{0x10005, 0, false};
    const SecondaryGpuCandidate otherDevice{0x10005, 7, true};
    const SecondaryGpuCandidate otherVendor{0x10DE, 0, true};
    // The second argument is the primary's index, and that index is never returned.
    EXPECT_EQ(chooseSecondaryGpu({primary, sameModel}, 0), 1u);
    EXPECT_EQ(chooseSecondaryGpu({sameModel, primary}, 1), 0u);
    // Index 0 cannot present, index 1 is the primary, and indices 2 and 3 are another model, so
    // the first match is index 4.
    EXPECT_EQ(chooseSecondaryGpu({cannotPresent, primary, otherDevice, otherVendor, sameModel}, 1), 4u);
    // No device other than the primary matches, so there is no secondary.
    EXPECT_EQ(chooseSecondaryGpu({primary, otherDevice, otherVendor}, 0), std::nullopt);
    EXPECT_EQ(chooseSecondaryGpu({primary}, 0), std::nullopt);
}

TEST(WorkerRendererConfig, HiddenWorkerOnTheChosenDeviceWithoutExtras) {
    RendererConfig primary;
    primary.title = "Norvastel";
    primary.width = 1600;
    primary.height = 900;
    primary.vsync = 1;
    primary.fullscreen = 1;
    primary.targetFps = 60;
    primary.multiGpuMode = MultiGpuMode::ExplicitSplitFrame;
    primary.primaryShare = 0.6f;
    primary.rayTracing.enabled = 1;
    primary.rayTracing.mode = RayTracingMode::Hardware;
    primary.upscaling.enabled = 1;
    primary.mouseSensitivity = 2.0f;

    // After the primary config come 3 CPU workers and adapter index 1.
    const RendererConfig worker = workerRendererConfig(primary, 3, 1);
    // The worker copies size, share and mouse sensitivity, clears vsync, fullscreen, the frame
    // cap, ray tracing and upscaling, turns multi-GPU off and hides its window.
    EXPECT_EQ(worker.title, "Velmor explicit GPU worker");
    EXPECT_EQ(worker.width, 1600);
    EXPECT_EQ(worker.height, 900);
    EXPECT_EQ(worker.vsync, 0);
    EXPECT_EQ(worker.fullscreen, 0);
    EXPECT_EQ(worker.targetFps, 0u);
    EXPECT_EQ(worker.cpuWorkers, 3u);
    EXPECT_EQ(worker.multiGpuMode, MultiGpuMode::Off);
    EXPECT_EQ(worker.forcedGpuIndex, 1);
    EXPECT_EQ(worker.hiddenWindow, 1);
    EXPECT_EQ(worker.multiGpuWorker, 1);
    EXPECT_FLOAT_EQ(worker.primaryShare, 0.6f);
    EXPECT_FLOAT_EQ(worker.mouseSensitivity, 2.0f);
    EXPECT_EQ(worker.rayTracing.enabled, 0);
    EXPECT_EQ(worker.rayTracing.shadows, 0);
    EXPECT_EQ(worker.rayTracing.reflections, 0);
    EXPECT_EQ(worker.rayTracing.ambientOcclusion, 0);
    EXPECT_EQ(worker.rayTracing.mode, RayTracingMode::Off);
    EXPECT_EQ(worker.rayTracing.quality, RayTracingQuality::Low);
    EXPECT_EQ(worker.upscaling.enabled, 0);
}

TEST(SplitFrameRules, WorkersFormatsAndStripBounds) {
    // The listed pairs fit half of what is left after two threads, rounded down and never below
    // one: (9 - 2) / 2 = 3 and (32 - 2) / 2 = 15.
    EXPECT_EQ(splitFrameCpuWorkers(0), 1u);
    EXPECT_EQ(splitFrameCpuWorkers(2), 1u);
    EXPECT_EQ(splitFrameCpuWorkers(8), 3u);
    EXPECT_EQ(splitFrameCpuWorkers(9), 3u);
    EXPECT_EQ(splitFrameCpuWorkers(32), 15u);

    // Only the listed values are accepted.
    for (uint32_t format : {37u, 43u, 44u, 50u}) EXPECT_TRUE(isStripCopyFormat(format)) << format;
    for (uint32_t format : {0u, 64u, 97u}) EXPECT_FALSE(isStripCopyFormat(format)) << format;

    // 160 + 160 reaches exactly 320 and a height of 240 reaches exactly 240, so the strip fits;
    // one more column or row does not fit, and neither does a strip starting at the right edge or
    // an empty one.
    EXPECT_TRUE(stripFitsImage(160, 160, 240, 320, 240));
    EXPECT_FALSE(stripFitsImage(160, 161, 240, 320, 240));
    EXPECT_FALSE(stripFitsImage(160, 160, 241, 320, 240));
    EXPECT_FALSE(stripFitsImage(320, 1, 1, 320, 240));
    EXPECT_FALSE(stripFitsImage(0, 0, 240, 320, 240));
    // The sum 4400000000 exceeds 32 bits, and the strip must still be rejected.
    EXPECT_FALSE(stripFitsImage(4000000000u, 400000000u, 1, 320, 240));  // no wrap-around

    // false selects the host-staging wording, with the two names placed in the order given.
    EXPECT_EQ(splitFrameReadyStatus(false, "GPU A", "GPU B"),
              "Explicit unlinked SFR host-staging fallback: GPU A + GPU B / GPU0 left half + GPU1 right half / "
              "automatic single-GPU fallback");
}

}  // namespace
}  // namespace velmor
