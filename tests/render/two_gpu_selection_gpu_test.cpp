// Device choice on a machine with two GPUs: the loader sees two copies of Mesa's software driver,
// identical in type, limits and name, so only the index tells them apart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/vulkan_context.h"

namespace velmor {
namespace {

RendererConfig config(int forcedIndex) {
    RendererConfig c;
    c.title = "Velmor two GPUs";
    c.width = 160;
    c.height = 120;
    c.forcedGpuIndex = forcedIndex;
    c.multiGpuMode = MultiGpuMode::Off;  // device choice alone, without the split frame's worker
    return c;
}

struct Outcome {
    bool ok = false;
    std::string out;
    std::string err;
    std::string status;
};

Outcome initialise(int forcedIndex, const char* environment) {
    if (environment) {
        setenv("VELMOR_VULKAN_GPU_INDEX", environment, 1);
    } else {
        unsetenv("VELMOR_VULKAN_GPU_INDEX");
    }
    VulkanContext context;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome run;
    run.ok = context.initialize(config(forcedIndex));
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.status = std::string(context.multiGpuStatus());
    unsetenv("VELMOR_VULKAN_GPU_INDEX");
    return run;
}

TEST(TwoGpuSelection, EqualDevicesAreToldApartByIndex) {
    const Outcome automatic = initialise(-1, nullptr);
    ASSERT_TRUE(automatic.ok);
    EXPECT_EQ(automatic.status, "Single GPU / no compatible linked Vulkan device group");  // first of equals

    const Outcome forced = initialise(1, nullptr);
    ASSERT_TRUE(forced.ok);
    EXPECT_EQ(forced.status, "Forced Vulkan adapter #1 / single GPU");
    EXPECT_THAT(forced.out, testing::HasSubstr("[Renderer] Forced Vulkan GPU index 1: llvmpipe"));

    const Outcome environment = initialise(-1, "1x");
    ASSERT_TRUE(environment.ok);
    EXPECT_EQ(environment.status, "Forced Vulkan adapter #1 / single GPU");

    const Outcome outOfRange = initialise(-1, "2");
    ASSERT_TRUE(outOfRange.ok);
    EXPECT_THAT(outOfRange.err, testing::HasSubstr("VELMOR_VULKAN_GPU_INDEX is invalid or adapter cannot present"));
    EXPECT_EQ(outOfRange.status, "Single GPU / no compatible linked Vulkan device group");
}

}  // namespace
}  // namespace velmor
