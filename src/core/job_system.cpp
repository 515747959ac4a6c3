#include "core/job_system.h"

#include <cstdlib>

namespace velmor {

size_t workerCountFor(size_t requested, size_t reportedHardwareThreads) {
    if (requested == 0) {
        // One hardware thread stays with the caller, which runs a chunk of every parallelFor itself.
        if (reportedHardwareThreads <= 1) return 1;
        return std::min(reportedHardwareThreads - 1, kMaxJobWorkers);
    }
    return std::min(requested, kMaxJobWorkers);
}

size_t defaultWorkerCount(size_t requested) {
    return workerCountFor(requested, std::thread::hardware_concurrency());
}

size_t hardwareThreadCount() {
    const size_t reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

JobSystem::JobSystem(size_t requested)
    : JobSystem(requested, [](std::function<void()> loop) { return std::thread(std::move(loop)); }) {}

JobSystem::JobSystem(size_t requested, const ThreadLauncher& launch) {
    start(defaultWorkerCount(requested), launch);
}

void JobSystem::start(size_t count, const ThreadLauncher& launch) {
    workers_.reserve(count);
    try {
        for (size_t i = 0; i < count; ++i) workers_.push_back(launch([this] { workerLoop(); }));
    } catch (...) {
        // A destructor never runs for a half-built pool: the started workers must be stopped here, or
        // their std::thread objects would end the process when the vector is destroyed.
        stopAndJoin();
        throw;
    }
}

JobSystem::~JobSystem() { stopAndJoin(); }

void JobSystem::stopAndJoin() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
    queue_.clear();
}

void JobSystem::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stop_ && queue_.empty()) {
            ++sleeping_;
            wake_.wait(lock);
            --sleeping_;
            // A spurious return may consume another's notify; the chain below makes up for it.
            if (wakesInFlight_ > 0) --wakesInFlight_;
        }
        // Only an empty queue lets a worker end, so everything queued before destruction still runs.
        if (queue_.empty()) return;
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        // Wake-ups the submitter left to the workers happen here, off the submitting thread.
        size_t wakes = 0;
        while (claimWake()) ++wakes;
        lock.unlock();
        for (; wakes > 0; --wakes) wake_.notify_one();
        task();
        task = nullptr;
        lock.lock();
    }
}

namespace {

std::mutex& globalPoolMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<JobSystem>& globalPool() {
    static std::unique_ptr<JobSystem> pool;
    return pool;
}

}  // namespace

JobSystem& globalJobSystem() {
    static const bool registered = [] {
        // Touch both statics first so they outlive the exit handler that uses them.
        globalPoolMutex();
        globalPool();
        std::atexit(destroyGlobalJobSystem);
        return true;
    }();
    (void)registered;
    std::lock_guard<std::mutex> lock(globalPoolMutex());
    std::unique_ptr<JobSystem>& pool = globalPool();
    if (!pool) pool = std::make_unique<JobSystem>(0);
    return *pool;
}

void destroyGlobalJobSystem() noexcept {
    std::unique_ptr<JobSystem> pool;
    {
        std::lock_guard<std::mutex> lock(globalPoolMutex());
        pool = std::move(globalPool());
    }
    pool.reset();
}

}  // namespace velmor
