// The scene shader's cheap steps against the plain references they replace: the same frames of Service
// Junction are drawn with each step's cheap path and with its reference (the renderer's debug switch),
// read back through the X server and compared. A step passes when the two pictures agree to a peak
// signal-to-noise ratio of at least 35 dB.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "game/game_world.h"
#include "game/materials.h"
#include "render/frame_shader_data.h"
#include "render/textured_scene_context.h"
#include "render/vulkan_context.h"
#include "render/window_capture.h"

namespace velmor {
namespace {

constexpr const char* kTitle = "Velmor shading reference";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kMinimumPsnrDb = 35.0;

// Peak signal-to-noise ratio over the three channels, in dB (infinite for equal pictures).
double psnr(const Picture& a, const Picture& b) {
    double squared = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const Rgb& p = a.pixels[i];
        const Rgb& q = b.pixels[i];
        squared += (p.r - q.r) * (p.r - q.r) + (p.g - q.g) * (p.g - q.g) + (p.b - q.b) * (p.b - q.b);
    }
    const double mean = squared / (3.0 * static_cast<double>(a.pixels.size()));
    return mean > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mean) : INFINITY;
}

class ShadingReference : public testing::Test {
protected:
    VulkanContext context;
    MaterialTextureSet materials;

    void SetUp() override {
        materials = initialiseWithMaterials(context, kTitle, kWidth, kHeight);
        ASSERT_FALSE(HasFailure());
    }

    // The first frames of a fresh run at full scale, so both pictures show the same moment.
    Picture draw(uint32_t referenceBits) {
        EXPECT_TRUE(context.setReferenceShading(referenceBits));
        GameWorld world;
        InputState input;
        input.viewportWidth = kWidth;
        input.viewportHeight = kHeight;
        for (int i = 0; i < 4; ++i) {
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

    void expectMatchesReference(uint32_t bit) {
        const Picture cheap = draw(0);
        const Picture reference = draw(bit);
        ASSERT_EQ(cheap.width, kWidth);
        ASSERT_EQ(reference.pixels.size(), cheap.pixels.size());
        const double db = psnr(cheap, reference);
        EXPECT_GE(db, kMinimumPsnrDb) << "reference bit " << bit;
        RecordProperty("psnr_db", std::to_string(db));
        std::printf("[Shading Reference] bit=%u psnr_db=%.2f\n", bit, db);
    }
};

TEST_F(ShadingReference, TextureSamplingMatchesTheSamplersOwnFiltering) {
    expectMatchesReference(kReferenceShadingSampler);
}

// Hidden pixels left unshaded by the depth pre-pass against every drawn pixel shaded in draw order: the
// nearest surface wins either way.
TEST_F(ShadingReference, DepthPrepassMatchesShadingEveryPixel) {
    expectMatchesReference(kReferenceShadingNoDepthPrepass);
}

// Frames that trace no rays take a pipeline with the tracing code compiled out; it must draw what the
// full shader draws.
TEST_F(ShadingReference, PipelineWithoutRayCodeMatchesTheFullShader) {
    expectMatchesReference(kReferenceShadingOnePipeline);
}

// The SOFTWARE GPU path with every effect: rays through the box hierarchy against rays that test every
// box. Both find the same nearest box, so the pictures agree all but exactly.
TEST_F(ShadingReference, BoxHierarchyMatchesTestingEveryBox) {
    RayTracingSettings rt;
    rt.enabled = 1;
    rt.mode = RayTracingMode::SoftwareGpu;
    rt.shadows = 1;
    rt.reflections = 1;
    rt.ambientOcclusion = 1;
    std::string message;
    ASSERT_TRUE(context.setRayTracingLive(rt, message)) << message;
    expectMatchesReference(kReferenceShadingBoxTraversal);
}

}  // namespace
}  // namespace velmor
