/*
 * setUpscalingLive drives these after a device-idle wait. setupUpscaling first clears the previous
 * set through shutdownUpscaling, then picks an output format, makes one output image per swapchain
 * image and starts the plugin. Each frame, dispatchUpscaler records the plugin's work between two
 * barriers on the output image whose index matches the swapchain image. upscalingState_ is the
 * shared record: setup's failures write active, selected and reason, and dispatch runs only while
 * active, pluginLoaded_ and a loaded host all agree.
 */
#include <iostream>

#include "render/upscale/plugin_files.h"
#include "render/upscale/probes.h"
#include "render/image_barrier.h"
#include "render/vulkan_context.h"

// Upscaler plugin hosting: one display-size storage image per swapchain image for the plugin to
// write, the plugin library loaded for the selected kind, and one dispatch per upscaled frame. Every
// plugin failure turns upscaling off with a reason the menus show; only a Vulkan failure while making
// the output images fails the caller.

namespace velmor {

bool VulkanContext::setupUpscaling() {
    // Clears any earlier images and plugin so calling this again never stacks a second set; an
    // inactive state then only logs its reason.
    shutdownUpscaling();
    if (!upscalingState_.active) {
        std::cout << "[Upscaling] OFF reason=" << upscalingState_.reason << std::endl;
        return true;
    }

    // Example: a B8G8R8A8_SRGB swapchain asks first for B8G8R8A8_UNORM, which has no shader
    // qualifier, so it passes only with the storage bit and storageWriteWithoutFormat_; otherwise
    // R16G16B16A16_SFLOAT is tried next.
    const auto canStore = [this](VkFormat format) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &properties);
        if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) return false;
        // A format no shader can name is writable only through the formatless-write feature.
        return storageFormatHasShaderQualifier(format) || storageWriteWithoutFormat_ != 0;
    };
    upscaleOutputFormat_ = chooseUpscalerOutputFormat(swapchainFormat_, canStore);
    // Having no usable format is a plugin-side outcome, not a Vulkan failure, so upscaling is
    // switched off and true is returned.
    if (upscaleOutputFormat_ == VK_FORMAT_UNDEFINED) {
        std::cerr << "[Upscaling] No UAV-compatible output format" << std::endl;
        upscalingState_.active = 0;
        upscalingState_.selected = UpscalerKind::Off;
        upscalingState_.reason = "no storage-image output format";
        return true;
    }

    const size_t count = swapchainImages_.size();
    // Null-filled first so a failure part-way leaves nulls that shutdownUpscaling skips; the
    // images already made stay until the next shutdown.
    upscaleOutputImages_.assign(count, VK_NULL_HANDLE);
    upscaleOutputMemories_.assign(count, VK_NULL_HANDLE);
    upscaleOutputViews_.assign(count, VK_NULL_HANDLE);
    for (size_t i = 0; i < count; ++i) {
        if (!createTargetImage(upscaleOutputFormat_,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, upscaleOutputImages_[i], upscaleOutputMemories_[i],
                               upscaleOutputViews_[i]))
            return false;
    }

    const UpscalerPluginFiles* files = upscalerPluginFiles(upscalingState_.selected);
    // Without a plugin for the selected kind, the output images just made are of no use, so they
    // are released at once.
    if (!files) {
        shutdownUpscaling();
        upscalingState_.active = 0;
        upscalingState_.selected = UpscalerKind::Off;
        upscalingState_.reason = "no compatible upscaler plugin adapter";
        return true;
    }

    const UpscalerCreateInfo createInfo =
        makeUpscalerCreateInfo(physicalDevice_, device_, &vkGetDeviceProcAddr, swapchainExtent_);
    const UpscalerStartResult started =
        upscalerPlugin_.start(upscalerPluginPath(files->pluginId, files->pluginFile), files->pluginId, createInfo,
                              upscalerQualityName(upscalingState_.quality), upscalingState_.renderScaleDivisor);
    if (!started.logLine.empty()) std::cout << started.logLine << std::endl;
    // pluginLoaded_ and pluginActive are set only here; shutdownUpscaling clears both.
    if (started.started) {
        pluginLoaded_ = 1;
        upscalingState_.pluginActive = 1;
        return true;
    }
    // A plugin that would not start keeps the output images but marks the state off with the
    // host's reason, so dispatchUpscaler returns before recording anything.
    upscalingState_.active = 0;
    upscalingState_.selected = UpscalerKind::Off;
    upscalingState_.reason = started.reason;
    return true;
}

void VulkanContext::shutdownUpscaling() {
    upscalerPlugin_.unload();
    // Without a device no handle can have been made; the vectors are cleared either way.
    if (device_ != VK_NULL_HANDLE) {
        for (VkImageView view : upscaleOutputViews_)
            if (view) vkDestroyImageView(device_, view, nullptr);
        for (VkImage image : upscaleOutputImages_)
            if (image) vkDestroyImage(device_, image, nullptr);
        for (VkDeviceMemory memory : upscaleOutputMemories_)
            if (memory) vkFreeMemory(device_, memory, nullptr);
    }
    upscaleOutputViews_.clear();
    upscaleOutputImages_.clear();
    upscaleOutputMemories_.clear();
    upscaleOutputFormat_ = VK_FORMAT_UNDEFINED;
    pluginLoaded_ = 0;
    upscalingState_.pluginActive = 0;
}

bool VulkanContext::dispatchUpscaler(VkCommandBuffer commandBuffer, uint32_t imageIndex, uint32_t renderWidth,
                                     uint32_t renderHeight, float frameTimeSeconds) {
    if (!pluginLoaded_ || !upscalingState_.active || !upscalerPlugin_.loaded() ||
        imageIndex >= upscaleOutputImages_.size())
        return false;
    const VkImage output = upscaleOutputImages_[imageIndex];
    // UNDEFINED as the old layout lets the driver drop the last frame's contents; a zero source
    // access from top of pipe makes the compute write wait on nothing earlier.
    colorImageBarrier(commandBuffer, output, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                  VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);

    UpscalerFrameInputs in;
    in.commandBuffer = commandBuffer;
    in.colour = sceneColorImages_[imageIndex];
    in.depth = depthImages_[imageIndex];
    in.motionVectors = motionImages_[imageIndex];
    in.output = output;
    in.swapchainFormat = swapchainFormat_;
    in.depthFormat = depthFormat_;
    in.outputFormat = upscaleOutputFormat_;
    in.swapchainExtent = swapchainExtent_;
    in.renderWidth = renderWidth;
    in.renderHeight = renderHeight;
    in.jitterX = jitterX_;
    in.jitterY = jitterY_;
    in.frameTimeSeconds = frameTimeSeconds;
    in.sharpness = upscalingSettings_.sharpness;
    in.nearPlane = nearPlane_;
    in.farPlane = farPlane_;
    in.verticalFov = verticalFov_;
    in.historyValid = historyValid_ != 0;
    std::string message;
    if (!upscalerPlugin_.dispatch(makeUpscalerDispatchInfo(in), message)) {
        // The output stays in GENERAL, and the false return sends the frame to the blit path.
        std::cerr << "[Upscaling] plugin dispatch failed: " << message << std::endl;
        return false;
    }
    // Counted only on success; upscalerDispatchCount() exposes this total.
    ++upscalerDispatchCount_;
    upscalingState_.dispatched = 1;
    // Moves the written output to TRANSFER_SRC_OPTIMAL so a transfer recorded after it reads the
    // finished compute writes.
    colorImageBarrier(commandBuffer, output, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    return true;
}

}  // namespace velmor
