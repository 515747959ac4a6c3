/*
 * Brings up the Vulkan renderer: it copies and clamps the configuration, works out the ray-tracing
 * and upscaling paths, and opens an SDL window, instance and surface. It then chooses a GPU or
 * linked GPU group, creates the logical device with the features and extensions it found, and
 * creates command buffers, a timestamp pool and per-frame sync objects. initialize drives the
 * steps in a fixed order, because each one reads members set by the one before: surface_ drives
 * queue and swapchain queries, and rtState_ drives which device features are requested. Once
 * ready_ is set, a second call only refreshes settings that need no new device.
 */
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "core/job_system.h"
#include "platform/sdl/sdl3_video.h"
#include "render/device_selection.h"
#include "render/upscale/probes.h"
#include "render/vulkan_context.h"

namespace velmor {

namespace {

// Compares names by content, not by pointer, with a linear scan of the list.
bool offersExtension(const std::vector<VkExtensionProperties>& available, const char* name) {
    return std::any_of(available.begin(), available.end(),
                       [&](const VkExtensionProperties& e) { return std::string_view(e.extensionName) == name; });
}

// Returns true only when the name is newly added; a name the device does not offer, or one already
// in the list, returns false. Adding the same offered name twice gives true, then false. The
// pointer is stored as given, not copied, so it must outlive the list.
bool appendDeviceExtension(const std::vector<VkExtensionProperties>& available, std::vector<const char*>& enabled,
                           const char* name) {
    if (!offersExtension(available, name)) return false;
    if (std::any_of(enabled.begin(), enabled.end(), [&](const char* e) { return std::string_view(e) == name; }))
        return false;
    enabled.push_back(name);
    return true;
}

// Uses the usual two-call enumeration. Any result other than VK_SUCCESS, including VK_INCOMPLETE,
// yields an empty list.
std::vector<VkExtensionProperties> deviceExtensions(VkPhysicalDevice device) {
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkExtensionProperties> list(count);
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, list.data()) != VK_SUCCESS) return {};
    // The second call may report fewer entries than the first, so the list is trimmed to the count
    // actually written.
    list.resize(count);
    return list;
}

}  // namespace

// Serves both first start-up and later reconfiguration. When ready_ is already set, it refreshes
// settings and returns before any window or device code runs.
bool VulkanContext::initialize(const RendererConfig& config) {
    // Copies of the configuration.
    vsync_ = config.vsync ? 1 : 0;
    forcedGpuIndex_ = config.forcedGpuIndex;
    hiddenWindow_ = config.hiddenWindow ? 1 : 0;
    isMultiGpuWorker_ = config.multiGpuWorker ? 1 : 0;
    // Out-of-range input is pinned rather than rejected: a sensitivity of 5.0 becomes 3.0, and 0.1
    // becomes 0.2.
    mouseSensitivity_ = std::clamp(config.mouseSensitivity, 0.2f, 3.0f);
    invertMouseY_ = config.invertMouseY ? 1 : 0;
    multiGpuMode_ = config.multiGpuMode;
    // A primary share of 0.2 becomes 0.35, and 1.0 becomes 0.95.
    primaryShare_ = std::clamp(config.primaryShare, 0.35f, 0.95f);
    optimizer_.setWorkerCount(static_cast<size_t>(config.cpuWorkers));

    // Probes and resolved paths. Once a device exists, what it was created with stays: ray tracing is
    // judged against the device in use, and a change that would need other device features, or a new
    // upscaler plugin, waits for the live switches instead of silently desynchronising the device.
    RayTracingCapabilities caps = probeRayTracing();
    // On a reconfiguration call the capabilities are narrowed to the device already in use. On the
    // first call no device exists yet, so the probe's machine-wide answer stands.
    if (ready_ && physicalDevice_ != VK_NULL_HANDLE) probeRayTracingDevice(physicalDevice_, caps);
    const RayTracingState nextRt = resolveRayTracingPath(config.rayTracing, caps);
    const bool hardwareNext = nextRt.active && nextRt.path == RayTracingMode::Hardware;
    rtCapabilities_ = caps;
    // The new ray-tracing settings are adopted on the first call, or when they keep the hardware
    // path as it is. For example, if the device runs without hardware ray tracing and the config
    // now resolves to Hardware, hardwareNext is true and differs from the current path, so
    // rtSettings_ and rtState_ keep their old values while rtCapabilities_ is still refreshed.
    if (!ready_ || hardwareNext == hardwareRayTracingActive()) {
        rtSettings_ = config.rayTracing;
        rtState_ = nextRt;
    }
    upscalerAvailability_ = probeUpscalers();
    // The upscaler is chosen only before the device exists; later calls refresh availability but
    // leave the active selection alone.
    if (!ready_) {
        upscalingSettings_ = config.upscaling;
        upscalingState_ = selectUpscaler(upscalingSettings_, upscalerAvailability_);
    }
    setTargetFps(config.targetFps);

    // Everything below runs once; a reconfiguration call ends here.
    if (ready_) return true;

    // SDL video is started only if nobody has started it yet, and startedSdlVideo_ records that
    // this context did so.
    if (!sdl::WasInit(sdl::kInitVideo)) {
        if (!sdl::InitSubSystem(sdl::kInitVideo)) {
            std::cerr << "SDL_Init failed: " << sdl::GetError() << std::endl;
            return false;
        }
        startedSdlVideo_ = 1;
    }

    uint64_t windowFlags = sdl::kWindowVulkan | sdl::kWindowResizable | sdl::kWindowHighPixelDensity;
    if (hiddenWindow_) windowFlags |= sdl::kWindowHidden;
    window_ = sdl::CreateWindow(config.title.c_str(), config.width, config.height, windowFlags);
    if (!window_) {
        std::cerr << "SDL_CreateWindow failed: " << sdl::GetError() << std::endl;
        return failInitialize();
    }
    // Fullscreen is applied after creation, so the window first gets the configured width and
    // height.
    if (config.fullscreen) sdl::SetWindowFullscreen(window_, true);

    uint32_t extensionCount = 0;
    // These are the instance extensions SDL needs to make a surface for this window; without them
    // no surface can exist, so an empty list fails start-up.
    char const* const* extensions = sdl::Vulkan_GetInstanceExtensions(&extensionCount);
    if (!extensions || extensionCount == 0) {
        std::cerr << "SDL_Vulkan_GetInstanceExtensions failed: " << sdl::GetError() << std::endl;
        return failInitialize();
    }

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Velmor Engine";
    app.applicationVersion = VK_MAKE_VERSION(0, 2, 0);
    app.pEngineName = "Velmor Engine";
    app.engineVersion = VK_MAKE_VERSION(0, 2, 0);
    // Vulkan 1.2 is requested because createDevice chains VkPhysicalDeviceVulkan12Features and
    // relies on device-group calls.
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    instanceInfo.enabledExtensionCount = extensionCount;
    instanceInfo.ppEnabledExtensionNames = extensions;
    const VkResult instanceResult = vkCreateInstance(&instanceInfo, nullptr, &instance_);
    if (instanceResult != VK_SUCCESS) {
        // The handle is set back to null so the failure path holds no instance handle.
        instance_ = VK_NULL_HANDLE;
        std::cerr << "vkCreateInstance failed: " << static_cast<int>(instanceResult) << std::endl;
        return failInitialize();
    }

    // The surface must exist before device selection, because findQueueFamilies and
    // querySwapchainSupport skip present checks while surface_ is null.
    if (!sdl::Vulkan_CreateSurface(window_, instance_, nullptr, &surface_)) {
        surface_ = VK_NULL_HANDLE;
        std::cerr << "SDL_Vulkan_CreateSurface failed: " << sdl::GetError() << std::endl;
        return failInitialize();
    }

    if (!selectPhysicalDevice()) return failInitialize();
    // The probe looked at the machine's best GPU; the renderer runs on the one just chosen.
    probeRayTracingDevice(physicalDevice_, rtCapabilities_);
    // rtSettings_ here are the ones adopted in the first-call branch above; the state is
    // re-resolved so createDevice requests ray-tracing features only if the chosen GPU has them.
    rtState_ = resolveRayTracingPath(rtSettings_, rtCapabilities_);
    // createDevice reads rtState_ through hardwareRayTracingActive, so it must follow the
    // re-resolve above.
    if (!createDevice()) return failInitialize();
    if (!createCommandResources()) return failInitialize();

    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    // Stored as the nanoseconds per timestamp tick, for converting query results into time.
    timestampPeriodNs_ = properties.limits.timestampPeriod;
    // Anisotropy is capped at 16 even when the device allows more.
    maxSamplerAnisotropy_ = std::min(16.0f, properties.limits.maxSamplerAnisotropy);
    maxTexelBufferElements_ = properties.limits.maxTexelBufferElements;
    // The timestamp pool is optional: it is made only when graphics and compute queues support
    // timestamps, and a failed creation leaves queryPool_ null instead of aborting start-up.
    if (properties.limits.timestampComputeAndGraphics) {
        VkQueryPoolCreateInfo queryInfo{};
        queryInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = kTimestampQueries;
        if (vkCreateQueryPool(device_, &queryInfo, nullptr, &queryPool_) != VK_SUCCESS) queryPool_ = VK_NULL_HANDLE;
    }

    // Short-circuit order matters: each step runs only if the previous one succeeded, and the
    // first failure tears everything down.
    if (!uploadGeometryKit() || !createTextureDescriptors() || !createSwapchain() || !setupUpscaling())
        return failInitialize();
    if (!createFrameSync()) return failInitialize();

    // ready_ is set before the secondary GPU is tried, so a failure there does not undo the
    // primary context.
    ready_ = 1;

    // The explicit second-GPU worker; a failed set-up leaves this context on one GPU with its status.
    if (!isMultiGpuWorker_ && !linkedSplitFrameActive_ &&
        (multiGpuMode_ == MultiGpuMode::ExplicitSplitFrame || multiGpuMode_ == MultiGpuMode::Auto) &&
        setupSecondaryGpu(config)) {
        // Auto mode starts in standby with autoEngaged_ cleared, while explicit mode is engaged at
        // once.
        autoMode_ = multiGpuMode_ == MultiGpuMode::Auto ? 1 : 0;
        autoEngaged_ = autoMode_ ? 0 : 1;
        if (autoMode_) multiGpuStatus_ = kStatusAutoStandby;
    }

    std::cout << "[Renderer] Vulkan GPU: " << gpuName_ << std::endl;
    std::cout << "[Renderer] CPU workers: " << workerCount() << " / logical threads "
              << hardwareThreadCount() << std::endl;
    std::cout << "[Renderer] Multi-GPU: " << multiGpuStatus_ << std::endl;
    std::cout << "[Renderer] Swapchain: " << swapchainExtent_.width << "x" << swapchainExtent_.height
              << " images=" << swapchainImages_.size() << std::endl;
    std::cout << "[Renderer] Present mode: " << presentModeName(static_cast<VkPresentModeKHR>(presentMode_))
              << (vsync_ ? " (vsync)" : " (throughput)") << std::endl;
    return true;
}

// Releases whatever the failed step left behind through shutdown and gives initialize a false
// value to return in one expression.
bool VulkanContext::failInitialize() {
    shutdown();
    return false;
}

// Returns the index held when both a graphics family and a present family are first found. Since
// graphics is reassigned on each matching family, with family 0 graphics-only and family 1
// graphics plus present, both come back as 1. Without a surface, present stays empty and graphics
// ends as the last graphics-capable family.
std::pair<std::optional<uint32_t>, std::optional<uint32_t>> VulkanContext::findQueueFamilies(
    VkPhysicalDevice device) const {
    std::optional<uint32_t> graphics;
    std::optional<uint32_t> present;
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (uint32_t i = 0; i < count; ++i) {
        if (families[i].queueCount > 0 && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) graphics = i;
        if (families[i].queueCount > 0 && surface_ != VK_NULL_HANDLE) {
            VkBool32 supported = VK_FALSE;
            if (vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface_, &supported) == VK_SUCCESS && supported)
                present = i;
        }
        if (graphics && present) break;
    }
    return {graphics, present};
}

// With no surface the result is empty. A failed second call sets count to 0, so its list ends
// empty rather than holding partly filled entries.
SwapchainSupport VulkanContext::querySwapchainSupport(VkPhysicalDevice device) const {
    SwapchainSupport support;
    if (surface_ == VK_NULL_HANDLE) return support;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device, surface_, &support.capabilities);
    uint32_t count = 0;
    if (vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface_, &count, nullptr) == VK_SUCCESS && count > 0) {
        support.formats.resize(count);
        if (vkGetPhysicalDeviceSurfaceFormatsKHR(device, surface_, &count, support.formats.data()) != VK_SUCCESS)
            count = 0;
        support.formats.resize(count);
    }
    count = 0;
    if (vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface_, &count, nullptr) == VK_SUCCESS && count > 0) {
        support.presentModes.resize(count);
        if (vkGetPhysicalDeviceSurfacePresentModesKHR(device, surface_, &count, support.presentModes.data()) !=
            VK_SUCCESS)
            count = 0;
        support.presentModes.resize(count);
    }
    return support;
}

// Resets every multi-GPU member first, so a failed or single-GPU selection never leaves an earlier
// group mask or status in place.
bool VulkanContext::selectPhysicalDevice() {
    groupDevices_.clear();
    deviceMask_ = 1;
    deviceGroupPresentModes_ = 0;
    linkedSplitFrameActive_ = 0;
    multiGpuStatus_ = "Single GPU";

    // Gathers what selectGpu judges a candidate by: type, vendor, image limits, queue families,
    // swapchain extension support and surface format and present mode counts.
    const auto describe = [this](VkPhysicalDevice device) {
        GpuCandidate c;
        VkPhysicalDeviceProperties p{};
        vkGetPhysicalDeviceProperties(device, &p);
        c.name = p.deviceName;
        c.type = p.deviceType;
        c.vendorId = p.vendorID;
        c.maxImageDimension2D = p.limits.maxImageDimension2D;
        std::tie(c.graphicsFamily, c.presentFamily) = findQueueFamilies(device);
        c.hasSwapchain = hasDeviceExtensions(device);
        const SwapchainSupport support = querySwapchainSupport(device);
        c.surfaceFormatCount = static_cast<uint32_t>(support.formats.size());
        c.presentModeCount = static_cast<uint32_t>(support.presentModes.size());
        return c;
    };

    std::vector<GpuGroupCandidate> groups;
    std::vector<std::vector<VkPhysicalDevice>> groupHandles;
    // Device groups are enumerated only when multi-GPU is not Off, so with Off the groups list is
    // empty and selectGpu sees only single devices.
    if (multiGpuMode_ != MultiGpuMode::Off) {
        uint32_t groupCount = 0;
        if (vkEnumeratePhysicalDeviceGroups(instance_, &groupCount, nullptr) == VK_SUCCESS && groupCount > 0) {
            std::vector<VkPhysicalDeviceGroupProperties> props(groupCount);
            // Vulkan requires sType on each output struct before the filling call.
            for (auto& g : props) g.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
            if (vkEnumeratePhysicalDeviceGroups(instance_, &groupCount, props.data()) == VK_SUCCESS) {
                props.resize(groupCount);
                for (const auto& g : props) {
                    GpuGroupCandidate group;
                    std::vector<VkPhysicalDevice> handles;
                    for (uint32_t i = 0; i < g.physicalDeviceCount; ++i) {
                        group.members.push_back(describe(g.physicalDevices[i]));
                        handles.push_back(g.physicalDevices[i]);
                    }
                    groups.push_back(std::move(group));
                    groupHandles.push_back(std::move(handles));
                }
            }
        }
    }

    std::vector<VkPhysicalDevice> handles;
    uint32_t deviceCount = 0;
    if (vkEnumeratePhysicalDevices(instance_, &deviceCount, nullptr) == VK_SUCCESS && deviceCount > 0) {
        handles.resize(deviceCount);
        // A failed second call empties the handle list, which leaves selectGpu no devices.
        if (vkEnumeratePhysicalDevices(instance_, &deviceCount, handles.data()) != VK_SUCCESS) deviceCount = 0;
        handles.resize(deviceCount);
    }
    std::vector<GpuCandidate> devices;
    for (VkPhysicalDevice d : handles) devices.push_back(describe(d));

    // A forced index from the config and the environment variable are both passed on, and
    // selectGpu decides how they combine.
    const GpuSelection selection =
        selectGpu(multiGpuMode_, groups, devices, forcedGpuIndex_, std::getenv("VELMOR_VULKAN_GPU_INDEX"));
    // Both kinds of message are printed before the ok check, so a failed selection still explains
    // itself.
    for (const std::string& line : selection.infoLines) std::cout << line << std::endl;
    for (const std::string& line : selection.errorLines) std::cerr << line << std::endl;
    if (!selection.ok) return false;

    if (selection.groupIndex >= 0) {
        const auto g = static_cast<size_t>(selection.groupIndex);
        // Queue families are taken from the group's first member, which also serves as the
        // physical device for every query.
        groupDevices_ = groupHandles[g];
        physicalDevice_ = groupDevices_.front();
        graphicsFamily_ = groups[g].members.front().graphicsFamily;
        presentFamily_ = groups[g].members.front().presentFamily;
        // The member count is capped at 31 so the shift stays within 32 bits; two members give (1
        // << 2) - 1 = 3, a mask with both devices set.
        const uint32_t members = std::min<uint32_t>(static_cast<uint32_t>(groupDevices_.size()), 31);
        deviceMask_ = (1u << members) - 1u;
    } else {
        // Single-device path: deviceMask_ stays at 1 from the reset above.
        const auto d = static_cast<size_t>(selection.deviceIndex);
        physicalDevice_ = handles[d];
        graphicsFamily_ = devices[d].graphicsFamily;
        presentFamily_ = devices[d].presentFamily;
    }
    gpuName_ = selection.gpuName;
    multiGpuStatus_ = selection.status;
    return true;
}

bool VulkanContext::createDevice() {
    // One queue family, or two when present differs from graphics. Sorting gives the queue create
    // infos an ascending order.
    std::vector<uint32_t> families{*graphicsFamily_};
    if (*presentFamily_ != *graphicsFamily_) families.push_back(*presentFamily_);
    std::sort(families.begin(), families.end());
    // Every queue create info points at this one priority, which stays in scope until
    // vkCreateDevice returns.
    const float priority = 1.0f;
    std::vector<VkDeviceQueueCreateInfo> queues;
    for (uint32_t family : families) {
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueFamilyIndex = family;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        queues.push_back(q);
    }

    VkPhysicalDeviceFeatures supported{};
    vkGetPhysicalDeviceFeatures(physicalDevice_, &supported);
    VkPhysicalDeviceFeatures enabled{};
    // Each feature is enabled only where the device reports it, so the request cannot fail on
    // unsupported features.
    enabled.samplerAnisotropy = supported.samplerAnisotropy;
    // Indirect draws carry a first instance, so they need both features; without them the frame code
    // draws directly.
    enabled.multiDrawIndirect = supported.multiDrawIndirect;
    enabled.drawIndirectFirstInstance = supported.drawIndirectFirstInstance;
    // The two scene attachments have different write masks, which Vulkan allows only with this feature.
    enabled.independentBlend = supported.independentBlend;
    // The upscaler's output usually has the swapchain's BGRA layout, which no shader can name as a
    // storage format; without this feature the output falls back to RGBA16F.
    enabled.shaderStorageImageWriteWithoutFormat = supported.shaderStorageImageWriteWithoutFormat;
    // These flags record what the device supports so that frame code can choose its path.
    storageWriteWithoutFormat_ = supported.shaderStorageImageWriteWithoutFormat ? 1 : 0;
    samplerAnisotropy_ = supported.samplerAnisotropy ? 1 : 0;
    independentBlend_ = supported.independentBlend ? 1 : 0;
    multiDrawIndirect_ = (supported.multiDrawIndirect && supported.drawIndirectFirstInstance) ? 1 : 0;

    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    // The draw path depends on the device type, which an environment variable can override. Its
    // warning and line are printed only after the device is created.
    const SceneDrawChoice drawChoice = chooseSceneDrawPath(properties.deviceType, std::getenv(kSceneDrawPathVariable));
    sceneDrawPath_ = drawChoice.path;

    const std::vector<VkExtensionProperties> available = deviceExtensions(physicalDevice_);
    // The swapchain extension is always required; the other extensions are added only if the
    // device offers them, and device creation fails without the swapchain.
    std::vector<const char*> extensions{VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    const bool memoryRequirements2 = appendDeviceExtension(available, extensions, "VK_KHR_get_memory_requirements2");
    const bool dedicatedAllocation = appendDeviceExtension(available, extensions, "VK_KHR_dedicated_allocation");
    const bool externalMemoryWin32 = appendDeviceExtension(available, extensions, "VK_KHR_external_memory_win32");
    // Only a warning: the explicit bridge still works through host staging when Win32 external
    // memory is missing.
    if ((isMultiGpuWorker_ || multiGpuMode_ == MultiGpuMode::ExplicitSplitFrame) && !externalMemoryWin32) {
        std::cerr << "[MultiGPU] VK_KHR_external_memory_win32 unavailable; explicit VRAM bridge will fall back to "
                     "host staging"
                  << std::endl;
    }
    if (upscalingState_.active || offersExtension(available, "VK_KHR_get_memory_requirements2") ||
        offersExtension(available, "VK_KHR_dedicated_allocation")) {
        std::cout << "[Upscaling] Vulkan memory extensions get_memory_requirements2="
                  << (memoryRequirements2 ? "ON" : "CORE/NO")
                  << " dedicated_allocation=" << (dedicatedAllocation ? "ON" : "NO") << std::endl;
    }

    // The pNext chain is built from its tail: features12, then acceleration structure features,
    // then ray query features, with group info put in front when needed. All links are locals that
    // must stay alive until vkCreateDevice.
    void* chain = nullptr;
    VkPhysicalDeviceVulkan12Features features12{};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationFeatures{};
    VkPhysicalDeviceRayQueryFeaturesKHR rayQueryFeatures{};
    if (hardwareRayTracingActive()) {
        // Each of these extensions is added only if offered, while the matching features below are
        // requested whatever the return values.
        appendDeviceExtension(available, extensions, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
        appendDeviceExtension(available, extensions, VK_KHR_RAY_QUERY_EXTENSION_NAME);
        appendDeviceExtension(available, extensions, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
        features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // Acceleration structure builds need buffer device addresses, so that Vulkan 1.2 feature
        // is turned on with them.
        features12.bufferDeviceAddress = VK_TRUE;
        accelerationFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
        accelerationFeatures.accelerationStructure = VK_TRUE;
        rayQueryFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR;
        rayQueryFeatures.rayQuery = VK_TRUE;
        features12.pNext = &accelerationFeatures;
        accelerationFeatures.pNext = &rayQueryFeatures;
        chain = &features12;
    }
    VkDeviceGroupDeviceCreateInfo groupInfo{};
    // A group create info is added only for a real multi-member group; a one-member group is
    // created like a single device.
    if (groupDevices_.size() > 1) {
        groupInfo.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_DEVICE_CREATE_INFO;
        groupInfo.physicalDeviceCount = static_cast<uint32_t>(groupDevices_.size());
        groupInfo.pPhysicalDevices = groupDevices_.data();
        groupInfo.pNext = chain;
        chain = &groupInfo;
    }

    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = chain;
    info.queueCreateInfoCount = static_cast<uint32_t>(queues.size());
    info.pQueueCreateInfos = queues.data();
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.pEnabledFeatures = &enabled;
    const VkResult result = vkCreateDevice(physicalDevice_, &info, nullptr, &device_);
    if (result != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        std::cerr << "vkCreateDevice failed: " << static_cast<int>(result) << std::endl;
        return false;
    }
    // Queue 0 of each family is taken; when both families match, both members hold the same queue.
    vkGetDeviceQueue(device_, *graphicsFamily_, 0, &graphicsQueue_);
    vkGetDeviceQueue(device_, *presentFamily_, 0, &presentQueue_);
    if (!drawChoice.warning.empty()) std::cerr << drawChoice.warning << std::endl;
    std::cout << drawChoice.line << std::endl;

    // Split-frame is turned on only when the driver can present from several devices locally and
    // temporal upscaling is off. Otherwise the status text records why the linked group stays
    // unused.
    if (groupDevices_.size() > 1) {
        VkDeviceGroupPresentModeFlagsKHR modes = 0;
        if (vkGetDeviceGroupSurfacePresentModesKHR(device_, surface_, &modes) == VK_SUCCESS)
            deviceGroupPresentModes_ = modes;
        if ((deviceGroupPresentModes_ & VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR) &&
            multiGpuMode_ != MultiGpuMode::Off && !upscalingState_.active) {
            linkedSplitFrameActive_ = 1;
            multiGpuStatus_ += " / explicit Vulkan split-frame active";
        } else if (upscalingState_.active) {
            multiGpuStatus_ += " / linked group ready, SFR paused while temporal upscaling is enabled";
        } else {
            multiGpuStatus_ += " / linked group ready, driver lacks LOCAL_MULTI_DEVICE present";
        }
    }

    // The ray-tracing entry points are extension functions, so they are loaded through the device.
    // Any null pointer fails device creation instead of failing later at the first build.
    if (hardwareRayTracingActive()) {
        vkCreateAccelerationStructure_ = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
            vkGetDeviceProcAddr(device_, "vkCreateAccelerationStructureKHR"));
        vkDestroyAccelerationStructure_ = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
            vkGetDeviceProcAddr(device_, "vkDestroyAccelerationStructureKHR"));
        vkGetAccelerationStructureBuildSizes_ = reinterpret_cast<PFN_vkGetAccelerationStructureBuildSizesKHR>(
            vkGetDeviceProcAddr(device_, "vkGetAccelerationStructureBuildSizesKHR"));
        vkCmdBuildAccelerationStructures_ = reinterpret_cast<PFN_vkCmdBuildAccelerationStructuresKHR>(
            vkGetDeviceProcAddr(device_, "vkCmdBuildAccelerationStructuresKHR"));
        vkGetAccelerationStructureDeviceAddress_ = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
            vkGetDeviceProcAddr(device_, "vkGetAccelerationStructureDeviceAddressKHR"));
        if (!vkCreateAccelerationStructure_ || !vkDestroyAccelerationStructure_ ||
            !vkGetAccelerationStructureBuildSizes_ || !vkCmdBuildAccelerationStructures_ ||
            !vkGetAccelerationStructureDeviceAddress_) {
            std::cerr << "[RayTracing] Hardware function loading failed" << std::endl;
            return false;
        }
    }
    return true;
}

// The pool allows each command buffer to be reset on its own, so a frame slot can re-record its
// buffer. The same allocation info fills both arrays with kFramesInFlight primary buffers on the
// graphics family.
bool VulkanContext::createCommandResources() {
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = *graphicsFamily_;
    if (vkCreateCommandPool(device_, &poolInfo, nullptr, &commandPool_) != VK_SUCCESS) {
        commandPool_ = VK_NULL_HANDLE;
        return false;
    }
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = commandPool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = kFramesInFlight;
    if (vkAllocateCommandBuffers(device_, &alloc, commandBuffers_.data()) != VK_SUCCESS) {
        // A failed allocation clears the array, so only null handles remain for cleanup.
        commandBuffers_.fill(VK_NULL_HANDLE);
        return false;
    }
    if (vkAllocateCommandBuffers(device_, &alloc, compositeCommandBuffers_.data()) != VK_SUCCESS) {
        compositeCommandBuffers_.fill(VK_NULL_HANDLE);
        return false;
    }
    return true;
}

// Fences start signalled so that the first wait on each frame slot returns at once. A failure
// midway leaves the handles already made in place for shutdown to release, while the failed one is
// set to null.
bool VulkanContext::createFrameSync() {
    VkSemaphoreCreateInfo semaphoreInfo{};
    semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        if (vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &imageAvailable_[i]) != VK_SUCCESS) {
            imageAvailable_[i] = VK_NULL_HANDLE;
            return false;
        }
        if (vkCreateSemaphore(device_, &semaphoreInfo, nullptr, &renderFinished_[i]) != VK_SUCCESS) {
            renderFinished_[i] = VK_NULL_HANDLE;
            return false;
        }
        if (vkCreateFence(device_, &fenceInfo, nullptr, &inFlight_[i]) != VK_SUCCESS) {
            inFlight_[i] = VK_NULL_HANDLE;
            return false;
        }
    }
    return true;
}

}  // namespace velmor
