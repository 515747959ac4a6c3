// Per-frame CPU work of the renderer: scale, extent and jitter, the shader records, ray-tracing boxes
// and CPU lighting, and draw recording through a logging sink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "render/draw_recording.h"
#include "render/frame_shader_data.h"

namespace velmor {
namespace {

// Builds a box with the given centre, full size and colour; every box in this file passes the same
// three trailing numbers.
SceneObject box(const vec3& position, const vec3& size, const vec4& colour = {1, 1, 1, 1}) {
    return SceneObject(kSceneObjectBox, position, size, colour, 0.7f, 0.0f, 0.0f);
}

TEST(RenderScale, ChoiceAndExtent) {
    DynamicResolutionState state;
    // With no frame the scale is 1 whatever the other inputs are.
    EXPECT_FLOAT_EQ(chooseRenderScale(nullptr, state, 3.0f, false, 1.0f, false), 1.0f);
    RenderFrame frame;
    frame.dynamicResolution = false;
    frame.renderScale = 0.3f;
    // Fixed scale below the floor: 0.3 is raised to 0.5.
    EXPECT_FLOAT_EQ(chooseRenderScale(&frame, state, 0.0f, false, 1.0f, false), 0.5f);
    frame.renderScale = 0.99f;
    EXPECT_FLOAT_EQ(chooseRenderScale(&frame, state, 0.0f, false, 1.0f, false), 0.99f);
    frame.renderScale = 1.0f;
    EXPECT_FLOAT_EQ(chooseRenderScale(&frame, state, 0.0f, true, 2.0f, false), 0.5f);  // upscaler ratio caps it
    EXPECT_FLOAT_EQ(chooseRenderScale(&frame, state, 0.0f, true, 0.5f, false), 1.0f);  // ratio below 1 is 1
    EXPECT_FLOAT_EQ(chooseRenderScale(&frame, state, 0.0f, true, 2.0f, true), 1.0f);   // several GPUs: full
    frame.frameTimeTargetMs = 12.0f;
    chooseRenderScale(&frame, state, 0.0f, false, 1.0f, false);
    // Even a fixed-scale frame copies its frame-time target into the state, here 12ms.
    EXPECT_FLOAT_EQ(state.targetMs, 12.0f);

    // Dynamic resolution steps from the measured GPU time only once there is one.
    DynamicResolutionState dynamic;
    RenderFrame dyn;
    dyn.dynamicResolution = true;
    dyn.renderScale = 0.7f;
    EXPECT_FLOAT_EQ(chooseRenderScale(&dyn, dynamic, 0.0f, false, 1.0f, false), 0.7f);
    // The same single step applied to a copy of the state gives the expected value, so
    // chooseRenderScale takes exactly one step from the 40ms measurement.
    DynamicResolutionState expected = dynamic;
    const float stepped = updateDynamicResolution(expected, 40.0f);
    EXPECT_FLOAT_EQ(chooseRenderScale(&dyn, dynamic, 40.0f, false, 1.0f, false), stepped);

    struct Case {
        VkExtent2D swapchain;
        float scale;
        VkExtent2D expected;
    };
    // Each side is the swapchain side times the scale, truncated, but never below min(64, that
    // side). Examples: 1280*0.99=1267.2 gives 1267; 720*0.99=712.8 gives 712; 100*0.5=50 is raised
    // to 64; 40 and 30 stay because 64 would exceed them; 10*0.6=6 becomes 10 while 200*0.6=120 is
    // kept.
    for (const Case& c : {Case{{100, 100}, 0.5f, {64, 64}}, Case{{1280, 720}, 0.5f, {640, 360}},
                          Case{{1280, 720}, 0.99f, {1267, 712}}, Case{{40, 30}, 0.5f, {40, 30}},
                          Case{{200, 10}, 0.6f, {120, 10}}}) {
        const VkExtent2D e = offscreenRenderExtent(c.swapchain, c.scale);
        EXPECT_EQ(e.width, c.expected.width) << c.swapchain.width << "x" << c.swapchain.height;
        EXPECT_EQ(e.height, c.expected.height) << c.swapchain.width << "x" << c.swapchain.height;
    }
}

TEST(TemporalJitter, HaltonSequence) {
    // Mirrors the index's digits about the point. Base 2: 1 is .1=0.5 and 3 (11) is .11=0.75. Base
    // 3: 5 is 12, giving .21=2/3+1/9=7/9.
    EXPECT_FLOAT_EQ(radicalInverse(2, 1), 0.5f);
    EXPECT_FLOAT_EQ(radicalInverse(2, 3), 0.75f);
    EXPECT_NEAR(radicalInverse(3, 1), 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(radicalInverse(3, 5), 7.0f / 9.0f, 1e-6f);
    // Frame n uses index n+1 minus 0.5. Frame 0 gives x 0.5-0.5=0 and y 1/3-0.5 ≈ -0.1667. Frame 1
    // gives x 0.25-0.5=-0.25.
    const TemporalJitter first = haltonJitter(0, 640, 360);
    EXPECT_FLOAT_EQ(first.pixelX, 0.0f);
    EXPECT_NEAR(first.pixelY, -0.1667f, 1e-4f);
    // Clip offset is 2*pixel/extent, so a pixel offset becomes a fraction of the two-unit clip
    // range.
    EXPECT_NEAR(first.clipY, 2.0f * first.pixelY / 360.0f, 1e-7f);
    const TemporalJitter second = haltonJitter(1, 0, 0);
    EXPECT_FLOAT_EQ(second.pixelX, -0.25f);
    EXPECT_FLOAT_EQ(second.clipX, -0.5f);  // extent 0 divides by 1
}

TEST(RayTracingBoxes, WorldBoxesFromModelMatrices) {
    PreparedRenderFrame prepared;
    prepared.candidates.push_back(box({1, 2, 3}, {2, 4, 6}, {0.1f, 0.2f, 0.3f, 1}));
    SceneObject rotated = box({0, 0, 0}, {1, 1, 1});
    rotated.model = mat4Rotate(mat4::identity(), 0.78539816f, {0, 1, 0});
    prepared.candidates.push_back(rotated);
    prepared.candidates.push_back(box({0, 0, 0}, {2, 0, 2}));
    const std::vector<RayTracingBox> boxes = buildRayTracingBoxes(prepared);
    ASSERT_EQ(boxes.size(), 3u);
    // Position is the centre and size the full extent: centre (1,2,3) with size (2,4,6) gives
    // minimum x 0, maximum y 4 and maximum z 6.
    EXPECT_FLOAT_EQ(boxes[0].minimum.x, 0.0f);
    EXPECT_FLOAT_EQ(boxes[0].maximum.y, 4.0f);
    EXPECT_FLOAT_EQ(boxes[0].maximum.z, 6.0f);
    EXPECT_FLOAT_EQ(boxes[0].color.y, 0.2f);
    // A unit cube turned 45° about y reaches 0.5*(cos45°+sin45°) ≈ 0.7071 in x and z, while y
    // keeps its half height of 0.5.
    EXPECT_NEAR(boxes[1].maximum.x, 0.7071f, 1e-4f);
    EXPECT_NEAR(boxes[1].maximum.z, 0.7071f, 1e-4f);
    EXPECT_FLOAT_EQ(boxes[1].maximum.y, 0.5f);
    EXPECT_FLOAT_EQ(boxes[2].maximum.y, 0.03f);  // flat: the minimum half height
}

// An object on the floor with a roof above it, the sun straight down.
class CpuLighting : public testing::Test {
protected:
    PreparedRenderFrame prepared;
    std::vector<RayTracingBox> boxes;
    RayTracingSettings settings;
    void SetUp() override {
        prepared.frame.sunDirection = {0, -1, 0};
        prepared.frame.cameraPosition = {0, 1, 10};
        prepared.candidates.push_back(box({0, 0.5f, 0}, {1, 1, 1}));          // 0: the object
        prepared.candidates.push_back(box({0, 5.0f, 0}, {4, 0.2f, 4}));       // 1: roof
        boxes = buildRayTracingBoxes(prepared);
        // Each test turns on the CPU path; the individual effects are then switched off one by
        // one.
        settings.enabled = 1;
        settings.mode = RayTracingMode::SoftwareCpu;
    }
};

TEST_F(CpuLighting, ShadowOcclusionAndReflection) {
    settings.reflections = 0;
    settings.ambientOcclusion = 0;
    // Only shadows are on. The roof blocks the straight-down sun, so x drops to 0.34, while y
    // (ambient occlusion) stays 1 and z (reflection) stays 0. w is 1 for a box that exists.
    vec4 l = computeSoftwareLighting(prepared, boxes, 0, settings);
    EXPECT_FLOAT_EQ(l.x, 0.34f);
    EXPECT_FLOAT_EQ(l.y, 1.0f);
    EXPECT_FLOAT_EQ(l.z, 0.0f);
    EXPECT_FLOAT_EQ(l.w, 1.0f);
    // The roof itself sees open sky.
    EXPECT_FLOAT_EQ(computeSoftwareLighting(prepared, boxes, 1, settings).x, 1.0f);
    // Out of range or absent box: lit and open.
    l = computeSoftwareLighting(prepared, boxes, 2, settings);
    // Index 2 is past the two boxes; this result and w=0 tell the caller no box was lit.
    EXPECT_EQ(l.x, 1.0f);
    EXPECT_EQ(l.y, 1.0f);
    EXPECT_EQ(l.z, 0.0f);
    EXPECT_EQ(l.w, 0.0f);
    // Beyond the quality's ray distance (LOW: 30 m) the roof no longer shadows.
    prepared.candidates[1] = box({0, 40.0f, 0}, {4, 0.2f, 4});
    boxes = buildRayTracingBoxes(prepared);
    settings.quality = RayTracingQuality::Low;
    EXPECT_FLOAT_EQ(computeSoftwareLighting(prepared, boxes, 0, settings).x, 1.0f);
}

TEST_F(CpuLighting, AmbientOcclusionFollowsTheSampleCount) {
    settings.shadows = 0;
    settings.reflections = 0;
    // A low lid right above the object: only the straight-up ray hits it within the AO length.
    prepared.candidates[1] = box({0, 1.6f, 0}, {0.6f, 0.2f, 0.6f});
    boxes = buildRayTracingBoxes(prepared);
    settings.quality = RayTracingQuality::Low;  // 1 sample: up only
    // The lid's underside is 0.5 above the object's top. One sample that hits takes 0.52 off y.
    EXPECT_NEAR(computeSoftwareLighting(prepared, boxes, 0, settings).y, 1.0f - 0.52f, 1e-6f);
    settings.quality = RayTracingQuality::Ultra;  // 9 samples, 1 hit
    // Nine samples with one hit: the same 0.52 is averaged over the count, giving 1-0.52/9.
    EXPECT_NEAR(computeSoftwareLighting(prepared, boxes, 0, settings).y, 1.0f - 0.52f / 9.0f, 1e-6f);
    settings.ambientOcclusion = 0;
    EXPECT_FLOAT_EQ(computeSoftwareLighting(prepared, boxes, 0, settings).y, 1.0f);
}

TEST_F(CpuLighting, ReflectionIsTheHitColoursLuminance) {
    settings.shadows = 0;
    settings.ambientOcclusion = 0;
    // The camera looks down the -z axis at the object; the reflected ray leaves its top sloping down
    // and away from the camera, into a wall behind it.
    prepared.candidates[1] = box({0, 0.0f, -3.0f}, {6, 2, 0.5f}, {1, 0, 0, 1});
    boxes = buildRayTracingBoxes(prepared);
    // Red wall: the reflection value is the hit colour's luminance, and red alone weighs 0.2126.
    EXPECT_NEAR(computeSoftwareLighting(prepared, boxes, 0, settings).z, 0.2126f, 1e-5f);
    boxes[1].color = {1, 1, 1, 1};
    EXPECT_NEAR(computeSoftwareLighting(prepared, boxes, 0, settings).z, 1.0f, 1e-5f);
    // Without the wall the reflected ray hits nothing, and the reflection is 0.
    boxes.pop_back();
    EXPECT_FLOAT_EQ(computeSoftwareLighting(prepared, boxes, 0, settings).z, 0.0f);
}

TEST(RayBox, SlabTest) {
    RayTracingBox b;
    b.minimum = {-1, -1, -1, 0};
    b.maximum = {1, 1, 1, 0};
    // From z=-5 along +z the ray meets the face at z=-1 at t=4.
    EXPECT_FLOAT_EQ(rayBoxIntersect({0, 0, -5}, {0, 0, 1}, b, 100), 4.0f);
    EXPECT_FLOAT_EQ(rayBoxIntersect({0, 0, -5}, {0, 0, 1}, b, 3.0f), -1.0f);  // beyond the limit
    EXPECT_FLOAT_EQ(rayBoxIntersect({2, 0, -5}, {0, 0, 1}, b, 100), -1.0f);   // parallel outside
    // From inside, the entry distance is clamped to the 0.001 minimum instead of being zero or
    // negative.
    EXPECT_FLOAT_EQ(rayBoxIntersect({0, 0, 0}, {0, 1, 0}, b, 100), 0.001f);   // starting inside
    EXPECT_FLOAT_EQ(rayBoxIntersect({0, 0, 5}, {0, 0, 1}, b, 100), -1.0f);    // behind
}

TEST(FrameShaderData, EmptyListsBindOneStandIn) {
    PreparedRenderFrame prepared;
    prepared.frame.lightRange = 0.0f;
    RayTracingState state;
    RayTracingSettings settings;
    // Every list gets one default entry so each buffer has something to bind, while the counts
    // (boxCount, tilesX) stay 0 and the entries are not read.
    const FrameShaderData data = buildFrameShaderData(prepared, {640, 360}, nullptr, {}, state, settings, {});
    ASSERT_EQ(data.lights.size(), 1u);
    EXPECT_EQ(data.lights[0].radius, 0.0f);
    ASSERT_EQ(data.cells.size(), 1u);
    EXPECT_EQ(data.cells[0].first, 0u);
    EXPECT_EQ(data.cells[0].count, 0u);
    EXPECT_THAT(data.lightIndices, testing::ElementsAre(0u));
    ASSERT_EQ(data.boxes.size(), 1u);
    EXPECT_EQ(data.params.boxCount, 0u);
    ASSERT_EQ(data.extraMatrices.size(), 1u);
    const mat4 identity = mat4::identity();
    EXPECT_EQ(std::memcmp(&data.extraMatrices[0], &identity, sizeof(mat4)), 0);
    // A light range of 0 becomes 1.
    EXPECT_FLOAT_EQ(data.constants.lightRange, 1.0f);
    EXPECT_EQ(data.constants.tilesX, 0u);  // a grid without cells is not looked up
    EXPECT_FLOAT_EQ(data.constants.invRenderWidth, 1.0f / 640.0f);
    EXPECT_EQ(data.params.path, kShaderPathNone);
}

TEST(FrameShaderData, RecordsFromTheFrame) {
    PreparedRenderFrame prepared;
    prepared.frame.cameraPosition = {1, 2, 3};
    prepared.frame.lightRange = 50.0f;
    prepared.frame.viewProjection.m[3][0] = 7.0f;
    PointLight light;
    light.position = {4, 5, 6};
    light.radius = 3;
    light.direction = {0, -2, 0};
    prepared.frame.lights = {light, light};
    // The grid is 16 by 9 by 24 = 3456 cells. Cell 5 holds lights 0 and 1, and cell 7 holds light
    // 1.
    prepared.lightGrid.cells.assign(size_t{16} * 9 * 24, {});
    prepared.lightGrid.cells[5] = {0, 1};
    prepared.lightGrid.cells[7] = {1};
    DrawBatch withExtras;
    withExtras.object.auxiliary.resize(2);
    prepared.batches = {DrawBatch{}, withExtras};
    prepared.candidates.push_back(box({0, 0, 0}, {1, 1, 1}));

    RayTracingState state;
    state.active = 1;
    state.path = RayTracingMode::SoftwareGpu;
    RayTracingSettings settings;
    settings.quality = RayTracingQuality::Ultra;
    settings.reflections = 0;
    const mat4 previous = mat4Scale(mat4::identity(), {2, 2, 2});
    const FrameShaderData data = buildFrameShaderData(prepared, {100, 50}, &previous, haltonJitter(0, 100, 50), state,
                                                      settings, buildRayTracingBoxes(prepared));
    ASSERT_EQ(data.lights.size(), 2u);
    EXPECT_FLOAT_EQ(data.lights[0].direction.y, -1.0f);  // normalised again
    // Cells are flattened into one index list: cell 5 is first 0 count 2, cell 7 first 2 count 1,
    // and cell 8 starts at 3 with nothing. That gives indices 0, 1, 1.
    EXPECT_EQ(data.cells.size(), 3456u);
    EXPECT_EQ(data.cells[5].first, 0u);
    EXPECT_EQ(data.cells[5].count, 2u);
    EXPECT_EQ(data.cells[7].first, 2u);
    EXPECT_EQ(data.cells[8].first, 3u);
    EXPECT_THAT(data.lightIndices, testing::ElementsAre(0u, 1u, 1u));
    // Tile and slice counts come from the grid's dimensions, 16 wide and 24 deep.
    EXPECT_EQ(data.constants.tilesX, 16u);
    EXPECT_EQ(data.constants.slices, 24u);
    EXPECT_EQ(data.constants.lightCount, 2u);
    EXPECT_FLOAT_EQ(data.constants.previousViewProjection.m[0][0], 2.0f);
    EXPECT_NEAR(data.constants.jitterPixels[1], -0.1667f, 1e-4f);
    EXPECT_EQ(data.params.path, kShaderPathSoftwareGpu);
    // Reflections are off, so only the shadow and occlusion bits are set.
    EXPECT_EQ(data.params.effects, kEffectShadows | kEffectAmbientOcclusion);
    EXPECT_EQ(data.params.boxCount, 1u);
    EXPECT_EQ(data.params.quality, 3u);
    // Ultra quality sets distance 140, occlusion length 3.5 and 9 samples. The same distance fills
    // both distance fields.
    EXPECT_FLOAT_EQ(data.params.maxDistance, 140.0f);
    EXPECT_FLOAT_EQ(data.params.maxDistanceAgain, 140.0f);
    EXPECT_FLOAT_EQ(data.params.aoLength, 3.5f);
    EXPECT_FLOAT_EQ(data.params.sampleCount, 9.0f);
    EXPECT_FLOAT_EQ(data.params.qualityFlag, 1.0f);
    // Only the second batch carries auxiliary matrices, two of them.
    EXPECT_EQ(data.extraMatrices.size(), 2u);

    // Without a valid history the frame's own matrix stands in.
    const FrameShaderData fresh = buildFrameShaderData(prepared, {100, 50}, nullptr, {}, state, settings, {});
    EXPECT_FLOAT_EQ(fresh.constants.previousViewProjection.m[3][0], 7.0f);
    // The first field enables the path; with it at 0 the hardware mode still gives no path.
    EXPECT_EQ(rayTracingShaderPath({1, RayTracingMode::Auto, RayTracingMode::Hardware, ""}), kShaderPathHardware);
    EXPECT_EQ(rayTracingShaderPath({0, RayTracingMode::Auto, RayTracingMode::Hardware, ""}), kShaderPathNone);
}

TEST(FrameInstances, BaseInstancesDrawIdsAndExtras) {
    PreparedRenderFrame prepared;
    DrawBatch a;
    a.instanceTransforms.resize(2);
    a.drawIds = {1, 2};
    a.object.auxiliary.resize(3);
    DrawBatch b;
    b.instanceTransforms.resize(1);  // no draw ids
    prepared.batches = {a, b};
    // With no frame there is one default instance, fully lit, fully open and with no reflection.
    const std::vector<FrameInstance> none = buildFrameInstances(nullptr, {}, false, {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].shadow, 1.0f);
    EXPECT_EQ(none[0].ambientOcclusion, 1.0f);
    EXPECT_EQ(none[0].reflection, 0.0f);
    const std::vector<FrameInstance> instances = buildFrameInstances(&prepared, {}, true, {});
    // Two instances from the first batch plus one from the second.
    ASSERT_EQ(instances.size(), 3u);
    EXPECT_EQ(instances[1].drawId, 2.0f);
    // Every instance of a batch points at that batch's extra matrices. The next batch's instances
    // start after them, so instance 2 starts at 3.
    EXPECT_EQ(instances[0].extraMatrixCount, 3.0f);
    EXPECT_EQ(instances[0].hasExtraMatrices, 1.0f);
    EXPECT_EQ(instances[2].drawId, 0.0f);
    EXPECT_EQ(instances[2].firstExtraMatrix, 3.0f);
    EXPECT_EQ(instances[2].hasExtraMatrices, 0.0f);
    EXPECT_EQ(instances[2].shadow, 1.0f);  // no box for draw id 0
}

// Logs every command as one text line.
class LogSink final : public DrawCommandSink {
public:
    std::vector<std::string> log;
    std::vector<VkDrawIndirectCommand> uploaded;
    bool uploadSucceeds = true;
    // Keeps the commands for inspection and returns uploadSucceeds, so a failed upload can be
    // forced.
    bool uploadIndirectCommands(const std::vector<VkDrawIndirectCommand>& commands) override {
        uploaded = commands;
        return uploadSucceeds;
    }
    void bindGeometry(uint32_t mesh, bool deviceLocal) override {
        log.push_back("geometry " + std::to_string(mesh) + (deviceLocal ? " device" : " host"));
    }
    void bindIndexBuffer(uint32_t mesh) override { log.push_back("index " + std::to_string(mesh)); }
    void bindTextureSet(uint64_t set) override { log.push_back("texture " + std::to_string(set)); }
    // Logs the red channel and matrix element [0][0], as in "push 0.5 m2" for a 0.5-red batch
    // under a view-projection scaled by 2.
    void pushConstants(const DrawPushConstants& pc) override {
        std::ostringstream s;
        s << "push " << pc.color.x << " m" << pc.matrix.m[0][0];
        log.push_back(s.str());
    }
    void draw(uint32_t count, uint32_t instances, uint32_t first, uint32_t firstInstance) override {
        log.push_back("draw " + std::to_string(count) + " " + std::to_string(instances) + " " + std::to_string(first) +
                      " " + std::to_string(firstInstance));
    }
    void drawIndexed(uint32_t count, uint32_t instances, uint32_t firstInstance) override {
        log.push_back("indexed " + std::to_string(count) + " " + std::to_string(instances) + " " +
                      std::to_string(firstInstance));
    }
    void drawIndirect(uint64_t offset, uint32_t count, uint32_t stride) override {
        log.push_back("indirect " + std::to_string(offset) + " " + std::to_string(count) + " " + std::to_string(stride));
    }
};

DrawResources resources(bool indirect) {
    DrawResources r;
    // The draws below take the box's 36 vertices from offset 0 and 240 vertices from offset 36.
    r.kit = {0, 36, 36, 240};
    // Mesh id 1 is live with 30 indices and id 2 is dead. The DeadMeshes test shows both, and
    // shows that id 7 is out of range.
    r.meshIndexCounts = {30, 0};
    r.meshLive = {true, false};
    // Texture ids 0 and 9 both bind set 100, and id 2 binds 200.
    r.textureSets = {100, 200, 300};
    r.indirectDrawSupported = indirect;
    return r;
}

DrawBatch batch(uint32_t kind, uint32_t mesh, uint32_t texture, size_t instances, float red = 0.5f) {
    DrawBatch b;
    b.object.kind = kind;
    b.object.meshId = mesh;
    b.object.textureId = texture;
    b.object.color = {red, 0.5f, 0.5f, 1.0f};
    b.instanceTransforms.resize(instances);
    return b;
}

TEST(DrawRecording, NullFrameDrawsTheDefaultBox) {
    LogSink sink;
    ASSERT_TRUE(recordSceneDraws(nullptr, resources(true), sink));
    // Default box: colour 0.12 with an identity matrix, first texture set, kit geometry and 36
    // vertices.
    EXPECT_THAT(sink.log, testing::ElementsAre("push 0.12 m1", "texture 100", "geometry 0 device", "draw 36 1 0 0"));
    const DrawPushConstants pc = defaultBoxPushConstants();
    EXPECT_FLOAT_EQ(pc.material.z, 0.15f);
    EXPECT_NEAR(vec3Length(pc.sunDirection), 1.0f, 1e-6f);
}

TEST(DrawRecording, GroupsIndirectAgainstDirect) {
    PreparedRenderFrame prepared;
    prepared.frame.viewProjection.m[0][0] = 2.0f;
    // Two kit batches of one group (box and cylinder), a mesh batch between them, a third kit batch
    // of another colour, and a never-cull batch that must not join the group.
    prepared.batches = {batch(0, 0, 2, 2), batch(0, 1, 0, 5), batch(1, 0, 2, 3), batch(0, 0, 2, 1, 0.9f),
                        batch(0, 0, 2, 1)};
    prepared.batches[4].object.neverCull = 1;

    LogSink indirect;
    // The two batches of one kit group go out as one indirect draw: offset 0, two commands,
    // 16-byte stride. The mesh batch uses firstInstance 2. The 0.9-red batch starts at 2+5+3=10
    // and the never-cull batch at 11, and texture 200 is not bound again for the last one.
    ASSERT_TRUE(recordSceneDraws(&prepared, resources(true), indirect));
    EXPECT_THAT(indirect.log,
                testing::ElementsAre("push 0.5 m2", "texture 200", "geometry 0 device", "indirect 0 2 16",
                                     "push 0.5 m2", "texture 100", "geometry 1 device", "index 1", "indexed 30 5 2",
                                     "push 0.9 m2", "texture 200", "geometry 0 device", "draw 36 1 0 10",
                                     "push 0.5 m1", "geometry 0 device", "draw 36 1 0 11"));
    ASSERT_EQ(indirect.uploaded.size(), 4u);
    EXPECT_EQ(indirect.uploaded[1].vertexCount, 240u);
    EXPECT_EQ(indirect.uploaded[1].firstVertex, 36u);
    EXPECT_EQ(indirect.uploaded[1].instanceCount, 3u);
    EXPECT_EQ(indirect.uploaded[1].firstInstance, 7u);  // after batches of 2 and 5

    LogSink direct;
    ASSERT_TRUE(recordSceneDraws(&prepared, resources(false), direct));
    // Without indirect support the same group becomes one direct draw per batch under a single
    // bind.
    EXPECT_THAT(std::vector<std::string>(direct.log.begin(), direct.log.begin() + 5),
                testing::ElementsAre("push 0.5 m2", "texture 200", "geometry 0 device", "draw 36 2 0 0",
                                     "draw 240 3 36 7"));

    prepared.frame.indirectDrawGroups = false;
    prepared.frame.skipRedundantBinds = false;
    prepared.frame.deviceLocalGeometry = false;
    LogSink ungrouped;
    // Grouping, bind skipping and device-local geometry are all off: nothing is uploaded, geometry
    // binds as host, and each of the five batches binds its texture.
    ASSERT_TRUE(recordSceneDraws(&prepared, resources(true), ungrouped));
    EXPECT_TRUE(ungrouped.uploaded.empty());
    EXPECT_THAT(ungrouped.log, testing::Contains("draw 240 3 36 7"));
    EXPECT_THAT(ungrouped.log, testing::Contains("geometry 0 host"));
    EXPECT_EQ(std::count_if(ungrouped.log.begin(), ungrouped.log.end(),
                            [](const std::string& l) { return l.rfind("texture", 0) == 0; }),
              5);

    LogSink failing;
    failing.uploadSucceeds = false;
    prepared.frame.indirectDrawGroups = true;
    // A failed indirect upload fails the whole recording.
    EXPECT_FALSE(recordSceneDraws(&prepared, resources(true), failing));
}

TEST(DrawRecording, DeadMeshesAndUnknownTexturesAndEmptyFrames) {
    PreparedRenderFrame prepared;
    prepared.batches = {batch(0, 2, 9, 1), batch(0, 7, 9, 1), batch(0, 1, 9, 1)};
    LogSink sink;
    // Mesh 2 is dead and mesh 7 unknown, so both batches are skipped. Their instance slots still
    // count, so mesh 1 draws from instance 2.
    ASSERT_TRUE(recordSceneDraws(&prepared, resources(true), sink));
    EXPECT_THAT(sink.log, testing::ElementsAre("push 0.5 m1", "texture 100", "geometry 1 device", "index 1",
                                               "indexed 30 1 2"));
    PreparedRenderFrame empty;
    LogSink nothing;
    // A frame with no batches records nothing, whereas a null frame draws the default box.
    ASSERT_TRUE(recordSceneDraws(&empty, resources(true), nothing));
    EXPECT_TRUE(nothing.log.empty());
    DrawResources noTextures = resources(true);
    noTextures.textureSets.clear();
    LogSink bare;
    // With no texture sets no texture is bound, but the default box is still drawn.
    ASSERT_TRUE(recordSceneDraws(nullptr, noTextures, bare));
    EXPECT_THAT(bare.log, testing::Not(testing::Contains(testing::StartsWith("texture"))));
}

TEST(DrawRecording, GroupKeyIncludesNeverCull) {
    SceneObject a;
    SceneObject b = a;
    b.neverCull = 1;
    // never-cull batches get a different key, so they never share a group with culled ones.
    EXPECT_TRUE(makeDrawMapKey(a) < makeDrawMapKey(b));
    b.neverCull = 0;
    b.emissive = -0.0f;
    EXPECT_TRUE(makeDrawMapKey(a) < makeDrawMapKey(b));  // bit patterns: 0.0 and -0.0 differ
}

}  // namespace
}  // namespace velmor
