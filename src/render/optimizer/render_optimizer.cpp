#include "render/optimizer/render_optimizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

namespace velmor {

// ---- geometry -----------------------------------------------------------------------------------

FrustumPlanes extractFrustumPlanes(const mat4& viewProjection) {
    const float* m = viewProjection.data();
    auto row = [m](int k) { return vec4{m[k], m[4 + k], m[8 + k], m[12 + k]}; };
    const vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto add = [](const vec4& a, const vec4& b) { return vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; };
    auto sub = [](const vec4& a, const vec4& b) { return vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; };
    FrustumPlanes planes{add(r3, r0), sub(r3, r0), add(r3, r1), sub(r3, r1), add(r3, r2), sub(r3, r2)};
    for (vec4& p : planes) {
        const float inv = 1.0f / std::max(1e-6f, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
        p = {p.x * inv, p.y * inv, p.z * inv, p.w * inv};
    }
    return planes;
}

namespace {

// m x (p, 1), inlined: the culling pass does this twice per object.
inline vec4 transformPoint(const mat4& m, const vec3& p) {
    const auto& c = m.m;
    return {c[0][0] * p.x + c[1][0] * p.y + c[2][0] * p.z + c[3][0],
            c[0][1] * p.x + c[1][1] * p.y + c[2][1] * p.z + c[3][1],
            c[0][2] * p.x + c[1][2] * p.y + c[2][2] * p.z + c[3][2],
            c[0][3] * p.x + c[1][3] * p.y + c[2][3] * p.z + c[3][3]};
}

}  // namespace

vec3 sceneObjectWorldCenter(const SceneObject& object) {
    const vec4 c = transformPoint(object.model, object.localCenter);
    return {c.x, c.y, c.z};
}

float sceneObjectWorldRadius(const SceneObject& object) {
    const auto& m = object.model.m;
    const float sx = std::sqrt(m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2]);
    const float sy = std::sqrt(m[1][0] * m[1][0] + m[1][1] * m[1][1] + m[1][2] * m[1][2]);
    const float sz = std::sqrt(m[2][0] * m[2][0] + m[2][1] * m[2][1] + m[2][2] * m[2][2]);
    return object.localRadius * std::max(sx, std::max(sy, sz));
}

float updateDynamicResolution(DynamicResolutionState& state, float gpuMs) {
    state.smoothedGpuMs = state.smoothedGpuMs * 0.9f + std::max(0.01f, gpuMs) * 0.1f;
    if (state.smoothedGpuMs > state.targetMs * 1.08f) {
        state.scale -= 0.025f;
    } else if (state.smoothedGpuMs < state.targetMs * 0.82f) {
        state.scale += 0.0125f;
    }
    if (state.scale > state.maxScale) state.scale = state.maxScale;
    if (state.scale < state.minScale) state.scale = state.minScale;
    return state.scale;
}

// ---- batching key -------------------------------------------------------------------------------

namespace {

uint32_t floatBits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The batching key as twelve 32-bit words: the same equality as DrawBatchKey (whose material words
// are these patterns zero-extended) at half the size, which the batching pass streams through.
struct PackedBatchKey {
    uint32_t meshId = 0;
    uint32_t kind = 0;
    uint32_t textureId = 0;
    std::array<uint32_t, 8> material{};
    uint32_t neverCull = 0;
    friend bool operator==(const PackedBatchKey&, const PackedBatchKey&) = default;
};
static_assert(sizeof(PackedBatchKey) == 48);

PackedBatchKey packBatchKey(const SceneObject& o) {
    PackedBatchKey key;
    key.meshId = o.meshId;
    key.kind = o.kind;
    key.textureId = o.textureId;
    key.material = {floatBits(o.color.x), floatBits(o.color.y), floatBits(o.color.z), floatBits(o.color.w),
                    floatBits(o.roughness), floatBits(o.metallic), floatBits(o.emissive), floatBits(o.materialExtra)};
    key.neverCull = o.neverCull;
    return key;
}

uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

uint64_t hashBatchKey(const PackedBatchKey& key) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    auto feed = [&h](uint32_t a, uint32_t b) { h = mix64(h ^ ((uint64_t{a} << 32) | b)); };
    feed(key.meshId, key.kind);
    feed(key.textureId, key.neverCull);
    for (size_t i = 0; i < key.material.size(); i += 2) feed(key.material[i], key.material[i + 1]);
    return h;
}

}  // namespace

DrawBatchKey makeDrawBatchKey(const SceneObject& object) {
    const PackedBatchKey packed = packBatchKey(object);
    DrawBatchKey key;
    key.meshId = packed.meshId;
    key.kind = packed.kind;
    key.textureId = packed.textureId;
    for (size_t i = 0; i < key.material.size(); ++i) key.material[i] = packed.material[i];
    key.neverCull = object.neverCull;
    return key;
}

bool operator<(const DrawBatchKey& a, const DrawBatchKey& b) {
    if (a.meshId != b.meshId) return a.meshId < b.meshId;
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.textureId != b.textureId) return a.textureId < b.textureId;
    if (a.material != b.material) return a.material < b.material;
    return a.neverCull < b.neverCull;
}

// ---- culling pass -------------------------------------------------------------------------------

void CandidateBounds::resize(size_t count) {
    for (std::vector<float>* v : {&distance, &squaredDistance, &tileDepth})
        v->resize(count);
    for (std::vector<uint32_t>* v : {&meshId, &hlodGroup, &hlodMesh}) v->resize(count);
    for (std::vector<uint8_t>* v :
         {&state, &neverCull, &hlodEligible, &onScreen, &occluder, &exempt, &col0, &col1, &row0, &row1})
        v->resize(count);
}

namespace {

// Truncation toward zero, clamped to 0..maxIndex while still a float: a huge or NaN coordinate must
// never reach the integer conversion.
uint8_t clampedTile(float value, int maxIndex) {
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(maxIndex)) return static_cast<uint8_t>(maxIndex);
    return static_cast<uint8_t>(value);
}

}  // namespace

void cullSceneObject(const CullPassContext& context, size_t i) {
    const SceneObject& o = (*context.candidates)[i];
    const RenderFrame& frame = *context.frame;
    CandidateBounds& b = *context.bounds;

    const vec3 center = sceneObjectWorldCenter(o);
    const float radius = sceneObjectWorldRadius(o);
    const vec3 toCenter = vec3Subtract(center, frame.cameraPosition);
    const float squared = vec3Dot(toCenter, toCenter);
    const float distance = std::sqrt(squared);
    b.distance[i] = distance;
    // NaN would break the strict ordering of the occlusion sort; such an object sorts last.
    b.squaredDistance[i] = std::isnan(squared) ? std::numeric_limits<float>::infinity() : squared;
    b.meshId[i] = o.meshId;
    b.state[i] = kCandidateVisible;
    b.neverCull[i] = o.neverCull != 0;
    b.hlodEligible[i] = 0;
    b.onScreen[i] = 0;
    b.occluder[i] = 0;
    b.exempt[i] = 0;

    if (o.neverCull) return;
    if (frame.drawDistance > 0.0f && distance - radius > frame.drawDistance) {
        b.state[i] = kCandidateBeyondDrawDistance;
        return;
    }
    if (frame.frustumCulling) {
        for (const vec4& p : *context.planes) {
            if (p.x * center.x + p.y * center.y + p.z * center.z + p.w < -radius) {
                b.state[i] = kCandidateFrustumCulled;
                return;
            }
        }
    }
    const float bias = std::max(0.25f, frame.lodBias);
    if (frame.lodHlod) {
        if (o.lodEnabled) {
            uint32_t mesh = o.meshId;
            for (size_t level = 0; level < 3; ++level) {
                if (o.lodMeshIds[level] != 0 && distance >= bias * o.lodDistances[level]) mesh = o.lodMeshIds[level];
            }
            b.meshId[i] = mesh;
        }
        b.hlodEligible[i] = o.hlodGroupId != 0 && o.hlodMeshId != 0 && distance >= bias * o.hlodDistance;
        b.hlodGroup[i] = o.hlodGroupId;
        b.hlodMesh[i] = o.hlodMeshId;
    }
    if (frame.occlusionCulling) {
        const mat4& vp = frame.viewProjection;
        const vec4 clip = transformPoint(vp, center);
        b.occluder[i] = o.occluder != 0;
        b.exempt[i] = std::max(distance - radius, 0.0f) < frame.occlusionExemptDistance ||
                      radius > frame.occlusionExemptRadius;
        if (clip.w > 0.0001f) {
            const float ndcX = clip.x / clip.w;
            const float ndcY = clip.y / clip.w;
            const float s = radius * std::max(std::fabs(vp.data()[5]), std::fabs(vp.data()[0])) / std::fabs(clip.w);
            b.onScreen[i] = 1;
            b.tileDepth[i] = clip.z / clip.w - s;
            b.col0[i] = clampedTile(((ndcX - s) * 0.5f + 0.5f) * kOcclusionTilesX, kOcclusionTilesX - 1);
            b.col1[i] = clampedTile(((ndcX + s) * 0.5f + 0.5f) * kOcclusionTilesX, kOcclusionTilesX - 1);
            b.row0[i] = clampedTile(((ndcY - s) * 0.5f + 0.5f) * kOcclusionTilesY, kOcclusionTilesY - 1);
            b.row1[i] = clampedTile(((ndcY + s) * 0.5f + 0.5f) * kOcclusionTilesY, kOcclusionTilesY - 1);
        }
    }
}

bool compareByCameraDistance(const CandidateBounds& bounds, uint32_t a, uint32_t b) {
    const float da = bounds.squaredDistance[a];
    const float db = bounds.squaredDistance[b];
    if (da != db) return da < db;
    return a < b;
}

// ---- optimizer ----------------------------------------------------------------------------------

namespace {

constexpr size_t kCullGrain = 96;
constexpr size_t kShadowGrain = 128;
// The passes below do little work per index; a chunk must outweigh waking a worker.
constexpr size_t kFlagGrain = 16384;
constexpr size_t kOcclusionTestGrain = 4096;  // most candidates fail the first check
constexpr size_t kBatchGrain = 128;

// Copies every field of the frame except its object list, which the optimizer replaces by the
// visible objects; copying the full list first would double the cost of the largest copy in prepare.
// A new RenderFrame field changes the size below: add it to the list, then update the size.
#define VELMOR_RENDER_FRAME_FIELDS_EXCEPT_OBJECTS(X) \
    X(viewProjection) \
    X(auxMatrix) \
    X(cameraPosition) \
    X(stripRect) \
    X(nearPlane) \
    X(farPlane) \
    X(verticalFov) \
    X(sunDirection) \
    X(ambientColor) \
    X(lights) \
    X(windowTitle) \
    X(editorCapture) \
    X(staticSceneGeneration) \
    X(renderScale) \
    X(frameTimeTargetMs) \
    X(dynamicResolution) \
    X(lightRange) \
    X(shadowDistance) \
    X(drawDistance) \
    X(lodBias) \
    X(occlusionExemptDistance) \
    X(occlusionExemptRadius) \
    X(frustumCulling) \
    X(occlusionCulling) \
    X(instancing) \
    X(clusteredLights) \
    X(lodHlod) \
    X(staticCache) \
    X(skipRedundantBinds) \
    X(indirectDrawGroups) \
    X(parallelJobs) \
    X(deviceLocalGeometry) \
    X(hudVisible) \
    X(qualityPresetName) \
    X(rayTracingStatus) \
    X(aiAudioStatus) \
    X(drawDistanceShown) \
    X(hudTitle) \
    X(objectiveLines) \
    X(interactionHint) \
    X(interactionLabel) \
    X(interactionProgress) \
    X(healthFraction) \
    X(health) \
    X(maxHealth) \
    X(timerText) \
    X(timerFraction) \
    X(timerWarning) \
    X(missionComplete) \
    X(toastText) \
    X(minimapVisible) \
    X(minimapTitle) \
    X(minimapMin) \
    X(minimapMax) \
    X(minimapPlayer) \
    X(minimapRooms) \
    X(minimapMarkers) \
    X(mpConnected) \
    X(mpState) \
    X(mpHost) \
    X(mpPort) \
    X(mpPlayerName) \
    X(mpError) \
    X(mpClientId) \
    X(mpRosterSize) \
    X(mpInLobby) \
    X(mpLobbyId) \
    X(mpLobbyName) \
    X(mpMapName) \
    X(mpMapId) \
    X(mpLeaderId) \
    X(mpIsLeader) \
    X(mpPlayers) \
    X(mpReady) \
    X(mpReadyTarget) \
    X(mpMaxPlayers) \
    X(mpReadyRequested) \
    X(mpMatchStarted) \
    X(mpRosterLines) \
    X(masterVolume) \
    X(sfxVolume) \
    X(uiVolume) \
    X(ambienceVolume) \
    X(musicVolume) \
    X(quality) \
    X(maxFps) \
    X(vsync) \
    X(dynamicResolutionSetting) \
    X(rayTracingEnabled) \
    X(rayTracingMode) \
    X(rayTracingQuality) \
    X(rtShadows) \
    X(rtReflections) \
    X(rtAmbientOcclusion) \
    X(hardwareRayTracingAvailable) \
    X(softwareGpuRayTracingAvailable) \
    X(cpuRayTracingAvailable) \
    X(rayTracingReason) \
    X(aiAudioEnabled) \
    X(aiAudioCompute) \
    X(generateSfx) \
    X(generateAmbience) \
    X(generateMusic) \
    X(npuPresent) \
    X(npuBackendAvailable) \
    X(npuName) \
    X(npuBackendDevice)

void copyFrameExceptObjects(const RenderFrame& src, RenderFrame& dst) {
    static_assert(sizeof(RenderFrame) == 1240, "RenderFrame changed: update the field list above");
#define VELMOR_COPY_FIELD(name) dst.name = src.name;
    VELMOR_RENDER_FRAME_FIELDS_EXCEPT_OBJECTS(VELMOR_COPY_FIELD)
#undef VELMOR_COPY_FIELD
}

// Open addressing with a per-use stamp, so starting a new frame never clears the slots.
class StampedTable {
public:
    void begin(size_t entries) {
        size_t wanted = 16;
        while (wanted < entries * 2) wanted *= 2;
        if (slots_.size() < wanted) {
            slots_.assign(wanted, Slot{});
            stamp_ = 0;
        }
        mask_ = slots_.size() - 1;
        if (++stamp_ == 0) {
            for (Slot& s : slots_) s.stamp = 0;
            stamp_ = 1;
        }
    }

    // Returns the value stored under key (equal hash and same(value)), or stores fresh and returns it.
    template <typename Same>
    uint32_t findOrInsert(uint64_t hash, uint32_t fresh, Same&& same, bool& inserted) {
        size_t i = static_cast<size_t>(mix64(hash)) & mask_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.stamp != stamp_) {
                s = Slot{hash, stamp_, fresh};
                inserted = true;
                return fresh;
            }
            if (s.hash == hash && same(s.value)) {
                inserted = false;
                return s.value;
            }
            i = (i + 1) & mask_;
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t stamp = 0;
        uint32_t value = 0;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    uint32_t stamp_ = 0;
};

// A tile's value changes recorded by the occluders in front-to-back order: value became depth when
// the occluder of that rank wrote it. Values only ever fall.
struct TileWrite {
    uint32_t rank;
    float depth;
};

// Waits for the light-grid task on every way out of prepare: the task reads the prepared frame.
struct TaskWaiter {
    std::future<void>* task;
    ~TaskWaiter() {
        if (task->valid()) task->wait();
    }
};

}  // namespace

struct RenderOptimizer::Scratch {
    CandidateBounds bounds;
    std::vector<uint8_t> inputStatic;
    std::vector<uint32_t> sourceIndex;  // candidate -> input index, for the non-static candidates
    std::vector<uint32_t> visible;      // frame object -> candidate index

    StampedTable hlodGroups;

    std::vector<uint32_t> occluderSlots;  // on-screen occluders found by the culling pass
    std::vector<uint32_t> occluders;      // those still visible, front to back
    std::vector<std::vector<TileWrite>> tileHistory = std::vector<std::vector<TileWrite>>(
        size_t{kOcclusionTilesX} * kOcclusionTilesY);
    std::array<float, size_t{kOcclusionTilesX} * kOcclusionTilesY> tiles{};

    std::vector<uint8_t> shadowCaster;  // per frame object
    std::vector<uint8_t> instanceable;  // per frame object: takes the instancing path
    std::vector<PackedBatchKey> keys;   // per frame object
    std::vector<uint64_t> keyHashes;    // per frame object
    std::vector<uint32_t> batchOf;      // per frame object
    std::vector<uint32_t> batchSlot;    // per frame object: position inside its batch
    std::vector<uint32_t> batchFirst;   // per batch: its first frame object
    std::vector<uint32_t> batchSize;    // per batch
    std::vector<uint8_t> batchInstanced;  // per batch: made by the instancing path
    std::vector<uint32_t> batchStart;     // per batch + 1: offset of its members
    std::vector<uint32_t> batchMembers;   // frame objects grouped by batch
    StampedTable batchTable;
};

RenderOptimizer::RenderOptimizer(size_t workers)
    : jobs_(std::make_unique<JobSystem>(workers)), scratch_(std::make_unique<Scratch>()) {}

RenderOptimizer::~RenderOptimizer() = default;

void RenderOptimizer::setWorkerCount(size_t requested) {
    const size_t n = defaultWorkerCount(requested);
    if (jobs_ && jobs_->workerCount() == n) return;
    std::unique_ptr<JobSystem> replacement = std::make_unique<JobSystem>(n);
    jobs_.swap(replacement);
    // replacement (the old pool) runs its queued tasks and joins here.
}

PreparedRenderFrame RenderOptimizer::prepare(const RenderFrame& frame) {
    PreparedRenderFrame out;
    prepare(frame, out);
    return out;
}

void RenderOptimizer::prepare(const RenderFrame& frame, PreparedRenderFrame& out) {
    Scratch& sc = *scratch_;
    JobSystem* pool = frame.parallelJobs ? jobs_.get() : nullptr;
    auto forEach = [pool](size_t count, size_t grain, auto&& body) {
        if (pool) {
            pool->parallelFor(count, body, grain);
        } else {
            for (size_t i = 0; i < count; ++i) body(i);
        }
    };

    // 1. The frame without its objects, counters, planes.
    copyFrameExceptObjects(frame, out.frame);
    out.totalObjects = frame.objects.size();
    out.frustumCulled = out.occlusionCulled = out.hlodMerged = 0;
    out.visibleObjects = out.drawBatches = out.instancedObjects = out.shadowCasters = 0;
    const FrustumPlanes planes = extractFrustumPlanes(frame.viewProjection);
    const std::vector<SceneObject>& input = frame.objects;

    // 2. Candidates: non-static input objects, then the static cache of this generation.
    size_t nonStatic = input.size();
    if (frame.staticCache) {
        if (frame.staticSceneGeneration != staticGeneration_) {
            staticCache_.clear();
            for (const SceneObject& o : input)
                if (o.isStatic) staticCache_.push_back(o);
            staticGeneration_ = frame.staticSceneGeneration;
        }
        // Reading one flag per 208-byte object is bound by memory latency: spread it, then compact.
        sc.inputStatic.resize(input.size());
        forEach(input.size(), kFlagGrain, [&](size_t i) { sc.inputStatic[i] = input[i].isStatic != 0; });
        sc.sourceIndex.clear();
        for (size_t i = 0; i < input.size(); ++i)
            if (!sc.inputStatic[i]) sc.sourceIndex.push_back(static_cast<uint32_t>(i));
        nonStatic = sc.sourceIndex.size();
    }
    const size_t count = nonStatic + (frame.staticCache ? staticCache_.size() : 0);
    out.candidates.resize(count);
    sc.bounds.resize(count);

    // 3-5. Copy each candidate with its draw id, then cull it while it is still in cache.
    const CullPassContext context{&out.candidates, &frame, &planes, &sc.bounds};
    sc.occluderSlots.resize(count);
    std::atomic<uint32_t> occluderCount{0};
    const bool cached = frame.staticCache;
    forEach(count, kCullGrain, [&](size_t i) {
        SceneObject& candidate = out.candidates[i];
        if (!cached) {
            candidate = input[i];
        } else if (i < nonStatic) {
            candidate = input[sc.sourceIndex[i]];
        } else {
            candidate = staticCache_[i - nonStatic];
        }
        candidate.drawId = static_cast<uint32_t>(i + 1);
        cullSceneObject(context, i);
        // Occluders are few; gathering them here spares the occlusion step a scan of every candidate.
        const CandidateBounds& cb = sc.bounds;
        if (cb.occluder[i] && cb.onScreen[i] && cb.state[i] == kCandidateVisible)
            sc.occluderSlots[occluderCount.fetch_add(1, std::memory_order_relaxed)] = static_cast<uint32_t>(i);
    });
    CandidateBounds& b = sc.bounds;

    // 6. HLOD: the first eligible member of each group in candidate order stands for the group.
    if (frame.lodHlod) {
        size_t eligible = 0;
        for (size_t i = 0; i < count; ++i) eligible += b.hlodEligible[i];
        if (eligible > 0) {
            sc.hlodGroups.begin(eligible);
            for (size_t i = 0; i < count; ++i) {
                if (!b.hlodEligible[i] || b.state[i] != kCandidateVisible) continue;
                bool inserted = false;
                sc.hlodGroups.findOrInsert(b.hlodGroup[i], static_cast<uint32_t>(i), [](uint32_t) { return true; },
                                           inserted);
                if (inserted) {
                    b.meshId[i] = b.hlodMesh[i];
                } else {
                    b.state[i] = kCandidateHlodMerged;
                }
            }
        }
    }

    // 7. Occlusion. Only occluders write tiles and they never hide, so each other object's test only
    // needs the tiles as the occluders before it in front-to-back order left them: the occluders are
    // sorted and replayed once, recording each tile's changes, and the rest are tested independently
    // against those histories. Same result as testing everything in one sorted sweep.
    if (frame.occlusionCulling) {
        // Occluders still visible after HLOD.
        sc.occluders.clear();
        for (uint32_t n = 0; n < occluderCount.load(std::memory_order_relaxed); ++n)
            if (b.state[sc.occluderSlots[n]] == kCandidateVisible) sc.occluders.push_back(sc.occluderSlots[n]);
        if (!sc.occluders.empty()) {
            std::sort(sc.occluders.begin(), sc.occluders.end(),
                      [&b](uint32_t x, uint32_t y) { return compareByCameraDistance(b, x, y); });
            sc.tiles.fill(std::numeric_limits<float>::infinity());
            for (std::vector<TileWrite>& h : sc.tileHistory) h.clear();
            for (size_t rank = 0; rank < sc.occluders.size(); ++rank) {
                const uint32_t i = sc.occluders[rank];
                const float z = b.tileDepth[i];
                for (int y = b.row0[i]; y <= b.row1[i]; ++y)
                    for (int x = b.col0[i]; x <= b.col1[i]; ++x) {
                        const size_t t = static_cast<size_t>(y) * kOcclusionTilesX + x;
                        if (z < sc.tiles[t]) {
                            sc.tiles[t] = z;
                            sc.tileHistory[t].push_back({static_cast<uint32_t>(rank), z});
                        }
                    }
            }
            forEach(count, kOcclusionTestGrain, [&](size_t i) {
                if (b.state[i] != kCandidateVisible || b.neverCull[i] || !b.onScreen[i] || b.occluder[i] ||
                    b.exempt[i])
                    return;
                const float limit = b.tileDepth[i] - 0.01f;
                const int x0 = b.col0[i], x1 = b.col1[i], y0 = b.row0[i], y1 = b.row1[i];
                if (x0 > x1 || y0 > y1) return;
                // Tiles only fall, so a tile not below the limit at the end never was before.
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x)
                        if (!(sc.tiles[static_cast<size_t>(y) * kOcclusionTilesX + x] < limit)) return;
                // Occluders in front of this object in the sweep order.
                const auto rank = static_cast<uint32_t>(
                    std::lower_bound(sc.occluders.begin(), sc.occluders.end(), i,
                                     [&b](uint32_t x, uint32_t y) { return compareByCameraDistance(b, x, y); }) -
                    sc.occluders.begin());
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const std::vector<TileWrite>& h = sc.tileHistory[static_cast<size_t>(y) * kOcclusionTilesX + x];
                        // Last change made by an occluder ranked before this object.
                        const auto after = std::partition_point(h.begin(), h.end(),
                                                                [rank](const TileWrite& w) { return w.rank < rank; });
                        if (after == h.begin() || !((after - 1)->depth < limit)) return;
                    }
                b.state[i] = kCandidateOccluded;
            });
        }
    }

    // 8. Visible list and the culling counters.
    // Branch-free: visibility is close to random in candidate order.
    sc.visible.resize(count);
    std::array<size_t, 8> byState{};
    size_t visibleCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t state = b.state[i];
        ++byState[state & 7];
        sc.visible[visibleCount] = static_cast<uint32_t>(i);
        visibleCount += state == kCandidateVisible;
    }
    out.frustumCulled = byState[kCandidateFrustumCulled];
    out.hlodMerged = byState[kCandidateHlodMerged];
    out.occlusionCulled = byState[kCandidateOccluded];
    out.visibleObjects = visibleCount;

    // 8-9. Visible objects with their level of detail, the shadow decision, and the batching key,
    // each object handled once while it is in cache.
    out.frame.objects.resize(visibleCount);
    sc.shadowCaster.resize(visibleCount);
    sc.instanceable.resize(visibleCount);
    sc.keys.resize(visibleCount);
    sc.keyHashes.resize(visibleCount);
    const bool instancing = frame.instancing;
    forEach(visibleCount, kShadowGrain, [&](size_t k) {
        const uint32_t i = sc.visible[k];
        SceneObject& o = out.frame.objects[k];
        o = out.candidates[i];
        o.meshId = b.meshId[i];
        if (b.neverCull[i]) {
            o.castsShadow = 0;
            o.lodEnabled = 0;
        }
        sc.shadowCaster[k] = 0;
        if (o.castsShadow) {
            if (b.distance[i] > frame.shadowDistance || o.shadowFactor <= 0.0f) {
                o.castsShadow = 0;
            } else {
                sc.shadowCaster[k] = 1;
            }
        }
        sc.instanceable[k] = instancing && o.instanceable && o.auxiliary.empty();
        if (sc.instanceable[k]) {
            sc.keys[k] = packBatchKey(o);
            sc.keyHashes[k] = hashBatchKey(sc.keys[k]);
        }
    });
    for (size_t k = 0; k < visibleCount; ++k) out.shadowCasters += sc.shadowCaster[k];

    // 10. The light grid reads only the frame's matrix, camera, lights and light range; batching
    // below touches none of them.
    std::future<void> lightTask;
    const TaskWaiter waitForLights{&lightTask};
    const bool clustered = frame.clusteredLights;
    if (clustered && pool && pool->workerCount() > 0) {
        lightTask = pool->submit([&out] { buildClusteredLightGrid(out.frame, out.lightGrid); });
    }

    // 11. Batching: keys are matched in order of appearance, then the batches are filled in parallel.
    sc.batchOf.resize(visibleCount);
    sc.batchSlot.resize(visibleCount);
    sc.batchFirst.resize(visibleCount);
    sc.batchSize.resize(visibleCount);
    sc.batchInstanced.resize(visibleCount);
    sc.batchTable.begin(visibleCount);
    uint32_t batchCount = 0;
    for (size_t k = 0; k < visibleCount; ++k) {
        uint32_t batch = batchCount;
        if (sc.instanceable[k]) {
            const PackedBatchKey& key = sc.keys[k];
            bool inserted = false;
            batch = sc.batchTable.findOrInsert(
                sc.keyHashes[k], batchCount,
                [&sc, &key](uint32_t existing) { return sc.keys[sc.batchFirst[existing]] == key; }, inserted);
            if (inserted) {
                sc.batchFirst[batch] = static_cast<uint32_t>(k);
                sc.batchSize[batch] = 0;
                sc.batchInstanced[batch] = 1;
                ++batchCount;
            }
        } else {
            sc.batchFirst[batch] = static_cast<uint32_t>(k);
            sc.batchSize[batch] = 0;
            sc.batchInstanced[batch] = 0;
            ++batchCount;
        }
        sc.batchOf[k] = batch;
        sc.batchSlot[k] = sc.batchSize[batch]++;
    }
    // Members of each batch, contiguous and in order: batch b owns [batchStart[b], batchStart[b + 1]).
    sc.batchStart.resize(size_t{batchCount} + 1);
    sc.batchStart[0] = 0;
    for (uint32_t batch = 0; batch < batchCount; ++batch)
        sc.batchStart[batch + 1] = sc.batchStart[batch] + sc.batchSize[batch];
    sc.batchMembers.resize(visibleCount);
    for (size_t k = 0; k < visibleCount; ++k)
        sc.batchMembers[sc.batchStart[sc.batchOf[k]] + sc.batchSlot[k]] = static_cast<uint32_t>(k);
    out.batches.resize(batchCount);
    forEach(batchCount, kBatchGrain, [&](size_t batch) {
        DrawBatch& d = out.batches[batch];
        d.object = out.frame.objects[sc.batchFirst[batch]];
        d.meshless = sc.batchInstanced[batch] && d.object.meshId == 0;
        const uint32_t* member = sc.batchMembers.data() + sc.batchStart[batch];
        const size_t size = sc.batchSize[batch];
        d.instanceTransforms.resize(size);
        d.drawIds.resize(size);
        for (size_t m = 0; m < size; ++m) {
            const SceneObject& o = out.frame.objects[member[m]];
            d.instanceTransforms[m] = o.model;
            d.drawIds[m] = o.drawId;
        }
    });

    // 12. Batch counters.
    out.drawBatches = batchCount;
    for (uint32_t batch = 0; batch < batchCount; ++batch)
        if (sc.batchSize[batch] > 1) out.instancedObjects += sc.batchSize[batch];

    // 13. The light grid.
    if (!clustered) {
        out.lightGrid.tilesX = out.lightGrid.tilesY = out.lightGrid.slices = 0;
        out.lightGrid.cells.clear();
        out.lightGrid.nonEmptyCells = 0;
    } else if (lightTask.valid()) {
        lightTask.get();
    } else {
        buildClusteredLightGrid(out.frame, out.lightGrid);
    }
}

}  // namespace velmor
