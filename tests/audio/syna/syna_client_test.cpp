// The client's queue, worker thread, retries and events, driven through the test transport.

#include "audio/syna/syna_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/syna/syna_prompts.h"
#include "audio/syna/worker_backend.h"
#include "core/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> tinyWav() {
    const std::string text("RIFF\x04\0\0\0WAVE", 12);
    return {text.begin(), text.end()};
}

// Records the jobs it is handed, in order; can hold every call until released, and answers by a
// per-sound script (success by default).
class Transport {
public:
    SynaTestTransport function() {
        return [this](const SynaConfig&, const SynaJob& job) { return call(job); };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void answer(const std::string& soundId, std::vector<SynaGenerationResult> results) {
        std::lock_guard lock(mutex_);
        scripts_[soundId] = std::move(results);
    }
    // Waits until at least `count` calls have started.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
    }
    std::vector<SynaJob> jobs() {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    SynaGenerationResult call(const SynaJob& job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(job);
        times_.push_back(Clock::now());
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        auto& script = scripts_[job.soundId];
        if (!script.empty()) {
            SynaGenerationResult result = script.front();
            if (script.size() > 1) script.erase(script.begin());
            return result;
        }
        SynaGenerationResult ok;
        ok.ok = 1;
        ok.wav = tinyWav();
        return ok;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::map<std::string, std::vector<SynaGenerationResult>> scripts_;
    std::vector<SynaJob> jobs_;
    std::vector<Clock::time_point> times_;
};

SynaGenerationResult failure(bool retry, std::string message = {}) {
    SynaGenerationResult result;
    result.retry = retry ? 1 : 0;
    result.message = std::move(message);
    return result;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return predicate();
}

// The backend probe reads this list, never the machine's Vulkan devices: no GPU in it.
AdapterLookup noGpu() { return adapterLookupOver({}); }

class SynaClientTest : public ::testing::Test {
protected:
    SynaClientTest() : client(transport.function(), noGpu()) {
        config.mode = 1;
        config.cacheDir = dir / "cache";
    }
    void startClient() { ASSERT_TRUE(client.start(config)) << client.status().message; }
    void sfx(const std::string& id, std::uint32_t priority, float seconds = 1.0f, std::uint64_t seed = 5) {
        client.requestSfx(id, SynaSoundKind::GenericEvent, "request " + id, seconds, seed, priority);
    }
    std::vector<std::string> servedIds() {
        std::vector<std::string> ids;
        for (const SynaJob& job : transport.jobs()) ids.push_back(job.soundId);
        return ids;
    }
    bool idle() {
        const SynaStatus s = client.status();
        return s.queuedJobs == 0 && s.busy == 0;
    }

    coretest::TempDir dir;
    Transport transport;  // outlives the client's worker thread
    SynaConfig config;
    SynaClient client;
};

TEST_F(SynaClientTest, BuiltInModeStartsNoThreadButShowsTheProbe) {
    client.stop();  // never started: only resets
    config.mode = 0;
    startClient();
    const SynaStatus s = client.status();
    EXPECT_EQ(s.ready, 0);
    EXPECT_EQ(s.installed, 1);  // a transport counts as installed
    EXPECT_EQ(s.activeBackend, 3);
    EXPECT_EQ(s.cpuAvailable, 1);
    EXPECT_FALSE(s.cpuName.empty());
    EXPECT_EQ(s.message, "Built-in game audio selected; AI generation disabled");
    // Requests are ignored in this mode.
    sfx("syna.sfx.jump", 10);
    EXPECT_EQ(client.status().queuedJobs, 0u);
    EXPECT_FALSE(fs::exists(config.cacheDir));
}

TEST_F(SynaClientTest, ServesByPriorityThenInOrderQueued) {
    startClient();
    EXPECT_EQ(client.status().message, "Local SYNA test transport ready");
    EXPECT_EQ(client.status().ready, 1);
    transport.hold();
    sfx("first", 1);
    ASSERT_TRUE(transport.waitForCalls(1));
    EXPECT_EQ(client.status().currentJob, "first");
    EXPECT_EQ(client.status().busy, 1);
    sfx("a", 10);
    sfx("b", 10);
    sfx("c", 50);
    sfx("a", 99);  // already queued: ignored
    EXPECT_EQ(client.status().queuedJobs, 3u);
    transport.release();
    ASSERT_TRUE(eventually([this] { return client.status().generatedCount == 4; }));
    EXPECT_EQ(servedIds(), (std::vector<std::string>{"first", "c", "a", "b"}));

    // Every finished job is an event, taken once; the cache holds it under its name.
    const std::vector<SynaEvent> events = client.takeEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(client.takeEvents().empty());
    const SynaJob a = transport.jobs()[2];
    EXPECT_EQ(events[2].wavPath, config.cacheDir / ("a-" + std::to_string(a.cacheHash) + "-" +
                                                    std::to_string(a.serial) + ".wav"));
    EXPECT_TRUE(fs::exists(events[2].wavPath));
    EXPECT_EQ(client.status().readySounds, 4u);
    EXPECT_EQ(client.status().message, "Local SYNA generation ready");

    // A ready sound is not asked for again.
    sfx("a", 10);
    EXPECT_EQ(client.status().queuedJobs, 0u);
}

TEST_F(SynaClientTest, RequestShapesLengthSeedAndCacheHits) {
    startClient();
    transport.hold();
    sfx("hold", 200);
    ASSERT_TRUE(transport.waitForCalls(1));
    client.requestSfx("long", SynaSoundKind::Jump, "text", 5.0f, 9, 1);
    client.requestSfx("default", SynaSoundKind::Jump, "text", 0.0f, 9, 1);
    client.requestSfx("seedless", SynaSoundKind::Jump, "text", 1.0f, 0, 1);
    client.requestSfx("", SynaSoundKind::Jump, "text", 1.0f, 1, 1);
    client.requestSfx("empty", SynaSoundKind::Jump, "", 1.0f, 1, 1);
    EXPECT_EQ(client.status().queuedJobs, 3u);
    transport.release();
    ASSERT_TRUE(eventually([this] { return client.status().generatedCount == 4; }));
    const std::vector<SynaJob> jobs = transport.jobs();
    const std::string prompt = buildSfxPrompt(SynaSoundKind::Jump, "text");
    EXPECT_FLOAT_EQ(jobs[1].seconds, 3.0f);
    EXPECT_EQ(jobs[1].cacheHash, cacheKeyHash(prompt, 9, 3.0f));
    EXPECT_FLOAT_EQ(jobs[2].seconds, 1.0f);  // the configured default
    EXPECT_EQ(jobs[3].serial, 4u);
    EXPECT_EQ(jobs[3].seed, 4u * 7919u);
    EXPECT_EQ(jobs[1].prompt, prompt);

    // A fresh client finds the files: cache hits come back as events with serial 0, no job runs.
    client.stop();
    Transport second;
    SynaClient again(second.function(), noGpu());
    ASSERT_TRUE(again.start(config));
    again.requestSfx("long", SynaSoundKind::Jump, "text", 5.0f, 9, 1);
    const std::vector<SynaEvent> hits = again.takeEvents();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].serial, 0u);
    EXPECT_EQ(hits[0].wavPath.filename(), "long-" + std::to_string(jobs[1].cacheHash) + "-2.wav");
    EXPECT_EQ(again.status().queuedJobs, 0u);
    EXPECT_TRUE(second.jobs().empty());
}

// A sound made but not stored is a failure that names the file and the reason, never the worker's
// success text; it is not retried, and once the disk is fixed the same request succeeds.
TEST_F(SynaClientTest, UnwritableCacheReportsTheFileAndTheReason) {
    config.cacheDir = dir / "blocked" / "cache";
    startClient();
    fs::remove_all(dir / "blocked");
    coretest::writeText(dir / "blocked", "a file where the cache's parent was");
    SynaGenerationResult made;
    made.ok = 1;
    made.retry = 1;
    made.wav = tinyWav();
    made.message = "Local ACE-Step C++ direct DiT ready (4-step, no LM)";
    transport.answer("syna.sfx.jump", {made});

    sfx("syna.sfx.jump", 110);
    ASSERT_TRUE(eventually([this] { return client.status().failedCount == 1 && idle(); }));
    const SynaJob job = transport.jobs().at(0);
    const fs::path file = config.cacheDir / cacheFileName(job.soundId, job.cacheHash, job.serial);
    SynaStatus s = client.status();
    EXPECT_EQ(s.message, "Cannot store SYNA cache file " + file.string() + ": " +
                             std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(s.generatedCount, 0u);
    EXPECT_EQ(s.readySounds, 0u);
    EXPECT_TRUE(client.takeEvents().empty());
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(transport.jobs().size(), 1u);  // not retried

    fs::remove(dir / "blocked");
    sfx("syna.sfx.jump", 110);
    ASSERT_TRUE(eventually([this] { return client.status().generatedCount == 1; }));
    EXPECT_EQ(client.status().message, made.message);
    EXPECT_EQ(client.takeEvents().size(), 1u);
}

TEST_F(SynaClientTest, WorldJobsFollowTheSceneAndStaleOnesStayQuiet) {
    startClient();
    transport.hold();
    sfx("hold", 200);
    ASSERT_TRUE(transport.waitForCalls(1));

    SynaScenePrompt scene;
    client.updateWorld(scene);
    EXPECT_EQ(client.status().queuedJobs, 2u);
    EXPECT_EQ(client.status().message, "SYNA world prompts queued from game state");
    client.updateWorld(scene);  // same signature: nothing new
    EXPECT_EQ(client.status().queuedJobs, 2u);
    scene.tension = 0.5f;
    client.updateWorld(scene);  // the newer world state replaces the queued jobs
    EXPECT_EQ(client.status().queuedJobs, 2u);
    transport.release();
    ASSERT_TRUE(eventually([this] { return idle() && transport.jobs().size() == 3; }));
    std::vector<SynaJob> jobs = transport.jobs();
    EXPECT_EQ(jobs[1].soundId, "syna.ambience.world");  // priority 60 before music's 20
    EXPECT_EQ(jobs[2].soundId, "syna.music.world");
    EXPECT_EQ(jobs[1].cacheHash, worldSignature(scene));
    EXPECT_FLOAT_EQ(jobs[1].seconds, 24.0f);
    EXPECT_FLOAT_EQ(jobs[2].seconds, 48.0f);
    EXPECT_EQ(jobs[2].seed, 0x4D55534943ull ^ scene.seedMix ^ worldSignature(scene));
    EXPECT_EQ(client.takeEvents().size(), 3u);

    // The scene changes while a world job runs: a success is kept as ready but raises no event, a
    // failure is not retried. Either way the newer world state's jobs follow.
    SynaGenerationResult ok;
    ok.ok = 1;
    ok.wav = tinyWav();
    for (const bool fails : {false, true}) {
        const std::size_t served = transport.jobs().size();
        const std::uint64_t failedBefore = client.status().failedCount;
        transport.hold();
        scene.tension += 0.1f;
        client.updateWorld(scene);
        ASSERT_TRUE(transport.waitForCalls(served + 1));  // the ambience runs, the music waits
        if (fails) transport.answer("syna.ambience.world", {failure(true, "worker busy"), ok});
        scene.tension += 0.1f;
        client.updateWorld(scene);
        EXPECT_EQ(client.status().queuedJobs, 2u);
        transport.release();
        ASSERT_TRUE(eventually([&] { return idle() && transport.jobs().size() == served + 3; }));
        const std::vector<SynaEvent> events = client.takeEvents();
        ASSERT_EQ(events.size(), 2u) << fails;
        for (const SynaEvent& event : events) EXPECT_EQ(event.cacheHash, worldSignature(scene));
        EXPECT_EQ(client.status().failedCount, failedBefore + (fails ? 1 : 0));
    }
    std::this_thread::sleep_for(3500ms);  // past any retry pause: nothing comes back
    EXPECT_EQ(client.status().queuedJobs, 0u);
    EXPECT_EQ(transport.jobs().size(), 9u);

    // Both world switches off: nothing is queued and the status text stays.
    config.generateAmbience = 0;
    config.generateMusic = 0;
    startClient();
    scene.tension = 0.1f;
    client.updateWorld(scene);
    EXPECT_EQ(client.status().queuedJobs, 0u);
    EXPECT_EQ(client.status().message, "Local SYNA test transport ready");
}

TEST_F(SynaClientTest, RetryableFailureComesBackAfterItsPause) {
    startClient();
    SynaGenerationResult ok;
    ok.ok = 1;
    ok.wav = tinyWav();
    ok.message = "done";
    transport.answer("syna.sfx.jump", {failure(true, "Local ACE-Step C++ resident worker is offline"), ok});
    sfx("syna.sfx.jump", 110);
    ASSERT_TRUE(transport.waitForCalls(1));
    ASSERT_TRUE(eventually([this] { return client.status().failedCount == 1; }));
    EXPECT_EQ(client.status().message, "Local ACE-Step C++ resident worker is offline");
    sfx("syna.sfx.jump", 110);  // neither ready nor queued during the pause: asked for afresh
    ASSERT_TRUE(transport.waitForCalls(2, 10s));
    ASSERT_TRUE(eventually([this] { return idle() && client.status().generatedCount == 1; }));
    std::this_thread::sleep_for(3500ms);  // the pending retry finds the newer request and steps aside
    const std::vector<SynaJob> jobs = transport.jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(client.takeEvents().size(), 1u);

    // A failure that is not retryable is dropped.
    transport.answer("x", {failure(false)});
    sfx("x", 1);
    ASSERT_TRUE(eventually([this] { return client.status().failedCount == 2; }));
    EXPECT_EQ(client.status().message, "Local SYNA generation failed");
}

TEST_F(SynaClientTest, RetryKeepsTheJobAndWaitsThreeSeconds) {
    startClient();
    SynaGenerationResult ok;
    ok.ok = 1;
    ok.wav = tinyWav();
    transport.answer("syna.sfx.land", {failure(true), ok});
    sfx("syna.sfx.land", 110);
    ASSERT_TRUE(transport.waitForCalls(2, 10s));
    const std::vector<SynaJob> jobs = transport.jobs();
    const std::vector<Clock::time_point> times = transport.times();
    EXPECT_GE(times[1] - times[0], 2900ms);
    EXPECT_EQ(jobs[1].serial, jobs[0].serial);
    EXPECT_EQ(jobs[1].cacheHash, jobs[0].cacheHash);
    ASSERT_TRUE(eventually([this] { return client.status().generatedCount == 1; }));
}

TEST_F(SynaClientTest, StopDuringTheRetryPauseEndsAtOnceWithoutRetrying) {
    startClient();
    transport.answer("syna.sfx.jump", {failure(true)});
    sfx("syna.sfx.jump", 110);
    ASSERT_TRUE(eventually([this] { return client.status().failedCount == 1; }));
    const auto before = Clock::now();
    client.stop();
    EXPECT_LT(Clock::now() - before, 1s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(transport.jobs().size(), 1u);
    const SynaStatus s = client.status();
    EXPECT_EQ(s.queuedJobs, 0u);
    EXPECT_EQ(s.ready, 0);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.failedCount, 1u);  // counters survive a stop
}

TEST_F(SynaClientTest, RestartDropsPendingWorkButLosesNoSound) {
    startClient();
    transport.hold();
    sfx("running", 100);
    ASSERT_TRUE(transport.waitForCalls(1));
    sfx("queued", 1);
    const SynaScenePrompt scene;
    client.updateWorld(scene);
    std::thread releaser([this] {
        std::this_thread::sleep_for(100ms);
        transport.release();
    });
    ASSERT_TRUE(client.start(config));  // waits for the running job, drops the queue and its events
    releaser.join();
    EXPECT_EQ(client.status().queuedJobs, 0u);
    EXPECT_TRUE(client.takeEvents().empty());

    // The dropped event's sound was never loaded, so it may be asked for again (now a cache hit);
    // the world sounds come back after a restart without waiting for the scene to change.
    transport.hold();
    sfx("running", 100);
    client.updateWorld(scene);
    const SynaStatus s = client.status();
    const std::vector<SynaEvent> events = client.takeEvents();
    EXPECT_EQ(s.queuedJobs + s.busy + events.size(), 3u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].soundId, "running");
    EXPECT_EQ(events[0].serial, 0u);
    transport.release();
}

}  // namespace
}  // namespace velmor
