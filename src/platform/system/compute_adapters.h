#pragma once

// The machine's compute adapters as the Vulkan loader lists them (its physical devices). This is the
// Linux counterpart of the Windows adapter list (DXCore) that the generated-audio worker's backend
// choice reads: the worker's GPU backend runs on Vulkan, so the devices it can use are these.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::platform {

enum class ComputeAdapterType : std::uint8_t {
    Other = 0,
    IntegratedGpu = 1,
    DiscreteGpu = 2,
    VirtualGpu = 3,
    Cpu = 4,  // a software implementation such as lavapipe ("llvmpipe")
};
static_assert(sizeof(ComputeAdapterType) == 1);

struct ComputeAdapter {
    std::string name;  // the driver's device name
    ComputeAdapterType type = ComputeAdapterType::Other;
    bool computeQueue = false;  // has a queue family that runs compute shaders
};

struct ComputeAdapterList {
    std::vector<ComputeAdapter> adapters;  // in the loader's order
    std::string unavailableReason;         // why nothing could be listed; empty when the query ran
};

// Whether an adapter of this type is GPU hardware. Integrated and discrete GPUs are. A virtual GPU
// counts too: it is how a hypervisor hands a host GPU to a virtual machine (passthrough, virtio-gpu's
// Vulkan transport), so compute on it runs on real GPU hardware, just as Windows lists such a GPU as
// a hardware adapter. CPU devices are software renderers on the processor the CPU backend already
// uses, and "other" devices are of unknown kind; neither counts.
bool isHardwareGpu(ComputeAdapterType type);

// Creates a bare Vulkan instance (no window, no surface), lists its physical devices and destroys
// it. Never fails hard: without a loader or a driver the list is empty and the reason says why.
ComputeAdapterList listComputeAdapters();

}  // namespace velmor::platform
