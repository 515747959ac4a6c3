/*
 * Picks the device to render on and the swapchain settings from plain descriptions of what the
 * driver reported. selectGpu tries, in order, a qualifying linked device group (unless the mode is
 * Off), the forced index, the index from the environment text, and finally the best-scoring
 * suitable single device. Each rejected forced or environment choice adds an error line and falls
 * through to the next step. The swapchain helpers each take the driver's list or capabilities and
 * return a choice with a fixed fallback, and chooseSceneDrawPath derives the draw path from the
 * device type unless an exact override name replaces it.
 */
#include "render/device_selection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "render/upscale/probes.h"

namespace velmor {

// Passes the Vulkan enum on as a plain integer to gpuTypeScore.
uint32_t deviceTypeScore(VkPhysicalDeviceType type) { return gpuTypeScore(static_cast<uint32_t>(type)); }

// Widened to 64 bits before adding, so the sum cannot wrap. Between devices of equal type score,
// the larger maximum 2D image dimension wins, e.g. 16384 beats 8192.
uint64_t deviceScore(const GpuCandidate& device) {
    return uint64_t{deviceTypeScore(device.type)} + device.maxImageDimension2D;
}

// groupQualifies applies these same per-device checks to every member of a group.
bool isSuitableDevice(const GpuCandidate& device) {
    return device.graphicsFamily && device.presentFamily && device.hasSwapchain && device.surfaceFormatCount > 0 &&
           device.presentModeCount > 0;
}

// Leading whitespace is skipped. A lone sign, or a sign followed by a non-digit, gives empty. A
// negative result such as " -2" still parses, and it is selectGpu that rejects it.
std::optional<long long> parseGpuIndex(const char* text) {
    if (!text) return std::nullopt;
    const char* p = text;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = p;
    // The sign is stepped over only for the digit check; strtoll still reads it from p, so the
    // sign is kept in the value.
    if (*digits == '+' || *digits == '-') ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
    char* end = nullptr;
    // strtoll stops at the first non-digit, and on overflow it returns LLONG_MAX or LLONG_MIN,
    // both of which fail selectGpu's range check.
    const long long value = std::strtoll(p, &end, 10);
    return value;
}

namespace {

std::string joinNames(const std::vector<GpuCandidate>& members) {
    std::string joined;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) joined += " + ";
        joined += members[i].name;
    }
    return joined;
}

// The first member must be AMD or NVIDIA and have both queue families. Every member, the first
// included, must match its vendor and family indices exactly and have the swapchain extension, a
// surface format and a present mode.
bool groupQualifies(const GpuGroupCandidate& group) {
    if (group.members.size() < 2) return false;
    const GpuCandidate& first = group.members.front();
    if (first.vendorId != kVendorAmd && first.vendorId != kVendorNvidia) return false;
    if (!first.graphicsFamily || !first.presentFamily) return false;
    for (const GpuCandidate& member : group.members) {
        if (member.vendorId != first.vendorId) return false;
        if (member.graphicsFamily != first.graphicsFamily || member.presentFamily != first.presentFamily) return false;
        if (!member.hasSwapchain || member.surfaceFormatCount == 0 || member.presentModeCount == 0) return false;
    }
    return true;
}

// Precondition: index is within devices. Used for both the forced index and the environment index,
// so both report "Forced".
void chooseSingle(GpuSelection& result, const std::vector<GpuCandidate>& devices, size_t index) {
    result.ok = true;
    result.deviceIndex = static_cast<int>(index);
    result.gpuName = devices[index].name;
    result.status = "Forced Vulkan adapter #" + std::to_string(index) + " / single GPU";
    result.infoLines.push_back("[Renderer] Forced Vulkan GPU index " + std::to_string(index) + ": " + devices[index].name);
}

}  // namespace

GpuSelection selectGpu(MultiGpuMode mode, const std::vector<GpuGroupCandidate>& groups,
                       const std::vector<GpuCandidate>& devices, int forcedIndex, const char* envIndex) {
    GpuSelection result;
    result.status = "Single GPU";

    // Each qualifying member adds its device score plus 10000, so a larger group outweighs a
    // smaller one of similar devices. Two members scoring 1000 each give 22000.
    if (mode != MultiGpuMode::Off) {
        int best = -1;
        uint64_t bestScore = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            if (!groupQualifies(groups[g])) continue;
            uint64_t score = 0;
            for (const GpuCandidate& member : groups[g].members) score += deviceScore(member) + 10000;
            // The strict comparison keeps the earlier group when scores tie.
            if (best < 0 || score > bestScore) {
                best = static_cast<int>(g);
                bestScore = score;
            }
        }
        // A group win leaves deviceIndex at -1 and sets groupIndex instead.
        if (best >= 0) {
            const GpuGroupCandidate& group = groups[static_cast<size_t>(best)];
            const std::string label = std::string(group.members.front().vendorId == kVendorAmd
                                                      ? "AMD CrossFire-compatible"
                                                      : "NVIDIA SLI-compatible") +
                                      " Vulkan device group: " + joinNames(group.members);
            result.ok = true;
            result.groupIndex = best;
            result.gpuName = label;
            result.status = label + " / linked group detected";
            return result;
        }
    }

    // Reached only when no group won, so a group can still be chosen even with an empty device
    // list.
    if (devices.empty()) {
        result.errorLines.push_back("No Vulkan physical device found");
        return result;
    }

    // A negative or out-of-range index is ignored without a message. An in-range device that fails
    // the suitability checks logs an error and falls through to the environment index.
    if (forcedIndex >= 0 && static_cast<size_t>(forcedIndex) < devices.size()) {
        if (isSuitableDevice(devices[static_cast<size_t>(forcedIndex)])) {
            chooseSingle(result, devices, static_cast<size_t>(forcedIndex));
            return result;
        }
        result.errorLines.push_back("[Renderer] forcedGpuIndex cannot present; falling back to auto selection");
    }

    if (envIndex) {
        const std::optional<long long> parsed = parseGpuIndex(envIndex);
        // The parsed value must be non-negative, below the device count, and name a suitable
        // device. Otherwise one error line covers every failure case.
        if (parsed && *parsed >= 0 && static_cast<unsigned long long>(*parsed) < devices.size() &&
            isSuitableDevice(devices[static_cast<size_t>(*parsed)])) {
            chooseSingle(result, devices, static_cast<size_t>(*parsed));
            return result;
        }
        result.errorLines.push_back(
            "[Renderer] VELMOR_VULKAN_GPU_INDEX is invalid or adapter cannot present; falling back to auto selection");
    }

    // Automatic choice: the highest score among suitable devices, with ties keeping the lower
    // index.
    int best = -1;
    uint64_t bestScore = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!isSuitableDevice(devices[i])) continue;
        const uint64_t score = deviceScore(devices[i]);
        if (best < 0 || score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    if (best < 0) {
        result.errorLines.push_back("No Vulkan GPU satisfies graphics/present/swapchain requirements");
        return result;
    }
    result.ok = true;
    result.deviceIndex = best;
    result.gpuName = devices[static_cast<size_t>(best)].name;
    result.status = "Single GPU / no compatible linked Vulkan device group";
    return result;
}

// Prefers 8-bit BGRA sRGB in the nonlinear sRGB colour space, otherwise takes the first format
// reported. An empty list gives VK_FORMAT_UNDEFINED.
VkSurfaceFormatKHR chooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    }
    return formats.empty() ? VkSurfaceFormatKHR{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR} : formats.front();
}

// With vsync on, FIFO is returned without looking at the list. Otherwise the order is mailbox,
// then immediate, then FIFO, which Vulkan requires every surface to support.
VkPresentModeKHR choosePresentMode(const std::vector<VkPresentModeKHR>& modes, bool vsync) {
    if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
    const auto offered = [&](VkPresentModeKHR m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
    if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
    if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkExtent2D chooseSwapExtent(const VkSurfaceCapabilitiesKHR& caps, int pixelWidth, int pixelHeight) {
    // A current width of UINT32_MAX means the surface takes its size from the swapchain; any other
    // value must be used as given.
    if (caps.currentExtent.width != std::numeric_limits<uint32_t>::max()) return caps.currentExtent;
    // Window sizes of zero or less become 1, e.g. 0x600 with limits 1..4096 gives 1x600.
    const uint32_t w = static_cast<uint32_t>(std::max(pixelWidth, 1));
    const uint32_t h = static_cast<uint32_t>(std::max(pixelHeight, 1));
    // Taking the larger of min and max keeps clamp's lower bound no greater than its upper bound,
    // even if the reported limits are inverted.
    return {std::clamp(w, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width)),
            std::clamp(h, caps.minImageExtent.height,
                       std::max(caps.minImageExtent.height, caps.maxImageExtent.height))};
}

uint32_t chooseImageCount(const VkSurfaceCapabilitiesKHR& caps) {
    // One image above the minimum, capped by maxImageCount when it is nonzero (zero means no upper
    // limit). A minimum of 2 gives 3 with no cap, or 2 with a cap of 2.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && count > caps.maxImageCount) count = caps.maxImageCount;
    return count;
}

VkFormat chooseDepthFormat(const std::function<VkFormatFeatureFlags(VkFormat)>& optimalFeatures) {
    // Candidates are tried in this order, and the first supporting depth-stencil attachment with
    // optimal tiling wins.
    for (VkFormat f : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT}) {
        if (optimalFeatures(f) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return f;
    }
    return VK_FORMAT_UNDEFINED;
}

const char* presentModeName(VkPresentModeKHR mode) {
    switch (mode) {
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return "IMMEDIATE";
    case VK_PRESENT_MODE_MAILBOX_KHR: return "MAILBOX";
    case VK_PRESENT_MODE_FIFO_KHR: return "FIFO";
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return "FIFO_RELAXED";
    default: return "OTHER";
    }
}

const char* sceneDrawPathName(const SceneDrawPath& path) {
    // Compares all three flags, so any other combination is reported as "mixed".
    if (path == kStandardSceneDraw) return "standard";
    if (path == kSoftwareRasterizerSceneDraw) return "software-rasterizer";
    return "mixed";
}

SceneDrawChoice chooseSceneDrawPath(VkPhysicalDeviceType type, const char* override) {
    SceneDrawChoice choice;
    // A CPU device defaults to the software-rasteriser path, and every other device type to the
    // standard one.
    choice.path = type == VK_PHYSICAL_DEVICE_TYPE_CPU ? kSoftwareRasterizerSceneDraw : kStandardSceneDraw;
    std::string source = "device_type";
    if (override) {
        // The override must match a path name exactly, including case. Any other value keeps the
        // device-type choice and only sets the warning.
        const std::string_view value(override);
        if (value == sceneDrawPathName(kStandardSceneDraw)) {
            choice.path = kStandardSceneDraw;
            source = kSceneDrawPathVariable;
        } else if (value == sceneDrawPathName(kSoftwareRasterizerSceneDraw)) {
            choice.path = kSoftwareRasterizerSceneDraw;
            source = kSceneDrawPathVariable;
        } else {
            choice.warning = std::string("[Renderer] ") + kSceneDrawPathVariable +
                             " is neither standard nor software-rasterizer; the device type decides";
        }
    }
    const auto onOff = [](bool on) { return on ? "ON" : "OFF"; };
    // Reports the chosen path, its three flags, and whether the device type or the variable
    // decided it.
    choice.line = std::string("[Renderer] Scene draw path=") + sceneDrawPathName(choice.path) +
                  " texture_filter=" + (choice.path.footprintFilter ? "footprint" : "sampler") +
                  " depth_prepass=" + onOff(choice.path.depthPrepass) +
                  " untraced_pipeline=" + onOff(choice.path.untracedPipeline) + " source=" + source;
    return choice;
}

}  // namespace velmor
