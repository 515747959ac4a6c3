#pragma once

// The generated-audio client: the game queues sound requests on the main thread; one worker thread of
// the client serves them in priority order through the local worker (or a test transport), stores
// each result in the WAV cache and hands it back as an event. Failures never reach the caller as
// exceptions: they become the status text and the counters.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "audio/syna/syna_cache.h"
#include "audio/syna/syna_records.h"
#include "audio/syna/worker_backend.h"
#include "platform/system/child_process.h"
#include "platform/system/loopback_socket.h"

namespace velmor {

// Replaces the worker process and the HTTP exchange when set.
using SynaTestTransport = std::function<SynaGenerationResult(const SynaConfig&, const SynaJob&)>;

struct SynaStatus {
    std::uint8_t mode = 0;
    std::uint8_t requestedBackend = 0;
    std::uint8_t activeBackend = 3;
    std::uint8_t npuPresent = 0;
    std::uint8_t npuBackendAvailable = 0;
    std::string npuName;
    std::string npuBackendDevice;
    std::uint8_t gpuAvailable = 0;
    std::string gpuName;
    std::uint8_t cpuAvailable = 1;
    std::string cpuName = "CPU";
    std::uint8_t installed = 0;
    std::uint8_t ready = 0;
    std::uint8_t busy = 0;
    std::uint64_t queuedJobs = 0;
    std::uint64_t readySounds = 0;
    std::uint64_t generatedCount = 0;
    std::uint64_t failedCount = 0;
    std::string message;
    std::string currentJob;  // sound id being generated; empty when idle
};

// The pause before a retryable failure is tried again, in steps that each look at the stop request.
inline constexpr int kRetryPauseSteps = 30;
inline constexpr std::chrono::milliseconds kRetryPauseStep{100};

class SynaClient {
public:
    // `findAdapter` replaces the machine's adapter query in the backend probe (for tests); empty
    // means the machine's.
    explicit SynaClient(SynaTestTransport transport = {}, AdapterLookup findAdapter = {});
    ~SynaClient();
    SynaClient(const SynaClient&) = delete;
    SynaClient& operator=(const SynaClient&) = delete;

    // Stops first, then runs from `config` alone. False when generation was asked for but cannot run;
    // the status text then says why.
    bool start(SynaConfig config);
    // Ends the worker thread and any worker process this client started; drops queued jobs and
    // events not yet taken.
    void stop();

    SynaStatus status() const;
    std::vector<SynaEvent> takeEvents();

    // Queues one sound effect unless it is ready, queued, or found in the cache. Seconds of 0 or less
    // take the configured default; a seed of 0 is derived from the job's serial.
    void requestSfx(const std::string& soundId, SynaSoundKind kind, const std::string& requestText, float seconds,
                    std::uint64_t seed, std::uint32_t priority);
    // Queues the world ambience and music when the scene's signature changed.
    void updateWorld(const SynaScenePrompt& prompt);

    // The configuration of the last start (read on the main thread only).
    const SynaConfig& config() const { return config_; }

private:
    void enqueueJob(SynaJob job, bool replaceSameKey);  // lock held
    void queueWorldJob(const std::string& soundId, SynaSoundKind kind, const std::string& prompt, float seconds,
                       std::uint32_t priority, std::uint64_t seedMix);  // lock held
    bool isStaleWorldJob(const SynaJob& job) const;                           // lock held
    void workerLoop(std::stop_token stop);
    SynaGenerationResult runSynthJob(const SynaJob& job);

    SynaConfig config_;
    SynaTestTransport transport_;
    bool hasTransport_ = false;
    AdapterLookup findAdapter_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<SynaJob> queue_;
    std::unordered_map<std::string, SynaEvent> readyMap_;
    std::vector<SynaEvent> events_;
    bool active_ = false;
    bool installed_ = false;
    bool ready_ = false;
    bool busy_ = false;
    BackendProbe probe_;
    BackendSelection selection_;
    std::uint64_t nextSerial_ = 1;
    std::uint64_t currentWorldSignature_ = 0;
    std::uint64_t generatedCount_ = 0;
    std::uint64_t failedCount_ = 0;
    std::string statusMessage_;
    std::string currentJobKey_;

    std::optional<platform::ChildProcess> workerProcess_;
    // Cuts the worker thread's exchanges and pauses short at a stop; a fresh one per start.
    std::unique_ptr<platform::ReceiveCanceller> canceller_;
    std::jthread worker_;
};

}  // namespace velmor
