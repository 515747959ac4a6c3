#include <iostream>

#include "render/vulkan_context.h"

// Upscaler plugin hosting. No plugin adapter is loaded by this library yet: an active selection is
// turned off with its reason, so frames are drawn without upscaling and the menus say why.

namespace velmor {

bool VulkanContext::setupUpscaling() {
    shutdownUpscaling();
    if (!upscalingState_.active) {
        std::cout << "[Upscaling] OFF reason=" << upscalingState_.reason << std::endl;
        return true;
    }
    upscalingState_.active = 0;
    upscalingState_.selected = UpscalerKind::Off;
    upscalingState_.reason = "no compatible upscaler plugin adapter";
    return true;
}

void VulkanContext::shutdownUpscaling() {
    pluginInstance_ = 0;
    pluginDescriptor_ = nullptr;
    pluginLibrary_ = nullptr;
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
    storageOutput_ = 0;
    upscalingState_.pluginActive = 0;
}

}  // namespace velmor
