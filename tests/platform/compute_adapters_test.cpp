// The machine's compute adapters through the real Vulkan loader: the software driver alone, and no
// driver at all. CTest runs each case with the driver list it needs (VK_ICD_FILENAMES).

#include "platform/system/compute_adapters.h"

#include <gtest/gtest.h>

#include <iostream>

namespace velmor::platform {
namespace {

TEST(ComputeAdapters, SoftwareDriverIsListedAsACpuDeviceNotAGpu) {
    const ComputeAdapterList list = listComputeAdapters();
    EXPECT_EQ(list.unavailableReason, "");
    ASSERT_FALSE(list.adapters.empty());
    for (const ComputeAdapter& adapter : list.adapters) {
        // What the query sees, for whoever reads the test log.
        std::cout << "adapter \"" << adapter.name << "\" type=" << static_cast<int>(adapter.type)
                  << " compute=" << adapter.computeQueue << "\n";
        EXPECT_TRUE(adapter.name.starts_with("llvmpipe")) << adapter.name;
        EXPECT_EQ(adapter.type, ComputeAdapterType::Cpu);
        EXPECT_TRUE(adapter.computeQueue);
        EXPECT_FALSE(isHardwareGpu(adapter.type));
    }
}

TEST(ComputeAdapters, NoDriverGivesAnEmptyListAndTheReason) {
    const ComputeAdapterList list = listComputeAdapters();
    EXPECT_TRUE(list.adapters.empty());
    EXPECT_EQ(list.unavailableReason, "Vulkan instance unavailable: no Vulkan driver is installed");
}

}  // namespace
}  // namespace velmor::platform
