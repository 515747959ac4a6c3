#pragma once

// The CPU side of every drawn frame: turns a RenderFrame into a PreparedRenderFrame, culled by distance,
// frustum and a coarse tile depth test, given levels of detail and HLOD proxies, shadow-flagged and
// batched for instancing, with the clustered light grid built on a worker while batching runs.
//
// Per-candidate state lives in structure-of-arrays scratch owned by the optimizer, so that after the
// first frames of a scene a prepare into a reused PreparedRenderFrame allocates nothing.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/frame_records.h"
#include "core/job_system.h"
#include "core/math.h"
#include "core/scene_object.h"
#include "render/optimizer/clustered_light_grid.h"

namespace velmor {

// One draw, or one instanced draw of every object that shares its key.
struct DrawBatch {
    SceneObject object;                 // the batch's first object: mesh, kind, texture, material, flags
    std::vector<mat4> instanceTransforms;  // model matrix of every member, in order of appearance
    std::vector<uint32_t> drawIds;         // draw id of every member, same order
    uint8_t meshless = 0;  // 1 for an instanced batch of the kind's built-in mesh (mesh id 0)
};

struct PreparedRenderFrame {
    RenderFrame frame;                  // the input frame with only the visible objects
    std::vector<SceneObject> candidates;  // every object considered, with draw ids, as before culling
    std::vector<DrawBatch> batches;     // in order of first appearance
    ClusteredLightGrid lightGrid;       // all dimensions 0 when clustered lighting is off
    uint64_t totalObjects = 0;
    uint64_t frustumCulled = 0;
    uint64_t occlusionCulled = 0;
    uint64_t hlodMerged = 0;
    uint64_t visibleObjects = 0;
    uint64_t drawBatches = 0;
    uint64_t instancedObjects = 0;  // members of batches with more than one instance
    uint64_t shadowCasters = 0;
};

// Key of the batching map. Material values are compared by bit pattern, so 0.0 and -0.0 differ.
struct DrawBatchKey {
    uint32_t meshId = 0;
    uint32_t kind = 0;
    uint32_t textureId = 0;
    // colour r, g, b, a, roughness, metallic, emissive, fourth material value; each 32-bit pattern
    // widened to 64 bits.
    std::array<uint64_t, 8> material{};
    uint8_t neverCull = 0;

    friend bool operator==(const DrawBatchKey&, const DrawBatchKey&) = default;
};
bool operator<(const DrawBatchKey& a, const DrawBatchKey& b);
DrawBatchKey makeDrawBatchKey(const SceneObject& object);

// Render-scale controller state, held by the renderer.
struct DynamicResolutionState {
    float targetMs = 6.0f;
    float minScale = 0.65f;
    float maxScale = 1.0f;
    float scale = 1.0f;
    float smoothedGpuMs = 6.0f;
};
static_assert(sizeof(DynamicResolutionState) == 20);

// Smooths the GPU time and steps the scale down by 0.025 above 108% of the target, up by 0.0125 below
// 82%, clamped to the state's limits. Returns the new scale.
float updateDynamicResolution(DynamicResolutionState& state, float gpuMs);

// Six planes (a, b, c, d), each normalised by the length of (a, b, c): left, right, bottom, top, near, far.
using FrustumPlanes = std::array<vec4, 6>;
FrustumPlanes extractFrustumPlanes(const mat4& viewProjection);
vec3 sceneObjectWorldCenter(const SceneObject& object);
float sceneObjectWorldRadius(const SceneObject& object);

// Why a candidate left the visible set; kept per candidate so counters are tallied without atomics.
enum CandidateState : uint8_t {
    kCandidateVisible = 0,
    kCandidateBeyondDrawDistance = 1,
    kCandidateFrustumCulled = 2,
    kCandidateHlodMerged = 3,
    kCandidateOccluded = 4,
};

// Per-candidate results of the culling pass, one entry per candidate index: only what the later
// steps read, so the pass writes few bytes per object.
struct CandidateBounds {
    std::vector<float> distance;                   // camera to world centre
    std::vector<float> squaredDistance;            // ordering key of the occlusion test
    std::vector<uint32_t> meshId;                  // mesh after level of detail and HLOD
    std::vector<uint8_t> state;                    // CandidateState
    std::vector<uint8_t> neverCull;
    std::vector<uint8_t> hlodEligible;             // in an HLOD group and beyond its HLOD distance
    std::vector<uint32_t> hlodGroup, hlodMesh;     // set where hlodEligible
    // Occlusion footprint: tiles [col0, col1] x [row0, row1] at depth z; onScreen = clip w above 0.0001.
    std::vector<uint8_t> onScreen, occluder, exempt;
    std::vector<uint8_t> col0, col1, row0, row1;
    std::vector<float> tileDepth;

    void resize(size_t count);
};

// What the culling pass reads and writes; each index touches only its own entries.
struct CullPassContext {
    const std::vector<SceneObject>* candidates = nullptr;
    const RenderFrame* frame = nullptr;
    const FrustumPlanes* planes = nullptr;
    CandidateBounds* bounds = nullptr;
};

// The per-candidate body of the culling pass: never-cull, draw distance, frustum and level of detail,
// and the footprint the occlusion test uses later.
void cullSceneObject(const CullPassContext& context, size_t index);

// Front-to-back order of the occlusion test: nearer world centre first, equal distances by index.
bool compareByCameraDistance(const CandidateBounds& bounds, uint32_t a, uint32_t b);

// Depth-tile grid of the occlusion test.
inline constexpr int kOcclusionTilesX = 48;
inline constexpr int kOcclusionTilesY = 27;

class RenderOptimizer {
public:
    // workers = 0 picks the automatic count.
    explicit RenderOptimizer(size_t workers);
    ~RenderOptimizer();
    RenderOptimizer(const RenderOptimizer&) = delete;
    RenderOptimizer& operator=(const RenderOptimizer&) = delete;

    // Replaces the pool when the resolved count differs; the old pool finishes its queued tasks first.
    void setWorkerCount(size_t requested);
    size_t workerCount() const { return jobs_ ? jobs_->workerCount() : 0; }

    PreparedRenderFrame prepare(const RenderFrame& frame);
    // The same result written into out, reusing its lists' storage: the renderer keeps one
    // PreparedRenderFrame per frame in flight and hands it back here.
    void prepare(const RenderFrame& frame, PreparedRenderFrame& out);

private:
    struct Scratch;

    std::unique_ptr<JobSystem> jobs_;
    uint64_t staticGeneration_ = ~uint64_t{0};  // all bits set: nothing cached
    std::vector<SceneObject> staticCache_;
    std::unique_ptr<Scratch> scratch_;
};

}  // namespace velmor
