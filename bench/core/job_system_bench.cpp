// The JobSystem beside oneTBB on the same work.
//
// "workers" counts the pool's threads besides the caller; oneTBB gets an arena of workers + 1 slots, as
// its caller also runs tasks. "threads" counts every thread that runs loop bodies: the JobSystem uses
// threads - 1 workers plus the caller; threads = 1 runs the whole loop on the caller for both.

#include <benchmark/benchmark.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <cmath>
#include <cstddef>
#include <future>
#include <memory>
#include <vector>

#include "core/job_system.h"

namespace {

using velmor::JobSystem;

constexpr int kBatch = 256;

// A task with a little real work so the compiler cannot drop it.
struct TinyTask {
    std::atomic<unsigned>* sink;
    void operator()() const { sink->fetch_add(1, std::memory_order_relaxed); }
};

// --- per-task cost ------------------------------------------------------------------------------

// One task submitted and waited for: the full round trip through a sleeping worker.
void BM_JobSystem_SubmitWait(benchmark::State& state) {
    JobSystem pool(static_cast<size_t>(state.range(0)));
    std::atomic<unsigned> sink{0};
    for (auto _ : state) pool.submit(TinyTask{&sink}).get();
    state.SetItemsProcessed(state.iterations());
}

void BM_TBB_SubmitWait(benchmark::State& state) {
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
    std::atomic<unsigned> sink{0};
    arena.execute([&] {
        oneapi::tbb::task_group group;
        for (auto _ : state) {
            group.run(TinyTask{&sink});
            group.wait();
        }
    });
    state.SetItemsProcessed(state.iterations());
}

// The literal counterpart of submit + future: the task goes to oneTBB's workers (enqueue never runs
// it on the caller) and the caller blocks on a future.
void BM_TBB_EnqueueFutureWait(benchmark::State& state) {
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
    std::atomic<unsigned> sink{0};
    for (auto _ : state) {
        auto task = std::make_shared<std::packaged_task<void()>>(TinyTask{&sink});
        std::future<void> done = task->get_future();
        arena.enqueue([task] { (*task)(); });
        done.get();
    }
    state.SetItemsProcessed(state.iterations());
}

// A batch of tasks submitted back to back, then all waited for: per-task cost under load.
void BM_JobSystem_SubmitBatch(benchmark::State& state) {
    JobSystem pool(static_cast<size_t>(state.range(0)));
    std::atomic<unsigned> sink{0};
    std::vector<std::future<void>> futures;
    futures.reserve(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) futures.push_back(pool.submit(TinyTask{&sink}));
        for (std::future<void>& f : futures) f.get();
        futures.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TBB_SubmitBatch(benchmark::State& state) {
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
    std::atomic<unsigned> sink{0};
    arena.execute([&] {
        oneapi::tbb::task_group group;
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i) group.run(TinyTask{&sink});
            group.wait();
        }
    });
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_TBB_EnqueueFutureBatch(benchmark::State& state) {
    oneapi::tbb::task_arena arena(static_cast<int>(state.range(0)) + 1);
    std::atomic<unsigned> sink{0};
    std::vector<std::future<void>> futures;
    futures.reserve(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto task = std::make_shared<std::packaged_task<void()>>(TinyTask{&sink});
            futures.push_back(task->get_future());
            arena.enqueue([task] { (*task)(); });
        }
        for (std::future<void>& f : futures) f.get();
        futures.clear();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// --- parallelFor scaling ------------------------------------------------------------------------

// Light body: a streaming update of one float, memory bound.
constexpr size_t kLightCount = 1 << 20;
constexpr size_t kLightGrain = 4096;
// Heavy body: a few microseconds of arithmetic per index.
constexpr size_t kHeavyCount = 8192;
constexpr size_t kHeavyGrain = 16;

struct LightBody {
    float* data;
    void operator()(size_t i) const { data[i] = data[i] * 1.0001f + 0.5f; }
};

struct HeavyBody {
    float* data;
    void operator()(size_t i) const {
        float x = data[i];
        for (int k = 0; k < 400; ++k) x = std::sqrt(x * x + 1.0f) * 0.999f + std::sin(x) * 0.001f;
        data[i] = x;
    }
};

// The counts reach the loops as run-time values, as they would in an engine; a constant trip count
// lets the one-thread loop vectorise where the chunked loops cannot.
size_t opaque(size_t value) {
    benchmark::DoNotOptimize(value);
    return value;
}

template <typename Body>
void runJobSystemLoop(benchmark::State& state, size_t count, size_t grain) {
    const auto threads = static_cast<size_t>(state.range(0));
    std::vector<float> data(count, 1.0f);
    const Body body{data.data()};
    // One thread: a grain of the whole range takes parallelFor's inline path on the caller.
    JobSystem pool(threads == 1 ? 1 : threads - 1);
    const size_t effectiveGrain = threads == 1 ? count : grain;
    for (auto _ : state) {
        pool.parallelFor(count, body, effectiveGrain);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

template <typename Body>
void runTbbLoop(benchmark::State& state, size_t count, size_t grain) {
    const auto threads = static_cast<int>(state.range(0));
    std::vector<float> data(count, 1.0f);
    const Body body{data.data()};
    oneapi::tbb::task_arena arena(threads);
    arena.execute([&] {
        for (auto _ : state) {
            oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, count, grain),
                                      [&body](const oneapi::tbb::blocked_range<size_t>& r) {
                                          for (size_t i = r.begin(); i != r.end(); ++i) body(i);
                                      });
            benchmark::ClobberMemory();
        }
    });
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// The same loops on the calling thread with no pool at all: the common baseline for speed-ups.
template <typename Body>
void runPlainLoop(benchmark::State& state, size_t count) {
    std::vector<float> data(count, 1.0f);
    const Body body{data.data()};
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) body(i);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_PlainLoopLight(benchmark::State& s) { runPlainLoop<LightBody>(s, opaque(kLightCount)); }
void BM_PlainLoopHeavy(benchmark::State& s) { runPlainLoop<HeavyBody>(s, opaque(kHeavyCount)); }
void BM_JobSystem_ParallelForLight(benchmark::State& s) { runJobSystemLoop<LightBody>(s, opaque(kLightCount), kLightGrain); }
void BM_TBB_ParallelForLight(benchmark::State& s) { runTbbLoop<LightBody>(s, opaque(kLightCount), kLightGrain); }
void BM_JobSystem_ParallelForHeavy(benchmark::State& s) { runJobSystemLoop<HeavyBody>(s, opaque(kHeavyCount), kHeavyGrain); }
void BM_TBB_ParallelForHeavy(benchmark::State& s) { runTbbLoop<HeavyBody>(s, opaque(kHeavyCount), kHeavyGrain); }

// Fork-join latency: one index per thread, nearly no work, so only waking and joining is measured.
void BM_JobSystem_ParallelForForkJoin(benchmark::State& state) {
    const auto threads = static_cast<size_t>(state.range(0));
    JobSystem pool(threads - 1);
    std::vector<float> data(threads, 1.0f);
    const LightBody body{data.data()};
    for (auto _ : state) pool.parallelFor(threads, body, 1);
}

void BM_TBB_ParallelForForkJoin(benchmark::State& state) {
    const auto threads = static_cast<int>(state.range(0));
    std::vector<float> data(static_cast<size_t>(threads), 1.0f);
    const LightBody body{data.data()};
    oneapi::tbb::task_arena arena(threads);
    arena.execute([&] {
        for (auto _ : state) {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<size_t>(0, static_cast<size_t>(threads), 1),
                [&body](const oneapi::tbb::blocked_range<size_t>& r) {
                    for (size_t i = r.begin(); i != r.end(); ++i) body(i);
                },
                oneapi::tbb::simple_partitioner());
        }
    });
}

void workerArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(7)->UseRealTime();
}
void threadArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->DenseRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_JobSystem_SubmitWait)->Apply(workerArgs);
BENCHMARK(BM_TBB_SubmitWait)->Apply(workerArgs);
BENCHMARK(BM_TBB_EnqueueFutureWait)->Apply(workerArgs);
BENCHMARK(BM_JobSystem_SubmitBatch)->Apply(workerArgs);
BENCHMARK(BM_TBB_SubmitBatch)->Apply(workerArgs);
BENCHMARK(BM_TBB_EnqueueFutureBatch)->Apply(workerArgs);
BENCHMARK(BM_JobSystem_ParallelForForkJoin)->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_TBB_ParallelForForkJoin)->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_PlainLoopLight)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopHeavy)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JobSystem_ParallelForLight)->Apply(threadArgs);
BENCHMARK(BM_TBB_ParallelForLight)->Apply(threadArgs);
BENCHMARK(BM_JobSystem_ParallelForHeavy)->Apply(threadArgs);
BENCHMARK(BM_TBB_ParallelForHeavy)->Apply(threadArgs);

}  // namespace

BENCHMARK_MAIN();
