/*
 * Carries out the two live switches the header declares. Each one compares the request with what
 * is in force and applies it. It then writes a one-line message for every outcome, whether a
 * success or a refusal.
 */
#include "render/live_switches.h"

#include "render/device_selection.h"
#include "render/upscale/probes.h"

namespace velmor {

namespace {

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

bool switchVsync(bool enabled, uint8_t& vsync, const std::function<bool()>& rebuildSwapchain,
                 const std::function<VkPresentModeKHR()>& presentModeInUse, std::string& message) {
    // Asking for the flag already in force rebuilds nothing and reports success.
    if (enabled == (vsync != 0)) {
        message = std::string("VSync ") + onOff(enabled);
        return true;
    }
    const uint8_t previous = vsync;
    vsync = enabled ? 1 : 0;
    if (rebuildSwapchain()) {
        message = std::string("VSync ") + onOff(enabled) + " / present " + presentModeName(presentModeInUse());
        return true;
    }
    // The flag goes back before the second rebuild, so the retry rebuilds for the old present
    // mode. Its result only picks which failure message is written; false is returned either way.
    vsync = previous;
    message = rebuildSwapchain() ? "VSync change failed; previous present mode restored"
                                 : "VSync change failed and swapchain restore failed";
    return false;
}

bool switchRayTracing(const RayTracingSettings& requested, const RayTracingCapabilities& capabilities,
                      RayTracingSettings& settings, RayTracingState& state, std::string& message) {
    RayTracingState next = resolveRayTracingPath(requested, capabilities);
    if (onHardwareRayTracingPath(state) != onHardwareRayTracingPath(next)) {
        message = "Hardware RT device mode changed; restart editor renderer required";
        return false;
    }
    settings = requested;
    state = std::move(next);
    message = std::string("RT live: ") + rayTracingModeName(state.path) + " / " +
              rayTracingQualityName(requested.quality);
    return true;
}

}  // namespace velmor
