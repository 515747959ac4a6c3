// The scene shader's cheap steps against the plain references they replace: the same frames of Service
// Junction are drawn with each step's cheap path and with its reference (the renderer's debug
// switches), read back through the X server and compared. A step passes when the two pictures agree to
// a peak signal-to-noise ratio of at least 35 dB. The software rasteriser's path, which a CPU device
// takes, is checked step by step and as a whole against the standard path of every other device.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "game/game_world.h"
#include "game/materials.h"
#include "render/device_selection.h"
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
    Picture draw(const SceneDrawPath& path, uint32_t referenceBits) {
        EXPECT_TRUE(context.setSceneDrawPath(path));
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

    void expectMatches(const SceneDrawPath& cheapPath, uint32_t cheapBits, const SceneDrawPath& referencePath,
                       uint32_t referenceBits) {
        const Picture cheap = draw(cheapPath, cheapBits);
        const Picture reference = draw(referencePath, referenceBits);
        ASSERT_EQ(cheap.width, kWidth);
        ASSERT_EQ(reference.pixels.size(), cheap.pixels.size());
        const double db = psnr(cheap, reference);
        const std::string name = std::string(sceneDrawPathName(cheapPath)) + "/" + sceneDrawPathName(referencePath);
        EXPECT_GE(db, kMinimumPsnrDb) << name << " bits " << cheapBits << "/" << referenceBits;
        RecordProperty("psnr_db", std::to_string(db));
        std::printf("[Shading Reference] paths=%s bits=%u/%u psnr_db=%.2f\n", name.c_str(), cheapBits, referenceBits,
                    db);
    }
};

// Each of the software rasteriser's steps against the same path with only that step taken the
// standard way: the texture filter against the sampler's own filtering; the depth pre-pass against
// every drawn pixel shaded in draw order (the nearest surface wins either way); the pipeline with the
// tracing code compiled out against the full shader, for frames that trace no rays.
TEST_F(ShadingReference, EachSoftwareRasterizerStepMatchesTheStandardWay) {
    const SceneDrawPath cheap = kSoftwareRasterizerSceneDraw;
    SceneDrawPath sampler = cheap;
    sampler.footprintFilter = false;
    SceneDrawPath noPrepass = cheap;
    noPrepass.depthPrepass = false;
    SceneDrawPath onePipeline = cheap;
    onePipeline.untracedPipeline = false;
    for (const SceneDrawPath& reference : {sampler, noPrepass, onePipeline}) {
        SCOPED_TRACE(testing::Message() << "filter " << reference.footprintFilter << " prepass "
                                        << reference.depthPrepass << " untraced " << reference.untracedPipeline);
        expectMatches(cheap, 0, reference, 0);
    }
}

// What a CPU device draws against what every other device draws.
TEST_F(ShadingReference, SoftwareRasterizerPathMatchesTheStandardPath) {
    expectMatches(kSoftwareRasterizerSceneDraw, 0, kStandardSceneDraw, 0);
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
    expectMatches(kSoftwareRasterizerSceneDraw, 0, kSoftwareRasterizerSceneDraw, kReferenceShadingBoxTraversal);
}

}  // namespace
}  // namespace velmor
