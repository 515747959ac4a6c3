/*
 * Creates the Vulkan backend and implements its small live setters: GPU counting, multi-GPU
 * status, the frame-time target, and switching vsync, ray tracing and upscaling while running,
 * each switch reporting its outcome through a message string.
 */
#include "render/vulkan_context.h"

#include <iostream>

#include "render/upscale/probes.h"

namespace velmor {

std::unique_ptr<IRenderBackend> createRenderBackend(int kind) {
    // Only kind 0 has a backend; any other kind gives an empty pointer.
    if (kind != 0) return {};
    return std::make_unique<VulkanContext>();
}

void destroyVulkanContext(VulkanContext* context) { delete context; }

VulkanContext::VulkanContext() = default;

VulkanContext::~VulkanContext() { shutdown(); }

uint32_t VulkanContext::gpuCount() const {
    // The explicit worker always counts as two GPUs; otherwise the count is the device group's
    // size, or 1 when no group was found.
    if (explicitWorkerEnabled_) return 2;
    return groupDevices_.empty() ? 1u : static_cast<uint32_t>(groupDevices_.size());
}

bool VulkanContext::isMultiGpuActive() const {
    if (linkedSplitFrameActive_) return true;
    // In auto mode the explicit worker counts only once the controller has engaged it.
    return explicitWorkerEnabled_ && (!autoMode_ || autoEngaged_);
}

void VulkanContext::setTargetFps(uint32_t fps) {
    targetFps_ = fps;
    // Example: 120 fps gives 8.33 ms; 0 falls back to a 6 ms target.
    dynamicResolution_.targetMs = fps == 0 ? 6.0f : 1000.0f / static_cast<float>(fps);
}

bool VulkanContext::setVsync(bool enabled, std::string& message) {
    const bool switched = switchVsync(
        enabled, vsync_, [this] { return recreateSwapchain(); },
        [this] { return static_cast<VkPresentModeKHR>(presentMode_); }, message);
    // A failed switch that also lost the swapchain keeps the message for the line
    // restoreLostSwapchain prints later.
    if (!switched && swapchain_ == VK_NULL_HANDLE) swapchainLossReason_ = message;
    return switched;
}

bool VulkanContext::setRayTracingLive(const RayTracingSettings& settings, std::string& message) {
    return switchRayTracing(settings, rtCapabilities_, rtSettings_, rtState_, message);
}

bool VulkanContext::setUpscalingLive(const UpscalingSettings& settings, std::string& message) {
    if (device_ == VK_NULL_HANDLE) {
        message = "Renderer device not ready";
        return false;
    }
    const UpscalingState next = selectUpscaler(settings, upscalerAvailability_);
    // Waits for the GPU so no recorded frame still uses the output images or the plugin about to
    // be released.
    vkDeviceWaitIdle(device_);
    shutdownUpscaling();
    upscalingSettings_ = settings;
    upscalingState_ = next;
    // A new upscaler starts with no history and a fresh jitter sequence.
    historyValid_ = 0;
    jitterFrameCounter_ = 0;
    // False here only means the output images could not be made; a plugin that refused still
    // returns true and is caught below.
    if (!setupUpscaling()) {
        upscalingState_.active = 0;
        upscalingState_.selected = UpscalerKind::Off;
        upscalingState_.reason = "runtime upscaler resource creation failed";
        message = upscalingState_.reason;
        return false;
    }
    // Enabled settings that ended with upscaling off are reported as a failure carrying the
    // state's reason.
    if (settings.enabled && !upscalingState_.active) {
        message = "Upscaler unavailable: " + upscalingState_.reason;
        return false;
    }
    message = std::string("Upscaling live: ") + upscalerName(upscalingState_.selected) + " / " +
              upscalerQualityName(settings.quality);
    return true;
}

}  // namespace velmor
