// RenderOptimizer::prepare on seeded synthetic scenes (occluder walls, instanced repeats, HLOD groups,
// lights of 2-10 m; scene 0 the station field, 1 many small dynamic objects, 2 nearly all static,
// 3 the station field whose frames after the first send only their moving objects) with its pool of
// 7 workers plus the caller, the same with the job system switched off, and a plain copy-and-frustum
// loop over the same objects as the floor. Run with --benchmark_repetitions=N
// --benchmark_report_aggregates_only=true for medians; jobs against serial over the small station
// scenes shows where the pool starts to pay.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "render/optimizer/render_optimizer.h"
#include "render/optimizer/synthetic_scene.h"

// Allocations made by the whole program so far (allocation_counter.cpp replaces operator new).
uint64_t allocationCount();

namespace {

using namespace velmor;

constexpr size_t kWorkers = 7;  // eight threads with the caller

// The scenes of the benchmark: the station-like field; many small dynamic objects (nearly nothing
// cached); nearly everything static (nearly everything cached).
// The fourth: the station field sending its static objects on the first frame only, so the cache
// holds most of the candidates and the input is a tenth of them.
enum SceneKind : int64_t {
    kStationScene = 0,
    kSmallDynamicScene = 1,
    kMostlyStaticScene = 2,
    kStaticsSentOnceScene = 3,
};

testing::SyntheticSceneOptions sceneOptions(size_t objects, size_t lights, int64_t kind) {
    switch (kind) {
        case kSmallDynamicScene: return testing::smallDynamicSceneOptions(objects, lights, 2024);
        case kMostlyStaticScene: return testing::mostlyStaticSceneOptions(objects, lights, 2024);
        default: return {objects, lights, 2024};
    }
}

// The last scene built; benchmarks run their arguments in turn, and a million-object scene is too
// large to keep every one.
const RenderFrame& scene(size_t objects, size_t lights, int64_t kind = kStationScene) {
    static std::tuple<size_t, size_t, int64_t> key{};
    static std::unique_ptr<RenderFrame> last;
    if (!last || key != std::make_tuple(objects, lights, kind)) {
        last.reset();
        last = std::make_unique<RenderFrame>(testing::makeSyntheticScene(sceneOptions(objects, lights, kind)));
        key = {objects, lights, kind};
    }
    return *last;
}

const RenderFrame& scene(const benchmark::State& state) {
    return scene(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)), state.range(2));
}

// The frame prepared every iteration, after a first frame of the whole scene has filled the cache.
RenderFrame loopFrame(const benchmark::State& state, bool parallel) {
    RenderFrame frame = scene(state);
    frame.parallelJobs = parallel;
    if (state.range(2) == kStaticsSentOnceScene)
        std::erase_if(frame.objects, [](const SceneObject& o) { return o.isStatic != 0; });
    return frame;
}

void reportCounts(benchmark::State& state, const PreparedRenderFrame& p) {
    state.counters["visible"] = static_cast<double>(p.visibleObjects);
    state.counters["frustum"] = static_cast<double>(p.frustumCulled);
    state.counters["occluded"] = static_cast<double>(p.occlusionCulled);
    state.counters["hlod"] = static_cast<double>(p.hlodMerged);
    state.counters["batches"] = static_cast<double>(p.drawBatches);
}

void reportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/frame"] = static_cast<double>(allocationCount() - before) /
                                     static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void setRate(benchmark::State& state, size_t objects) {
    // Objects per second; divided by 1000 it reads as objects per millisecond.
    state.counters["objects"] = benchmark::Counter(
        static_cast<double>(objects) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// prepare returning a fresh PreparedRenderFrame by value each frame.
void BM_Prepare(benchmark::State& state, bool parallel) {
    const auto objects = static_cast<size_t>(state.range(0));
    const RenderFrame frame = loopFrame(state, parallel);
    RenderOptimizer optimizer(kWorkers);
    optimizer.prepare(scene(state));  // fills the static cache
    PreparedRenderFrame last = optimizer.prepare(frame);
    const uint64_t allocationsBefore = allocationCount();
    for (auto _ : state) {
        PreparedRenderFrame prepared = optimizer.prepare(frame);
        benchmark::DoNotOptimize(prepared.visibleObjects);
    }
    reportAllocations(state, allocationsBefore);
    reportCounts(state, last);
    setRate(state, objects);
}

// The renderer's way: one PreparedRenderFrame handed back every frame, so its storage is reused.
void BM_PrepareReused(benchmark::State& state, bool parallel) {
    const auto objects = static_cast<size_t>(state.range(0));
    const RenderFrame frame = loopFrame(state, parallel);
    RenderOptimizer optimizer(kWorkers);
    PreparedRenderFrame prepared;
    optimizer.prepare(scene(state), prepared);  // fills the static cache
    optimizer.prepare(frame, prepared);
    const uint64_t allocationsBefore = allocationCount();
    for (auto _ : state) {
        optimizer.prepare(frame, prepared);
        benchmark::DoNotOptimize(prepared.visibleObjects);
    }
    reportAllocations(state, allocationsBefore);
    reportCounts(state, prepared);
    setRate(state, objects);
}

// The floor: copy every object and keep those inside the frustum, nothing else.
void BM_CopyAndFrustumFloor(benchmark::State& state) {
    const auto objects = static_cast<size_t>(state.range(0));
    const RenderFrame& frame = scene(state);
    std::vector<SceneObject> kept;
    kept.reserve(objects);
    for (auto _ : state) {
        kept.clear();
        const FrustumPlanes planes = extractFrustumPlanes(frame.viewProjection);
        for (const SceneObject& o : frame.objects) {
            const vec3 c = sceneObjectWorldCenter(o);
            const float r = sceneObjectWorldRadius(o);
            bool inside = true;
            for (const vec4& p : planes) inside = inside && p.x * c.x + p.y * c.y + p.z * c.z + p.w >= -r;
            if (inside) kept.push_back(o);
        }
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["visible"] = static_cast<double>(kept.size());
    setRate(state, objects);
}

void BM_LightGrid(benchmark::State& state) {
    const auto lights = static_cast<size_t>(state.range(0));
    const RenderFrame& frame = scene(10000, lights);
    ClusteredLightGrid grid;
    for (auto _ : state) {
        grid = buildClusteredLightGrid(frame);
        benchmark::DoNotOptimize(grid.nonEmptyCells);
    }
    state.counters["cells"] = static_cast<double>(grid.nonEmptyCells);
}

void BM_LightGridReused(benchmark::State& state) {
    const RenderFrame& frame = scene(10000, static_cast<size_t>(state.range(0)));
    ClusteredLightGrid grid;
    for (auto _ : state) {
        buildClusteredLightGrid(frame, grid);
        benchmark::DoNotOptimize(grid.nonEmptyCells);
    }
}

// objects x lights x scene: the station field over the whole range of sizes and light counts, and
// in finer steps around the size where the pool starts to pay; the other scenes from 5,000 objects.
void sceneArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"objects", "lights", "scene"});
    for (int64_t objects : {1000, 5000, 10000, 100000, 1000000})
        for (int64_t lights : {100, 1000, 65535})
            if (lights != 65535 || (objects >= 10000 && objects <= 100000)) b->Args({objects, lights, kStationScene});
    for (int64_t objects : {2500, 7500, 12500, 15000, 20000, 30000}) b->Args({objects, 100, kStationScene});
    for (int64_t kind : {kSmallDynamicScene, kMostlyStaticScene, kStaticsSentOnceScene})
        for (int64_t objects : {5000, 10000, 100000, 1000000}) b->Args({objects, 1000, kind});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Prepare, jobs, true)->Apply(sceneArgs);
BENCHMARK_CAPTURE(BM_Prepare, serial, false)->Apply(sceneArgs);
BENCHMARK_CAPTURE(BM_PrepareReused, jobs, true)->Apply(sceneArgs);
BENCHMARK_CAPTURE(BM_PrepareReused, serial, false)->Apply(sceneArgs);
BENCHMARK(BM_CopyAndFrustumFloor)->Apply(sceneArgs);
BENCHMARK(BM_LightGrid)->ArgName("lights")->Arg(100)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightGridReused)->ArgName("lights")->Arg(100)->Arg(1000)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
