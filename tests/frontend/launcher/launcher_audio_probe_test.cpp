// The launcher's default generated-audio probe is the client's own detection and choice.

#include <gtest/gtest.h>

#include "frontend/launcher/launcher.h"

namespace velmor {
namespace {

TEST(LauncherAudioProbe, ReportsTheClientsChoiceForEachMode) {
    const struct {
        uint8_t requested;
        bool ok;
        const char* mode;
        const char* message;
    } cases[] = {
        {0, true, "CPU", "Auto selected CPU fallback"},
        {1, false, "AI CHIP / NPU", "No NPU/AI accelerator detected"},
        {2, false, "GPU", "ACE-Step Vulkan GPU backend is unavailable"},
        {3, true, "CPU", "Explicit CPU selected"},
    };
    // A root without the worker's GPU library, on a machine whose only GPU is the one listed: only the
    // CPU can run the worker.
    const AdapterLookup oneGpu = adapterLookupOver({{"Listed GPU", platform::ComputeAdapterType::DiscreteGpu, true}});
    for (const auto& c : cases) {
        const AudioBackendReport report = probeLocalAudioBackends("/nonexistent-ace-root", c.requested, oneGpu);
        EXPECT_EQ(report.selectionOk, c.ok) << int(c.requested);
        EXPECT_EQ(report.resolvedModeName, c.mode) << int(c.requested);
        EXPECT_EQ(report.selectionMessage, c.message) << int(c.requested);
        EXPECT_FALSE(report.gpuAvailable);
        EXPECT_EQ(report.gpuName, "Listed GPU");
    }
}

}  // namespace
}  // namespace velmor
