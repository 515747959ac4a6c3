#include "render/optimizer/render_optimizer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "render/optimizer/grid_index.h"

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

void cullSceneObject(const CullPassContext& context, size_t i) {
    const SceneObject& o = (*context.candidates)[i];
    const RenderFrame& frame = *context.frame;

    const vec3 center = sceneObjectWorldCenter(o);
    const float radius = sceneObjectWorldRadius(o);
    const vec3 toCenter = vec3Subtract(center, frame.cameraPosition);
    const float squared = vec3Dot(toCenter, toCenter);
    const float distance = std::sqrt(squared);
    // Built in a local and stored once on each way out: the record is the pass's only write besides
    // the candidate.
    CandidateCull r;
    auto store = [&r, &context, i](uint8_t state) {
        r.state = state;
        context.cull[i] = r;
    };
    r.distance = distance;
    // NaN would break the strict ordering of the occlusion sort; such an object sorts last.
    r.squaredDistance = std::isnan(squared) ? std::numeric_limits<float>::infinity() : squared;
    r.meshId = o.meshId;
    r.flags = o.neverCull ? kCandidateNeverCull : 0;

    if (o.neverCull) return store(kCandidateVisible);
    if (frame.drawDistance > 0.0f && distance - radius > frame.drawDistance) return store(kCandidateBeyondDrawDistance);
    if (frame.frustumCulling) {
        for (const vec4& p : *context.planes) {
            if (p.x * center.x + p.y * center.y + p.z * center.z + p.w < -radius)
                return store(kCandidateFrustumCulled);
        }
    }
    const float bias = std::max(0.25f, frame.lodBias);
    if (frame.lodHlod) {
        if (o.lodEnabled) {
            uint32_t mesh = o.meshId;
            for (size_t level = 0; level < 3; ++level) {
                if (o.lodMeshIds[level] != 0 && distance >= bias * o.lodDistances[level]) mesh = o.lodMeshIds[level];
            }
            r.meshId = mesh;
        }
        if (o.hlodGroupId != 0 && o.hlodMeshId != 0 && distance >= bias * o.hlodDistance) {
            r.flags |= kCandidateHlodEligible;
            r.hlodGroup = o.hlodGroupId;
            r.hlodMesh = o.hlodMeshId;
        }
    }
    if (frame.occlusionCulling) {
        const mat4& vp = frame.viewProjection;
        const vec4 clip = transformPoint(vp, center);
        if (o.occluder) r.flags |= kCandidateOccluder;
        if (std::max(distance - radius, 0.0f) < frame.occlusionExemptDistance || radius > frame.occlusionExemptRadius)
            r.flags |= kCandidateExempt;
        if (clip.w > 0.0001f) {
            const float ndcX = clip.x / clip.w;
            const float ndcY = clip.y / clip.w;
            const float s = radius * std::max(std::fabs(vp.data()[5]), std::fabs(vp.data()[0])) / std::fabs(clip.w);
            r.flags |= kCandidateOnScreen;
            r.tileDepth = clip.z / clip.w - s;
            r.col0 = clampedGridIndex(((ndcX - s) * 0.5f + 0.5f) * kOcclusionTilesX, kOcclusionTilesX - 1);
            r.col1 = clampedGridIndex(((ndcX + s) * 0.5f + 0.5f) * kOcclusionTilesX, kOcclusionTilesX - 1);
            r.row0 = clampedGridIndex(((ndcY - s) * 0.5f + 0.5f) * kOcclusionTilesY, kOcclusionTilesY - 1);
            r.row1 = clampedGridIndex(((ndcY + s) * 0.5f + 0.5f) * kOcclusionTilesY, kOcclusionTilesY - 1);
        }
    }
    store(kCandidateVisible);
}

// ---- occluder footprint --------------------------------------------------------------------------

namespace {

struct ScreenPoint {
    double u, v;  // tile units: column and row coordinates, 0 at the screen's left and bottom edges
};

double turn(const ScreenPoint& o, const ScreenPoint& a, const ScreenPoint& b) {
    return (a.u - o.u) * (b.v - o.v) - (a.v - o.v) * (b.u - o.u);
}

// Clamped while still a double; NaN gives ifNaN. Only then converted to an integer.
int clampedSpanIndex(double value, int lo, int hi, int ifNaN) {
    if (std::isnan(value)) return ifNaN;
    if (value <= lo) return lo;
    if (value >= hi) return hi;
    return static_cast<int>(value);
}

// Interval of u on the horizontal line v where the line lies inside the counter-clockwise hull.
void hullSpan(const ScreenPoint* hull, size_t n, double v, double& lo, double& hi) {
    lo = -std::numeric_limits<double>::infinity();
    hi = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < n; ++k) {
        const ScreenPoint& a = hull[k];
        const ScreenPoint& b = hull[(k + 1) % n];
        const double du = b.u - a.u, dv = b.v - a.v;
        // Inside means left of a->b: du * (v - a.v) - dv * (u - a.u) >= 0.
        const double rhs = du * (v - a.v);
        if (dv > 0.0) {
            hi = std::min(hi, a.u + rhs / dv);
        } else if (dv < 0.0) {
            lo = std::max(lo, a.u + rhs / dv);
        } else if (rhs < 0.0) {
            lo = std::numeric_limits<double>::infinity();
            hi = -std::numeric_limits<double>::infinity();
            return;
        }
    }
}

}  // namespace

bool computeOccluderFootprint(const mat4& viewProjection, const SceneObject& occluder, uint32_t meshId,
                              const MeshLocalBox* meshBox, OccluderFootprint& out) {
    out.firstRow = 1;
    out.lastRow = 0;
    // The footprint is a local box that the drawn shape is taken to fill, so it must be the shape the
    // renderer draws. With mesh id 0 that is the box for the box kind and the cylinder for every
    // other kind; the cylinder stands for the box inscribed in it (a bounding box would cover tiles
    // beside the round sides, where objects behind still show). An uploaded mesh claims the box of
    // its own triangles. A mesh id the renderer did not describe names no live mesh, and such an
    // object is drawn as nothing, so it hides nothing.
    vec3 center{};
    vec3 half{0.5f, 0.5f, 0.5f};
    if (meshId != 0) {
        if (meshBox == nullptr) return false;
        center = {(meshBox->min.x + meshBox->max.x) * 0.5f, (meshBox->min.y + meshBox->max.y) * 0.5f,
                  (meshBox->min.z + meshBox->max.z) * 0.5f};
        half = {(meshBox->max.x - meshBox->min.x) * 0.5f, (meshBox->max.y - meshBox->min.y) * 0.5f,
                (meshBox->max.z - meshBox->min.z) * 0.5f};
        // A flat mesh still covers its outline; a line or a point covers no tile.
        const int extents = (half.x > 0.0f) + (half.y > 0.0f) + (half.z > 0.0f);
        if (!(half.x >= 0.0f && half.y >= 0.0f && half.z >= 0.0f) || extents < 2) return false;
    } else if (occluder.kind != kSceneObjectBox) {
        half.x = half.z = 0.35355339f;  // 0.5 / sqrt(2)
    }
    const mat4 mvp = mat4Multiply(viewProjection, occluder.model);
    std::array<ScreenPoint, 8> points{};
    float farthest = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < 8; ++c) {
        const vec3 corner{center.x + ((c & 1) ? half.x : -half.x), center.y + ((c & 2) ? half.y : -half.y),
                          center.z + ((c & 4) ? half.z : -half.z)};
        const vec4 clip = transformPoint(mvp, corner);
        // Across the camera plane the projected corners no longer bound the silhouette.
        if (!(clip.w > 0.0001f)) return false;
        const double w = clip.w;
        points[c] = {(clip.x / w * 0.5 + 0.5) * kOcclusionTilesX, (clip.y / w * 0.5 + 0.5) * kOcclusionTilesY};
        const float depth = clip.z / clip.w;
        if (!std::isfinite(points[c].u) || !std::isfinite(points[c].v) || !std::isfinite(depth)) return false;
        farthest = std::max(farthest, depth);
    }

    // Convex hull, counter-clockwise (monotone chain).
    std::sort(points.begin(), points.end(),
              [](const ScreenPoint& a, const ScreenPoint& b) { return a.u < b.u || (a.u == b.u && a.v < b.v); });
    std::array<ScreenPoint, 16> hull{};
    size_t n = 0;
    for (const ScreenPoint& p : points) {
        while (n >= 2 && turn(hull[n - 2], hull[n - 1], p) <= 0.0) --n;
        hull[n++] = p;
    }
    for (size_t k = points.size() - 1, lower = n + 1; k-- > 0;) {
        const ScreenPoint& p = points[k];
        while (n >= lower && turn(hull[n - 2], hull[n - 1], p) <= 0.0) --n;
        hull[n++] = p;
    }
    --n;  // the last point repeats the first
    if (n < 3) return false;

    double vMin = hull[0].v, vMax = hull[0].v;
    for (size_t k = 1; k < n; ++k) {
        vMin = std::min(vMin, hull[k].v);
        vMax = std::max(vMax, hull[k].v);
    }
    // Rows whose bottom and top edges both lie within the hull's height.
    const int rowFirst = clampedSpanIndex(std::ceil(vMin), 0, kOcclusionTilesY, kOcclusionTilesY);
    const int rowLast = clampedSpanIndex(std::floor(vMax) - 1.0, -1, kOcclusionTilesY - 1, -1);
    out.depth = farthest;
    double loBelow = 0.0, hiBelow = 0.0;
    if (rowFirst <= rowLast) hullSpan(hull.data(), n, rowFirst, loBelow, hiBelow);
    for (int row = rowFirst; row <= rowLast; ++row) {
        double loAbove = 0.0, hiAbove = 0.0;
        hullSpan(hull.data(), n, row + 1, loAbove, hiAbove);
        // A tile is covered when its four corners are: both of its edges' spans hold [column, column + 1].
        const double lo = std::max(loBelow, loAbove), hi = std::min(hiBelow, hiAbove);
        loBelow = loAbove;
        hiBelow = hiAbove;
        const int first = clampedSpanIndex(std::ceil(lo), 0, kOcclusionTilesX, kOcclusionTilesX);
        const int last = clampedSpanIndex(std::floor(hi) - 1.0, -1, kOcclusionTilesX - 1, -1);
        if (first > last) {
            out.firstColumn[row] = 1;
            out.lastColumn[row] = 0;
            continue;
        }
        out.firstColumn[row] = static_cast<uint8_t>(first);
        out.lastColumn[row] = static_cast<uint8_t>(last);
        if (out.firstRow > out.lastRow) out.firstRow = static_cast<uint8_t>(row);
        out.lastRow = static_cast<uint8_t>(row);
    }
    return out.firstRow <= out.lastRow;
}

// ---- optimizer ----------------------------------------------------------------------------------

namespace {

// Grains of the passes: a pass over n indexes runs as min(ceil(n / grain), workers + 1) tasks.
// Culling, one candidate per index.
constexpr size_t kCullGrain = 96;
// The passes over the culled candidates: the occlusion test with the culling counts, the copy of
// the visible objects with their shadow decision and batching key, and the batch fill. They walk
// the same blocks (one pass's counts place the next pass's objects), so the shadow decision's grain
// is theirs. Measured against 2048 with the bench's station scene, pool of 7 (medians, ms):
// 12,500 candidates 1.32 against 1.44, 15,000 1.26 against 1.56, 20,000 1.59 against 1.89,
// 30,000 1.91 against 2.15: coarser blocks leave threads idle at the end of each pass.
constexpr size_t kShadowGrain = 128;
// The static-flag scan of the input (done before the candidates exist) reads one byte of each
// object, about 15 to 20 ns an object once the list outgrows the cache: a chunk of this grain takes
// some 0.3 ms, about twice what waking a worker costs. Done on the caller alone, the scan made the
// bench's nearly all static scene of 100,000 objects take 8.7 ms in place of 5.7 ms (1,000,000:
// 60.9 ms in place of 38.8 ms).
constexpr size_t kStaticScanGrain = 16384;
// Below this many candidates (counted after the static cache: a frame may send only its moving
// objects while the cache holds the rest of the level) a frame is prepared on the calling thread
// alone, switch or no switch. The workers sleep between passes, and each pass that wakes them costs
// the caller a wake-up system call and, at its end, a wait for the last worker: on virtual machines,
// whose idle processors are halted, 100 to 150 microseconds a pass. Measured with the bench's
// station scene on 8 virtual processors, pool of 7 against the caller alone (medians over runs, ms):
// 7,500 candidates: 0.96 against 0.85; 10,000: 1.25 against 0.92 to 1.75; 12,500: 1.24 to 1.52
// against 1.17 to 1.89; 15,000: 1.47 against 1.53 to 2.02; 20,000: 1.68 to 1.73 against 1.82 to
// 2.60; 30,000: 2.43 against 3.91. The pool catches up between 10,000 and 15,000 candidates. The
// results are the same either way.
constexpr size_t kMinParallelCandidates = 12288;
// Objects ahead of the one being read whose cache lines are requested early: a pass that reads a
// byte of each 208-byte object, or only the scattered visible ones, outruns the hardware's own
// prefetching.
constexpr size_t kPrefetchAhead = 8;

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


// A pass over count indexes in contiguous blocks, so it keeps per-block lists and counts instead of
// shared atomics. It runs on as many tasks as parallelFor would at this grain (without a pool, one
// block). Each task claims blocks until none is left: where culling leaves the work uneven (the
// visible objects bunch up on screen), a thread that finishes early takes blocks from the rest.
struct BlockPartition {
    size_t size = 0;    // indexes per block; the last may be shorter
    size_t blocks = 0;  // 0 for no indexes
    size_t tasks = 0;
};

// Blocks per task: enough to even out the load, few enough that claiming one stays cheap.
constexpr size_t kBlocksPerTask = 8;
// Largest block: a thread that loses its processor to another program (the renderer's own threads,
// the driver's) in the middle of a block holds up the whole pass until it finishes that block, so
// large scenes are cut finer than kBlocksPerTask alone would. Claiming a block is one atomic add.
constexpr size_t kMaxBlock = 4096;

BlockPartition partitionFor(const JobSystem* pool, size_t count, size_t grain) {
    if (count == 0) return {};
    const size_t tasks = pool ? std::min((count + grain - 1) / grain, pool->workerCount() + 1) : 1;
    if (tasks <= 1) return {count, 1, 1};
    const size_t even = (count + tasks * kBlocksPerTask - 1) / (tasks * kBlocksPerTask);
    const size_t size = std::max(grain, std::min(even, kMaxBlock));
    return {size, (count + size - 1) / size, tasks};
}

void prefetchObject(const SceneObject* object) {
    const char* bytes = reinterpret_cast<const char*>(object);
    for (size_t offset = 0; offset < sizeof(SceneObject); offset += 64) __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + sizeof(SceneObject) - 1);
}

// body(block, begin, end) for every block; blocks run in order when there is no pool.
template <typename Body>
void runBlocks(JobSystem* pool, const BlockPartition& part, size_t count, Body&& body) {
    auto run = [&](size_t block) { body(block, block * part.size, std::min(count, (block + 1) * part.size)); };
    if (!pool || part.tasks <= 1) {
        for (size_t block = 0; block < part.blocks; ++block) run(block);
        return;
    }
    std::atomic<size_t> nextBlock{0};
    pool->parallelFor(
        part.tasks,
        [&](size_t) {
            for (size_t block = nextBlock.fetch_add(1, std::memory_order_relaxed); block < part.blocks;
                 block = nextBlock.fetch_add(1, std::memory_order_relaxed))
                run(block);
        },
        1);
}

// What one block of a pass found; blocks are merged in index order, which keeps every list and the
// visible order the same as one pass over all indexes. A cache line each: blocks run on different
// threads.
// A batch as one block of the visible list sees it: its members within the block, before blocks are
// merged in order into the frame's batches.
struct BlockBatch {
    uint32_t first = 0;      // the block's first member, a frame object index
    uint32_t members = 0;    // members within the block
    uint32_t batch = 0;      // the frame batch it joins, set by the merge
    uint32_t firstSlot = 0;  // where its members start in that batch, set by the merge
    uint8_t instanced = 0;   // made by the instancing path
};

struct alignas(64) BlockTally {
    std::vector<BlockBatch> batches;  // in order of first appearance within the block
    std::vector<uint32_t> occluders;  // visible, on-screen occluders
    std::vector<uint32_t> hlod;       // visible, HLOD-eligible candidates
    size_t nonStatic = 0;             // input objects without the static flag
    size_t firstNonStatic = 0;        // where they start among the candidates
    size_t visible = 0;
    size_t frustumCulled = 0;
    size_t hlodMerged = 0;
    size_t occlusionCulled = 0;
    size_t firstVisible = 0;  // where the block's visible objects start in the frame's list
    size_t shadowCasters = 0;
};

}  // namespace

struct RenderOptimizer::Scratch {
    std::vector<CandidateCull> cull;    // per candidate
    std::vector<uint8_t> inputStatic;   // per input object
    std::vector<uint32_t> sourceIndex;  // candidate -> input index, for the non-static candidates
    std::vector<BlockTally> tallies;    // per block of the current pass

    StampedTable hlodGroups;

    std::vector<uint32_t> occluders;  // visible on-screen occluders, front to back
    std::vector<std::vector<TileWrite>> tileHistory = std::vector<std::vector<TileWrite>>(
        size_t{kOcclusionTilesX} * kOcclusionTilesY);
    std::array<float, size_t{kOcclusionTilesX} * kOcclusionTilesY> tiles{};

    std::vector<uint8_t> instanceable;  // per frame object: takes the instancing path
    std::vector<PackedBatchKey> keys;   // per frame object
    std::vector<uint64_t> keyHashes;    // per frame object
    std::vector<uint32_t> batchOf;      // per frame object: its batch among its block's batches
    std::vector<uint32_t> batchSlot;    // per frame object: position among the block's members of it
    std::vector<uint32_t> batchFirst;   // per frame batch: its first frame object
    std::vector<uint32_t> batchSize;    // per frame batch
    std::vector<uint8_t> batchInstanced;  // per frame batch: made by the instancing path
    StampedTable batchTable;

    std::vector<BlockTally>& talliesFor(const BlockPartition& part) {
        if (tallies.size() < part.blocks) tallies.resize(part.blocks);
        return tallies;
    }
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
    JobSystem* const jobs = frame.parallelJobs ? jobs_.get() : nullptr;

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
        // The scan is a pass over the input, not the candidates, so the input's size decides.
        JobSystem* const scanPool = input.size() >= kMinParallelCandidates ? jobs : nullptr;
        sc.inputStatic.resize(input.size());
        const BlockPartition part = partitionFor(scanPool, input.size(), kStaticScanGrain);
        std::vector<BlockTally>& tallies = sc.talliesFor(part);
        runBlocks(scanPool, part, input.size(), [&](size_t block, size_t begin, size_t end) {
            size_t found = 0;
            for (size_t i = begin; i < end; ++i) {
                if (i + kPrefetchAhead < end) __builtin_prefetch(&input[i + kPrefetchAhead].isStatic);
                const uint8_t isStatic = input[i].isStatic != 0;
                sc.inputStatic[i] = isStatic;
                found += !isStatic;
            }
            tallies[block].nonStatic = found;
        });
        nonStatic = 0;
        for (size_t block = 0; block < part.blocks; ++block) {
            tallies[block].firstNonStatic = nonStatic;
            nonStatic += tallies[block].nonStatic;
        }
        sc.sourceIndex.resize(nonStatic);
        runBlocks(scanPool, part, input.size(), [&](size_t block, size_t begin, size_t end) {
            uint32_t* kept = sc.sourceIndex.data() + tallies[block].firstNonStatic;
            for (size_t i = begin; i < end; ++i)
                if (!sc.inputStatic[i]) *kept++ = static_cast<uint32_t>(i);
        });
    }
    const size_t count = nonStatic + (frame.staticCache ? staticCache_.size() : 0);
    // Counted after the cache: a frame may send only its moving objects while the cache holds the
    // rest of the level.
    JobSystem* const pool = count >= kMinParallelCandidates ? jobs : nullptr;
    out.candidates.resize(count);
    sc.cull.resize(count);

    // 3-5. Copy each candidate with its draw id, then cull it while it is still in cache. Each block
    // keeps its occluders and HLOD members, so the serial steps below never scan every candidate.
    const CullPassContext context{&out.candidates, &frame, &planes, sc.cull.data()};
    const bool cached = frame.staticCache;
    const BlockPartition part = partitionFor(pool, count, kCullGrain);
    std::vector<BlockTally>& tallies = sc.talliesFor(part);
    runBlocks(pool, part, count, [&](size_t block, size_t begin, size_t end) {
        BlockTally& tally = tallies[block];
        tally.occluders.clear();
        tally.hlod.clear();
        for (size_t i = begin; i < end; ++i) {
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
            const CandidateCull& c = sc.cull[i];
            if (c.state != kCandidateVisible) continue;
            constexpr uint8_t kOnScreenOccluder = kCandidateOccluder | kCandidateOnScreen;
            if ((c.flags & kOnScreenOccluder) == kOnScreenOccluder) tally.occluders.push_back(static_cast<uint32_t>(i));
            if (c.flags & kCandidateHlodEligible) tally.hlod.push_back(static_cast<uint32_t>(i));
        }
    });
    CandidateCull* cull = sc.cull.data();

    // 6. HLOD: the first eligible member of each group in candidate order stands for the group.
    if (frame.lodHlod) {
        size_t eligible = 0;
        for (size_t block = 0; block < part.blocks; ++block) eligible += tallies[block].hlod.size();
        if (eligible > 0) {
            sc.hlodGroups.begin(eligible);
            for (size_t block = 0; block < part.blocks; ++block) {
                for (const uint32_t i : tallies[block].hlod) {
                    bool inserted = false;
                    sc.hlodGroups.findOrInsert(cull[i].hlodGroup, i, [](uint32_t) { return true; }, inserted);
                    if (inserted) {
                        cull[i].meshId = cull[i].hlodMesh;
                    } else {
                        cull[i].state = kCandidateHlodMerged;
                    }
                }
            }
        }
    }

    // 7. Occlusion. Only occluders write tiles and they never hide, so each other object's test only
    // needs the tiles as the occluders before it in front-to-back order left them: the occluders are
    // sorted and replayed once, recording each tile's changes, and the rest are tested independently
    // against those histories. Same result as testing everything in one sorted sweep.
    sc.occluders.clear();
    if (frame.occlusionCulling) {
        for (size_t block = 0; block < part.blocks; ++block)
            for (const uint32_t i : tallies[block].occluders)
                if (cull[i].state == kCandidateVisible) sc.occluders.push_back(i);
        if (!sc.occluders.empty()) {
            std::sort(sc.occluders.begin(), sc.occluders.end(),
                      [cull](uint32_t x, uint32_t y) { return compareByCameraDistance(cull, x, y); });
            sc.tiles.fill(std::numeric_limits<float>::infinity());
            for (std::vector<TileWrite>& h : sc.tileHistory) h.clear();
            // On the calling thread: a footprint takes about 0.2 microseconds, and the bench's scenes
            // hold a few dozen occluders on screen, far less work than waking a worker.
            OccluderFootprint f;
            for (size_t rank = 0; rank < sc.occluders.size(); ++rank) {
                const uint32_t occluder = sc.occluders[rank];
                const uint32_t meshId = cull[occluder].meshId;
                const auto box = meshId != 0 ? meshBoxes_.find(meshId) : meshBoxes_.end();
                if (!computeOccluderFootprint(frame.viewProjection, out.candidates[occluder], meshId,
                                              box != meshBoxes_.end() ? &box->second : nullptr, f))
                    continue;
                // Conservative: an occluder writes only the tiles its silhouette covers whole, at the
                // depth of its farthest corner, so it can only hide what lies behind all of it. Its
                // bounding sphere would claim tiles beside a long wall, at a depth in front of it.
                for (int y = f.firstRow; y <= f.lastRow; ++y)
                    for (int x = f.firstColumn[y]; x <= f.lastColumn[y]; ++x) {
                        const size_t t = static_cast<size_t>(y) * kOcclusionTilesX + x;
                        if (f.depth < sc.tiles[t]) {
                            sc.tiles[t] = f.depth;
                            sc.tileHistory[t].push_back({static_cast<uint32_t>(rank), f.depth});
                        }
                    }
            }
        }
    }
    auto occludedByTiles = [&sc, cull](uint32_t i) {
        const CandidateCull& c = cull[i];
        const float limit = c.tileDepth - 0.01f;
        const int x0 = c.col0, x1 = c.col1, y0 = c.row0, y1 = c.row1;
        if (x0 > x1 || y0 > y1) return false;
        // Tiles only fall, so a tile not below the limit at the end never was before.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!(sc.tiles[static_cast<size_t>(y) * kOcclusionTilesX + x] < limit)) return false;
        // Occluders in front of this object in the sweep order.
        const auto rank = static_cast<uint32_t>(
            std::lower_bound(sc.occluders.begin(), sc.occluders.end(), i,
                             [cull](uint32_t x, uint32_t y) { return compareByCameraDistance(cull, x, y); }) -
            sc.occluders.begin());
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::vector<TileWrite>& h = sc.tileHistory[static_cast<size_t>(y) * kOcclusionTilesX + x];
                // Last change made by an occluder ranked before this object.
                const auto after =
                    std::partition_point(h.begin(), h.end(), [rank](const TileWrite& w) { return w.rank < rank; });
                if (after == h.begin() || !((after - 1)->depth < limit)) return false;
            }
        return true;
    };

    // 7-8. The occlusion test and the culling counters, block by block; then each block's place in
    // the visible list. The copy below walks the same blocks.
    const bool testOcclusion = !sc.occluders.empty();
    const BlockPartition visibleParts = partitionFor(pool, count, kShadowGrain);
    sc.talliesFor(visibleParts);
    runBlocks(pool, visibleParts, count, [&](size_t block, size_t begin, size_t end) {
        std::array<size_t, 8> byState{};
        for (size_t i = begin; i < end; ++i) {
            CandidateCull& c = cull[i];
            constexpr uint8_t kNotTested = kCandidateNeverCull | kCandidateOccluder | kCandidateExempt;
            if (testOcclusion && c.state == kCandidateVisible && (c.flags & kCandidateOnScreen) &&
                !(c.flags & kNotTested) && occludedByTiles(static_cast<uint32_t>(i)))
                c.state = kCandidateOccluded;
            ++byState[c.state & 7];
        }
        BlockTally& tally = tallies[block];
        tally.visible = byState[kCandidateVisible];
        tally.frustumCulled = byState[kCandidateFrustumCulled];
        tally.hlodMerged = byState[kCandidateHlodMerged];
        tally.occlusionCulled = byState[kCandidateOccluded];
    });
    size_t visibleCount = 0;
    for (size_t block = 0; block < visibleParts.blocks; ++block) {
        BlockTally& tally = tallies[block];
        tally.firstVisible = visibleCount;
        visibleCount += tally.visible;
        out.frustumCulled += tally.frustumCulled;
        out.hlodMerged += tally.hlodMerged;
        out.occlusionCulled += tally.occlusionCulled;
    }
    out.visibleObjects = visibleCount;

    // 8-9. Visible objects with their level of detail, the shadow decision, and the batching key,
    // each object handled once while it is in cache.
    out.frame.objects.resize(visibleCount);
    sc.instanceable.resize(visibleCount);
    sc.keys.resize(visibleCount);
    sc.keyHashes.resize(visibleCount);
    const bool instancing = frame.instancing;
    sc.batchOf.resize(visibleCount);
    sc.batchSlot.resize(visibleCount);
    runBlocks(pool, visibleParts, count, [&](size_t block, size_t begin, size_t end) {
        BlockTally& tally = tallies[block];
        size_t k = tally.firstVisible;
        size_t shadowCasters = 0;
        // Batching keys are first matched within the block, while the objects are in cache; the
        // blocks' batches are merged in order below. One table per thread, reused block to block.
        static thread_local StampedTable blockTable;
        tally.batches.clear();
        blockTable.begin(tally.visible);
        // The visible candidates are scattered over a list far larger than the cache: their lines
        // are requested a few visible objects ahead of the copy.
        size_t ahead = begin;
        auto requestNextVisible = [&] {
            while (ahead < end && cull[ahead].state != kCandidateVisible) ++ahead;
            if (ahead < end) prefetchObject(&out.candidates[ahead++]);
        };
        for (size_t n = 0; n < kPrefetchAhead; ++n) requestNextVisible();
        for (size_t i = begin; i < end; ++i) {
            const CandidateCull& c = cull[i];
            if (c.state != kCandidateVisible) continue;
            requestNextVisible();
            SceneObject& o = out.frame.objects[k];
            o = out.candidates[i];
            o.meshId = c.meshId;
            if (c.flags & kCandidateNeverCull) {
                o.castsShadow = 0;
                o.lodEnabled = 0;
            }
            if (o.castsShadow) {
                if (c.distance > frame.shadowDistance || o.shadowFactor <= 0.0f) {
                    o.castsShadow = 0;
                } else {
                    ++shadowCasters;
                }
            }
            sc.instanceable[k] = instancing && o.instanceable && o.auxiliary.empty();
            uint32_t local = static_cast<uint32_t>(tally.batches.size());
            if (sc.instanceable[k]) {
                const PackedBatchKey& key = (sc.keys[k] = packBatchKey(o));
                sc.keyHashes[k] = hashBatchKey(key);
                bool inserted = false;
                local = blockTable.findOrInsert(
                    sc.keyHashes[k], local,
                    [&](uint32_t existing) { return sc.keys[tally.batches[existing].first] == key; }, inserted);
                if (inserted) tally.batches.push_back({static_cast<uint32_t>(k), 0, 0, 0, 1});
            } else {
                tally.batches.push_back({static_cast<uint32_t>(k), 0, 0, 0, 0});
            }
            sc.batchOf[k] = local;
            sc.batchSlot[k] = tally.batches[local].members++;
            ++k;
        }
        tally.shadowCasters = shadowCasters;
    });
    for (size_t block = 0; block < visibleParts.blocks; ++block) out.shadowCasters += tallies[block].shadowCasters;

    // 10. The light grid reads only the frame's matrix, camera, lights and light range; batching
    // below touches none of them.
    std::future<void> lightTask;
    const TaskWaiter waitForLights{&lightTask};
    const bool clustered = frame.clusteredLights;
    if (clustered && pool && pool->workerCount() > 0) {
        lightTask = pool->submit([&out] { buildClusteredLightGrid(out.frame, out.lightGrid); });
    }

    // 11. Batching: the blocks' batches in block order are the batches in order of first appearance;
    // an instanced one joins the batch of an earlier block with its key. Then every object is placed
    // in its batch in parallel.
    size_t blockBatches = 0;
    for (size_t block = 0; block < visibleParts.blocks; ++block) blockBatches += tallies[block].batches.size();
    sc.batchFirst.resize(blockBatches);
    sc.batchSize.resize(blockBatches);
    sc.batchInstanced.resize(blockBatches);
    sc.batchTable.begin(blockBatches);
    uint32_t batchCount = 0;
    for (size_t block = 0; block < visibleParts.blocks; ++block) {
        for (BlockBatch& b : tallies[block].batches) {
            uint32_t batch = batchCount;
            bool inserted = true;
            if (b.instanced) {
                const PackedBatchKey& key = sc.keys[b.first];
                batch = sc.batchTable.findOrInsert(
                    sc.keyHashes[b.first], batchCount,
                    [&sc, &key](uint32_t existing) { return sc.keys[sc.batchFirst[existing]] == key; }, inserted);
            }
            if (inserted) {
                sc.batchFirst[batch] = b.first;
                sc.batchSize[batch] = 0;
                sc.batchInstanced[batch] = b.instanced;
                ++batchCount;
            }
            b.batch = batch;
            b.firstSlot = sc.batchSize[batch];
            sc.batchSize[batch] += b.members;
        }
    }
    // Each batch sized first, then filled object by object: one instanced batch can hold most of
    // the visible objects, so splitting by batch would leave the work on one thread.
    out.batches.resize(batchCount);
    for (uint32_t batch = 0; batch < batchCount; ++batch) {
        out.batches[batch].instanceTransforms.resize(sc.batchSize[batch]);
        out.batches[batch].drawIds.resize(sc.batchSize[batch]);
    }
    runBlocks(pool, visibleParts, count, [&](size_t block, size_t, size_t) {
        const BlockTally& tally = tallies[block];
        const size_t first = tally.firstVisible;
        for (size_t k = first; k < first + tally.visible; ++k) {
            const SceneObject& o = out.frame.objects[k];
            const BlockBatch& b = tally.batches[sc.batchOf[k]];
            DrawBatch& d = out.batches[b.batch];
            const uint32_t slot = b.firstSlot + sc.batchSlot[k];
            d.instanceTransforms[slot] = o.model;
            d.drawIds[slot] = o.drawId;
            if (slot == 0) {
                d.object = o;
                d.meshless = sc.batchInstanced[b.batch] && o.meshId == 0;
            }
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
