#pragma once

// What the machine offers for ray tracing and temporal upscaling, and how the user's settings map
// onto it. The probes never fail: a missing capability is a flag at 0 with a reason text, and every
// screen that shows these texts gets them from here. The header is Vulkan-free so the launcher and
// the menus can include it; only the probe bodies talk to the Vulkan loader.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "render/render_types.h"

struct VkPhysicalDevice_T;  // VkPhysicalDevice without pulling in vulkan.h

namespace velmor {

RayTracingCapabilities probeRayTracing();
RayTracingState resolveRayTracingPath(const RayTracingSettings& settings, const RayTracingCapabilities& caps);

// Display names; values outside the enumeration give the table's fallback name.
const char* rayTracingModeName(RayTracingMode mode);
const char* rayTracingQualityName(RayTracingQuality quality);
const char* upscalerName(UpscalerKind kind);
const char* upscalerQualityName(UpscalerQuality quality);

RayTracingQualityParams rayTracingQualityParams(RayTracingQuality quality);

UpscalerAvailability probeUpscalers();
// Same probe with the plugin files looked up under baseDirectory instead of the executable's.
UpscalerAvailability probeUpscalers(const std::filesystem::path& baseDirectory);
UpscalingState selectUpscaler(const UpscalingSettings& settings, const UpscalerAvailability& availability);
// Display size / render size for a quality; 1.5 for values outside the enumeration.
float upscalerRenderScaleDivisor(UpscalerQuality quality);

// Directory of the running executable; plugin, layout and probe files are found beside it.
std::filesystem::path moduleDirectory();
bool existsInModuleDirectory(const std::filesystem::path& relativePath);

// The device offers every extension presenting needs (VK_KHR_swapchain).
bool hasDeviceExtensions(VkPhysicalDevice_T* device);

// ---- Building blocks, shared with device selection and exercised by tests without a GPU ----

struct ProbeDeviceInfo {
    uint32_t vkDeviceType = 0;
    uint32_t maxImageDimension2D = 0;
};
inline constexpr size_t kNoProbeDevice = static_cast<size_t>(-1);
// Score of a VkPhysicalDeviceType value: integrated 5000, discrete 10000, virtual 2000, CPU 100, other 0.
// The probe and the renderer's own GPU choice rank devices alike.
uint32_t gpuTypeScore(uint32_t vkDeviceType);
// Type score (integrated 5000, discrete 10000, virtual 2000, CPU 100, other 0) plus the image
// limit; the first of equal scores wins. kNoProbeDevice when empty.
size_t pickRayTracingDevice(std::span<const ProbeDeviceInfo> devices);
// First discrete GPU, else the first device. kNoProbeDevice when empty.
size_t pickUpscalerDevice(std::span<const ProbeDeviceInfo> devices);

struct RayTracingSupport {
    bool accelerationStructureExtension = false;
    bool rayQueryExtension = false;
    bool deferredHostOperationsExtension = false;
    bool bufferDeviceAddress = false;
    bool accelerationStructure = false;
    bool rayQuery = false;
};
// Sets hardware, rayQuery and the reason text from what one device offers.
void applyRayTracingSupport(const RayTracingSupport& support, RayTracingCapabilities& caps);

// Fills gpuName, softwareGpu, hardware, rayQuery and reason for one device, so a renderer that
// ends up on another GPU than the probe's can resolve ray tracing against the device it uses.
void probeRayTracingDevice(VkPhysicalDevice_T* device, RayTracingCapabilities& caps);

// The plugin and runtime file checks of the upscaler probe (fsrFiles, dlssFiles).
void probeUpscalerFiles(const std::filesystem::path& baseDirectory, UpscalerAvailability& availability);
// The GPU half of the upscaler probe once a device was chosen: ids, name, flags and both texts.
void applyUpscalerGpu(uint32_t vendorId, uint32_t deviceId, const std::string& gpuName,
                      UpscalerAvailability& availability);

}  // namespace velmor
