#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/job_system.h"

namespace velmor {
namespace {

struct WorkerCountCase {
    size_t requested;
    size_t hardware;
    size_t expected;
};

TEST(JobSystemCount, WorkerCountRule) {
    const WorkerCountCase cases[] = {
        {0, 8, 7},     {0, 1, 1},   {0, 0, 1},   {0, 2, 1},   {0, 500, 127}, {0, 128, 127},
        {5, 8, 5},     {1, 8, 1},   {127, 8, 127}, {128, 8, 127}, {500, 0, 127},
    };
    for (const WorkerCountCase& c : cases) {
        EXPECT_EQ(workerCountFor(c.requested, c.hardware), c.expected)
            << "requested " << c.requested << " hardware " << c.hardware;
    }
    EXPECT_EQ(defaultWorkerCount(128), 127u);
    EXPECT_EQ(defaultWorkerCount(5), 5u);
    EXPECT_GE(hardwareThreadCount(), 1u);
    EXPECT_EQ(defaultWorkerCount(0), workerCountFor(0, std::thread::hardware_concurrency()));
}

TEST(JobSystemCount, PoolSizeFollowsTheRule) {
    EXPECT_EQ(JobSystem(3).workerCount(), 3u);
    EXPECT_EQ(JobSystem(500).workerCount(), 127u);
    EXPECT_EQ(JobSystem(0).workerCount(), defaultWorkerCount(0));
}

TEST(JobSystem, SubmitReturnsResultsAndExceptions) {
    JobSystem pool(2);
    std::future<int> value = pool.submit([] { return 42; });
    std::future<void> failing = pool.submit([]() -> void { throw std::runtime_error("chunk failed"); });
    EXPECT_EQ(value.get(), 42);
    EXPECT_THROW(failing.get(), std::runtime_error);
    // The worker that ran the throwing task is still serving the queue.
    std::vector<std::future<int>> more;
    for (int i = 0; i < 16; ++i) more.push_back(pool.submit([i] { return i * i; }));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(more[i].get(), i * i);
}

TEST(JobSystem, MoveOnlyTaskAndResult) {
    JobSystem pool(1);
    auto owned = std::make_unique<int>(7);
    std::future<std::unique_ptr<int>> result =
        pool.submit([p = std::move(owned)]() mutable { return std::move(p); });
    EXPECT_EQ(*result.get(), 7);
}

TEST(JobSystem, DestructorRunsEveryQueuedTask) {
    std::atomic<int> ran{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    {
        JobSystem pool(1);
        // The single worker blocks on the first task, so the rest are certainly still queued.
        pool.submit([gate] { gate.wait(); });
        for (int i = 0; i < 50; ++i) pool.submit([&ran] { ran.fetch_add(1); });
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 50);
}

// Records which indexes ran on which thread and in what order, to check partitions exactly.
struct CallLog {
    std::mutex mutex;
    std::vector<std::pair<size_t, std::thread::id>> calls;
    void record(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(i, std::this_thread::get_id());
    }
};

struct PartitionCase {
    size_t workers;
    size_t count;
    size_t grain;
    size_t callerEnd;  // the caller runs [0, callerEnd)
};

TEST(JobSystemParallelFor, PartitionsAsDescribed) {
    const PartitionCase cases[] = {
        {4, 96, 96, 96},    // one grain: all inline
        {1, 97, 96, 49},    // [0, 49) on the caller, [49, 97) queued
        {2, 1000, 96, 334}, // [334, 668), [668, 1000) queued
        {7, 1000, 96, 125}, // eight chunks of 125
        {3, 100, 96, 50},   // two tasks of 50
        {3, 10, 1, 3},      // size 3: [3,6) [6,9) [9,10)
        {4, 7, 1, 2},       // 5 tasks of 2: the fifth would start at 8 >= 7 and does not exist
    };
    for (const PartitionCase& c : cases) {
        JobSystem pool(c.workers);
        CallLog log;
        auto body = [&log](size_t i) { log.record(i); };
        pool.parallelFor(c.count, body, c.grain);

        SCOPED_TRACE("workers " + std::to_string(c.workers) + " count " + std::to_string(c.count));
        ASSERT_EQ(log.calls.size(), c.count);
        const size_t size = c.callerEnd;
        std::vector<size_t> order(c.count, c.count);  // position of each index in the call log
        std::vector<std::thread::id> thread(c.count);
        for (size_t n = 0; n < log.calls.size(); ++n) {
            const auto& [index, id] = log.calls[n];
            ASSERT_LT(index, c.count);
            ASSERT_EQ(order[index], c.count) << "index " << index << " called twice";
            order[index] = n;
            thread[index] = id;
        }
        // The first chunk runs on the caller; every chunk runs whole on one thread, in index order.
        EXPECT_EQ(thread[0], std::this_thread::get_id());
        for (size_t i = 1; i < c.count; ++i) {
            if (i % size == 0) continue;  // a chunk starts here
            EXPECT_EQ(thread[i], thread[i - 1]) << "index " << i;
            EXPECT_GT(order[i], order[i - 1]) << "index " << i;
        }
    }
}

TEST(JobSystemParallelFor, CountZeroCallsNothing) {
    JobSystem pool(2);
    int calls = 0;
    pool.parallelFor(0, [&calls](size_t) { ++calls; }, 96);
    EXPECT_EQ(calls, 0);
}

TEST(JobSystemParallelFor, EachIndexOnceUnderLoad) {
    JobSystem pool(4);
    std::vector<std::atomic<int>> hits(100000);
    pool.parallelFor(hits.size(), [&hits](size_t i) { hits[i].fetch_add(1, std::memory_order_relaxed); }, 96);
    for (const std::atomic<int>& h : hits) ASSERT_EQ(h.load(), 1);
}

// A throw anywhere must not let parallelFor return while another chunk still runs the body: the body
// and its captures are gone once the exception leaves.
struct ThrowCase {
    const char* name;
    size_t throwAt;
};

TEST(JobSystemParallelFor, ExceptionWaitsForEveryChunk) {
    const ThrowCase cases[] = {
        {"caller chunk", 0},
        {"first queued chunk", 300},
        {"last queued chunk", 950},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        JobSystem pool(3);
        std::atomic<int> running{0};
        std::atomic<int> finished{0};
        auto body = [&](size_t i) {
            running.fetch_add(1);
            if (i == c.throwAt) {
                running.fetch_sub(1);
                throw std::runtime_error("body failed");
            }
            // Slow enough that the other chunks are still busy when the throw happens.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            finished.fetch_add(1);
            running.fetch_sub(1);
        };
        EXPECT_THROW(pool.parallelFor(1000, body, 10), std::runtime_error);
        EXPECT_EQ(running.load(), 0);
        // Chunks other than the failing one completed their whole ranges.
        EXPECT_GE(finished.load(), 1000 - 250);
    }
}

TEST(JobSystemParallelFor, FirstExceptionWinsInChunkOrder) {
    JobSystem pool(3);
    auto body = [](size_t i) {
        if (i == 260) throw std::runtime_error("second chunk");
        if (i == 760) throw std::logic_error("fourth chunk");
    };
    try {
        pool.parallelFor(1000, body, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "second chunk");
    }
}

TEST(JobSystem, FailedThreadStartJoinsStartedWorkers) {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    auto launch = [&](std::function<void()> loop) {
        if (started.load() == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        started.fetch_add(1);
        return std::thread([loop = std::move(loop), &ended] {
            loop();
            ended.fetch_add(1);
        });
    };
    EXPECT_THROW(JobSystem(6, launch), std::system_error);
    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(ended.load(), 3);
}

TEST(JobSystem, ConcurrentSubmittersAndParallelFor) {
    JobSystem pool(3);
    std::atomic<long> sum{0};
    auto producer = [&] {
        for (int round = 0; round < 20; ++round) {
            pool.parallelFor(500, [&sum](size_t i) { sum.fetch_add(static_cast<long>(i)); }, 32);
            pool.submit([&sum] { sum.fetch_add(1); }).get();
        }
    };
    std::thread a(producer);
    std::thread b(producer);
    a.join();
    b.join();
    EXPECT_EQ(sum.load(), 2 * 20 * (499L * 500 / 2 + 1));
}

TEST(JobSystem, GlobalPoolIsSharedAndRebuiltAfterDestroy) {
    JobSystem* first = nullptr;
    std::thread t1([&first] { first = &globalJobSystem(); });
    JobSystem& fromMain = globalJobSystem();
    t1.join();
    EXPECT_EQ(first, &fromMain);
    EXPECT_EQ(fromMain.workerCount(), defaultWorkerCount(0));
    EXPECT_EQ(fromMain.submit([] { return 5; }).get(), 5);
    destroyGlobalJobSystem();
    destroyGlobalJobSystem();  // a second call finds nothing to stop
    EXPECT_EQ(globalJobSystem().submit([] { return 6; }).get(), 6);
}

}  // namespace
}  // namespace velmor
