/*
 * Tests RenderOptimizer::prepare, which turns a RenderFrame into a PreparedRenderFrame: candidates
 * (the input plus any static cache) are culled by draw distance and frustum, given level-of-detail
 * and HLOD meshes, hidden by a tile depth buffer that occluders write front to back, marked as
 * shadow casters, grouped into instanced batches by key, and given a clustered light grid. Small
 * frames with the camera at the origin trace each rule by hand. expectSamePrepared compares every
 * output field, so serial, parallel and reused runs can be held to one answer, and
 * sweepVisibleDrawIds rebuilds occlusion from the exported per-candidate helpers as an independent
 * check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "render/optimizer/render_optimizer.h"
#include "render/optimizer/synthetic_scene.h"

namespace velmor {
namespace {

using testing::makeBox;
using testing::perspective;

// Camera at the origin looking down -z, 90-degree square view: a point (x, y, -d) is at ndc (x/d, y/d).
RenderFrame baseFrame() {
    RenderFrame frame;
    // 1.5707964 rad is 90 degrees, with aspect 1, near 0.1 and far 1000.
    frame.viewProjection = perspective(1.5707964f, 1.0f, 0.1f, 1000.0f);
    frame.staticCache = false;  // objects come through in input order unless a test says otherwise
    return frame;
}

// A unit box at the position with bounding radius 1, so distances come out round.
SceneObject unitAt(const vec3& position) {
    SceneObject o = makeBox(position, {1, 1, 1});
    o.localRadius = 1.0f;
    return o;
}

std::vector<uint32_t> drawIdsOf(const std::vector<SceneObject>& objects) {
    std::vector<uint32_t> ids;
    for (const SceneObject& o : objects) ids.push_back(o.drawId);
    return ids;
}

// Model and colour are compared bit for bit with memcmp, so 0.0 and -0.0 differ there, while
// emissive and roughness use ==; auxiliary data is compared only by count.
bool sameObject(const SceneObject& a, const SceneObject& b) {
    return a.kind == b.kind && a.meshId == b.meshId && a.textureId == b.textureId &&
           std::memcmp(&a.model, &b.model, sizeof(mat4)) == 0 && std::memcmp(&a.color, &b.color, sizeof(vec4)) == 0 &&
           a.lodEnabled == b.lodEnabled && a.isStatic == b.isStatic && a.occluder == b.occluder &&
           a.instanceable == b.instanceable && a.castsShadow == b.castsShadow && a.neverCull == b.neverCull &&
           a.drawId == b.drawId && a.hlodGroupId == b.hlodGroupId && a.auxiliary.size() == b.auxiliary.size() &&
           a.emissive == b.emissive && a.roughness == b.roughness;
}

// Sizes are checked with ASSERT before each loop, so indexing never runs past the shorter list; an
// ASSERT failure returns from this helper only, not from the calling test.
void expectSamePrepared(const PreparedRenderFrame& a, const PreparedRenderFrame& b) {
    EXPECT_EQ(a.totalObjects, b.totalObjects);
    EXPECT_EQ(a.frustumCulled, b.frustumCulled);
    EXPECT_EQ(a.occlusionCulled, b.occlusionCulled);
    EXPECT_EQ(a.hlodMerged, b.hlodMerged);
    EXPECT_EQ(a.visibleObjects, b.visibleObjects);
    EXPECT_EQ(a.drawBatches, b.drawBatches);
    EXPECT_EQ(a.instancedObjects, b.instancedObjects);
    EXPECT_EQ(a.shadowCasters, b.shadowCasters);
    ASSERT_EQ(a.candidates.size(), b.candidates.size());
    for (size_t i = 0; i < a.candidates.size(); ++i)
        ASSERT_TRUE(sameObject(a.candidates[i], b.candidates[i])) << "candidate " << i;
    ASSERT_EQ(a.frame.objects.size(), b.frame.objects.size());
    for (size_t i = 0; i < a.frame.objects.size(); ++i)
        ASSERT_TRUE(sameObject(a.frame.objects[i], b.frame.objects[i])) << "visible object " << i;
    ASSERT_EQ(a.batches.size(), b.batches.size());
    for (size_t i = 0; i < a.batches.size(); ++i) {
        ASSERT_TRUE(sameObject(a.batches[i].object, b.batches[i].object)) << "batch " << i;
        ASSERT_EQ(a.batches[i].drawIds, b.batches[i].drawIds) << "batch " << i;
        ASSERT_EQ(a.batches[i].instanceTransforms.size(), b.batches[i].instanceTransforms.size());
        // Instance transforms are compared as raw bytes, the same bitwise rule that sameObject
        // applies to the model.
        ASSERT_EQ(std::memcmp(a.batches[i].instanceTransforms.data(), b.batches[i].instanceTransforms.data(),
                              a.batches[i].instanceTransforms.size() * sizeof(mat4)),
                  0);
        ASSERT_EQ(a.batches[i].meshless, b.batches[i].meshless);
    }
    EXPECT_EQ(a.lightGrid.tilesX, b.lightGrid.tilesX);
    EXPECT_EQ(a.lightGrid.slices, b.lightGrid.slices);
    EXPECT_EQ(a.lightGrid.cells, b.lightGrid.cells);
    EXPECT_EQ(a.lightGrid.nonEmptyCells, b.lightGrid.nonEmptyCells);
    EXPECT_EQ(a.frame.lights.size(), b.frame.lights.size());
    EXPECT_EQ(a.frame.windowTitle, b.frame.windowTitle);
}

// ---- geometry and dynamic resolution --------------------------------------------------------------

TEST(RenderOptimizerGeometry, BoundsAndPlanes) {
    SceneObject o = makeBox({3, 4, 5}, {2, 6, 1});
    o.localCenter = {0.5f, 0, 0};
    o.localRadius = 0.5f;
    // The local centre is scaled with the model: 0.5 × 2 on x moves the centre from 3 to 4.
    const vec3 c = sceneObjectWorldCenter(o);
    EXPECT_FLOAT_EQ(c.x, 4.0f);
    EXPECT_FLOAT_EQ(c.y, 4.0f);
    EXPECT_FLOAT_EQ(c.z, 5.0f);
    EXPECT_FLOAT_EQ(sceneObjectWorldRadius(o), 3.0f);  // the longest axis, 6, times 0.5

    // Identity: the clip cube itself, planes x >= -1, x <= 1, ...
    const FrustumPlanes planes = extractFrustumPlanes(mat4::identity());
    // Each plane is (a, b, c, d), keeping a·x + b·y + c·z + d ≥ 0, in the order left, right,
    // bottom, top, near, far, so (1, 0, 0, 1) means x ≥ -1.
    const vec4 expected[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(vec4Equal(planes[i], expected[i])) << "plane " << i;
}

TEST(RenderOptimizerGeometry, DynamicResolutionStepsDownFastAndUpSlowly) {
    DynamicResolutionState state;
    // The smoothed values fit an average that starts at 6 ms and moves a tenth of the way toward
    // each sample: 6 + 0.1 × (10 - 6) = 6.4, which still holds scale 1.
    EXPECT_FLOAT_EQ(updateDynamicResolution(state, 10.0f), 1.0f);
    EXPECT_FLOAT_EQ(state.smoothedGpuMs, 6.4f);
    // 6.4 + 0.1 × (10 - 6.4) = 6.76, which is high enough to step down by 0.025.
    EXPECT_FLOAT_EQ(updateDynamicResolution(state, 10.0f), 0.975f);
    EXPECT_FLOAT_EQ(state.smoothedGpuMs, 6.76f);
    float previous = state.scale;
    for (int i = 0; i < 40; ++i) {
        const float scale = updateDynamicResolution(state, 10.0f);
        // Each further call steps down by 0.025 until it reaches the floor of 0.65, then stays
        // there.
        EXPECT_TRUE(scale == 0.65f || std::fabs(previous - scale - 0.025f) < 1e-5f) << "call " << i;
        previous = scale;
    }
    EXPECT_EQ(state.scale, 0.65f);

    DynamicResolutionState low;
    low.scale = 0.65f;
    // From 6 ms toward 3 ms: 6 - 0.3 = 5.7, then 5.7 - 0.27 = 5.43, and so on.
    const float smoothed[] = {5.7f, 5.43f, 5.187f, 4.9683f, 4.77147f};
    for (int call = 0; call < 5; ++call) {
        const float scale = updateDynamicResolution(low, 3.0f);
        EXPECT_NEAR(low.smoothedGpuMs, smoothed[call], 1e-4f);
        // Only the fifth value, about 4.77 ms, is low enough to step up, and an up step is 0.0125,
        // half a down step.
        EXPECT_FLOAT_EQ(scale, call < 4 ? 0.65f : 0.6625f) << "call " << call + 1;
    }
    for (int i = 0; i < 60; ++i) updateDynamicResolution(low, 3.0f);
    // Sixty more calls are enough to climb from 0.6625 to the ceiling of 1.0, which takes 27
    // steps.
    EXPECT_EQ(low.scale, 1.0f);

    DynamicResolutionState hold;
    hold.scale = 0.8f;
    // The smoothed value moves from 6 ms to 6.0, 6.04 and then 5.936, staying between the two
    // thresholds, so the scale holds at 0.8.
    for (float gpuMs : {6.0f, 6.4f, 5.0f}) EXPECT_FLOAT_EQ(updateDynamicResolution(hold, gpuMs), 0.8f);
}

// ---- culling ------------------------------------------------------------------------------------

struct VisibilityCase {
    const char* name;
    vec3 position;
    float drawDistance;
    bool frustum;
    bool visible;
    uint64_t frustumCulled;
};

TEST(RenderOptimizerCulling, DrawDistanceAndFrustum) {
    // A draw distance of 0 means no limit; otherwise the sphere's near side, its centre distance
    // minus the radius of 1, must not exceed the limit: 50 - 1 = 49 stays at a limit of 49 and is
    // dropped at 48.9, and that drop is not counted as frustum culling.
    const VisibilityCase cases[] = {
        {"draw distance 0 removes nothing", {0, 0, -900}, 0.0f, true, true, 0},
        {"near side equal to the draw distance stays", {0, 0, -50}, 49.0f, true, true, 0},
        {"near side beyond the draw distance is dropped uncounted", {0, 0, -50}, 48.9f, true, false, 0},
        {"behind the camera", {0, 0, 10}, 0.0f, true, false, 1},
        {"far left of the view", {-100, 0, -10}, 0.0f, true, false, 1},
        {"sphere still touching the left edge", {-10.9f, 0, -10}, 0.0f, true, true, 0},
        {"behind the camera with the frustum test off", {0, 0, 10}, 0.0f, false, true, 0},
    };
    RenderOptimizer optimizer(2);
    for (const VisibilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = baseFrame();
        frame.drawDistance = c.drawDistance;
        frame.frustumCulling = c.frustum;
        // At depth 10 the left plane is x = -10; a centre at x -10.9 lies 0.9 / √2 ≈ 0.64 outside
        // it, less than the radius of 1, so the sphere still touches the view.
        frame.objects.push_back(unitAt(c.position));
        const PreparedRenderFrame prepared = optimizer.prepare(frame);
        EXPECT_EQ(prepared.totalObjects, 1u);
        EXPECT_EQ(prepared.visibleObjects, c.visible ? 1u : 0u);
        EXPECT_EQ(prepared.frame.objects.size(), prepared.visibleObjects);
        EXPECT_EQ(prepared.frustumCulled, c.frustumCulled);
        // Candidates keep every input object, whether or not it is drawn.
        EXPECT_EQ(prepared.candidates.size(), 1u);
    }
}

TEST(RenderOptimizerCulling, NeverCullObjectStaysWithoutShadowOrLod) {
    RenderFrame frame = baseFrame();
    frame.drawDistance = 10.0f;
    // Behind the camera at 500 m, with a draw distance of 10.
    SceneObject o = unitAt({0, 0, 500});  // behind the camera and far beyond the draw distance
    o.neverCull = 1;
    o.meshId = 4;
    o.lodMeshIds = {11, 12, 13};
    o.occluder = 1;
    frame.objects.push_back(o);
    RenderOptimizer optimizer(1);
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    // Kept even though every culling rule would drop it.
    ASSERT_EQ(prepared.frame.objects.size(), 1u);
    const SceneObject& shown = prepared.frame.objects[0];
    EXPECT_EQ(shown.meshId, 4u);
    // The drawn copy casts no shadow, turns LOD off and keeps its base mesh 4.
    EXPECT_EQ(shown.castsShadow, 0);
    EXPECT_EQ(shown.lodEnabled, 0);
    EXPECT_EQ(prepared.shadowCasters, 0u);
    EXPECT_EQ(prepared.frustumCulled, 0u);
    // The candidate list keeps the object as it came in.
    EXPECT_EQ(prepared.candidates[0].castsShadow, 1);
}

struct LodCase {
    const char* name;
    float distance;
    float lodBias;
    std::array<uint32_t, 3> lodMeshes;
    bool lodEnabled;
    bool lodSwitch;
    uint32_t expectedMesh;
};

TEST(RenderOptimizerCulling, LevelOfDetail) {
    // The cases pin the first switch at 20 m; the bias multiplies the switch distances, so at bias
    // 2 an object at 60 m is still at level 1, and a bias under 0.25 counts as 0.25, which makes 5
    // m reach level 1; an absent level (id 0) keeps the level before it.
    const LodCase cases[] = {
        {"nearer than level 1", 19.5f, 1.0f, {11, 12, 13}, true, true, 5},
        {"exactly at level 1", 20.0f, 1.0f, {11, 12, 13}, true, true, 11},
        {"level 2", 50.0f, 1.0f, {11, 12, 13}, true, true, 12},
        {"level 3", 150.0f, 1.0f, {11, 12, 13}, true, true, 13},
        {"absent level 2 keeps level 1", 60.0f, 1.0f, {11, 0, 13}, true, true, 11},
        {"bias 2 doubles the distances", 60.0f, 2.0f, {11, 12, 13}, true, true, 11},
        {"bias below 0.25 acts as 0.25", 5.0f, 0.1f, {11, 12, 13}, true, true, 11},
        {"bias below 0.25, level 3", 25.0f, 0.0f, {11, 12, 13}, true, true, 13},
        {"LOD disabled on the object", 150.0f, 1.0f, {11, 12, 13}, false, true, 5},
        {"LOD switch off", 150.0f, 1.0f, {11, 12, 13}, true, false, 5},
    };
    RenderOptimizer optimizer(2);
    for (const LodCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = baseFrame();
        frame.lodBias = c.lodBias;
        // lodHlod switches both LOD and HLOD, and the HLOD test below turns it off the same way.
        frame.lodHlod = c.lodSwitch;
        SceneObject o = unitAt({0, 0, -c.distance});
        o.meshId = 5;
        o.lodMeshIds = c.lodMeshes;
        o.lodEnabled = c.lodEnabled ? 1 : 0;
        frame.objects.push_back(o);
        const PreparedRenderFrame prepared = optimizer.prepare(frame);
        ASSERT_EQ(prepared.frame.objects.size(), 1u);
        EXPECT_EQ(prepared.frame.objects[0].meshId, c.expectedMesh);
        EXPECT_EQ(prepared.candidates[0].meshId, 5u);  // candidates stand as before culling
    }
}

TEST(RenderOptimizerCulling, HlodKeepsTheFirstFarMemberOfEachGroup) {
    RenderFrame frame = baseFrame();
    // Every member has base mesh 3 and HLOD mesh 50 + group, so group 7 is drawn as 57 and group 9
    // as 59.
    auto member = [](float x, float distance, uint32_t group) {
        SceneObject o = unitAt({x, 0, -distance});
        o.hlodGroupId = group;
        o.hlodMeshId = 50 + group;
        o.meshId = 3;
        return o;
    };
    SceneObject neverCull = member(0, 200, 7);
    neverCull.neverCull = 1;
    frame.objects.push_back(neverCull);      // 0: never-cull, not part of the merging
    frame.objects.push_back(member(1, 200, 7));  // 1: representative
    frame.objects.push_back(member(2, 200, 7));  // 2: merged
    frame.objects.push_back(member(3, 50, 7));   // 3: nearer than 120 m, unaffected
    frame.objects.push_back(member(4, 200, 7));  // 4: merged
    frame.objects.push_back(member(5, 200, 9));  // 5: another group's representative
    SceneObject noMesh = member(6, 200, 9);
    noMesh.hlodMeshId = 0;
    frame.objects.push_back(noMesh);  // 6: no HLOD mesh, unaffected
    RenderOptimizer optimizer(2);
    // Draw ids number the input from 1, so object 0 is id 1.
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    // Ids 3 and 5 are merged into id 2, which is the first far member of group 7 that is not
    // never-cull.
    EXPECT_EQ(prepared.hlodMerged, 2u);
    EXPECT_EQ(drawIdsOf(prepared.frame.objects), (std::vector<uint32_t>{1, 2, 4, 6, 7}));
    // Id 1 is never-cull and keeps mesh 3, id 2 draws group 7's 57, id 4 is near and keeps 3, id 6
    // draws group 9's 59, and id 7 has no HLOD mesh and keeps 3.
    const uint32_t meshes[] = {3, 57, 3, 59, 3};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(prepared.frame.objects[i].meshId, meshes[i]) << "object " << i;

    frame.lodHlod = false;
    // With lodHlod off, nothing merges.
    EXPECT_EQ(optimizer.prepare(frame).hlodMerged, 0u);
}

// ---- occlusion ----------------------------------------------------------------------------------

SceneObject occluderBox(const vec3& position, const vec3& size) {
    SceneObject wall = makeBox(position, size);
    wall.occluder = 1;
    wall.instanceable = 0;
    return wall;
}

SceneObject wallAt(float distance, float width = 20.0f) {
    // A width × width square, 0.4 deep, facing the camera at the given distance.
    return occluderBox({0, 0, -distance}, {width, width, 0.4f});
}

// Occluders write the depth of their farthest corner and candidates test their sphere's depth, so a
// box counts as hidden only well behind a wall: the test boxes stand 300 m away.

TEST(RenderOptimizerOcclusion, WallHidesABoxBehindIt) {
    struct Case {
        const char* name;
        float exemptDistance;
        float exemptRadius;
        bool occlusionSwitch;
        bool boxVisible;
    };
    // An exempt distance of 400 covers the box at 300 and keeps it drawn; an exempt radius of 0.5
    // is below the box's radius of 1, so the box counts as too large to hide; distance 0 with a
    // huge radius exempts nothing.
    const Case cases[] = {
        {"hidden", 0.0f, 100000.0f, true, false},
        {"within the exemption distance", 400.0f, 100000.0f, true, true},
        {"larger than the exemption radius", 0.0f, 0.5f, true, true},
        {"occlusion switch off", 0.0f, 100000.0f, false, true},
    };
    RenderOptimizer optimizer(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = baseFrame();
        frame.occlusionExemptDistance = c.exemptDistance;
        frame.occlusionExemptRadius = c.exemptRadius;
        frame.occlusionCulling = c.occlusionSwitch;
        frame.objects.push_back(unitAt({0, 0, -300}));  // listed first: the sweep goes by distance
        frame.objects.push_back(wallAt(10));
        frame.objects.push_back(wallAt(20));  // an occluder behind an occluder is never hidden
        const PreparedRenderFrame prepared = optimizer.prepare(frame);
        // Ids 2 and 3, the two walls, are kept in every case.
        EXPECT_EQ(prepared.occlusionCulled, c.boxVisible ? 0u : 1u);
        EXPECT_EQ(drawIdsOf(prepared.frame.objects),
                  c.boxVisible ? (std::vector<uint32_t>{1, 2, 3}) : (std::vector<uint32_t>{2, 3}));
    }
}

TEST(RenderOptimizerOcclusion, OnlyNearerOccludersOnCoveredTilesCount) {
    RenderFrame frame = baseFrame();
    frame.objects.push_back(unitAt({0, 0, -5}));      // in front of the wall
    frame.objects.push_back(wallAt(10, 2.0f));        // covers columns 22-25 of row 13 whole
    frame.objects.push_back(unitAt({5, 0, -300}));    // behind it
    frame.objects.push_back(unitAt({80, 0, -300}));   // beside its tiles
    RenderOptimizer optimizer(2);
    // The wall spans device x -0.1 to 0.1 at 10 m, so the box at x 5, 300 m away, sits at 5 / 300
    // ≈ 0.017, inside the wall, while the box at x 80 sits at 0.27, outside it; the box at 5 m is
    // nearer than the wall.
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    EXPECT_EQ(prepared.occlusionCulled, 1u);
    EXPECT_EQ(drawIdsOf(prepared.frame.objects), (std::vector<uint32_t>{1, 2, 4}));
}

TEST(RenderOptimizerOcclusion, ObjectsBehindOrAcrossTheCameraPlaneWriteNoTiles) {
    RenderFrame frame = baseFrame();
    frame.frustumCulling = false;
    frame.objects.push_back(occluderBox({0, 0, 5}, {200, 200, 0.4f}));  // behind the camera: writes nothing
    frame.objects.push_back(unitAt({80, 0, -300}));    // would be covered had it written
    frame.objects.push_back(wallAt(10, 2.0f));
    frame.objects.push_back(unitAt({0, 0, 40}));       // behind the camera: never tested
    frame.objects.push_back(unitAt({5, 0, -300}));     // behind the narrow wall
    frame.objects.push_back(occluderBox({0, -1, -20}, {40, 0.4f, 60}));  // a floor from behind the camera
    frame.objects.push_back(unitAt({0, -30, -300}));   // seen through that floor, yet drawn: it wrote nothing
    RenderOptimizer optimizer(2);
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    EXPECT_EQ(prepared.occlusionCulled, 1u);
    // Only id 5, the box behind the narrow wall, is hidden.
    EXPECT_EQ(drawIdsOf(prepared.frame.objects), (std::vector<uint32_t>{1, 2, 3, 4, 6, 7}));
}

// Bounding spheres of long walls and round pipes cover tiles beside them; only the tiles the
// outline of the shape the renderer draws covers may hide what stands behind. Every kind but the box
// is drawn as the cylinder; an uploaded mesh is known by the box the renderer handed over, and a mesh
// id naming no live mesh is drawn as nothing.
TEST(RenderOptimizerOcclusion, OccludersHideOnlyWhatLiesBehindTheirOutline) {
    SceneObject longWall = occluderBox({-16, 0, -10}, {30, 6, 0.4f});  // ends at x = -1
    SceneObject pipe = occluderBox({0, 0, -6}, {6, 20, 6});
    pipe.kind = kSceneObjectCylinder;
    SceneObject otherKindPipe = pipe;
    otherKindPipe.kind = 7;
    // A wall-sized model whose mesh id names no live mesh: nothing is drawn, so nothing is hidden,
    // whether the id was never uploaded, was destroyed, or is the level of detail chosen at 10 m.
    SceneObject unknownMesh = occluderBox({0, 0, -10}, {30, 6, 0.4f});
    unknownMesh.meshId = 5;
    SceneObject destroyedMesh = unknownMesh;
    destroyedMesh.meshId = 9;
    SceneObject unknownLodMesh = unknownMesh;
    unknownLodMesh.meshId = 0;
    unknownLodMesh.lodMeshIds = {11, 0, 0};
    unknownLodMesh.lodDistances[0] = 5.0f;
    SceneObject beforeLodSwitch = unknownLodMesh;  // still the built-in box at 10 m
    beforeLodSwitch.lodDistances[0] = 50.0f;
    // Meshes the renderer described: a slab a tenth of the model's width (3 m) under an object whose
    // bounding sphere is the unit box's, and a mesh filling the unit box under a small sphere. Each
    // claims its own box, whatever the object's bounds say.
    SceneObject describedSlab = occluderBox({0, 0, -10}, {30, 6, 0.4f});
    describedSlab.meshId = 7;
    describedSlab.localRadius = 0.8660254f;
    SceneObject describedUnitMesh = unknownMesh;
    describedUnitMesh.meshId = 8;
    // Its described box fills the unit cube, so the outline comes from that box, not from the 0.2
    // radius.
    describedUnitMesh.localRadius = 0.2f;
    struct Case {
        const char* name;
        const SceneObject* occluder;
        vec3 box;
        bool hidden;
    };
    const Case cases[] = {
        {"behind the wall", &longWall, {-100, 0, -300}, true},
        {"through the gap beside the wall's end", &longWall, {15, 0, -300}, false},
        {"above the wall", &longWall, {-100, 150, -300}, false},
        {"behind the pipe", &pipe, {0, 0, -300}, true},
        {"past the pipe's round side, inside its bounding box", &pipe, {240, 0, -300}, false},
        {"behind a pipe of another kind", &otherKindPipe, {0, 0, -300}, true},
        {"past the round side of a pipe of another kind", &otherKindPipe, {240, 0, -300}, false},
        {"behind a mesh id never uploaded", &unknownMesh, {0, 0, -300}, false},
        {"behind a destroyed mesh", &destroyedMesh, {0, 0, -300}, false},
        {"behind a level-of-detail mesh id never uploaded", &unknownLodMesh, {0, 0, -300}, false},
        {"behind the box before its level-of-detail switch", &beforeLodSwitch, {0, 0, -300}, true},
        {"behind a described slab", &describedSlab, {0, 0, -300}, true},
        {"beside a described slab, inside its model's unit box", &describedSlab, {150, 0, -300}, false},
        {"behind a described mesh, outside its small bounding sphere", &describedUnitMesh, {150, 0, -300}, true},
    };
    RenderOptimizer optimizer(2);
    // Mesh 7's box is a tenth as wide in x as the unit box, so under a 30 m model the drawn slab
    // is 3 m wide.
    optimizer.setMeshBox(7, {{-0.05f, -0.5f, -0.5f}, {0.05f, 0.5f, 0.5f}});
    optimizer.setMeshBox(8, {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}});
    optimizer.setMeshBox(9, {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}});
    // Mesh 9 is registered and then removed, so it counts as a destroyed mesh.
    optimizer.forgetMeshBox(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = baseFrame();
        frame.objects.push_back(*c.occluder);
        frame.objects.push_back(unitAt(c.box));
        const PreparedRenderFrame prepared = optimizer.prepare(frame);
        EXPECT_EQ(prepared.occlusionCulled, c.hidden ? 1u : 0u);
        // The occluder itself is always drawn, so the visible count is 1 or 2.
        EXPECT_EQ(prepared.visibleObjects, c.hidden ? 1u : 2u);
    }
}

TEST(RenderOptimizerOcclusion, NonFiniteAndHugeObjectsAreHandled) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    RenderFrame frame = baseFrame();
    frame.objects.push_back(wallAt(10));
    SceneObject huge = unitAt({1e30f, 1e30f, -1e30f});
    frame.objects.push_back(huge);
    SceneObject broken = unitAt({0, 0, -30});
    broken.model.m[3][0] = nan;
    frame.objects.push_back(broken);
    SceneObject hugeOccluder = wallAt(12);
    hugeOccluder.localRadius = 1e35f;
    frame.objects.push_back(hugeOccluder);
    RenderOptimizer optimizer(2);
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    EXPECT_EQ(prepared.totalObjects, 4u);
    // Only the counts are checked: prepare must finish and account for all four objects.
    EXPECT_LE(prepared.visibleObjects, 4u);
}

// The occlusion test as one front-to-back sweep over every object, tiles read and written in turn:
// the optimizer's replay of the occluders alone must hide exactly the same objects.
std::vector<uint32_t> sweepVisibleDrawIds(const RenderFrame& frame, const std::vector<SceneObject>& candidates) {
    const size_t n = candidates.size();
    // Per-candidate results, written by cullSceneObject.
    std::vector<CandidateCull> b(n);
    const FrustumPlanes planes = extractFrustumPlanes(frame.viewProjection);
    const CullPassContext context{&candidates, &frame, &planes, b.data()};
    // Each candidate is culled serially, with the same step that prepare runs.
    for (size_t i = 0; i < n; ++i) cullSceneObject(context, i);
    std::map<uint32_t, size_t> representatives;
    // The first visible, eligible candidate of each HLOD group in index order stays; later members
    // of the group are merged.
    for (size_t i = 0; i < n; ++i) {
        if (b[i].state != kCandidateVisible || !(b[i].flags & kCandidateHlodEligible)) continue;
        if (!representatives.emplace(candidates[i].hlodGroupId, i).second) b[i].state = kCandidateHlodMerged;
    }
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < n; ++i)
        if (b[i].state == kCandidateVisible) order.push_back(i);
    // Sorted front to back with the optimizer's own distance comparison.
    std::sort(order.begin(), order.end(),
              [&b](uint32_t x, uint32_t y) { return compareByCameraDistance(b.data(), x, y); });
    // Every tile starts at +infinity, so nothing is hidden until an occluder has written to it.
    std::vector<float> tiles(size_t{kOcclusionTilesX} * kOcclusionTilesY, std::numeric_limits<float>::infinity());
    for (uint32_t i : order) {
        const CandidateCull& c = b[i];
        // Never-cull and off-screen objects are neither tested nor written.
        if ((c.flags & kCandidateNeverCull) || !(c.flags & kCandidateOnScreen)) continue;
        // A candidate with an empty tile range can never be hidden.
        bool occluded = c.col0 <= c.col1 && c.row0 <= c.row1;
        // Hidden only when every covered tile is nearer than the candidate's depth by more than
        // 0.01.
        for (int y = c.row0; y <= c.row1; ++y)
            for (int x = c.col0; x <= c.col1; ++x)
                occluded = occluded && tiles[y * kOcclusionTilesX + x] < c.tileDepth - 0.01f;
        // Occluders write their outline's depth and are never hidden themselves; each tile keeps
        // the nearest depth written to it.
        if (c.flags & kCandidateOccluder) {
            OccluderFootprint f;
            // No mesh-box table is passed in, and a failed footprint writes nothing.
            if (!computeOccluderFootprint(frame.viewProjection, candidates[i], c.meshId, nullptr, f)) continue;
            for (int y = f.firstRow; y <= f.lastRow; ++y)
                for (int x = f.firstColumn[y]; x <= f.lastColumn[y]; ++x)
                    tiles[y * kOcclusionTilesX + x] = std::min(tiles[y * kOcclusionTilesX + x], f.depth);
        } else if (occluded && !(c.flags & kCandidateExempt)) {
            b[i].state = kCandidateOccluded;
        }
    }
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < n; ++i)
        if (b[i].state == kCandidateVisible) ids.push_back(candidates[i].drawId);
    return ids;
}

// The synthetic scene's walls stand too far out to hide much; a wall 3 m ahead of the camera hides
// most of the field behind it.
void addWallAhead(RenderFrame& frame, float yaw) {
    // 3 m from the camera along the yaw's forward direction (-sin, -cos), at a height of 3.
    const vec3 ahead{frame.cameraPosition.x - 3.0f * std::sin(yaw), 3.0f, frame.cameraPosition.z - 3.0f * std::cos(yaw)};
    SceneObject wall = occluderBox(ahead, {10, 6, 0.4f});
    // The model is rebuilt with a rotation about y by the yaw, so the wall faces the camera.
    wall.model = mat4Scale(mat4Rotate(mat4Translate(mat4::identity(), ahead), yaw, {0, 1, 0}), {10, 6, 0.4f});
    frame.objects.push_back(wall);
}

TEST(RenderOptimizerOcclusion, MatchesASingleFrontToBackSweep) {
    RenderOptimizer optimizer(3);
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // 4000 objects and no lights.
        RenderFrame frame = testing::makeSyntheticScene({4000, 0, seed, 0.01f});
        frame.viewProjection = testing::cameraViewProjection(frame.cameraPosition, 0.3f * static_cast<float>(seed));
        addWallAhead(frame, 0.3f * static_cast<float>(seed));
        const PreparedRenderFrame prepared = optimizer.prepare(frame);
        // At least one object is hidden, so the comparison is not trivially empty.
        EXPECT_GT(prepared.occlusionCulled, 0u);
        EXPECT_EQ(drawIdsOf(prepared.frame.objects), sweepVisibleDrawIds(frame, prepared.candidates));
    }
}

// ---- shadows and batching -----------------------------------------------------------------------

TEST(RenderOptimizerShadows, DistanceAndFactorDecideCasters) {
    RenderFrame frame = baseFrame();
    frame.shadowDistance = 80.0f;
    frame.objects.push_back(unitAt({0, 0, -10}));   // caster
    frame.objects.push_back(unitAt({0, 0, -100}));  // beyond the shadow distance
    SceneObject noFactor = unitAt({1, 0, -10});
    noFactor.shadowFactor = 0.0f;
    frame.objects.push_back(noFactor);
    SceneObject noShadow = unitAt({2, 0, -10});
    noShadow.castsShadow = 0;
    frame.objects.push_back(noShadow);
    SceneObject atLimit = unitAt({0, 0, -80});
    frame.objects.push_back(atLimit);  // exactly at the shadow distance still casts
    RenderOptimizer optimizer(2);
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    ASSERT_EQ(prepared.frame.objects.size(), 5u);
    // Only ids 1 and 5 cast shadows: 100 m is past the 80 m limit, a factor of 0 or castsShadow of
    // 0 removes the shadow, and exactly 80 m still casts.
    const uint8_t expected[] = {1, 0, 0, 0, 1};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(prepared.frame.objects[i].castsShadow, expected[i]) << "object " << i;
    EXPECT_EQ(prepared.shadowCasters, 2u);
}

TEST(RenderOptimizerBatching, KeysGroupEqualObjectsInOrderOfAppearance) {
    RenderFrame frame = baseFrame();
    const SceneObject a = unitAt({0, 0, -10});
    SceneObject a2 = unitAt({1, 0, -10});
    SceneObject emissive = unitAt({2, 0, -10});
    emissive.emissive = 0.5f;
    SceneObject negativeZero = unitAt({3, 0, -10});
    negativeZero.metallic = -0.0f;
    SceneObject single = unitAt({4, 0, -10});
    single.instanceable = 0;
    SceneObject aux = unitAt({5, 0, -10});
    aux.auxiliary.resize(1);
    SceneObject meshA = unitAt({6, 0, -10});
    meshA.meshId = 9;
    SceneObject meshB = meshA;
    meshB.model = mat4Translate(mat4::identity(), {7, 0, -10});
    // a and a2 share a key, single is not instanceable, emissive differs, the metallic -0.0
    // differs from 0.0 in its bits, aux carries auxiliary data, and meshA and meshB share mesh 9.
    frame.objects = {a, single, a2, emissive, negativeZero, aux, meshA, meshB};

    RenderOptimizer optimizer(2);
    const PreparedRenderFrame prepared = optimizer.prepare(frame);
    ASSERT_EQ(prepared.batches.size(), 6u);
    // Batches follow first appearance: {1, 3} is a and a2, {2} single, {4} emissive, {5}
    // negativeZero, {6} aux, and {7, 8} the two mesh-9 objects.
    const std::vector<std::vector<uint32_t>> ids = {{1, 3}, {2}, {4}, {5}, {6}, {7, 8}};
    // Only instanced built-in boxes are meshless; the non-instanceable, auxiliary and mesh batches
    // are not.
    const uint8_t meshless[] = {1, 0, 1, 1, 0, 0};
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE("batch " + std::to_string(i));
        EXPECT_EQ(prepared.batches[i].drawIds, ids[i]);
        EXPECT_EQ(prepared.batches[i].instanceTransforms.size(), ids[i].size());
        EXPECT_EQ(prepared.batches[i].meshless, meshless[i]);
        EXPECT_EQ(prepared.batches[i].object.drawId, ids[i][0]);
    }
    // The second instance is a2, placed at x 1.
    EXPECT_FLOAT_EQ(prepared.batches[0].instanceTransforms[1].m[3][0], 1.0f);
    EXPECT_EQ(prepared.drawBatches, 6u);
    // 4 counts the two members of {1, 3} plus the two of {7, 8}, the only batches with more than
    // one member.
    EXPECT_EQ(prepared.instancedObjects, 4u);

    frame.instancing = false;
    const PreparedRenderFrame single8 = optimizer.prepare(frame);
    // With instancing off, every object becomes its own batch and none is meshless.
    EXPECT_EQ(single8.drawBatches, 8u);
    EXPECT_EQ(single8.instancedObjects, 0u);
    for (const DrawBatch& batch : single8.batches) EXPECT_EQ(batch.meshless, 0);
}

TEST(RenderOptimizerBatching, KeyOrderAndBitPatterns) {
    SceneObject a;
    SceneObject b = a;
    EXPECT_FALSE(makeDrawBatchKey(a) < makeDrawBatchKey(b));
    b.roughness = -0.0f;
    a.roughness = 0.0f;
    // 0.0 and -0.0 give different keys, because the key keeps the float's bits rather than
    // comparing values.
    EXPECT_FALSE(makeDrawBatchKey(a) == makeDrawBatchKey(b));
    EXPECT_TRUE(makeDrawBatchKey(a) < makeDrawBatchKey(b));  // 0x00000000 before 0x80000000
    b = a;
    b.textureId = 1;
    b.meshId = 0;
    a.kind = 1;
    EXPECT_TRUE(makeDrawBatchKey(b) < makeDrawBatchKey(a));  // kind decides before texture
    a = SceneObject{};
    b = a;
    b.neverCull = 1;
    // neverCull is part of the key, and setting it puts b after a.
    EXPECT_TRUE(makeDrawBatchKey(a) < makeDrawBatchKey(b));
}

// ---- static cache, light grid, pool -------------------------------------------------------------

TEST(RenderOptimizerFrame, StaticCacheFollowsTheGeneration) {
    RenderFrame frame = baseFrame();
    frame.staticCache = true;
    // Cache on with generation 1, so the static objects are cached on this first prepare.
    frame.staticSceneGeneration = 1;
    SceneObject s1 = unitAt({0, 0, -10});
    s1.isStatic = 1;
    s1.textureId = 1;
    SceneObject s2 = s1;
    s2.textureId = 2;
    SceneObject moving = unitAt({1, 0, -10});
    moving.textureId = 3;
    frame.objects = {s1, moving, s2};

    RenderOptimizer optimizer(2);
    auto textures = [](const PreparedRenderFrame& p) {
        std::vector<uint32_t> t;
        for (const SceneObject& o : p.candidates) t.push_back(o.textureId);
        return t;
    };
    PreparedRenderFrame prepared = optimizer.prepare(frame);
    // Moving objects come first, then the cached statics in their input order, giving textures 3,
    // 1, 2.
    EXPECT_EQ(textures(prepared), (std::vector<uint32_t>{3, 1, 2}));
    // Draw ids follow the candidate order, not the input order.
    EXPECT_EQ(drawIdsOf(prepared.candidates), (std::vector<uint32_t>{1, 2, 3}));

    // Same generation: the input's static objects are ignored in favour of the cache.
    frame.objects[0].textureId = 7;
    frame.objects.pop_back();
    EXPECT_EQ(textures(optimizer.prepare(frame)), (std::vector<uint32_t>{3, 1, 2}));

    frame.staticSceneGeneration = 2;
    // A new generation rebuilds the cache from the input, which now holds one static object with
    // texture 7.
    EXPECT_EQ(textures(optimizer.prepare(frame)), (std::vector<uint32_t>{3, 7}));

    frame.staticCache = false;
    // With the cache off, candidates are the input in its own order.
    EXPECT_EQ(textures(optimizer.prepare(frame)), (std::vector<uint32_t>{7, 3}));
}

TEST(RenderOptimizerFrame, EmptyFrameAndLightGridSwitch) {
    RenderOptimizer optimizer(2);
    RenderFrame frame = baseFrame();
    frame.windowTitle = "Norvastel";
    PreparedRenderFrame prepared = optimizer.prepare(frame);
    EXPECT_EQ(prepared.totalObjects, 0u);
    EXPECT_EQ(prepared.visibleObjects, 0u);
    EXPECT_EQ(prepared.drawBatches, 0u);
    EXPECT_TRUE(prepared.candidates.empty());
    EXPECT_EQ(prepared.frame.windowTitle, "Norvastel");
    // The grid is built even for an empty frame.
    EXPECT_EQ(prepared.lightGrid.cells.size(), 3456u);
    EXPECT_EQ(prepared.lightGrid.nonEmptyCells, 0u);

    frame = testing::makeSyntheticScene({300, 200, 5});
    prepared = optimizer.prepare(frame);
    // The prepared grid equals one built directly from the prepared frame.
    const ClusteredLightGrid direct = buildClusteredLightGrid(prepared.frame);
    EXPECT_EQ(prepared.lightGrid.cells, direct.cells);
    EXPECT_GT(prepared.lightGrid.nonEmptyCells, 0u);

    frame.clusteredLights = false;
    prepared = optimizer.prepare(frame);
    // With clusteredLights off, the grid is left empty with zero dimensions.
    EXPECT_EQ(prepared.lightGrid.tilesX, 0u);
    EXPECT_EQ(prepared.lightGrid.tilesY, 0u);
    EXPECT_EQ(prepared.lightGrid.slices, 0u);
    EXPECT_TRUE(prepared.lightGrid.cells.empty());

    // A default-constructed result has grid dimensions but no cells.
    const PreparedRenderFrame fresh;
    EXPECT_EQ(fresh.lightGrid.tilesX, 16u);
    EXPECT_EQ(fresh.lightGrid.slices, 24u);
    EXPECT_TRUE(fresh.lightGrid.cells.empty());
}

TEST(RenderOptimizerFrame, SetWorkerCountReplacesThePoolOnlyOnChange) {
    RenderOptimizer optimizer(2);
    EXPECT_EQ(optimizer.workerCount(), 2u);
    optimizer.setWorkerCount(3);
    EXPECT_EQ(optimizer.workerCount(), 3u);
    optimizer.setWorkerCount(500);
    // 500 is capped at 127.
    EXPECT_EQ(optimizer.workerCount(), 127u);
    optimizer.setWorkerCount(0);
    // 0 falls back to defaultWorkerCount(0).
    EXPECT_EQ(optimizer.workerCount(), defaultWorkerCount(0));
    const PreparedRenderFrame prepared = optimizer.prepare(testing::makeSyntheticScene({500, 50, 2}));
    // After these changes the pool still prepares a whole frame.
    EXPECT_EQ(prepared.totalObjects, 500u);
}

// Serial and parallel runs, and a prepared frame reused across different scenes, all give the same
// result as a fresh serial run.
TEST(RenderOptimizerFrame, SerialParallelAndReusedRunsAgree) {
    // Two optimizers with 7 workers each, one run with parallelJobs on and one with it off; a
    // third, with 3 workers, writes into the same PreparedRenderFrame every time.
    RenderOptimizer parallel(7);
    RenderOptimizer serial(7);
    RenderOptimizer reusing(3);
    PreparedRenderFrame reused;
    struct Scene {
        size_t objects;
        size_t lights;
        uint32_t seed;
        float yaw;
        bool movingOnly;  // the static objects were sent by the scene before, of the same generation
    };
    // Frames of fewer than about twelve thousand candidates are prepared on the caller alone, so the
    // large scenes are what puts the pool to work; the small one checks that way. The last frame
    // sends only its moving objects: a small input whose candidates are mostly the cache.
    const Scene scenes[] = {{20000, 1000, 42, 0.0f, false}, {20000, 1000, 42, 0.7f, false},
                            {800, 30, 7, 0.0f, false},      {16000, 400, 9, -2.0f, false},
                            {40000, 100, 3, 0.3f, false},   {40000, 100, 3, 0.3f, true}};
    for (const Scene& s : scenes) {
        SCOPED_TRACE("seed " + std::to_string(s.seed) + " yaw " + std::to_string(s.yaw));
        RenderFrame frame = testing::makeSyntheticScene({s.objects, s.lights, s.seed, 0.01f});
        // The generation follows the seed, so the last two scenes share generation 3 and the last
        // one draws its static cache from the fifth.
        frame.staticSceneGeneration = s.seed;
        frame.viewProjection = testing::cameraViewProjection(frame.cameraPosition, s.yaw);
        addWallAhead(frame, s.yaw);
        if (s.movingOnly) {
            std::erase_if(frame.objects, [](const SceneObject& o) { return o.isStatic != 0; });
            // Fewer than a quarter of the inputs are moving objects.
            ASSERT_LT(frame.objects.size(), s.objects / 4);
        }
        frame.parallelJobs = true;
        const PreparedRenderFrame p = parallel.prepare(frame);
        reusing.prepare(frame, reused);
        frame.parallelJobs = false;
        const PreparedRenderFrame q = serial.prepare(frame);
        // The +1 is the wall added ahead; in the moving-only scene the cache restores the statics,
        // so the count is still 40001.
        EXPECT_EQ(p.candidates.size(), s.objects + 1);
        EXPECT_GT(p.frustumCulled, 0u);
        EXPECT_GT(p.occlusionCulled, 0u);
        EXPECT_GT(p.hlodMerged, 0u);
        EXPECT_GT(p.instancedObjects, 0u);
        expectSamePrepared(p, q);
        expectSamePrepared(reused, q);
    }
}

}  // namespace
}  // namespace velmor
