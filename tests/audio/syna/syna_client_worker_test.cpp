// The client against a real worker over loopback: the in-process double for attaching, and the
// double's program installed as the worker runtime for starting, killing and slow jobs.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "audio/syna/syna_client.h"
#include "audio/syna/worker_backend.h"
#include "core/temp_dir.h"
#include "platform/system/loopback_socket.h"
#include "worker_double.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tools::Endpoint;

// Polls every 5 ms until the deadline, then tests the predicate once more, so a condition that
// turns true just as time runs out still counts.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return predicate();
}

// Binding to port 0 lets the system choose an unused port. The number is read before the probe is
// destroyed on return, so the worker or double can bind it afterwards.
std::uint16_t freePort() {
    platform::LoopbackListener probe;
    probe.listen(0);
    return probe.port();
}

// A base directory with the double's program installed where the game looks for the runtime.
class SynaWorkerTest : public ::testing::Test {
protected:
    // Lays out a base directory like an installed runtime: a copy of the double's program at
    // build/Release/ace-server, three model files, and a config for mode 1 on the CPU backend. The
    // short poll interval lets each test see state changes within tens of milliseconds. The port
    // trick below works like this: if freePort returns 40003, config.port becomes 40000, and the
    // CPU worker's base-plus-3 lands on the free 40003.
    SynaWorkerTest() {
        root = dir / "runtime" / "ace-step-cpp";
        fs::create_directories(root / "build" / "Release");
        fs::create_directories(root / "models");
        // Each test gets its own TempDir, so the destination does not exist yet;
        // std::filesystem::copy_file throws by default if it did.
        fs::copy_file(VELMOR_SYNA_WORKER_PROGRAM, root / "build" / "Release" / "ace-server");
        // Each temporary ofstream creates an empty model file and closes it at once: only the
        // files' presence is provided, not their content.
        for (const char* model :
             {"acestep-v15-xl-sft-Q8_0.gguf", "scragvae-BF16.gguf", "Qwen3-Embedding-0.6B-Q8_0.gguf"})
            std::ofstream(root / "models" / model);
        config.mode = 1;
        config.requestedBackend = SynaBackendMode::Cpu;
        config.aceRoot = root;
        config.cacheDir = dir / "runtime" / "syna" / "cache";
        config.pollIntervalMs = 20;
        config.startupTimeoutMs = 10000;
        // The CPU worker listens on the base port plus 3.
        config.port = static_cast<std::uint16_t>(freePort() - 3);
    }
    // The file sits beside the installed program. The tests write pollsBeforeDone of a million so
    // that the started worker's job never finishes while the test watches.
    void writeScript(const std::string& json) {
        std::ofstream(root / "build" / "Release" / "ace-server.script.json") << json;
    }
    // What the started worker recorded about itself: argv, GGML_BACKEND, working directory, pid.
    nlohmann::json workerRecord() {
        std::ifstream in(root / "build" / "Release" / "ace-server.record.json");
        // Parsing with a null callback and exceptions off yields a discarded value on a missing or
        // malformed file. That fails is_object, so callers always get an object, and an empty one
        // when there is no record.
        const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
        return record.is_object() ? record : nlohmann::json::object();
    }
    // Returns 0 when no worker has written its record; the GPU test relies on this to show nothing
    // was started.
    int workerPid() { return workerRecord().value("pid", 0); }
    // Request: 0.65 seconds, seed 201, priority 110.
    void jump() { client.requestSfx("syna.sfx.jump", SynaSoundKind::Jump, "push off", 0.65f, 201, 110); }

    // dir is declared first so it exists before the constructor uses it. client is declared last,
    // so it is destroyed first and its worker stops before the directory is removed.
    coretest::TempDir dir;
    fs::path root;
    SynaConfig config;
    // The backend probe reads this list, never the machine's Vulkan devices: no GPU in it.
    SynaClient client{{}, adapterLookupOver({})};
};

TEST_F(SynaWorkerTest, AttachesToARunningWorkerOnTheBackendsPortEveryStart) {
    // The double takes the CPU worker's port, base plus 3, so start finds it already listening
    // instead of launching the installed program.
    tools::WorkerDouble worker(static_cast<std::uint16_t>(config.port + 3));
    ASSERT_TRUE(worker.listening());
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(client.start(config)) << client.status().message;
        // With base 40000, both starts must report 40003. If the stored port were offset again on
        // restart, the second start would show 40006.
        EXPECT_EQ(client.config().port, config.port + 3) << "start " << start;  // never accumulates
        EXPECT_EQ(client.status().message, "Existing local ACE-Step C++ resident worker detected (4-step, CPU)");
        EXPECT_EQ(client.status().ready, 1);
    }
    jump();
    ASSERT_TRUE(eventually([this] { return client.status().generatedCount == 1; }));
    const std::vector<SynaEvent> events = client.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wavPath.parent_path(), config.cacheDir);
    EXPECT_TRUE(events[0].wavPath.filename().string().starts_with("syna.sfx.jump-"));
    // The first four bytes being RIFF show the double's reply is what got written into the cache.
    EXPECT_EQ(coretest::readText(events[0].wavPath).substr(0, 4), "RIFF");
    // After a job, the status text changes from the detection message to the text that came with
    // the generated sound.
    EXPECT_EQ(client.status().message, "Local ACE-Step C++ direct DiT ready (4-step, no LM)");
}

TEST_F(SynaWorkerTest, StopWhileAttachedReturnsQuickly) {
    tools::WorkerDouble worker(static_cast<std::uint16_t>(config.port + 3));
    ASSERT_TRUE(worker.listening());
    tools::ScriptedReply silent;
    silent.delivery = tools::ReplyDelivery::NeverAnswer;
    worker.script(Endpoint::JobPoll, silent);
    // A 60-second generation timeout means only stop can end the unanswered poll within this test.
    config.generationTimeoutMs = 60000;
    ASSERT_TRUE(client.start(config));
    jump();
    // Waits until the job is inside its first poll, which the double never answers.
    ASSERT_TRUE(eventually([&worker] { return worker.requestCount(Endpoint::JobPoll) >= 1; }));
    const auto before = Clock::now();
    client.stop();
    EXPECT_LT(Clock::now() - before, 500ms);
    EXPECT_EQ(worker.requestCount(Endpoint::JobPoll), 1u);  // a stopped job is not retried
    EXPECT_EQ(client.status().busy, 0);
}

TEST_F(SynaWorkerTest, StartsTheInstalledWorkerAndFallsBackWhenItIsKilledMidJob) {
    // The worker started from the install keeps its job unfinished, so the kill below lands
    // mid-job.
    writeScript(R"({"pollsBeforeDone": 1000000})");
    ASSERT_TRUE(client.start(config)) << client.status().message;
    EXPECT_EQ(client.status().message, "Local ACE-Step C++ resident worker ready (direct DiT, 4-step, CPU)");
    jump();
    ASSERT_TRUE(eventually([this] { return client.status().busy == 1; }));
    // The pause lets the client move from submitting into polling before the worker dies.
    std::this_thread::sleep_for(100ms);  // into the polls
    const int pid = workerPid();
    ASSERT_GT(pid, 0);
    // SIGKILL gives the worker no chance to reply; the client must notice the lost connection on
    // its own.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([this] { return client.status().failedCount >= 1; }));
    const SynaStatus s = client.status();
    // Only the prefix is pinned, because the exact failure text depends on where the client was
    // when the connection broke.
    EXPECT_TRUE(s.message.starts_with("Local ACE-Step")) << s.message;
    EXPECT_EQ(s.generatedCount, 0u);
    EXPECT_TRUE(client.takeEvents().empty());  // nothing to load: the built-in clips stay
    const auto before = Clock::now();
    client.stop();
    // stop must not hang waiting on the dead worker.
    EXPECT_LT(Clock::now() - before, 1s);
}

TEST_F(SynaWorkerTest, SlowWorkerRunsIntoTheGenerationTimeout) {
    writeScript(R"({"pollsBeforeDone": 1000000})");
    // 300 ms against a job that never completes makes the timeout the only way out.
    config.generationTimeoutMs = 300;
    ASSERT_TRUE(client.start(config)) << client.status().message;
    jump();
    ASSERT_TRUE(eventually([this] { return client.status().failedCount == 1; }));
    EXPECT_EQ(client.status().message, "Local ACE-Step generation timeout");
    EXPECT_TRUE(client.takeEvents().empty());
}

// A GPU in the Vulkan device list (after a CPU device that never counts) makes the worker run on it:
// its port is the base plus 2 and it gets Vulkan0 in GGML_BACKEND. Without one, the GPU is refused.
TEST_F(SynaWorkerTest, StartsTheWorkerOnTheListedGpu) {
    using platform::ComputeAdapterType;
    // A placeholder Vulkan library file is enough for the runtime to look GPU-capable; its content
    // is never used.
    std::ofstream(root / "build" / "Release" / "ggml-vulkan.so") << "x";
    // The GPU worker listens on base plus 2, so the free port is shifted by 2 instead of 3.
    config.port = static_cast<std::uint16_t>(freePort() - 2);
    config.requestedBackend = SynaBackendMode::Gpu;

    // The device list holds only a CPU-type adapter, so a requested GPU has nothing to run on.
    SynaClient cpuOnly({}, adapterLookupOver({{"llvmpipe (LLVM 15.0.6, 256 bits)", ComputeAdapterType::Cpu, true}}));
    EXPECT_FALSE(cpuOnly.start(config));
    EXPECT_EQ(cpuOnly.status().message, "ACE-Step Vulkan GPU backend is unavailable");
    EXPECT_EQ(workerPid(), 0);  // nothing was started

    SynaClient withGpu({}, adapterLookupOver({{"llvmpipe (LLVM 15.0.6, 256 bits)", ComputeAdapterType::Cpu, true},
                                              {"AMD Radeon RX 570", ComputeAdapterType::DiscreteGpu, true}}));
    // Auto must choose the same listed GPU as an explicit Gpu request.
    for (const SynaBackendMode requested : {SynaBackendMode::Gpu, SynaBackendMode::Auto}) {
        SCOPED_TRACE(backendModeName(requested));
        config.requestedBackend = requested;
        ASSERT_TRUE(withGpu.start(config)) << withGpu.status().message;
        const SynaStatus s = withGpu.status();
        EXPECT_EQ(s.message, "Local ACE-Step C++ resident worker ready (direct DiT, 4-step, GPU)");
        EXPECT_EQ(s.activeBackend, 2);
        EXPECT_EQ(s.gpuAvailable, 1);
        EXPECT_EQ(s.gpuName, "AMD Radeon RX 570");
        EXPECT_EQ(withGpu.config().port, config.port + 2);
        const nlohmann::json record = workerRecord();
        EXPECT_EQ(record.value("ggmlBackend", ""), "Vulkan0");
        ASSERT_TRUE(record.contains("argv"));
        // The port the worker was launched with sits at index 4 of its recorded argv.
        EXPECT_EQ(record["argv"][4], std::to_string(config.port + 2));
    }
    withGpu.stop();
}

// Each failed start only sets the status text and counters; no worker thread or process is left
// behind.
TEST_F(SynaWorkerTest, MissingRuntimeOrBackendIsAStatusNotAThread) {
    config.aceRoot = dir / "nowhere";
    EXPECT_FALSE(client.start(config));
    EXPECT_EQ(client.status().message, "Local ACE-Step C++ runtime not installed");
    EXPECT_EQ(client.status().installed, 0);

    config.aceRoot = root;
    config.requestedBackend = SynaBackendMode::Npu;  // no NPU here
    EXPECT_FALSE(client.start(config));
    EXPECT_EQ(client.status().message, "No NPU/AI accelerator detected");

    // A regular file named blocked makes creating the cache directory beneath it fail.
    coretest::writeText(dir / "blocked", "x");
    config.cacheDir = dir / "blocked" / "cache";
    EXPECT_FALSE(client.start(config));
    EXPECT_TRUE(client.status().message.starts_with("Cannot create SYNA cache: ")) << client.status().message;

    // A failed start still takes requests (they test the mode); the next start drops them.
    config.cacheDir = dir / "cache";
    config.requestedBackend = SynaBackendMode::Cpu;
    config.aceRoot = dir / "nowhere";
    EXPECT_FALSE(client.start(config));
    // The request is queued even though start failed.
    jump();
    EXPECT_EQ(client.status().queuedJobs, 1u);
    config.mode = 0;
    // Mode 0 starts without a runtime, and the start clears the queue left by the failed one.
    EXPECT_TRUE(client.start(config));
    EXPECT_EQ(client.status().queuedJobs, 0u);
}

}  // namespace
}  // namespace velmor
