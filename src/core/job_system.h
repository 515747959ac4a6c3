#pragma once

// A fixed pool of worker threads over one first-in-first-out queue. The render optimizer owns one pool
// and splits its per-object passes over it; the renderer runs the second GPU's frame on the
// process-wide pool. Workers sleep on the condition variable when idle: no spinning.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor {

// Upper bound of a pool's worker count; larger requests are clamped to it.
inline constexpr size_t kMaxJobWorkers = 127;

// The worker-count rule for a given reported hardware thread count (as std::thread reports it, 0 when
// unknown): 1..127 as requested, 128 or more gives 127, 0 asks for (hardware - 1) clamped to 1..127.
// Pure so the rule can be checked for any machine.
size_t workerCountFor(size_t requested, size_t reportedHardwareThreads);
// workerCountFor with this machine's reported hardware thread count.
size_t defaultWorkerCount(size_t requested);
// std::thread::hardware_concurrency, or 1 when it reports 0.
size_t hardwareThreadCount();

class JobSystem {
public:
    // Starts a worker thread with the given loop. Tests substitute one that fails part-way.
    using ThreadLauncher = std::function<std::thread(std::function<void()> loop)>;

    // requested = 0 chooses the count from the hardware (see workerCountFor).
    explicit JobSystem(size_t requested);
    // As above, starting each worker through launch. If a launch throws, the workers already started
    // are stopped and joined and the exception leaves the constructor.
    JobSystem(size_t requested, const ThreadLauncher& launch);
    // Runs every task still queued, then joins the workers.
    ~JobSystem();

    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;
    JobSystem(JobSystem&&) = delete;
    JobSystem& operator=(JobSystem&&) = delete;

    size_t workerCount() const { return workers_.size(); }

    // Queues the task; its result or exception reaches the caller only through the future.
    template <typename Task>
    auto submit(Task&& task) -> std::future<std::invoke_result_t<std::decay_t<Task>&>> {
        using Result = std::invoke_result_t<std::decay_t<Task>&>;
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<Task>(task));
        std::future<Result> future = packaged->get_future();
        bool wakeOne = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back([packaged = std::move(packaged)] { (*packaged)(); });
            wakeOne = claimWake();
        }
        if (wakeOne) wake_.notify_one();
        return future;
    }

    // Calls body(i) once for every i in [0, count). The range is cut into
    // tasks = min(ceil(count / grain), workers + 1) chunks of ceil(count / tasks) indexes; all but the
    // first are queued, the first runs on the calling thread. Returns once every call has finished,
    // also when one of them threw: a queued chunk must never outlive the body it calls. The first
    // exception (the caller's chunk, then the queued chunks in order) is rethrown afterwards.
    template <typename Body>
    void parallelFor(size_t count, Body&& body, size_t grain) {
        if (count == 0) return;
        if (grain == 0) grain = 1;
        const size_t chunks = (count + grain - 1) / grain;
        const size_t tasks = std::min(chunks, workerCount() + 1);
        if (tasks <= 1) {
            for (size_t i = 0; i < count; ++i) body(i);
            return;
        }
        const size_t size = (count + tasks - 1) / tasks;
        std::vector<std::future<void>> pending;
        pending.reserve(tasks - 1);
        std::exception_ptr failure;
        try {
            for (size_t t = 1; t < tasks; ++t) {
                const size_t begin = t * size;
                const size_t end = std::min(begin + size, count);
                if (begin >= end) break;
                pending.push_back(submit([&body, begin, end] {
                    for (size_t i = begin; i < end; ++i) body(i);
                }));
            }
            const size_t callerEnd = std::min(size, count);
            for (size_t i = 0; i < callerEnd; ++i) body(i);
        } catch (...) {
            failure = std::current_exception();
        }
        for (std::future<void>& f : pending) {
            try {
                f.get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    }

private:
    // A wake-up costs a system call and an inter-processor interrupt, far more than a short task.
    // Sleepers are woken only for queued tasks that no earlier wake-up already covers; a woken worker
    // that leaves tasks behind wakes the next. Called with mutex_ held; true when the caller must
    // notify one worker after unlocking.
    bool claimWake() {
        if (sleeping_ <= wakesInFlight_ || queue_.size() <= wakesInFlight_) return false;
        ++wakesInFlight_;
        return true;
    }

    void start(size_t count, const ThreadLauncher& launch);
    void workerLoop();
    void stopAndJoin() noexcept;

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    size_t sleeping_ = 0;       // workers blocked on wake_, guarded by mutex_
    size_t wakesInFlight_ = 0;   // notifies sent that no worker has yet returned from wait for
};

// The process-wide pool, built with the automatic worker count on first use (thread-safe) and
// destroyed at process exit.
JobSystem& globalJobSystem();
// Stops and joins the process-wide pool if it exists; a later globalJobSystem builds a new one.
void destroyGlobalJobSystem() noexcept;

}  // namespace velmor
