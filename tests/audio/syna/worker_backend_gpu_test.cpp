// The backend choice through the machine's real adapter query, with the software Vulkan driver as the
// only driver (CTest sets VK_ICD_FILENAMES): its CPU device is no GPU, so Auto takes the CPU even
// where the worker has its Vulkan backend.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/syna/worker_backend.h"
#include "core/temp_dir.h"

namespace velmor {
namespace {

TEST(SynaBackendOnSoftwareDriver, FindsNoGpuAndAutoTakesTheCpu) {
    coretest::TempDir root;
    std::filesystem::create_directories(root / "build" / "Release");
    std::ofstream(root / "build" / "Release" / "ggml-vulkan.so") << "x";

    const BackendProbe probe = detectBackends(root.path());
    EXPECT_EQ(probe.gpuName, "");
    EXPECT_EQ(probe.gpuAvailable, 0);
    EXPECT_EQ(probe.npuPresent, 0);

    const BackendSelection automatic = selectBackend(SynaBackendMode::Auto, probe);
    EXPECT_EQ(automatic.resolved, 3);
    EXPECT_EQ(automatic.device, "CPU");
    EXPECT_EQ(automatic.message, "Auto selected CPU fallback");
    const BackendSelection gpu = selectBackend(SynaBackendMode::Gpu, probe);
    EXPECT_EQ(gpu.ok, 0);
    EXPECT_EQ(gpu.message, "ACE-Step Vulkan GPU backend is unavailable");
}

}  // namespace
}  // namespace velmor
