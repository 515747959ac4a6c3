// The VSync and ray-tracing switches' outcomes, with the swapchain rebuild driven by the test: both
// failure texts, what stays in force after a refusal, and the minimised window that rebuilds nothing.

#include <gtest/gtest.h>

#include <vector>

#include "render/live_switches.h"
#include "render/upscale/probes.h"

namespace velmor {
namespace {

TEST(VsyncSwitch, RebuildOutcomes) {
    const struct {
        const char* name;
        bool from;
        bool to;
        std::vector<bool> rebuilds;  // what each rebuild reports, in call order
        VkPresentModeKHR modeAfter;
        bool result;
        bool vsyncAfter;
        const char* message;
    } cases[] = {
        {"same value rebuilds nothing", true, true, {}, VK_PRESENT_MODE_FIFO_KHR, true, true, "VSync ON"},
        {"same value off", false, false, {}, VK_PRESENT_MODE_MAILBOX_KHR, true, false, "VSync OFF"},
        {"rebuilt", false, true, {true}, VK_PRESENT_MODE_FIFO_KHR, true, true, "VSync ON / present FIFO"},
        // A minimised window: the rebuild succeeds without rebuilding, so the mode still in use is named
        // and the new flag waits for the next rebuild.
        {"minimised", true, false, {true}, VK_PRESENT_MODE_FIFO_KHR, true, false, "VSync OFF / present FIFO"},
        {"restored", false, true, {false, true}, VK_PRESENT_MODE_IMMEDIATE_KHR, false, false,
         "VSync change failed; previous present mode restored"},
        {"restore failed", true, false, {false, false}, VK_PRESENT_MODE_FIFO_KHR, false, true,
         "VSync change failed and swapchain restore failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t vsync = c.from ? 1 : 0;
        std::vector<bool> flagsSeen;  // the flag in force at each rebuild
        size_t call = 0;
        std::string message = "stale";
        const bool result = switchVsync(
            c.to, vsync,
            [&] {
                flagsSeen.push_back(vsync != 0);
                return call < c.rebuilds.size() && c.rebuilds[call++];
            },
            [&] { return c.modeAfter; }, message);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(vsync != 0, c.vsyncAfter);
        EXPECT_EQ(message, c.message);
        ASSERT_EQ(flagsSeen.size(), c.rebuilds.size());
        // The first rebuild is for the new flag, the retry for the previous one.
        if (!flagsSeen.empty()) {
            EXPECT_EQ(flagsSeen[0], c.to);
        }
        if (flagsSeen.size() > 1) {
            EXPECT_EQ(flagsSeen[1], c.from);
        }
    }
}

RayTracingSettings settingsFor(RayTracingMode mode, RayTracingQuality quality = RayTracingQuality::High) {
    RayTracingSettings s;
    s.enabled = mode == RayTracingMode::Off ? 0 : 1;
    s.mode = mode;
    s.quality = quality;
    return s;
}

RayTracingCapabilities capabilities(bool hardware) {
    RayTracingCapabilities caps;
    caps.hardware = hardware ? 1 : 0;
    caps.rayQuery = hardware ? 1 : 0;
    caps.softwareGpu = 1;
    caps.cpu = 1;
    caps.reason = hardware ? "Vulkan KHR acceleration structure + ray query available"
                           : "GPU/driver does not expose Vulkan KHR hardware ray tracing";
    return caps;
}

TEST(RayTracingSwitch, IntoOrOutOfTheHardwarePathIsRefused) {
    using M = RayTracingMode;
    const struct {
        bool hardwareDevice;
        M from;
        M to;
        bool applied;
        const char* message;
    } cases[] = {
        {true, M::Hardware, M::SoftwareGpu, false, "Hardware RT device mode changed; restart editor renderer required"},
        {true, M::Hardware, M::Off, false, "Hardware RT device mode changed; restart editor renderer required"},
        {true, M::SoftwareGpu, M::Hardware, false, "Hardware RT device mode changed; restart editor renderer required"},
        {true, M::Off, M::Auto, false, "Hardware RT device mode changed; restart editor renderer required"},
        {true, M::Hardware, M::Auto, true, "RT live: HARDWARE / ULTRA"},
        {true, M::SoftwareGpu, M::SoftwareCpu, true, "RT live: SOFTWARE CPU / ULTRA"},
        // Without ray queries HARDWARE resolves to no path, which needs no other device features: the
        // switch is applied and ray tracing is off, with the capability's reason.
        {false, M::SoftwareGpu, M::Hardware, true, "RT live: OFF / ULTRA"},
        {false, M::Off, M::Auto, true, "RT live: SOFTWARE GPU / ULTRA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << static_cast<int>(c.from) << " to " << static_cast<int>(c.to)
                                        << (c.hardwareDevice ? " on a ray-query device" : " without ray queries"));
        const RayTracingCapabilities caps = capabilities(c.hardwareDevice);
        RayTracingSettings settings = settingsFor(c.from);
        settings.shadows = 0;
        RayTracingState state = resolveRayTracingPath(settings, caps);
        const RayTracingSettings settingsBefore = settings;
        const RayTracingState stateBefore = state;

        const RayTracingSettings requested = settingsFor(c.to, RayTracingQuality::Ultra);
        std::string message = "stale";
        EXPECT_EQ(switchRayTracing(requested, caps, settings, state, message), c.applied);
        EXPECT_EQ(message, c.message);
        const RayTracingSettings& expectedSettings = c.applied ? requested : settingsBefore;
        EXPECT_EQ(settings.mode, expectedSettings.mode);
        EXPECT_EQ(settings.quality, expectedSettings.quality);
        EXPECT_EQ(settings.shadows, expectedSettings.shadows);
        const RayTracingState expectedState = c.applied ? resolveRayTracingPath(requested, caps) : stateBefore;
        EXPECT_EQ(state.active, expectedState.active);
        EXPECT_EQ(state.path, expectedState.path);
        EXPECT_EQ(state.requestedMode, expectedState.requestedMode);
        EXPECT_EQ(state.reason, expectedState.reason);
    }
}

}  // namespace
}  // namespace velmor
