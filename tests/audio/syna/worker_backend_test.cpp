// The backend choice, the installation checks, and starting, attaching to and ending the worker
// with the double's program in a worker installation of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/syna/synth_exchange.h"
#include "audio/syna/worker_backend.h"
#include "audio/syna/worker_http.h"
#include "audio/syna/worker_wav.h"
#include "platform/system/child_process.h"
#include "platform/system/loopback_socket.h"
#include "worker_double.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Tests the backend choice, the installation checks and the worker's start and stop, all against
// files made in temporary directories. selectBackend is fed hand-built BackendProbe values and
// also probes from detectBackends. detectBackends combines an adapter lookup, library files under
// build/Release and the VELMOR_ACE_NPU_BACKEND variable, and the resolved backend then sets the
// worker port. WorkerLaunch copies the double's program into a fresh installation, steers it with
// a script file placed beside it, and reads a record file it writes back to see the command line,
// environment and directory it got. TempRoot makes each unique directory with mkdtemp and removes
// it with its contents when destroyed.
class TempRoot {
public:
    // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty.
    TempRoot() {
        std::string pattern = (fs::temp_directory_path() / "velmor-syna-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempRoot() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Only the file's existence matters to the checks. Parent folders are made first so nested
    // paths work.
    void touch(const fs::path& relative) const {
        fs::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative) << "x";
    }

private:
    fs::path path_;
};

// Listening on port 0 lets the system pick a free port. The listener closes when it goes out of
// scope, so the port comes back unused.
std::uint16_t freePort() {
    platform::LoopbackListener probe;
    probe.listen(0);
    return probe.port();
}

TEST(SynaBackend, NamesAndLabels) {
    EXPECT_STREQ(backendModeName(SynaBackendMode::Auto), "AUTO");
    EXPECT_STREQ(backendModeName(SynaBackendMode::Npu), "AI CHIP / NPU");
    EXPECT_STREQ(backendModeName(SynaBackendMode::Gpu), "GPU");
    EXPECT_STREQ(backendModeName(SynaBackendMode::Cpu), "CPU");
    // A value past Cpu falls back to UNKNOWN.
    EXPECT_STREQ(backendModeName(static_cast<SynaBackendMode>(4)), "UNKNOWN");
    // Only provider 1 has the AI label; 0 and 2 both read BUILT-IN.
    EXPECT_STREQ(providerLabel(1), "LOCAL ACE-STEP AI / 4-STEP");
    EXPECT_STREQ(providerLabel(0), "BUILT-IN");
    EXPECT_STREQ(providerLabel(2), "BUILT-IN");
}

TEST(SynaBackend, SelectionFromHandMadeProbes) {
    BackendProbe none;
    BackendProbe npuNoBackend;
    npuNoBackend.npuPresent = 1;
    npuNoBackend.npuName = "Example NPU";
    BackendProbe npuNoBackendGpu = npuNoBackend;
    npuNoBackendGpu.gpuAvailable = 1;
    BackendProbe gpuOnly;
    gpuOnly.gpuAvailable = 1;
    BackendProbe npuFull = npuNoBackendGpu;
    npuFull.npuBackendAvailable = 1;
    npuFull.npuBackendDevice = "QNN0";
    // A backend device without an adapter does not count.
    BackendProbe deviceWithoutAdapter;
    deviceWithoutAdapter.npuBackendDevice = "NPU0";

    struct Case {
        int requested;
        BackendProbe probe;
        int resolved;
        int ok;
        const char* device;
        const char* message;
    };
    // resolved holds 1 for NPU, 2 for GPU and 3 for CPU. Auto takes the NPU only when one is
    // present and its backend is available, then tries the GPU, then falls back to the CPU, which
    // never fails. A failed explicit choice keeps its resolved value with an empty device.
    // Requests 3 and 9 both give explicit CPU, while requested still reports the value passed in.
    const Case cases[] = {
        {0, npuFull, 1, 1, "QNN0", "Auto selected detected AI chip/NPU"},
        {0, npuNoBackendGpu, 2, 1, "Vulkan0", "NPU detected but ACE-Step NPU backend unavailable; Auto selected GPU"},
        {0, gpuOnly, 2, 1, "Vulkan0", "No usable NPU detected; Auto selected GPU"},
        {0, npuNoBackend, 3, 1, "CPU", "Auto selected CPU fallback"},
        {0, none, 3, 1, "CPU", "Auto selected CPU fallback"},
        {0, deviceWithoutAdapter, 3, 1, "CPU", "Auto selected CPU fallback"},
        {1, npuFull, 1, 1, "QNN0", "Explicit AI chip/NPU selected"},
        {1, npuNoBackendGpu, 1, 0, "", "AI chip detected, but this ACE-Step build has no compatible NPU backend"},
        {1, none, 1, 0, "", "No NPU/AI accelerator detected"},
        {1, deviceWithoutAdapter, 1, 0, "", "No NPU/AI accelerator detected"},
        {2, gpuOnly, 2, 1, "Vulkan0", "Explicit GPU selected"},
        {2, npuFull, 2, 1, "Vulkan0", "Explicit GPU selected"},
        {2, none, 2, 0, "", "ACE-Step Vulkan GPU backend is unavailable"},
        {3, npuFull, 3, 1, "CPU", "Explicit CPU selected"},
        {9, none, 3, 1, "CPU", "Explicit CPU selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested) + " " + c.message);
        const BackendSelection selection = selectBackend(static_cast<SynaBackendMode>(c.requested), c.probe);
        EXPECT_EQ(selection.requested, c.requested);
        EXPECT_EQ(selection.resolved, c.resolved);
        EXPECT_EQ(selection.ok, c.ok);
        EXPECT_EQ(selection.device, c.device);
        EXPECT_EQ(selection.message, c.message);
    }
}

TEST(SynaBackend, ProbeCombinesAdaptersLibrariesAndTheOverride) {
    ::unsetenv("VELMOR_ACE_NPU_BACKEND");
    TempRoot root;
    // The returned lookup answers the first name for adapter type 4 and the second for any other
    // type, ignoring its second argument. The checks below show the probe reads the first name as
    // the NPU.
    const auto adapters = [](std::string npu, std::string gpu) {
        return [npu, gpu](std::uint32_t type, std::uint32_t) { return type == 4 ? npu : gpu; };
    };

    // NPU adapter but no NPU library, GPU adapter, no Vulkan library yet: nothing usable but the CPU.
    BackendProbe probe = detectBackends(root.path(), adapters("Example NPU", "Example GPU"));
    EXPECT_EQ(probe.cpuName, "Linux CPU");
    EXPECT_EQ(probe.npuPresent, 1);
    EXPECT_EQ(probe.npuBackendAvailable, 0);
    EXPECT_EQ(probe.gpuName, "Example GPU");
    // An adapter alone is not enough: gpuAvailable stays 0 until the Vulkan library exists.
    EXPECT_EQ(probe.gpuAvailable, 0);

    root.touch("build/Release/ggml-vulkan.so");
    probe = detectBackends(root.path(), adapters("Example NPU", "Example GPU"));
    EXPECT_EQ(probe.gpuAvailable, 1);
    const BackendSelection auto1 = selectBackend(SynaBackendMode::Auto, probe);
    EXPECT_EQ(auto1.resolved, 2);
    // An NPU is present but its backend library is not, so Auto moves on to the GPU and says why.
    EXPECT_EQ(auto1.message, "NPU detected but ACE-Step NPU backend unavailable; Auto selected GPU");
    // The library alone does not make a GPU.
    EXPECT_EQ(detectBackends(root.path(), adapters("", "")).gpuAvailable, 0);

    // NPU libraries in their order; the environment override wins even without a library, but an
    // adapter is still needed for it to count.
    root.touch("build/Release/ggml-npu.so");
    // Each touch adds a library. With npu and directml present DML0 wins, and once qnn is added
    // QNN0 wins.
    EXPECT_EQ(probeNpuBackendDevice(root.path()), "NPU0");
    root.touch("build/Release/ggml-directml.so");
    EXPECT_EQ(probeNpuBackendDevice(root.path()), "DML0");
    root.touch("build/Release/ggml-qnn.so");
    EXPECT_EQ(probeNpuBackendDevice(root.path()), "QNN0");
    // With an NPU library and an NPU adapter, the NPU backend counts as available and Auto picks
    // it first.
    probe = detectBackends(root.path(), adapters("Example NPU", ""));
    EXPECT_EQ(probe.npuBackendAvailable, 1);
    EXPECT_EQ(selectBackend(SynaBackendMode::Auto, probe).device, "QNN0");

    TempRoot empty;
    ::setenv("VELMOR_ACE_NPU_BACKEND", "CUSTOM7", 1);
    // The override names a device even with no library in the root.
    EXPECT_EQ(probeNpuBackendDevice(empty.path()), "CUSTOM7");
    // Without an NPU adapter, the override still leaves the backend unavailable.
    EXPECT_EQ(detectBackends(empty.path(), adapters("", "")).npuBackendAvailable, 0);
    EXPECT_EQ(detectBackends(empty.path(), adapters("Example NPU", "")).npuBackendDevice, "CUSTOM7");
    ::setenv("VELMOR_ACE_NPU_BACKEND", "", 1);
    // An empty value is treated as no override.
    EXPECT_EQ(probeNpuBackendDevice(empty.path()), "");
    ::unsetenv("VELMOR_ACE_NPU_BACKEND");
}

// The GPU comes from the Vulkan device list: the first GPU that is hardware and runs compute, in the
// loader's order. A worker installation with the Vulkan backend library is in place throughout.
TEST(SynaBackend, GpuChoiceFollowsTheVulkanDeviceList) {
    ::unsetenv("VELMOR_ACE_NPU_BACKEND");
    TempRoot root;
    root.touch("build/Release/ggml-vulkan.so");
    using platform::ComputeAdapter;
    using Type = platform::ComputeAdapterType;
    // Each adapter is a name, a kind and whether it offers compute.
    const ComputeAdapter llvmpipe{"llvmpipe (LLVM 15.0.6, 256 bits)", Type::Cpu, true};
    const ComputeAdapter integrated{"Intel(R) UHD Graphics 620", Type::IntegratedGpu, true};
    const ComputeAdapter discrete{"AMD Radeon RX 570", Type::DiscreteGpu, true};
    const ComputeAdapter virtualGpu{"Virtio-GPU Venus (NVIDIA RTX A2000)", Type::VirtualGpu, true};
    const ComputeAdapter other{"Unknown accelerator", Type::Other, true};
    const ComputeAdapter noCompute{"Display-only GPU", Type::DiscreteGpu, false};

    struct Case {
        const char* what;
        std::vector<ComputeAdapter> adapters;
        const char* gpuName;  // empty: no GPU; Auto takes the CPU and an explicit GPU fails
    };
    // Only integrated, discrete and virtual GPUs with compute count. A CPU-type device, an Other
    // device and one without compute are passed over, and the first qualifying entry in list order
    // wins.
    const Case cases[] = {
        {"none", {}, ""},
        {"one integrated", {integrated}, "Intel(R) UHD Graphics 620"},
        {"CPU device first, then a discrete GPU", {llvmpipe, discrete}, "AMD Radeon RX 570"},
        {"two GPUs: the loader's first", {discrete, integrated}, "AMD Radeon RX 570"},
        {"virtual GPU", {virtualGpu}, "Virtio-GPU Venus (NVIDIA RTX A2000)"},
        {"CPU device only", {llvmpipe}, ""},
        {"unknown kind", {other}, ""},
        {"no compute queue", {noCompute}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool gpu = c.gpuName[0] != '\0';
        const AdapterLookup lookup = adapterLookupOver(c.adapters);
        EXPECT_EQ(lookup(kAdapterHardwareNpu, kAdapterWorkloadMachineLearning), "");  // no NPU on Linux
        const BackendProbe probe = detectBackends(root.path(), lookup);
        EXPECT_EQ(probe.npuPresent, 0);
        EXPECT_EQ(probe.gpuName, c.gpuName);
        EXPECT_EQ(probe.gpuAvailable, gpu ? 1 : 0);

        const BackendSelection automatic = selectBackend(SynaBackendMode::Auto, probe);
        EXPECT_EQ(automatic.ok, 1);
        EXPECT_EQ(automatic.resolved, gpu ? 2 : 3);
        EXPECT_EQ(automatic.device, gpu ? "Vulkan0" : "CPU");
        EXPECT_EQ(automatic.message, gpu ? "No usable NPU detected; Auto selected GPU" : "Auto selected CPU fallback");
        // The port is the base plus resolved: 18085 + 2 = 18087 for GPU, and 18085 + 3 = 18088 for
        // CPU.
        EXPECT_EQ(workerPortFor(18085, automatic), gpu ? 18087 : 18088);

        const BackendSelection explicitGpu = selectBackend(SynaBackendMode::Gpu, probe);
        EXPECT_EQ(explicitGpu.ok, gpu ? 1 : 0);
        // A failed explicit GPU still resolves to 2, with an empty device.
        EXPECT_EQ(explicitGpu.resolved, 2);
        EXPECT_EQ(explicitGpu.device, gpu ? "Vulkan0" : "");
        EXPECT_EQ(explicitGpu.message, gpu ? "Explicit GPU selected" : "ACE-Step Vulkan GPU backend is unavailable");
    }
}

TEST(SynaBackend, PortFollowsTheResolvedBackend) {
    BackendSelection selection;
    for (std::uint8_t resolved : {1, 2, 3}) {
        selection.resolved = resolved;
        EXPECT_EQ(workerPortFor(18085, selection), 18085 + resolved);
    }
    selection.resolved = 3;
    // 65533 + 3 = 65536 does not fit a 16-bit port, so 0 comes back instead.
    EXPECT_EQ(workerPortFor(65533, selection), 0);  // would wrap to port 0..2
}

TEST(SynaBackend, RuntimeNeedsTheProgramAndAllThreeModels) {
    TempRoot root;
    SynaConfig config;
    // A default config with none of the files in place is not installed.
    EXPECT_FALSE(runtimeInstalled(config));  // empty root
    config.aceRoot = root.path();
    // The program is expected at build/Release/ace-server under aceRoot.
    EXPECT_EQ(workerExecutablePath(config), root.path() / "build" / "Release" / "ace-server");
    const char* const files[] = {"build/Release/ace-server", "models/acestep-v15-xl-sft-Q8_0.gguf",
                                 "models/scragvae-BF16.gguf", "models/Qwen3-Embedding-0.6B-Q8_0.gguf"};
    // Files are added one at a time and the check must fail before each, so all four are required.
    for (const char* file : files) {
        EXPECT_FALSE(runtimeInstalled(config)) << "before " << file;
        root.touch(file);
    }
    EXPECT_TRUE(runtimeInstalled(config));
    // The VAE file name comes from the config, so naming an absent file makes the installation
    // incomplete again.
    config.vaeModel = "other-vae.gguf";
    EXPECT_FALSE(runtimeInstalled(config));
}

// A worker installation holding a copy of the double's program, so each test reads its own record.
class WorkerLaunch : public ::testing::Test {
protected:
    // Builds a complete installation: the double's program copied to the path workerExecutablePath
    // expects, three placeholder model files, a fresh port, and a CPU selection from an empty
    // probe.
    void SetUp() override {
        const fs::path bin = root_.path() / "build" / "Release";
        fs::create_directories(bin);
        fs::copy_file(VELMOR_SYNA_WORKER_PROGRAM, bin / "ace-server");
        for (const char* model : {"acestep-v15-xl-sft-Q8_0.gguf", "scragvae-BF16.gguf", "Qwen3-Embedding-0.6B-Q8_0.gguf"})
            root_.touch(fs::path("models") / model);
        config_.aceRoot = root_.path();
        config_.port = freePort();
        // Gives a 10 s startup allowance; the timeout tests shorten it.
        config_.startupTimeoutMs = 10000;
        config_.pollIntervalMs = 5;
        selection_ = selectBackend(SynaBackendMode::Cpu, BackendProbe{});
    }
    // Stops any process a test left behind. The attach test checks that an empty process_ leaves a
    // worker on the port running.
    void TearDown() override { stopWorkerProcess(process_); }

    // The double's program reads this file beside itself to delay its answer, never answer, or
    // exit at once.
    void writeScript(const std::string& json) {
        std::ofstream(root_.path() / "build" / "Release" / "ace-server.script.json") << json;
    }
    // Parsed with exceptions off, so a missing or broken record yields a discarded value. That
    // value fails the is_object check instead of throwing.
    nlohmann::json record() {
        std::ifstream in(root_.path() / "build" / "Release" / "ace-server.record.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    TempRoot root_;
    SynaConfig config_;
    BackendSelection selection_;
    std::optional<platform::ChildProcess> process_;
};

TEST_F(WorkerLaunch, StartsTheWorkerWithItsCommandLineEnvironmentAndDirectory) {
    ::setenv("GGML_BACKEND", "the-game's-own", 1);
    BackendProbe gpu;
    gpu.gpuAvailable = 1;
    // A probe with only gpuAvailable set is enough for an explicit GPU choice.
    selection_ = selectBackend(SynaBackendMode::Gpu, gpu);

    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    ASSERT_TRUE(launched.ok) << launched.message;
    // attached being false means this call started the process itself.
    EXPECT_FALSE(launched.attached);
    EXPECT_EQ(launched.message, "Local ACE-Step C++ resident worker ready (direct DiT, 4-step, GPU)");
    ASSERT_TRUE(process_.has_value());

    const nlohmann::json seen = record();
    ASSERT_TRUE(seen.is_object());
    const std::string root = root_.path().string();
    // All paths are absolute under the root, with models and adapters beside build. The batch and
    // VAE chunk values are passed as fixed flags.
    EXPECT_EQ(seen["argv"], nlohmann::json::array({root + "/build/Release/ace-server", "--host", "127.0.0.1", "--port",
                                                   std::to_string(config_.port), "--models", root + "/models",
                                                   "--adapters", root + "/adapters", "--max-batch", "1", "--vae-chunk",
                                                   "1024", "--vae-overlap", "32"}));
    // The GPU selection's device reaches the worker as GGML_BACKEND.
    EXPECT_EQ(seen["ggmlBackend"], "Vulkan0");
    // Compared in canonical form, so a symlinked temp directory still matches.
    EXPECT_EQ(seen["workingDirectory"], fs::canonical(root_.path()).string());
    EXPECT_EQ(seen["pid"], process_->pid());
    // The game's own environment never changed.
    EXPECT_STREQ(std::getenv("GGML_BACKEND"), "the-game's-own");
    ::unsetenv("GGML_BACKEND");

    // It serves a real generation.
    SynaJob job;
    job.kind = SynaSoundKind::Landing;
    job.seconds = 0.75f;
    const SynaGenerationResult result = runSynthExchange(config_, job);
    ASSERT_TRUE(result.ok) << result.message;
    // 0.75 s at 48 kHz stereo 16-bit is 36000 frames of 4 bytes.
    EXPECT_EQ(readU32LE(result.wav, 40), 36000u * 4);

    const pid_t pid = process_->pid();
    stopWorkerProcess(process_);
    EXPECT_FALSE(process_.has_value());
    // Signal 0 only tests whether the pid exists, so a failure shows the worker is gone.
    EXPECT_NE(::kill(pid, 0), 0);
    // The port no longer answers a health check within 300 ms.
    EXPECT_FALSE(checkHealth(config_.port, 300));
}

TEST_F(WorkerLaunch, RelativeRootIsResolvedBeforeTheWorkerChangesIntoIt) {
    const fs::path previous = fs::current_path();
    // Runs from the root's parent, with only the folder name as aceRoot.
    fs::current_path(root_.path().parent_path());
    config_.aceRoot = root_.path().filename();
    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    // The directory is restored before any assertion can end the test.
    fs::current_path(previous);
    ASSERT_TRUE(launched.ok) << launched.message;
    const nlohmann::json seen = record();
    // argv[0] and argv[6] (the value after --models) come out absolute, so the relative root was
    // resolved before the worker moved into it.
    EXPECT_EQ(seen["argv"][0], root_.path().string() + "/build/Release/ace-server");
    EXPECT_EQ(seen["argv"][6], root_.path().string() + "/models");
    EXPECT_EQ(seen["workingDirectory"], fs::canonical(root_.path()).string());
}

TEST_F(WorkerLaunch, AttachesToARunningWorkerAndLeavesItRunning) {
    // A double already on the port answers the health check like a running worker.
    tools::WorkerDouble running(config_.port);
    ASSERT_TRUE(running.listening());
    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    EXPECT_TRUE(launched.ok);
    EXPECT_TRUE(launched.attached);
    EXPECT_EQ(launched.message, "Existing local ACE-Step C++ resident worker detected (4-step, CPU)");
    // Nothing was started, and the missing record file shows the program never ran.
    EXPECT_FALSE(process_.has_value());
    EXPECT_FALSE(fs::exists(root_.path() / "build" / "Release" / "ace-server.record.json"));
    // Stopping with no process must leave the attached worker running.
    stopWorkerProcess(process_);
    EXPECT_TRUE(checkHealth(config_.port, 1000));
}

TEST_F(WorkerLaunch, LateAnswerWithinTheTimeoutIsReady) {
    // A 600 ms delay is well inside the 10 s startup allowance.
    writeScript(R"({"answerAfterMs": 600})");
    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    EXPECT_TRUE(launched.ok) << launched.message;
    EXPECT_EQ(launched.message, "Local ACE-Step C++ resident worker ready (direct DiT, 4-step, CPU)");
}

TEST_F(WorkerLaunch, SilentWorkerTimesOutAndIsEndedByTheStop) {
    // neverAnswer keeps the process alive but silent.
    writeScript(R"({"neverAnswer": true})");
    config_.startupTimeoutMs = 800;
    const auto start = std::chrono::steady_clock::now();
    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    EXPECT_FALSE(launched.ok);
    EXPECT_EQ(launched.message, "Local ACE-Step C++ worker startup timeout");
    // The full timeout was waited out before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
    ASSERT_TRUE(process_.has_value());  // still running; the stop ends it
    EXPECT_FALSE(process_->exited());
    const pid_t pid = process_->pid();
    stopWorkerProcess(process_);
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(WorkerLaunch, WorkerThatExitsDuringStartupIsReported) {
    writeScript(R"({"exitAtOnce": true, "exitCode": 3})");
    const auto start = std::chrono::steady_clock::now();
    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    EXPECT_FALSE(launched.ok);
    EXPECT_EQ(launched.message, "Local ACE-Step C++ worker exited during startup");
    // The exit is noticed long before the 10 s startup allowance runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    // The record is still written before the exit, showing CPU as the device passed for a CPU
    // selection.
    EXPECT_EQ(record()["ggmlBackend"], "CPU");
}

TEST_F(WorkerLaunch, MissingFilesAndUnstartableProgram) {
    fs::remove(root_.path() / "models" / "scragvae-BF16.gguf");
    // One missing model stops the launch before any process starts.
    EXPECT_EQ(launchWorker(config_, selection_, process_).message, "Local ACE-Step C++ runtime/models are missing");
    // Restored so that the next failure comes only from the program.
    root_.touch("models/scragvae-BF16.gguf");

    // Without execute permission the start fails, and 13 is the system's permission-denied error
    // number.
    fs::permissions(root_.path() / "build" / "Release" / "ace-server", fs::perms::owner_read | fs::perms::owner_write);
    const WorkerLaunchResult launched = launchWorker(config_, selection_, process_);
    EXPECT_FALSE(launched.ok);
    EXPECT_EQ(launched.message, "Cannot launch local ACE-Step C++ worker (Linux error 13)");
    EXPECT_FALSE(process_.has_value());
}

TEST_F(WorkerLaunch, WorkerKilledMidRequestFailsTheRequestWithoutSignals) {
    struct sigaction previous {};
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // SIGPIPE is reset to its default, which ends the process on a write to a closed socket, so
    // the request path must avoid raising it. The old action is saved for restoring.
    sigaction(SIGPIPE, &defaults, &previous);

    writeScript(R"({"neverAnswer": true})");
    // A 400 ms allowance makes the launch give up early while the silent worker keeps running.
    config_.startupTimeoutMs = 400;
    launchWorker(config_, selection_, process_);
    ASSERT_TRUE(process_.has_value());
    // On a loaded machine the worker may still be on its way to listening when the launch gave up.
    const auto listening = std::chrono::steady_clock::now() + 10s;
    // Each attempt allows 200 ms to connect, and the loop fails the test after 10 s.
    while (!platform::LoopbackConnection::connectTo(config_.port, platform::SocketClock::now() + 200ms).valid()) {
        ASSERT_LT(std::chrono::steady_clock::now(), listening);
        std::this_thread::sleep_for(20ms);
    }
    // Kills the worker 200 ms into the request so the kill lands mid-exchange.
    std::thread killer([this] {
        std::this_thread::sleep_for(200ms);
        process_->kill();
    });
    // At 16 MiB the body is large enough that the send is likely still running when the kill
    // lands.
    const std::string body(16 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    std::string message;
    try {
        httpRequest(config_.port, "POST", "/synth", body, 10000, "application/json");
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    killer.join();
    // Which message appears depends on whether the kill lands during the send or while waiting for
    // the reply.
    EXPECT_TRUE(message == "failed to send local ACE-Step request" ||
                message == "failed to receive local ACE-Step response")
        << message;
    // The failure must come well before the 10000 ms request timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    // Puts back the SIGPIPE action saved above.
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace velmor
