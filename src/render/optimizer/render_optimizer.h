#pragma once

// The CPU side of every drawn frame: turns a RenderFrame into a PreparedRenderFrame, culled by distance,
// frustum and a coarse tile depth test, given levels of detail and HLOD proxies, shadow-flagged and
// batched for instancing, with the clustered light grid built on a worker while batching runs.
//
// Per-candidate state lives in scratch owned by the optimizer, so that after the first frames of a
// scene a prepare into a reused PreparedRenderFrame allocates nothing.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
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

// Bits of CandidateCull::flags.
enum CandidateFlag : uint8_t {
    kCandidateNeverCull = 1,
    kCandidateHlodEligible = 2,  // in an HLOD group and beyond its HLOD distance
    kCandidateOnScreen = 4,      // clip w above 0.0001: the occlusion footprint below is set
    kCandidateOccluder = 8,
    kCandidateExempt = 16,  // near the camera or large: never hidden by the occlusion test
};

// One candidate's results of the culling pass: only what the later steps read, in one record so the
// pass writes a single stream beside the candidate copy.
struct CandidateCull {
    float distance = 0.0f;         // camera to world centre
    float squaredDistance = 0.0f;  // ordering key of the occlusion test; NaN is stored as +infinity
    uint32_t meshId = 0;           // mesh after level of detail and HLOD
    float tileDepth = 0.0f;        // occlusion depth: clip z / w minus the screen radius
    uint32_t hlodGroup = 0;        // set where kCandidateHlodEligible
    uint32_t hlodMesh = 0;
    uint8_t state = kCandidateVisible;  // CandidateState
    uint8_t flags = 0;                  // CandidateFlag bits
    // Occlusion footprint: tiles [col0, col1] x [row0, row1].
    uint8_t col0 = 0, col1 = 0, row0 = 0, row1 = 0;
    uint8_t reserved[2]{};
};
static_assert(sizeof(CandidateCull) == 32);
static_assert(offsetof(CandidateCull, hlodMesh) == 20);
static_assert(offsetof(CandidateCull, state) == 24);
static_assert(offsetof(CandidateCull, row1) == 29);

// What the culling pass reads and writes; each index touches only its own record.
struct CullPassContext {
    const std::vector<SceneObject>* candidates = nullptr;
    const RenderFrame* frame = nullptr;
    const FrustumPlanes* planes = nullptr;
    CandidateCull* cull = nullptr;  // one record per candidate
};

// The per-candidate body of the culling pass: never-cull, draw distance, frustum and level of detail,
// and the footprint the occlusion test uses later.
void cullSceneObject(const CullPassContext& context, size_t index);

// Front-to-back order of the occlusion test: nearer world centre first, equal distances by index.
inline bool compareByCameraDistance(const CandidateCull* cull, uint32_t a, uint32_t b) {
    const float da = cull[a].squaredDistance;
    const float db = cull[b].squaredDistance;
    if (da != db) return da < db;
    return a < b;
}

// Depth-tile grid of the occlusion test.
inline constexpr int kOcclusionTilesX = 48;
inline constexpr int kOcclusionTilesY = 27;

// What one occluder writes into the tile grid: in each row, the columns [firstColumn, lastColumn]
// (none when first > last) that lie wholly inside its screen silhouette, at its farthest depth.
struct OccluderFootprint {
    float depth = 0.0f;  // clip z / w of its farthest box corner
    std::array<uint8_t, kOcclusionTilesY> firstColumn{};
    std::array<uint8_t, kOcclusionTilesY> lastColumn{};
    uint8_t firstRow = 1, lastRow = 0;  // rows holding any column; none when first > last
};

// The local bounding box of an uploaded mesh's triangles.
struct MeshLocalBox {
    vec3 min{};
    vec3 max{};
};

// The occluder's footprint under the view-projection when drawn with meshId (its mesh after level of
// detail and HLOD); meshBox is that mesh's local box when the renderer has it live, else null. False
// when it writes nothing: a non-zero meshId without a box (drawn as nothing), bounds without area, a
// corner at or behind the camera plane (clip w <= 0.0001), a non-finite corner, or no tile wholly
// covered.
bool computeOccluderFootprint(const mat4& viewProjection, const SceneObject& occluder, uint32_t meshId,
                              const MeshLocalBox* meshBox, OccluderFootprint& out);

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

    // The renderer's live meshes by id, so that an occluder drawn with one claims that mesh's own
    // box, and one whose mesh id names no live mesh (drawn as nothing) claims no tile.
    void setMeshBox(uint32_t meshId, const MeshLocalBox& box) { meshBoxes_[meshId] = box; }
    void forgetMeshBox(uint32_t meshId) { meshBoxes_.erase(meshId); }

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
    std::unordered_map<uint32_t, MeshLocalBox> meshBoxes_;  // one entry per uploaded mesh
};

}  // namespace velmor
