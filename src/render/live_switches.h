#pragma once

// The VSync and ray-tracing switches that the game applies while it runs, apart from the device: the
// swapchain rebuild and the present mode in use come in as calls, so every outcome (a rebuild that
// fails and one whose retry fails too, a minimised window that rebuilds nothing) can be driven and
// checked without a GPU. VulkanContext's setVsync and setRayTracingLive are these with its own state.

#include <cstdint>
#include <functional>
#include <string>

#include <vulkan/vulkan_core.h>

#include "render/render_types.h"

namespace velmor {

// vsync: the flag in force, replaced by enabled on success and left as it was on failure.
// rebuildSwapchain: rebuilds for the flag then in force; presentModeInUse: the mode the swapchain
// presents with after it. message always receives the one-line result.
bool switchVsync(bool enabled, uint8_t& vsync, const std::function<bool()>& rebuildSwapchain,
                 const std::function<VkPresentModeKHR()>& presentModeInUse, std::string& message);

// Ray tracing runs on the hardware path, which needs device features chosen at device creation.
inline bool onHardwareRayTracingPath(const RayTracingState& state) {
    return state.active && state.path == RayTracingMode::Hardware;
}

// Resolves the requested settings against the device's capabilities. A change into or out of the
// hardware path needs other device features, so it is refused and settings and state keep their
// values; anything else is stored. message always receives the one-line result.
bool switchRayTracing(const RayTracingSettings& requested, const RayTracingCapabilities& capabilities,
                      RayTracingSettings& settings, RayTracingState& state, std::string& message);

}  // namespace velmor
