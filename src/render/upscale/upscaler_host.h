#pragma once

// The renderer's side of an upscaler plugin: filling the create and dispatch records, choosing the
// output image format, and loading, starting, calling and unloading one plugin library. No device
// work happens here, so every outcome of a plugin (missing, unloadable, wrong interface, refusing to
// start, failing a dispatch) can be checked without a GPU; VulkanContext owns the images and barriers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <vulkan/vulkan_core.h>

#include "platform/system/dynamic_library.h"
#include "render/upscale/upscaler_abi.h"

namespace velmor {

// moduleDirectory / "plugins" / id / "bin" / file.
std::filesystem::path upscalerPluginPath(std::string_view pluginId, std::string_view fileName);

UpscalerCreateInfo makeUpscalerCreateInfo(VkPhysicalDevice physicalDevice, VkDevice device,
                                          PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkExtent2D swapchainExtent);

// What the renderer knows about one frame when it asks for an upscale.
struct UpscalerFrameInputs {
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkImage colour = VK_NULL_HANDLE;
    VkImage depth = VK_NULL_HANDLE;
    VkImage motionVectors = VK_NULL_HANDLE;
    VkImage output = VK_NULL_HANDLE;
    VkFormat swapchainFormat = VK_FORMAT_UNDEFINED;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    VkFormat outputFormat = VK_FORMAT_UNDEFINED;
    VkExtent2D swapchainExtent{0, 0};
    uint32_t renderWidth = 0;
    uint32_t renderHeight = 0;
    float jitterX = 0.0f;  // the frame's pixel jitter as the scene was drawn with it
    float jitterY = 0.0f;
    float frameTimeSeconds = 0.0f;
    float sharpness = 0.0f;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    float verticalFov = 0.0f;
    bool historyValid = false;
};
UpscalerDispatchInfo makeUpscalerDispatchInfo(const UpscalerFrameInputs& in);

// Whether a shader can write this format as a storage image when it declares the format itself; the
// others (B8G8R8A8_UNORM among them) need shaderStorageImageWriteWithoutFormat.
bool storageFormatHasShaderQualifier(VkFormat format);

// The output format for a swapchain format: sRGB becomes UNORM (R8G8B8A8 43 -> 37, B8G8R8A8 50 -> 44),
// else unchanged; when a shader cannot write that as a storage image, R16G16B16A16_SFLOAT; when not
// that either, VK_FORMAT_UNDEFINED. canStore says whether a format can be written as a storage image
// on this device (its optimal-tiling storage bit, and a shader able to write it).
VkFormat chooseUpscalerOutputFormat(VkFormat swapchainFormat, const std::function<bool(VkFormat)>& canStore);

// The outcome of starting a plugin: on success the host holds the library and the instance.
struct UpscalerStartResult {
    bool started = false;
    std::string reason;   // why upscaling is off; empty when started
    std::string logLine;  // the line for standard output, without its line break; empty when none
};

class UpscalerPluginHost {
public:
    UpscalerPluginHost() = default;
    ~UpscalerPluginHost() { unload(); }
    UpscalerPluginHost(const UpscalerPluginHost&) = delete;
    UpscalerPluginHost& operator=(const UpscalerPluginHost&) = delete;

    // Loads the library at path, checks its descriptor and creates an instance. Unloads whatever was
    // loaded first. qualityName and scaleDivisor only go into the success line.
    UpscalerStartResult start(const std::filesystem::path& path, std::string_view pluginId,
                              const UpscalerCreateInfo& info, std::string_view qualityName, float scaleDivisor);
    // One dispatch; false with the plugin's message (possibly empty) when it reports a failure or no
    // instance exists.
    bool dispatch(const UpscalerDispatchInfo& info, std::string& message);
    // Destroys the instance and unloads the library; nothing when none is loaded.
    void unload();

    bool loaded() const { return descriptor_ != nullptr && instance_ != 0; }
    const UpscalerPluginV1* descriptor() const { return descriptor_; }
    uint64_t instance() const { return instance_; }

private:
    DynamicLibrary library_;
    const UpscalerPluginV1* descriptor_ = nullptr;
    uint64_t instance_ = 0;
};

}  // namespace velmor
