#pragma once

// Hardware adapters by kind (NPU, GPU) as DXCore lists them on Windows. Linux has no DXCore, so the
// query always reports nothing found and says why; callers then fall back to the CPU.

#include <cstdint>
#include <string>

namespace velmor::platform {

inline constexpr std::uint32_t kDxcoreHardwareGpu = 1;
inline constexpr std::uint32_t kDxcoreHardwareNpu = 4;
inline constexpr std::uint32_t kDxcoreWorkloadCompute = 1;
inline constexpr std::uint32_t kDxcoreWorkloadMachineLearning = 3;

struct DxcoreAdapterQuery {
    std::string driverDescription;  // of the first hardware adapter of the kind; empty when none
    std::string unavailableReason;  // why nothing could be listed; empty when the query ran
};

DxcoreAdapterQuery queryDxcoreAdapter(std::uint32_t hardwareType, std::uint32_t workload);

}  // namespace velmor::platform
