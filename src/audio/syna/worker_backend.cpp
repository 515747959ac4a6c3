/*
 * Decides whether the local generation worker can run here and on which compute backend, then
 * starts it or attaches to one already running. detectBackends builds a BackendProbe from an
 * adapter lookup and from the backend libraries present under the root's build/Release directory.
 * selectBackend turns a requested mode and that probe into a BackendSelection: its resolved number
 * picks the port through workerPortFor, and its device goes into the child's GGML_BACKEND.
 * launchWorker takes that selection and a configuration whose port was already moved, tries to
 * attach first, and stores only a process it spawned so that stopWorkerProcess can end it later.
 */
#include "audio/syna/worker_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/syna/worker_http.h"
#include "platform/system/child_process.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Any filesystem error, such as a permission failure on a parent directory, is swallowed and
// counts as the file being absent, so probing never throws.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// A model file the worker needs besides the configured synth and VAE models; runtimeInstalled
// requires it under models/ as well.
constexpr const char* kEmbeddingModel = "Qwen3-Embedding-0.6B-Q8_0.gguf";

}  // namespace

// Switches on the raw number so that a value outside the enumeration still gets a name; 0 to 3
// match the numbers selectBackend stores in requested and resolved.
const char* backendModeName(SynaBackendMode mode) {
    switch (static_cast<std::uint8_t>(mode)) {
    case 0: return "AUTO";
    case 1: return "AI CHIP / NPU";
    case 2: return "GPU";
    case 3: return "CPU";
    default: return "UNKNOWN";
    }
}

// Only mode 1 names the local generator; any other value, 0 included, gets the built-in label.
const char* providerLabel(std::uint8_t mode) { return mode == 1 ? "LOCAL ACE-STEP AI / 4-STEP" : "BUILT-IN"; }

fs::path workerLibraryDirectory(const fs::path& aceRoot) { return aceRoot / "build" / "Release"; }

std::uint16_t workerPortFor(std::uint16_t basePort, const BackendSelection& selection) {
    // The sum is taken in unsigned so it cannot wrap in 16 bits: base 8000 with resolved 2 gives
    // 8002, while 65534 with resolved 3 gives 65537 and therefore 0.
    const unsigned port = unsigned{basePort} + selection.resolved;
    return port > 65535 ? 0 : static_cast<std::uint16_t>(port);
}

fs::path workerExecutablePath(const SynaConfig& config) { return workerLibraryDirectory(config.aceRoot) / "ace-server"; }

bool runtimeInstalled(const SynaConfig& config) {
    // An unset root would make every path below relative to the current directory, so it counts as
    // not installed.
    if (config.aceRoot.empty()) return false;
    const fs::path models = config.aceRoot / "models";
    return fileExists(workerExecutablePath(config)) && fileExists(models / config.synthModel) &&
           fileExists(models / config.vaeModel) && fileExists(models / kEmbeddingModel);
}

std::string probeNpuBackendDevice(const fs::path& aceRoot) {
    // A non-empty override is returned as given, without checking that any matching library
    // exists.
    const char* forced = std::getenv("VELMOR_ACE_NPU_BACKEND");
    if (forced != nullptr && forced[0] != '\0') return forced;
    static constexpr struct {
        const char* library;
        const char* device;
    } kNpuLibraries[] = {
        {"ggml-qnn.so", "QNN0"},
        {"ggml-openvino.so", "NPU0"},
        {"ggml-directml.so", "DML0"},
        {"ggml-npu.so", "NPU0"},
    };
    const fs::path libraries = workerLibraryDirectory(aceRoot);
    // The table is tried in order and the first library present wins, so when several are
    // installed the earlier entry decides the device name.
    for (const auto& entry : kNpuLibraries)
        if (fileExists(libraries / entry.library)) return entry.device;
    return {};
}

std::string firstHardwareAdapter(const std::vector<platform::ComputeAdapter>& adapters, std::uint32_t hardwareType,
                                 std::uint32_t /*workload*/) {
    // Only GPUs are found here, so no NPU is ever reported. Vulkan lists no NPUs, and Linux has no
    // common NPU enumeration like Windows' DXCore: each vendor's NPU is reached through its own driver
    // and runtime (OpenVINO, QNN, ...), with nothing shared that names the adapter. Whatever the
    // workload, the worker's GPU backend runs compute shaders, so a compute queue is needed.
    if (hardwareType != kAdapterHardwareGpu) return {};
    // Adapters without a name are skipped, because callers read an empty string as 'none found'.
    for (const platform::ComputeAdapter& adapter : adapters)
        if (platform::isHardwareGpu(adapter.type) && adapter.computeQueue && !adapter.name.empty())
            return adapter.name;
    return {};
}

AdapterLookup adapterLookupOver(std::vector<platform::ComputeAdapter> adapters) {
    // The list is moved into the closure, so the lookup owns it and stays valid after the caller's
    // vector is gone; this lets detectBackends run over a fixed adapter set.
    return [adapters = std::move(adapters)](std::uint32_t hardwareType, std::uint32_t workload) {
        return firstHardwareAdapter(adapters, hardwareType, workload);
    };
}

std::string enumerateDxcoreAdapters(std::uint32_t hardwareType, std::uint32_t workload) {
    // Only the GPU kind can be found; asking the loader for the others would start a Vulkan instance for nothing.
    if (hardwareType != kAdapterHardwareGpu) return {};
    return firstHardwareAdapter(platform::listComputeAdapters().adapters, hardwareType, workload);
}

BackendProbe detectBackends(const fs::path& aceRoot) { return detectBackends(aceRoot, enumerateDxcoreAdapters); }

BackendProbe detectBackends(const fs::path& aceRoot, const AdapterLookup& findAdapter) {
    BackendProbe probe;
    probe.cpuName = "Linux CPU";
    // With the default lookup this is always empty, so npuPresent and npuBackendAvailable stay 0
    // and Auto never picks the NPU; only an injected lookup that names an NPU adapter can set them
    // to 1.
    probe.npuName = findAdapter(kAdapterHardwareNpu, kAdapterWorkloadMachineLearning);
    probe.npuPresent = probe.npuName.empty() ? 0 : 1;
    probe.gpuName = findAdapter(kAdapterHardwareGpu, kAdapterWorkloadCompute);
    // A GPU counts only when an adapter was found and the worker was built with its Vulkan
    // library; either one alone leaves the GPU unavailable.
    probe.gpuAvailable =
        (!probe.gpuName.empty() && fileExists(workerLibraryDirectory(aceRoot) / "ggml-vulkan.so")) ? 1 : 0;
    probe.npuBackendDevice = probeNpuBackendDevice(aceRoot);
    probe.npuBackendAvailable = (probe.npuPresent != 0 && !probe.npuBackendDevice.empty()) ? 1 : 0;
    return probe;
}

void setBackendSelection(BackendSelection& selection, std::uint8_t resolved, std::string device,
                         std::string message) {
    selection.resolved = resolved;
    // ok follows the device: an empty device marks a failed explicit request, while resolved still
    // records which mode was asked for.
    selection.ok = device.empty() ? 0 : 1;
    selection.device = std::move(device);
    selection.message = std::move(message);
}

BackendSelection selectBackend(SynaBackendMode requested, const BackendProbe& probe) {
    BackendSelection selection;
    selection.requested = static_cast<std::uint8_t>(requested);
    const bool npuUsable = probe.npuPresent != 0 && probe.npuBackendAvailable != 0;
    const bool gpuUsable = probe.gpuAvailable != 0;
    switch (static_cast<std::uint8_t>(requested)) {
    // Auto prefers the NPU, then the GPU, then the CPU, and never fails; the two GPU messages
    // differ only in whether an NPU adapter was seen.
    case 0:
        if (npuUsable)
            setBackendSelection(selection, 1, probe.npuBackendDevice, "Auto selected detected AI chip/NPU");
        else if (gpuUsable && probe.npuPresent != 0)
            setBackendSelection(selection, 2, "Vulkan0",
                                "NPU detected but ACE-Step NPU backend unavailable; Auto selected GPU");
        else if (gpuUsable)
            setBackendSelection(selection, 2, "Vulkan0", "No usable NPU detected; Auto selected GPU");
        else
            setBackendSelection(selection, 3, "CPU", "Auto selected CPU fallback");
        break;
    // An explicit NPU or GPU request never falls back: when unusable it keeps its own mode with an
    // empty device, so ok is 0 and the caller decides what to do.
    case 1:
        if (npuUsable)
            setBackendSelection(selection, 1, probe.npuBackendDevice, "Explicit AI chip/NPU selected");
        else if (probe.npuPresent != 0)
            setBackendSelection(selection, 1, {},
                                "AI chip detected, but this ACE-Step build has no compatible NPU backend");
        else
            setBackendSelection(selection, 1, {}, "No NPU/AI accelerator detected");
        break;
    case 2:
        if (gpuUsable)
            setBackendSelection(selection, 2, "Vulkan0", "Explicit GPU selected");
        else
            setBackendSelection(selection, 2, {}, "ACE-Step Vulkan GPU backend is unavailable");
        break;
    // Any value other than 0, 1 or 2, out-of-range ones included, resolves to CPU.
    default: setBackendSelection(selection, 3, "CPU", "Explicit CPU selected"); break;
    }
    return selection;
}

std::vector<std::string> workerArguments(const SynaConfig& config) {
    return {workerExecutablePath(config).string(),
            "--host",
            "127.0.0.1",
            "--port",
            std::to_string(config.port),
            "--models",
            (config.aceRoot / "models").string(),
            "--adapters",
            (config.aceRoot / "adapters").string(),
            "--max-batch",
            "1",
            "--vae-chunk",
            "1024",
            "--vae-overlap",
            "32"};
}

WorkerLaunchResult launchWorker(const SynaConfig& requested, const BackendSelection& selection,
                                std::optional<platform::ChildProcess>& workerProcess) {
    // The child changes into the root before it starts, so a relative root would be looked up
    // again from inside itself; every path it gets is made absolute first.
    SynaConfig config = requested;
    if (!config.aceRoot.empty()) {
        std::error_code error;
        // If this fails, the root is left as given and the launch goes on.
        const fs::path absolute = fs::absolute(config.aceRoot, error);
        if (!error) config.aceRoot = absolute.lexically_normal();
    }
    const std::string modeName = backendModeName(static_cast<SynaBackendMode>(selection.resolved));
    WorkerLaunchResult result;
    // A worker already answering on this port is used as it is, whatever device it was started
    // with; nothing is spawned and workerProcess is left untouched.
    if (checkHealth(config.port, 300)) {
        result.ok = true;
        result.attached = true;
        result.message = "Existing local ACE-Step C++ resident worker detected (4-step, " + modeName + ")";
        return result;
    }
    // This check comes after the attach attempt, so a running worker is usable even when the files
    // are not found under this root.
    if (!runtimeInstalled(config)) {
        result.message = "Local ACE-Step C++ runtime/models are missing";
        return result;
    }

    // The device reaches the worker through its own environment only: changing ours would race with
    // every other thread of the game that reads the environment.
    platform::ChildProcessRequest request;
    request.program = workerExecutablePath(config);
    request.arguments = workerArguments(config);
    request.environment = platform::environmentWith("GGML_BACKEND", selection.device);
    request.workingDirectory = config.aceRoot;
    int error = 0;
    platform::ChildProcess child = platform::ChildProcess::spawn(request, &error);
    if (!child.started()) {
        result.message = "Cannot launch local ACE-Step C++ worker (Linux error " + std::to_string(error) + ")";
        return result;
    }
    // The child is stored before the wait, so one that never becomes healthy is still ended by
    // stopWorkerProcess.
    workerProcess.emplace(std::move(child));

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::min<std::uint64_t>(config.startupTimeoutMs, 86'400'000));
    for (;;) {
        // The deadline is checked before each round, and a round can spend up to 300 ms in the
        // health probe plus the 100 ms pause, so the total wait can overrun by about that much.
        if (std::chrono::steady_clock::now() >= deadline) {
            result.message = "Local ACE-Step C++ worker startup timeout";
            return result;
        }
        if (checkHealth(config.port, 300)) {
            result.ok = true;
            result.message = "Local ACE-Step C++ resident worker ready (direct DiT, 4-step, " + modeName + ")";
            return result;
        }
        // A child that has already quit cannot start answering, so this ends the wait early
        // instead of running on to the deadline.
        if (workerProcess->exited()) {
            result.message = "Local ACE-Step C++ worker exited during startup";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void stopWorkerProcess(std::optional<platform::ChildProcess>& workerProcess) {
    if (!workerProcess) return;
    // A child that exits within 300 ms on its own is not killed; otherwise it is killed and given
    // up to 2 s to be reaped, and the optional is cleared either way.
    if (!workerProcess->waitFor(std::chrono::milliseconds(300))) {
        workerProcess->kill();
        workerProcess->waitFor(std::chrono::milliseconds(2000));
    }
    workerProcess.reset();
}

}  // namespace velmor
