#pragma once

// The local generation worker as a program: is it installed, which compute backend it should use,
// and starting, attaching to and ending it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/syna/syna_records.h"
#include "platform/system/compute_adapters.h"

namespace velmor {

namespace platform {
class ChildProcess;
}

struct BackendProbe {
    std::uint8_t npuPresent = 0;
    std::uint8_t npuBackendAvailable = 0;  // an NPU adapter and a worker backend device for it
    std::string npuName;
    std::string npuBackendDevice;  // ggml device name for the NPU
    std::uint8_t gpuAvailable = 0;  // a compute GPU and the worker's Vulkan backend library
    std::string gpuName;
    std::uint8_t cpuAvailable = 1;
    std::string cpuName = "CPU";
};

struct BackendSelection {
    std::uint8_t requested = 0;
    std::uint8_t resolved = 3;  // the mode chosen, or the one that failed; never 0
    std::uint8_t ok = 1;
    std::string device = "CPU";  // what the worker gets in GGML_BACKEND
    std::string message;
};

// The adapter kinds and workloads the backend probe asks for (the values of the Windows adapter list).
inline constexpr std::uint32_t kAdapterHardwareGpu = 1;
inline constexpr std::uint32_t kAdapterHardwareNpu = 4;
inline constexpr std::uint32_t kAdapterWorkloadCompute = 1;
inline constexpr std::uint32_t kAdapterWorkloadMachineLearning = 3;

// Returns the driver description of the first hardware adapter of a kind, or empty.
using AdapterLookup = std::function<std::string(std::uint32_t hardwareType, std::uint32_t workload)>;

const char* backendModeName(SynaBackendMode mode);
const char* providerLabel(std::uint8_t mode);

std::filesystem::path workerExecutablePath(const SynaConfig& config);
std::filesystem::path workerLibraryDirectory(const std::filesystem::path& aceRoot);
bool runtimeInstalled(const SynaConfig& config);

std::string probeNpuBackendDevice(const std::filesystem::path& aceRoot);

// The name of the first adapter in the list that is GPU hardware with a compute queue, for the GPU
// kind; empty for any other kind and when there is none.
std::string firstHardwareAdapter(const std::vector<platform::ComputeAdapter>& adapters, std::uint32_t hardwareType,
                                 std::uint32_t workload);
// A lookup that answers from a given adapter list instead of the machine's.
AdapterLookup adapterLookupOver(std::vector<platform::ComputeAdapter> adapters);
// The machine's adapters: on Linux the Vulkan devices (platform/system/compute_adapters.h).
std::string enumerateDxcoreAdapters(std::uint32_t hardwareType, std::uint32_t workload);
BackendProbe detectBackends(const std::filesystem::path& aceRoot);
BackendProbe detectBackends(const std::filesystem::path& aceRoot, const AdapterLookup& findAdapter);

void setBackendSelection(BackendSelection& selection, std::uint8_t resolved, std::string device, std::string message);
BackendSelection selectBackend(SynaBackendMode requested, const BackendProbe& probe);

// The worker's port: the base port plus the resolved backend number, so workers for different
// backends can run side by side. 0 when that does not fit in a port number.
std::uint16_t workerPortFor(std::uint16_t basePort, const BackendSelection& selection);

// argv of the worker for the configuration's (already adjusted) port.
std::vector<std::string> workerArguments(const SynaConfig& config);

struct WorkerLaunchResult {
    bool ok = false;     // a worker answers (attached or started)
    bool attached = false;  // it was already running; nothing was started
    std::string message;    // status text for the user
};

// Attaches to a worker already answering on config.port, or starts one (paths made absolute) with the selection's
// device in its GGML_BACKEND and waits up to startupTimeoutMs for it to answer. A started process
// is kept in `workerProcess` even when it never answered, so that stopWorkerProcess ends it.
WorkerLaunchResult launchWorker(const SynaConfig& config, const BackendSelection& selection,
                                std::optional<platform::ChildProcess>& workerProcess);

// Ends a worker this client started: a short grace period, then a kill. Attached workers are
// never held here and so never ended.
void stopWorkerProcess(std::optional<platform::ChildProcess>& workerProcess);

}  // namespace velmor
