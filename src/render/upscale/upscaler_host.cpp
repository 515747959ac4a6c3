/*
 * Hosts one upscaler plugin library at a time and builds the ABI records handed to it. start opens
 * the library, resolves the entry symbol, checks the returned descriptor and creates an instance;
 * dispatch then forwards per-frame records from makeUpscalerDispatchInfo, and unload destroys the
 * instance before closing the library. descriptor_ and instance_ are set together only by a
 * successful start and cleared together by unload. Each plugin call gets a fresh zero-filled
 * message buffer whose text is copied out at once.
 */
#include "render/upscale/upscaler_host.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "render/upscale/probes.h"

namespace velmor {

namespace {

// Plugin texts may be null; they print as empty.
std::string_view pluginText(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A plugin may fill the whole buffer without a terminator; the last byte is always made one, so the
// text read back ends inside the buffer.
std::string messageText(std::array<char, kUpscalerMessageCapacity>& buffer) {
    buffer.back() = '\0';
    return std::string(buffer.data());
}

// Usage flags reported in the image records, not read from the images; the images handed in need
// these usages for the records to be accurate.
constexpr uint32_t kColourUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
constexpr uint32_t kDepthUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
constexpr uint32_t kOutputUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
constexpr VkFormat kMotionVectorFormat = VK_FORMAT_R16G16_SFLOAT;

UpscalerImageInfo imageInfo(VkImage image, VkFormat format, VkExtent2D extent, uint32_t usage) {
    UpscalerImageInfo info{};
    info.image = image;
    info.format = static_cast<uint32_t>(format);
    info.width = extent.width;
    info.height = extent.height;
    info.usage = usage;
    return info;
}

}  // namespace

std::filesystem::path upscalerPluginPath(std::string_view pluginId, std::string_view fileName) {
    return moduleDirectory() / "plugins" / pluginId / "bin" / fileName;
}

// Max render size equals display size, both the swapchain extent, so any render size a quality
// divisor of at least 1 yields fits.
UpscalerCreateInfo makeUpscalerCreateInfo(VkPhysicalDevice physicalDevice, VkDevice device,
                                          PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkExtent2D swapchainExtent) {
    UpscalerCreateInfo info{};
    info.abiVersion = kUpscalerAbiVersion;
    info.physicalDevice = physicalDevice;
    info.device = device;
    info.getDeviceProcAddr = getDeviceProcAddr;
    info.maxRenderWidth = swapchainExtent.width;
    info.maxRenderHeight = swapchainExtent.height;
    info.displayWidth = swapchainExtent.width;
    info.displayHeight = swapchainExtent.height;
    info.options[0] = info.options[1] = info.options[2] = 1;
    return info;
}

// Every image is described at the swapchain extent; the rendered area is renderWidth x
// renderHeight in the colour image's top-left corner. frameTimeMs has a 0.1 ms floor: a 0 s frame
// reports 0.1 ms, a 16 ms frame passes unchanged. The far plane is at least 1.
UpscalerDispatchInfo makeUpscalerDispatchInfo(const UpscalerFrameInputs& in) {
    UpscalerDispatchInfo info{};
    info.commandBuffer = in.commandBuffer;
    info.colour = imageInfo(in.colour, in.swapchainFormat, in.swapchainExtent, kColourUsage);
    info.depth = imageInfo(in.depth, in.depthFormat, in.swapchainExtent, kDepthUsage);
    info.motionVectors = imageInfo(in.motionVectors, kMotionVectorFormat, in.swapchainExtent, kColourUsage);
    info.output = imageInfo(in.output, in.outputFormat, in.swapchainExtent, kOutputUsage);
    // The plugin undoes the offset the scene was drawn with, hence the sign.
    info.jitterX = -in.jitterX;
    info.jitterY = -in.jitterY;
    info.renderWidthF = static_cast<float>(in.renderWidth);
    info.renderHeightF = static_cast<float>(in.renderHeight);
    info.renderWidth = in.renderWidth;
    info.renderHeight = in.renderHeight;
    info.displayWidth = in.swapchainExtent.width;
    info.displayHeight = in.swapchainExtent.height;
    info.frameTimeMs = std::max(0.1f, in.frameTimeSeconds * 1000.0f);
    info.sharpness = std::clamp(in.sharpness, 0.0f, 1.0f);
    info.nearPlane = in.nearPlane;
    info.farPlane = std::max(1.0f, in.farPlane);
    info.verticalFov = in.verticalFov;
    // reset is 1 whenever the caller's history is not valid, so the plugin starts its accumulation
    // over.
    info.reset = in.historyValid ? 0 : 1;
    info.option = 1;
    return info;
}

// True only for the seven listed formats; every other format, the 8-bit BGRA ones included, is
// false.
bool storageFormatHasShaderQualifier(VkFormat format) {
    switch (format) {
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SNORM:
        case VK_FORMAT_R16G16B16A16_SFLOAT:
        case VK_FORMAT_R16G16B16A16_UNORM:
        case VK_FORMAT_R32G32B32A32_SFLOAT:
        case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
        case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
            return true;
        default:
            return false;
    }
}

// sRGB swapchain formats become the UNORM format of the same layout and are tried first, then
// RGBA16F, else UNDEFINED. Example: B8G8R8A8_SRGB becomes B8G8R8A8_UNORM and, if canStore rejects
// it, R16G16B16A16_SFLOAT.
VkFormat chooseUpscalerOutputFormat(VkFormat swapchainFormat, const std::function<bool(VkFormat)>& canStore) {
    VkFormat format = swapchainFormat;
    if (format == VK_FORMAT_R8G8B8A8_SRGB) format = VK_FORMAT_R8G8B8A8_UNORM;
    if (format == VK_FORMAT_B8G8R8A8_SRGB) format = VK_FORMAT_B8G8R8A8_UNORM;
    if (canStore(format)) return format;
    if (canStore(VK_FORMAT_R16G16B16A16_SFLOAT)) return VK_FORMAT_R16G16B16A16_SFLOAT;
    return VK_FORMAT_UNDEFINED;
}

UpscalerStartResult UpscalerPluginHost::start(const std::filesystem::path& path, std::string_view pluginId,
                                              const UpscalerCreateInfo& info, std::string_view qualityName,
                                              float scaleDivisor) {
    // Unloading first destroys any previous instance and closes its library, so a failed start
    // leaves the host empty.
    unload();
    UpscalerStartResult result;
    if (!library_.open(path)) {
        result.reason = std::string(pluginId) + " adapter DLL missing";
        return result;
    }
    const auto entry = reinterpret_cast<PFN_velmorGetUpscalerPluginV1>(library_.symbol(kUpscalerEntrySymbol));
    // A missing entry symbol gives a null descriptor, rejected like a wrong ABI version.
    const UpscalerPluginV1* descriptor = entry ? entry() : nullptr;
    if (!descriptor || descriptor->abiVersion != kUpscalerAbiVersion || !descriptor->create ||
        !descriptor->destroy || !descriptor->dispatch) {
        library_.close();
        result.reason = "invalid Velmor upscaler plugin ABI";
        return result;
    }

    std::array<char, kUpscalerMessageCapacity> buffer{};
    uint64_t instance = 0;
    const int32_t created = descriptor->create(&info, &instance, buffer.data(), kUpscalerMessageCapacity);
    const std::string message = messageText(buffer);
    // Both are required: result 0 means success, and instance 0 is never a valid handle.
    if (created == 0 && instance != 0) {
        descriptor_ = descriptor;
        instance_ = instance;
        std::ostringstream line;
        line << "[Upscaling] plugin=" << pluginText(descriptor->pluginId) << " vendor=" << pluginText(descriptor->vendor)
             << " version=" << pluginText(descriptor->version) << " | " << message << " | quality=" << qualityName
             << " scale=" << scaleDivisor << "x";
        result.started = true;
        result.logLine = line.str();
        return result;
    }
    // A create that reported success without an instance left nothing to destroy.
    result.logLine = "[Upscaling] " + std::string(pluginText(descriptor->displayName)) + " unavailable: " + message;
    // The log line is built before closing because displayName is plugin-owned and valid only
    // while the library is loaded; message is already a copy.
    library_.close();
    result.reason = message.empty() ? "vendor plugin create failed" : message;
    return result;
}

// message is cleared first so a call without a plugin returns no stale text.
bool UpscalerPluginHost::dispatch(const UpscalerDispatchInfo& info, std::string& message) {
    message.clear();
    if (!loaded()) return false;
    std::array<char, kUpscalerMessageCapacity> buffer{};
    const int32_t result = descriptor_->dispatch(instance_, &info, buffer.data(), kUpscalerMessageCapacity);
    message = messageText(buffer);
    return result == 0;
}

// destroy runs before the library closes, since its code lives in that library, and is skipped
// when no instance exists.
void UpscalerPluginHost::unload() {
    if (descriptor_ && descriptor_->destroy && instance_ != 0) descriptor_->destroy(instance_);
    instance_ = 0;
    descriptor_ = nullptr;
    library_.close();
}

}  // namespace velmor
