#pragma once

// The renderer's CPU worker pool: sized at initialisation from the configured worker count, read back
// through workerCount. Held by the context exactly where the frame optimizer lives.

#include <cstddef>
#include <memory>

#include "core/job_system.h"

namespace velmor {

class OptimizerPool {
public:
    explicit OptimizerPool(size_t requested) : jobs_(std::make_unique<JobSystem>(requested)) {}

    // A new pool replaces the old one only when the worker count changes; the old one finishes its
    // queued tasks before it goes.
    void setWorkerCount(size_t requested) {
        const size_t n = defaultWorkerCount(requested);
        if (jobs_ && jobs_->workerCount() == n) return;
        std::unique_ptr<JobSystem> replacement = std::make_unique<JobSystem>(n);
        jobs_.swap(replacement);
    }
    size_t workerCount() const { return jobs_ ? jobs_->workerCount() : 0; }

private:
    std::unique_ptr<JobSystem> jobs_;
};

}  // namespace velmor
