#pragma once

// The choices the renderer makes from what the driver reports: which GPU (or linked group) to run on,
// how the scene is drawn on it, and the swapchain's format, present mode, extent, image count and depth
// format. Pure functions over plain descriptions, so every rule can be checked without a GPU.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "render/render_types.h"

namespace velmor {

inline constexpr uint32_t kVendorAmd = 0x1002;
inline constexpr uint32_t kVendorNvidia = 0x10DE;

// What selection needs to know of one physical device.
struct GpuCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    uint32_t vendorId = 0;
    uint32_t maxImageDimension2D = 0;
    std::optional<uint32_t> graphicsFamily;
    std::optional<uint32_t> presentFamily;
    bool hasSwapchain = false;
    uint32_t surfaceFormatCount = 0;
    uint32_t presentModeCount = 0;
};

struct GpuGroupCandidate {
    std::vector<GpuCandidate> members;
};

uint32_t deviceTypeScore(VkPhysicalDeviceType type);
uint64_t deviceScore(const GpuCandidate& device);
// Both queue families, the swapchain extension, and a surface with a format and a present mode.
bool isSuitableDevice(const GpuCandidate& device);

// The leading base-10 integer of the text ("1x" gives 1); empty when it starts with no digit or sign
// followed by digits, or when the text is null.
std::optional<long long> parseGpuIndex(const char* text);

struct GpuSelection {
    bool ok = false;
    int groupIndex = -1;   // the winning linked group, or -1
    int deviceIndex = -1;  // the single device chosen, or -1 (a group's device is its first member)
    std::string gpuName;
    std::string status;
    std::vector<std::string> infoLines;   // for standard output
    std::vector<std::string> errorLines;  // for standard error
};

// groups: the driver's device groups (left empty when their enumeration failed); devices: the
// physical-device list; envIndex: the value of VELMOR_VULKAN_GPU_INDEX or null.
GpuSelection selectGpu(MultiGpuMode mode, const std::vector<GpuGroupCandidate>& groups,
                       const std::vector<GpuCandidate>& devices, int forcedIndex, const char* envIndex);

VkSurfaceFormatKHR chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);
VkPresentModeKHR choosePresentMode(const std::vector<VkPresentModeKHR>& modes, bool vsync);
VkExtent2D chooseSwapExtent(const VkSurfaceCapabilitiesKHR& caps, int pixelWidth, int pixelHeight);
uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR& caps);
// optimalFeatures reports a format's optimal-tiling features; VK_FORMAT_UNDEFINED when none qualifies.
VkFormat chooseDepthFormat(const std::function<VkFormatFeatureFlags(VkFormat)>& optimalFeatures);
const char* presentModeName(VkPresentModeKHR mode);

// How the scene is drawn on the device in use, decided once when the device is created. A CPU device
// (a software rasteriser, which shades every pixel on the CPU) takes three cheaper steps that were
// measured faster there; every other device draws the plain way: one scene pipeline, one draw per
// batch, and textures through the shared sampler, whose anisotropic filtering keeps surfaces seen at
// grazing angles sharp.
struct SceneDrawPath {
    // The shader filters textures itself from four fetched texels a level, at the footprint's level:
    // a software sampler walks every texel of an anisotropic footprint, about half of a frame.
    bool footprintFilter = false;
    // A depth-only pass first, so that hidden pixels are not shaded: a second pass over the geometry,
    // which only pays where shading costs far more than rasterising.
    bool depthPrepass = false;
    // Frames that trace no rays take a twin of the scene pipeline with that code compiled out, which a
    // software rasteriser otherwise pays for in every pixel.
    bool untracedPipeline = false;
    bool operator==(const SceneDrawPath&) const = default;
};
inline constexpr SceneDrawPath kStandardSceneDraw{};
inline constexpr SceneDrawPath kSoftwareRasterizerSceneDraw{true, true, true};

// Forces one path on any device: "standard" or "software-rasterizer".
inline constexpr const char* kSceneDrawPathVariable = "VELMOR_SCENE_DRAW_PATH";

struct SceneDrawChoice {
    SceneDrawPath path;
    std::string line;     // the start-up line, for standard output
    std::string warning;  // an override that names no path, for standard error; empty otherwise
};
// override: the value of VELMOR_SCENE_DRAW_PATH, or null.
SceneDrawChoice chooseSceneDrawPath(VkPhysicalDeviceType type, const char* override);
// "standard", "software-rasterizer", or "mixed" for the other combinations, which only tests make.
const char* sceneDrawPathName(const SceneDrawPath& path);

}  // namespace velmor
