#pragma once

// A fixed pool of worker threads over one first-in-first-out queue. The render optimizer owns one pool
// and splits its per-object passes over it; the renderer runs the second GPU's frame on the
// process-wide pool. Workers sleep on the condition variable when idle: no spinning.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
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
            wakeOne = claimWake(1);
        }
        if (wakeOne) wake_.notify_one();
        return future;
    }

    // Calls body(i) once for every i in [0, count). The range is cut into
    // tasks = min(ceil(count / grain), workers + 1) chunks of ceil(count / tasks) indexes (the last may
    // be shorter); the first chunk runs on the calling thread, one task per other chunk is queued.
    // Queued tasks and the caller, once its own chunk is done, take the chunks not yet started in
    // order, so a worker that is slow to wake delays nothing; each chunk still runs whole, in
    // increasing index order, on one thread. Returns once every call has finished, also when one
    // threw: no chunk outlives the body it calls. The exception of the earliest failing chunk is
    // rethrown afterwards.
    template <typename Body>
    void parallelFor(size_t count, Body&& body, size_t grain) {
        using BodyType = std::remove_reference_t<Body>;
        if (count == 0) return;
        if (grain == 0) grain = 1;
        const size_t chunksByGrain = (count + grain - 1) / grain;
        const size_t tasks = std::min(chunksByGrain, workerCount() + 1);
        if (tasks <= 1) {
            for (size_t i = 0; i < count; ++i) body(i);
            return;
        }
        const size_t size = (count + tasks - 1) / tasks;
        const size_t chunks = (count + size - 1) / size;  // chunks that start before count
        auto* job = new ParallelForJob<BodyType>(&body, count, size, chunks);
        // The caller's reference plus one per queued task; each task drops its own when it ends, and
        // the last one out frees the job, so a task that wakes after the caller returned is harmless.
        const size_t queued = enqueueClaimers(job, chunks - 1);
        job->refs.fetch_sub(static_cast<uint32_t>(chunks - 1 - queued), std::memory_order_relaxed);
        job->runChunk(0);
        job->runRemaining();
        job->waitUntilFinished();
        std::exception_ptr failure;
        for (size_t c = 0; c < chunks && !failure; ++c) failure = job->failures[c];
        // Drop the job's references to the exceptions here, on the thread that rethrows, so a
        // worker that frees the job later never touches an exception object the caller still owns.
        for (size_t c = 0; c < chunks; ++c) job->failures[c] = nullptr;
        job->release();
        if (failure) std::rethrow_exception(failure);
    }

private:
    // A wake-up costs a system call and an inter-processor interrupt, far more than a short task.
    // A submitting thread wakes at most one sleeper and goes on; the worker it wakes wakes as many
    // more as the queue needs before it runs its task, so those system calls stay off the submitter.
    // Sleepers are woken only for queued tasks that no earlier wake-up already covers. Called with
    // mutex_ held; true when the caller must notify one worker after unlocking.
    bool claimWake(size_t maxInFlight = kMaxJobWorkers) {
        if (sleeping_ <= wakesInFlight_ || queue_.size() <= wakesInFlight_ || wakesInFlight_ >= maxInFlight)
            return false;
        ++wakesInFlight_;
        return true;
    }

    // Shared by the chunks of one parallelFor; the queued tasks hold it by a plain pointer so that
    // the std::function wrapping each stays within its small-object buffer (no allocation per task).
    template <typename Body>
    struct ParallelForJob {
        ParallelForJob(Body* b, size_t n, size_t s, size_t c)
            : body(b), count(n), size(s), chunks(c), unfinished(static_cast<uint32_t>(c)),
              refs(static_cast<uint32_t>(c)) {}

        void runChunk(size_t c) {
            const size_t begin = c * size;
            const size_t end = std::min(begin + size, count);
            try {
                for (size_t i = begin; i < end; ++i) (*body)(i);
            } catch (...) {
                failures[c] = std::current_exception();
            }
            if (unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) unfinished.notify_all();
        }
        void runRemaining() {
            for (;;) {
                const size_t c = nextChunk.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) return;
                runChunk(c);
            }
        }
        void waitUntilFinished() {
            for (uint32_t left = unfinished.load(std::memory_order_acquire); left != 0;
                 left = unfinished.load(std::memory_order_acquire))
                unfinished.wait(left, std::memory_order_acquire);
        }
        void release() {
            if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
        }

        Body* body;
        const size_t count;
        const size_t size;
        const size_t chunks;
        std::atomic<size_t> nextChunk{1};  // chunk 0 is the caller's
        std::atomic<uint32_t> unfinished;
        std::atomic<uint32_t> refs;
        std::array<std::exception_ptr, kMaxJobWorkers + 1> failures{};  // per chunk
    };

    // Queues n tasks that each take chunks of job until none is left; returns how many were queued
    // (fewer only when the queue could not grow, and then the caller runs the rest itself).
    template <typename Job>
    size_t enqueueClaimers(Job* job, size_t n) {
        size_t queued = 0;
        size_t wakes = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                for (; queued < n; ++queued) {
                    queue_.emplace_back([job] {
                        job->runRemaining();
                        job->release();
                    });
                    if (claimWake(1)) ++wakes;
                }
            } catch (...) {
                // Out of memory while queueing: the chunks not handed out are taken by the caller.
            }
        }
        for (size_t w = 0; w < wakes; ++w) wake_.notify_one();
        return queued;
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
