/*
 * Probes the Vulkan loader and the files beside the executable for ray tracing and temporal
 * upscaling, then maps user settings onto what was found. Each probe opens a short-lived
 * ProbeInstance, enumerates physical devices, reduces them to ProbeDeviceInfo records through
 * describe, lets a pick function choose one index, and reads that device's properties, extensions
 * or feature records. The resolve and select functions read only settings and an already filled
 * capability or availability record, and return a state with an active flag, a chosen path and a
 * reason text. applyUpscalerGpu reads the file flags, so probeUpscalerFiles must run before it.
 */
#include "render/upscale/probes.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system/executable_directory.h"
#include "render/upscale/plugin_files.h"

namespace velmor {
namespace {

// Compared with the chosen device's vendorID; a match sets nvidiaGpu, which dlssReady requires.
constexpr uint32_t kNvidiaVendorId = 0x10DE;

// A throw-away instance that is gone on every return path of a probe.
class ProbeInstance {
public:
    // Requests API 1.2 with no layers or extensions; a failed vkCreateInstance leaves the handle
    // null, so valid() is false and the destructor does nothing.
    explicit ProbeInstance(const char* applicationName) {
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = applicationName;
        app.applicationVersion = 0;
        app.pEngineName = "Velmor Engine";
        app.engineVersion = 0;
        app.apiVersion = VK_API_VERSION_1_2;
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pApplicationInfo = &app;
        if (vkCreateInstance(&info, nullptr, &instance_) != VK_SUCCESS) instance_ = VK_NULL_HANDLE;
    }
    ~ProbeInstance() {
        if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
    }
    // Copying is deleted so two objects never destroy the same instance.
    ProbeInstance(const ProbeInstance&) = delete;
    ProbeInstance& operator=(const ProbeInstance&) = delete;

    bool valid() const { return instance_ != VK_NULL_HANDLE; }

    // Two-call enumeration: the first call only counts, and an error or a count of zero returns an
    // empty list, which the pick functions turn into kNoProbeDevice. The handles are only usable
    // while this instance lives.
    std::vector<VkPhysicalDevice> devices() const {
        uint32_t count = 0;
        if (vkEnumeratePhysicalDevices(instance_, &count, nullptr) != VK_SUCCESS || count == 0) return {};
        std::vector<VkPhysicalDevice> list(count);
        // VK_INCOMPLETE still fills what fits; trim to what was written.
        if (vkEnumeratePhysicalDevices(instance_, &count, list.data()) < 0) return {};
        list.resize(count);
        return list;
    }

private:
    VkInstance instance_ = VK_NULL_HANDLE;
};

// Same two-call pattern for the device's own extensions (no layer); a failed count gives an empty
// list, so every offers() check on it is false.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice device) {
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkExtensionProperties> list(count);
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data()) < 0) return {};
    list.resize(count);
    return list;
}

// Linear scan with exact, case-sensitive name comparison; an empty list offers nothing.
bool offers(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Index i of devices, properties and the returned infos all name the same GPU; callers index
// properties with the picked index, which is why the properties are passed out instead of
// discarded.
std::vector<ProbeDeviceInfo> describe(const std::vector<VkPhysicalDevice>& devices,
                                      std::vector<VkPhysicalDeviceProperties>& properties) {
    std::vector<ProbeDeviceInfo> infos;
    properties.resize(devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        vkGetPhysicalDeviceProperties(devices[i], &properties[i]);
        infos.push_back({static_cast<uint32_t>(properties[i].deviceType), properties[i].limits.maxImageDimension2D});
    }
    return infos;
}

}  // namespace

// VK_PHYSICAL_DEVICE_TYPE_OTHER and any value outside the enumeration score 0.
uint32_t gpuTypeScore(uint32_t vkDeviceType) {
    switch (vkDeviceType) {
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 5000;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 10000;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2000;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 100;
        default: return 0;
    }
}

// The image limit is added on top of the type score, so it can outrank the type: a discrete GPU
// with limit 16384 scores 26384, an integrated one with 32768 scores 37768 and is picked.
size_t pickRayTracingDevice(std::span<const ProbeDeviceInfo> devices) {
    size_t best = kNoProbeDevice;
    uint64_t bestScore = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        // uint64_t keeps the sum of a 32-bit limit and the type score from wrapping.
        const uint64_t score = uint64_t{gpuTypeScore(devices[i].vkDeviceType)} + devices[i].maxImageDimension2D;
        // The best == kNoProbeDevice test takes the first device even when its score is 0, which
        // score > bestScore alone would skip; strict greater-than keeps the earliest of equal
        // scores.
        if (best == kNoProbeDevice || score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

// Ignores the image limit: of two discrete GPUs the first listed wins, and with none the first
// device of any type is used.
size_t pickUpscalerDevice(std::span<const ProbeDeviceInfo> devices) {
    if (devices.empty()) return kNoProbeDevice;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].vkDeviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) return i;
    }
    return 0;
}

// hardware needs both extensions, buffer device address and the acceleration structure bit;
// rayQuery needs its extension and its bit. With both extensions present but a flag missing, a
// missing buffer device address is named first, else the feature bits, which also covers a missing
// deferred host operations extension; anything else says the driver exposes no KHR ray tracing.
void applyRayTracingSupport(const RayTracingSupport& s, RayTracingCapabilities& caps) {
    caps.hardware = (s.accelerationStructureExtension && s.deferredHostOperationsExtension && s.bufferDeviceAddress &&
                     s.accelerationStructure)
                        ? 1
                        : 0;
    caps.rayQuery = (s.rayQueryExtension && s.rayQuery) ? 1 : 0;
    if (caps.hardware && caps.rayQuery) {
        caps.reason = "Vulkan KHR acceleration structure + ray query available";
    } else if (s.accelerationStructureExtension && s.rayQueryExtension) {
        caps.reason = s.bufferDeviceAddress ? "Required hardware ray tracing feature bits are unavailable"
                                            : "bufferDeviceAddress is unavailable";
    } else {
        caps.reason = "GPU/driver does not expose Vulkan KHR hardware ray tracing";
    }
}

// Works on any device handle, not only the one pickRayTracingDevice chose; it leaves cpu
// untouched, so callers set that themselves as probeRayTracing does.
void probeRayTracingDevice(VkPhysicalDevice_T* device, RayTracingCapabilities& caps) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    caps.gpuName = properties.deviceName;

    // softwareGpu is 1 when any queue family has at least one queue with the compute bit; the
    // second query may lower familyCount, so only that many entries are scanned.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
    caps.softwareGpu = std::any_of(families.begin(), families.begin() + familyCount,
                                   [](const VkQueueFamilyProperties& f) {
                                       return f.queueCount > 0 && (f.queueFlags & VK_QUEUE_COMPUTE_BIT) != 0;
                                   })
                           ? 1
                           : 0;

    const std::vector<VkExtensionProperties> extensions = deviceExtensions(device);
    RayTracingSupport support;
    support.accelerationStructureExtension = offers(extensions, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    support.rayQueryExtension = offers(extensions, VK_KHR_RAY_QUERY_EXTENSION_NAME);
    support.deferredHostOperationsExtension = offers(extensions, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);

    // Only records the device knows may be chained: a driver may reject (or misread) a feature
    // structure of an extension or core version it does not offer. Device creation enables buffer
    // device address through the Vulkan 1.2 record, so a device below 1.2 has none for our purpose.
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    VkPhysicalDeviceVulkan12Features vulkan12{};
    vulkan12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationStructure{};
    accelerationStructure.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceRayQueryFeaturesKHR rayQuery{};
    rayQuery.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
    // tail always points at the pNext of the last linked record, so each supported record is
    // appended and the chain ends at the last one's zero-filled pNext.
    void** tail = &features.pNext;
    const bool hasVulkan12 = properties.apiVersion >= VK_API_VERSION_1_2;
    if (hasVulkan12) {
        *tail = &vulkan12;
        tail = &vulkan12.pNext;
    }
    if (support.accelerationStructureExtension) {
        *tail = &accelerationStructure;
        tail = &accelerationStructure.pNext;
    }
    if (support.rayQueryExtension) {
        *tail = &rayQuery;
        tail = &rayQuery.pNext;
    }
    vkGetPhysicalDeviceFeatures2(device, &features);
    // A record left out of the chain keeps its zero fill; each result is also gated on the flag
    // that decided whether its record was chained, so an unqueried record is never read as
    // support.
    support.bufferDeviceAddress = hasVulkan12 && vulkan12.bufferDeviceAddress == VK_TRUE;
    support.accelerationStructure =
        support.accelerationStructureExtension && accelerationStructure.accelerationStructure == VK_TRUE;
    support.rayQuery = support.rayQueryExtension && rayQuery.rayQuery == VK_TRUE;
    applyRayTracingSupport(support, caps);
}

// cpu is 1 unless hardware_concurrency returns 0, which the standard uses when the count is
// unknown. The instance lives until return, so the device handles stay valid through
// probeRayTracingDevice.
RayTracingCapabilities probeRayTracing() {
    RayTracingCapabilities caps;
    caps.hardware = 0;
    caps.rayQuery = 0;
    caps.softwareGpu = 0;
    caps.cpu = std::thread::hardware_concurrency() != 0 ? 1 : 0;

    ProbeInstance instance("Velmor RT Probe");
    if (!instance.valid()) {
        caps.reason = "Vulkan instance unavailable";
        return caps;
    }
    const std::vector<VkPhysicalDevice> devices = instance.devices();
    std::vector<VkPhysicalDeviceProperties> properties;
    // An empty device list passes through describe as an empty span and comes back as
    // kNoProbeDevice, so no GPU and a failed enumeration share one reason.
    const size_t best = pickRayTracingDevice(describe(devices, properties));
    if (best == kNoProbeDevice) {
        caps.reason = "No Vulkan GPU found";
        return caps;
    }
    probeRayTracingDevice(devices[best], caps);
    return caps;
}

// Off or disabled returns before caps are read. Auto falls back hardware, then software GPU, then
// CPU; an explicit mode never falls back and stays inactive with a reason when its path is
// missing. Hardware needs both flags: acceleration structures without ray query send Auto to the
// software GPU path when one exists.
RayTracingState resolveRayTracingPath(const RayTracingSettings& settings, const RayTracingCapabilities& caps) {
    RayTracingState state;
    state.requestedMode = settings.mode;
    state.active = 0;
    state.path = RayTracingMode::Off;
    auto take = [&state](RayTracingMode path, const char* reason) {
        state.active = 1;
        state.path = path;
        state.reason = reason;
    };
    if (!settings.enabled || settings.mode == RayTracingMode::Off) {
        state.reason = "disabled";
        return state;
    }
    const bool hardware = caps.hardware && caps.rayQuery;
    switch (settings.mode) {
        case RayTracingMode::Auto:
            if (hardware) {
                take(RayTracingMode::Hardware, "auto -> hardware ray query");
            } else if (caps.softwareGpu) {
                take(RayTracingMode::SoftwareGpu, "auto -> software GPU");
            } else if (caps.cpu) {
                take(RayTracingMode::SoftwareCpu, "auto -> software CPU");
            } else {
                state.reason = "no ray tracing path available";
            }
            break;
        case RayTracingMode::Hardware:
            if (hardware) {
                take(RayTracingMode::Hardware, "hardware ray query");
            } else {
                // Passes on the probe's own reason; an empty caps.reason gets the generic text.
                state.reason = caps.reason.empty() ? std::string("hardware unavailable") : caps.reason;
            }
            break;
        case RayTracingMode::SoftwareGpu:
            if (caps.softwareGpu) {
                take(RayTracingMode::SoftwareGpu, "Vulkan shader traversal");
            } else {
                state.reason = "Vulkan compute/shader GPU path unavailable";
            }
            break;
        case RayTracingMode::SoftwareCpu:
            if (caps.cpu) {
                take(RayTracingMode::SoftwareCpu, "CPU ray/AABB traversal");
            } else {
                state.reason = "CPU path unavailable";
            }
            break;
        default:
            break;  // an unknown mode stays inactive without a reason
    }
    return state;
}

const char* rayTracingModeName(RayTracingMode mode) {
    switch (mode) {
        case RayTracingMode::Off: return "OFF";
        case RayTracingMode::Auto: return "AUTO";
        case RayTracingMode::Hardware: return "HARDWARE";
        case RayTracingMode::SoftwareGpu: return "SOFTWARE GPU";
        case RayTracingMode::SoftwareCpu: return "SOFTWARE CPU";
    }
    return "OFF";
}

// Falls back to HIGH, the same level rayTracingQualityParams uses for values outside the
// enumeration.
const char* rayTracingQualityName(RayTracingQuality quality) {
    switch (quality) {
        case RayTracingQuality::Low: return "LOW";
        case RayTracingQuality::Medium: return "MEDIUM";
        case RayTracingQuality::High: return "HIGH";
        case RayTracingQuality::Ultra: return "ULTRA";
    }
    return "HIGH";
}

const char* upscalerName(UpscalerKind kind) {
    switch (kind) {
        case UpscalerKind::Off: return "OFF";
        case UpscalerKind::Auto: return "AUTO";
        case UpscalerKind::AmdFsr31: return "AMD FSR 3.1";
        case UpscalerKind::NvidiaDlss: return "NVIDIA DLSS";
    }
    return "OFF";
}

const char* upscalerQualityName(UpscalerQuality quality) {
    switch (quality) {
        case UpscalerQuality::NativeAa: return "NATIVE AA";
        case UpscalerQuality::Quality: return "QUALITY";
        case UpscalerQuality::Balanced: return "BALANCED";
        case UpscalerQuality::Performance: return "PERFORMANCE";
        case UpscalerQuality::UltraPerformance: return "ULTRA PERFORMANCE";
    }
    return "QUALITY";
}

// High and every value outside the enumeration share the last row; each brace list fills
// RayTracingQualityParams' members in declaration order.
RayTracingQualityParams rayTracingQualityParams(RayTracingQuality quality) {
    switch (quality) {
        case RayTracingQuality::Low: return {30.0f, 1.0f, 1, 0};
        case RayTracingQuality::Medium: return {50.0f, 1.6f, 3, 1};
        case RayTracingQuality::Ultra: return {140.0f, 3.5f, 9, 1};
        case RayTracingQuality::High:
        default: return {80.0f, 2.25f, 5, 1};
    }
}

// Both kinds passed below have table rows, so row is never null here; a kind without one must not
// be passed. exists with an error_code returns false on a filesystem error, so an unreadable file
// counts as missing. Example: DLSS needs five files, the plugin plus four runtimes, under
// plugins/nvidia.dlss/bin.
void probeUpscalerFiles(const std::filesystem::path& baseDirectory, UpscalerAvailability& availability) {
    // Stops at the first missing file, plugin first, then its runtimes in table order.
    auto allPresent = [&baseDirectory](UpscalerKind kind) {
        const UpscalerPluginFiles* row = upscalerPluginFiles(kind);
        std::error_code error;
        if (!std::filesystem::exists(baseDirectory / upscalerPluginRelativePath(row->pluginId, row->pluginFile),
                                     error)) {
            return false;
        }
        for (size_t i = 0; i < row->runtimeFileCount; ++i) {
            if (!std::filesystem::exists(
                    baseDirectory / upscalerPluginRelativePath(row->pluginId, row->runtimeFiles[i]), error)) {
                return false;
            }
        }
        return true;
    };
    // The flags only reflect files; whether the GPU can use them is decided in applyUpscalerGpu
    // and selectUpscaler.
    availability.fsrFiles = allPresent(UpscalerKind::AmdFsr31) ? 1 : 0;
    availability.dlssFiles = allPresent(UpscalerKind::NvidiaDlss) ? 1 : 0;
}

// Must run after probeUpscalerFiles, since dlssReady and both texts read fsrFiles and dlssFiles.
// It is the only place here that sets vulkan to 1; dlssReady needs an NVIDIA vendor id and all
// DLSS files, while FSR readiness is left to selectUpscaler.
void applyUpscalerGpu(uint32_t vendorId, uint32_t deviceId, const std::string& gpuName,
                      UpscalerAvailability& availability) {
    availability.vendorId = vendorId;
    availability.deviceId = deviceId;
    availability.gpuName = gpuName;
    availability.vulkan = 1;
    availability.nvidiaGpu = vendorId == kNvidiaVendorId ? 1 : 0;
    availability.dlssReady = (availability.nvidiaGpu && availability.dlssFiles) ? 1 : 0;
    availability.fsrText = availability.fsrFiles ? "FSR 3.1 Vulkan SDK ready" : "FSR 3.1 runtime DLL missing";
    if (!availability.nvidiaGpu) {
        availability.dlssText = "Not an NVIDIA GPU";
    } else if (availability.dlssFiles) {
        availability.dlssText = "NVIDIA GPU + Streamline runtime detected; feature check occurs at renderer init";
    } else {
        availability.dlssText = "Streamline/DLSS runtime DLLs missing";
    }
}

UpscalerAvailability probeUpscalers() { return probeUpscalers(moduleDirectory()); }

// File checks run before Vulkan, so fsrFiles and dlssFiles are filled even when the instance or
// GPU is missing; on those early returns vulkan is never set to 1, so selectUpscaler treats FSR as
// unusable and both texts carry the Vulkan reason.
UpscalerAvailability probeUpscalers(const std::filesystem::path& baseDirectory) {
    UpscalerAvailability availability;
    probeUpscalerFiles(baseDirectory, availability);

    ProbeInstance instance("Velmor Upscaling Probe");
    if (!instance.valid()) {
        availability.fsrText = "Vulkan unavailable";
        availability.dlssText = "Vulkan unavailable";
        return availability;
    }
    const std::vector<VkPhysicalDevice> devices = instance.devices();
    std::vector<VkPhysicalDeviceProperties> properties;
    const size_t chosen = pickUpscalerDevice(describe(devices, properties));
    if (chosen == kNoProbeDevice) {
        availability.fsrText = "No Vulkan GPU";
        availability.dlssText = "No Vulkan GPU";
        return availability;
    }
    // describe sized properties to devices, so the chosen index is in range.
    const VkPhysicalDeviceProperties& p = properties[chosen];
    applyUpscalerGpu(p.vendorID, p.deviceID, p.deviceName, availability);
    return availability;
}

// Example: Quality at 1.5 on a 3840x2160 display gives 2560x1440; NativeAa at 1.0 renders at
// display size.
float upscalerRenderScaleDivisor(UpscalerQuality quality) {
    switch (quality) {
        case UpscalerQuality::NativeAa: return 1.0f;
        case UpscalerQuality::Quality: return 1.5f;
        case UpscalerQuality::Balanced: return 1.7f;
        case UpscalerQuality::Performance: return 2.0f;
        case UpscalerQuality::UltraPerformance: return 3.0f;
    }
    return 1.5f;
}

// renderScaleDivisor is filled from the quality even when the upscaler ends inactive. Auto prefers
// DLSS, then FSR; an explicit kind never falls back and copies the availability text as its
// reason. FSR needs its files and a working Vulkan probe; DLSS needs only dlssReady, which already
// includes its files and the vendor.
UpscalingState selectUpscaler(const UpscalingSettings& settings, const UpscalerAvailability& av) {
    UpscalingState state;
    state.requested = settings.kind;
    state.quality = settings.quality;
    state.renderScaleDivisor = upscalerRenderScaleDivisor(settings.quality);
    state.active = 0;
    state.selected = UpscalerKind::Off;
    state.pluginActive = 0;
    state.dispatched = 0;
    auto take = [&state](UpscalerKind kind, const char* reason) {
        state.active = 1;
        state.selected = kind;
        state.reason = reason;
    };
    if (!settings.enabled || settings.kind == UpscalerKind::Off) {
        state.reason = "disabled";
        return state;
    }
    const bool fsrUsable = av.fsrFiles && av.vulkan;
    switch (settings.kind) {
        case UpscalerKind::Auto:
            if (av.dlssReady) {
                take(UpscalerKind::NvidiaDlss, "auto -> DLSS");
            } else if (fsrUsable) {
                take(UpscalerKind::AmdFsr31, "auto -> FSR 3.1");
            } else {
                state.reason = "no temporal upscaler available";
            }
            break;
        case UpscalerKind::AmdFsr31:
            if (fsrUsable) {
                take(UpscalerKind::AmdFsr31, "FSR 3.1 Vulkan");
            } else {
                state.reason = av.fsrText;
            }
            break;
        case UpscalerKind::NvidiaDlss:
            if (av.dlssReady) {
                take(UpscalerKind::NvidiaDlss, "NVIDIA + Streamline detected");
            } else {
                state.reason = av.dlssText;
            }
            break;
        default:
            break;  // an unknown kind stays inactive without a reason
    }
    return state;
}

// probeUpscalers() and upscalerPluginPath both resolve through this, so they share one base
// directory.
std::filesystem::path moduleDirectory() { return executableDirectory(); }

// A filesystem error reports false, the same as a missing file.
bool existsInModuleDirectory(const std::filesystem::path& relativePath) {
    std::error_code error;
    return std::filesystem::exists(moduleDirectory() / relativePath, error);
}

// Every entry of kRequired must be offered; a device whose extension list cannot be read fails.
bool hasDeviceExtensions(VkPhysicalDevice_T* device) {
    static constexpr const char* kRequired[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    const std::vector<VkExtensionProperties> extensions = deviceExtensions(device);
    return std::all_of(std::begin(kRequired), std::end(kRequired),
                       [&extensions](const char* name) { return offers(extensions, name); });
}

}  // namespace velmor
