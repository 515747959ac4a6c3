/*
 * Runs AI sound generation on one background thread. Requests for effects, and scene-driven
 * ambience and music, are checked against the cache first, and misses become jobs in a priority
 * queue. start resolves the backend, may launch the worker process and then starts the thread;
 * stop cancels, ends the process and clears the queue, the events and the state. The thread takes
 * one job at a time, generates it through the test transport or the synth exchange, stores the WAV
 * and publishes an event, which takeEvents hands to the game. Every table, counter and message is
 * shared under mutex_.
 */
#include "audio/syna/syna_client.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "audio/syna/synth_exchange.h"
#include "audio/syna/syna_prompts.h"
#include "platform/system/child_process.h"
#include "platform/system/loopback_socket.h"

namespace velmor {
namespace fs = std::filesystem;

namespace {
// Per-kind keys mixed into the world-job seed, so the ambience and the music of one scene get
// different seeds.
constexpr std::uint64_t kMusicSeedKey = 0x4D55534943ull;       // MUSIC
constexpr std::uint64_t kAmbienceSeedKey = 0x414D4249454E43ull;  // AMBIENC
}  // namespace

SynaClient::SynaClient(SynaTestTransport transport, AdapterLookup findAdapter)
    : transport_(std::move(transport)),
      hasTransport_(static_cast<bool>(transport_)),
      findAdapter_(findAdapter ? std::move(findAdapter) : AdapterLookup(enumerateDxcoreAdapters)) {}

SynaClient::~SynaClient() { stop(); }

bool SynaClient::start(SynaConfig config) {
    // Stopping first makes start a restart as well: the old thread, process, queue and events are
    // gone before the new config is read.
    stop();
    config_ = std::move(config);
    installed_ = hasTransport_ || runtimeInstalled(config_);
    // Backends are probed even when generation is off, so status can still report the hardware.
    probe_ = detectBackends(config_.aceRoot, findAdapter_);
    selection_ = selectBackend(config_.requestedBackend, probe_);

    // Mode 0 succeeds with no thread and with ready false.
    if (config_.mode == 0) {
        std::lock_guard lock(mutex_);
        ready_ = false;
        statusMessage_ = "Built-in game audio selected; AI generation disabled";
        return true;
    }

    {
        // A restart asks for the world sounds again: with the signature forgotten, the next scene
        // update finds them in the cache (or queues them) instead of waiting for the scene to change.
        std::lock_guard lock(mutex_);
        currentWorldSignature_ = 0;
    }

    std::error_code error;
    fs::create_directories(config_.cacheDir, error);
    // Each failed check below returns false with the reason in the status message and no thread
    // started.
    if (error) {
        std::lock_guard lock(mutex_);
        statusMessage_ = "Cannot create SYNA cache: " + error.message();
        return false;
    }
    if (!installed_) {
        std::lock_guard lock(mutex_);
        statusMessage_ = "Local ACE-Step C++ runtime not installed";
        return false;
    }
    if (!hasTransport_) {
        if (selection_.ok == 0) {
            std::lock_guard lock(mutex_);
            statusMessage_ = selection_.message;
            return false;
        }
        // A port of 0 means the derived port is out of range. A good port replaces the configured
        // one, since the exchange reads config_.
        const std::uint16_t port = workerPortFor(config_.port, selection_);
        if (port == 0) {
            std::lock_guard lock(mutex_);
            statusMessage_ = "Local ACE-Step worker port out of range";
            return false;
        }
        config_.port = port;
        // When the worker is not launched here, ready_ stays false until a first job is stored.
        if (config_.autoLaunchWorker != 0) {
            const WorkerLaunchResult launched = launchWorker(config_, selection_, workerProcess_);
            std::lock_guard lock(mutex_);
            statusMessage_ = launched.message;
            if (!launched.ok) return false;
            ready_ = true;
        }
    }

    // Made before the thread starts, since the thread's retry pause sleeps on it.
    canceller_ = std::make_unique<platform::ReceiveCanceller>();
    {
        std::lock_guard lock(mutex_);
        active_ = true;
        if (hasTransport_) {
            ready_ = true;
            statusMessage_ = "Local SYNA test transport ready";
        }
    }
    worker_ = std::jthread([this](std::stop_token stop) { workerLoop(stop); });
    return true;
}

void SynaClient::stop() {
    if (worker_.joinable()) {
        {
            // Under the lock, so a worker that has just tested the queue and the stop request cannot
            // then sleep through them.
            std::lock_guard lock(mutex_);
            worker_.request_stop();
            wake_.notify_all();
        }
        // Cancelled, and the process stopped, before the join, so the thread is not left waiting
        // on the worker.
        if (canceller_) canceller_->cancel();
        stopWorkerProcess(workerProcess_);
        worker_.join();
        worker_ = std::jthread();
    } else {
        stopWorkerProcess(workerProcess_);
    }
    canceller_.reset();

    std::lock_guard lock(mutex_);
    active_ = false;
    ready_ = false;
    busy_ = false;
    queue_.clear();
    // Events dropped here were never loaded: their sounds must be asked for again, so they leave
    // the ready set too (unless a newer event for the id replaced them there).
    for (const SynaEvent& event : events_) {
        const auto found = readyMap_.find(event.soundId);
        if (found != readyMap_.end() && found->second.serial == event.serial &&
            found->second.wavPath == event.wavPath)
            readyMap_.erase(found);
    }
    // The counters and nextSerial_ survive, so serials keep rising across restarts.
    events_.clear();
    currentJobKey_.clear();
}

SynaStatus SynaClient::status() const {
    std::lock_guard lock(mutex_);
    SynaStatus s;
    s.mode = config_.mode;
    s.requestedBackend = static_cast<std::uint8_t>(config_.requestedBackend);
    s.activeBackend = selection_.resolved;
    s.npuPresent = probe_.npuPresent;
    s.npuBackendAvailable = probe_.npuBackendAvailable;
    s.npuName = probe_.npuName;
    s.npuBackendDevice = probe_.npuBackendDevice;
    s.gpuAvailable = probe_.gpuAvailable;
    s.gpuName = probe_.gpuName;
    s.cpuAvailable = probe_.cpuAvailable;
    s.cpuName = probe_.cpuName;
    s.installed = installed_ ? 1 : 0;
    s.ready = ready_ ? 1 : 0;
    s.busy = busy_ ? 1 : 0;
    s.queuedJobs = queue_.size();
    s.readySounds = readyMap_.size();
    s.generatedCount = generatedCount_;
    s.failedCount = failedCount_;
    s.message = statusMessage_;
    s.currentJob = currentJobKey_;
    return s;
}

std::vector<SynaEvent> SynaClient::takeEvents() {
    std::lock_guard lock(mutex_);
    // Cleared after the move, so events_ is plainly empty rather than in a moved-from state.
    std::vector<SynaEvent> taken = std::move(events_);
    events_.clear();
    return taken;
}

// Callers hold mutex_. The queue stays in descending priority, and equal priorities keep arrival
// order. With 5, 3, 3, 1 queued, a new 3 goes after both 3s and before the 1. With replaceSameKey
// set, queued jobs of the same sound id are dropped first.
void SynaClient::enqueueJob(SynaJob job, bool replaceSameKey) {
    if (replaceSameKey)
        std::erase_if(queue_, [&job](const SynaJob& queued) { return queued.soundId == job.soundId; });
    const auto before = std::find_if(queue_.begin(), queue_.end(),
                                     [&job](const SynaJob& queued) { return queued.priority < job.priority; });
    queue_.insert(before, std::move(job));
    wake_.notify_one();
}

// Callers hold mutex_. A world job's cacheHash is the scene signature it was made for, so the job
// turns stale once the scene moves on; a hash of 0 never counts as stale.
bool SynaClient::isStaleWorldJob(const SynaJob& job) const {
    return isWorldKind(job.kind) && job.cacheHash != 0 && job.cacheHash != currentWorldSignature_;
}

void SynaClient::requestSfx(const std::string& soundId, SynaSoundKind kind, const std::string& requestText,
                            float seconds, std::uint64_t seed, std::uint32_t priority) {
    if (config_.mode != 1 || config_.generateSfx == 0 || soundId.empty() || requestText.empty()) return;
    std::lock_guard lock(mutex_);
    // A sound already in the ready map or in the queue is not asked for again.
    if (readyMap_.count(soundId) != 0) return;
    if (std::any_of(queue_.begin(), queue_.end(), [&soundId](const SynaJob& job) { return job.soundId == soundId; }))
        return;
    // Zero, negative or NaN durations take sfxSeconds, and then every value is held to 0.2 to 3 s:
    // 5 becomes 3, and a NaN sfxSeconds becomes 0.2.
    if (!(seconds > 0.0f)) seconds = config_.sfxSeconds;
    seconds = std::isnan(seconds) ? 0.2f : std::clamp(seconds, 0.2f, 3.0f);
    // With nextSerial_ at 3 the seed is 23757. The same request arriving at another serial gets
    // another seed, so it misses the cache.
    if (seed == 0) seed = nextSerial_ * 7919u;
    const std::string prompt = buildSfxPrompt(kind, requestText);
    const std::uint64_t hash = cacheKeyHash(prompt, seed, seconds);
    // A cache hit is published at once with serial 0 and uses up no serial.
    if (const auto cached = findCachedWav(config_.cacheDir, soundId, hash)) {
        SynaEvent event{soundId, kind, *cached, 0, hash};
        readyMap_[soundId] = event;
        events_.push_back(std::move(event));
        return;
    }
    SynaJob job{soundId, kind, prompt, seconds, seed, priority, nextSerial_, hash};
    ++nextSerial_;
    enqueueJob(std::move(job), false);
}

void SynaClient::updateWorld(const SynaScenePrompt& prompt) {
    if (config_.mode != 1 || (config_.generateAmbience == 0 && config_.generateMusic == 0)) return;
    const std::uint64_t signature = worldSignature(prompt);
    std::lock_guard lock(mutex_);
    if (signature == currentWorldSignature_) return;
    // Set before queueing, since queueWorldJob reads it as the job's cache hash.
    currentWorldSignature_ = signature;
    if (config_.generateAmbience != 0)
        queueWorldJob(kAmbienceSoundId, SynaSoundKind::Ambience, buildAmbiencePrompt(prompt),
                      std::clamp(config_.ambienceSeconds, 12.0f, 45.0f), kAmbiencePriority, prompt.seedMix);
    if (config_.generateMusic != 0)
        queueWorldJob(kMusicSoundId, SynaSoundKind::Music, buildMusicPrompt(prompt),
                      std::clamp(config_.musicSeconds, 20.0f, 90.0f), kMusicPriority, prompt.seedMix);
    statusMessage_ = "SYNA world prompts queued from game state";
}

// Callers hold mutex_. World sounds are cached under the scene signature, not under a hash of the
// prompt text.
void SynaClient::queueWorldJob(const std::string& soundId, SynaSoundKind kind, const std::string& prompt,
                               float seconds, std::uint32_t priority, std::uint64_t seedMix) {
    const std::uint64_t signature = currentWorldSignature_;
    if (const auto cached = findCachedWav(config_.cacheDir, soundId, signature)) {
        SynaEvent event{soundId, kind, *cached, 0, signature};
        readyMap_[soundId] = event;
        events_.push_back(std::move(event));
        return;
    }
    const std::uint64_t key = kind == SynaSoundKind::Music ? kMusicSeedKey : kAmbienceSeedKey;
    // Replace mode drops a queued job left from an older scene, so at most one job per world sound
    // waits.
    SynaJob job{soundId, kind, prompt, seconds, key ^ seedMix ^ signature, priority, nextSerial_, signature};
    ++nextSerial_;
    enqueueJob(std::move(job), true);
}

SynaGenerationResult SynaClient::runSynthJob(const SynaJob& job) {
    return runSynthExchange(config_, job, canceller_.get());
}

void SynaClient::workerLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        SynaJob job;
        {
            std::unique_lock lock(mutex_);
            // Wakes on a queued job or on a stop request; the check below tells the two apart.
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (stop.stop_requested()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            currentJobKey_ = job.soundId;
        }

        SynaGenerationResult result;
        try {
            // Generation runs without the lock, so requests and status calls carry on meanwhile.
            // An exception becomes a failed result that carries its text.
            result = hasTransport_ ? transport_(config_, job) : runSynthJob(job);
        } catch (const std::exception& error) {
            result = {};
            result.message = std::string("Local SYNA generation error: ") + error.what();
        }
        SynaEvent event;
        std::string storeFailure;
        const bool stored = result.ok != 0 && storeCachedWav(config_.cacheDir, job, result, event, &storeFailure);

        bool retry = false;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            currentJobKey_.clear();
            if (stored) {
                ready_ = true;
                statusMessage_ = result.message.empty() ? "Local SYNA generation ready" : result.message;
                ++generatedCount_;
                readyMap_[event.soundId] = event;
                // A stale world sound still enters the ready map and the cache, but no event is
                // published for a scene that has moved on.
                const bool stale = isWorldKind(event.kind) && event.cacheHash != 0 &&
                                   event.cacheHash != currentWorldSignature_;
                if (!stale) events_.push_back(std::move(event));
            } else if (result.ok != 0) {
                // Made but not kept: the worker's success text would hide that the sound is lost. Not
                // retried: the disk failed, not the worker, and generating again would not help.
                ++failedCount_;
                statusMessage_ = "Cannot store SYNA cache file " + storeFailure;
            } else {
                ++failedCount_;
                statusMessage_ = result.message.empty() ? "Local SYNA generation failed" : result.message;
                // A failure is retried only when the result marks it retryable, the client is
                // still active and the job is not stale.
                retry = result.retry != 0 && active_ && !isStaleWorldJob(job);
            }
        }
        if (!retry || stop.stop_requested()) continue;

        bool stopped = false;
        // The pause is split into kRetryPauseSteps sleeps of kRetryPauseStep each; a true return
        // from sleepFor ends it early.
        for (int step = 0; step < kRetryPauseSteps && !stopped; ++step) {
            if (stop.stop_requested() || canceller_->sleepFor(kRetryPauseStep)) stopped = true;
        }
        if (stopped || stop.stop_requested()) continue;

        std::lock_guard lock(mutex_);
        // Newer work wins: a world job overtaken by the scene, or a job whose sound was asked for
        // again meanwhile, is not put back.
        if (!active_ || stop.stop_requested() || isStaleWorldJob(job)) continue;
        if (std::any_of(queue_.begin(), queue_.end(),
                        [&job](const SynaJob& queued) { return queued.soundId == job.soundId; }))
            continue;
        // Nor when the sound was made meanwhile by a request of its own.
        if (const auto ready = readyMap_.find(job.soundId);
            ready != readyMap_.end() && (!isWorldKind(job.kind) || ready->second.cacheHash == job.cacheHash))
            continue;
        enqueueJob(std::move(job), true);
    }
}

}  // namespace velmor
