/*
 * Creates a bare Vulkan 1.0 instance, lists its physical devices, records each device's name, kind
 * and whether it has a compute queue family, and then destroys the instance. If either the
 * instance or the device listing fails, the list carries no adapters and unavailableReason holds
 * the Vulkan result as text. The device handles are only used while the instance lives, so every
 * property query happens before vkDestroyInstance.
 */
#include "platform/system/compute_adapters.h"

#include <vulkan/vulkan.h>

namespace velmor::platform {
namespace {

// Vulkan's four named device kinds map one to one onto ComputeAdapterType; any other value, such
// as VK_PHYSICAL_DEVICE_TYPE_OTHER, becomes Other.
ComputeAdapterType adapterType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return ComputeAdapterType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return ComputeAdapterType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return ComputeAdapterType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return ComputeAdapterType::Cpu;
    default: return ComputeAdapterType::Other;
    }
}

// Uses the usual two-call query: the first call gets the count and the second fills an array of
// that size. It returns true at the first family with the compute bit, and false when the device
// reports no families at all.
bool hasComputeQueue(VkPhysicalDevice device) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i)
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) return true;
    return false;
}

// The common instance failures get words; any other code is shown as its signed number after
// "Vulkan error ".
std::string resultText(VkResult result) {
    switch (result) {
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "no Vulkan driver is installed";
    case VK_ERROR_INITIALIZATION_FAILED: return "the Vulkan driver failed to initialise";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of memory";
    default: return "Vulkan error " + std::to_string(static_cast<int>(result));
    }
}

}  // namespace

bool isHardwareGpu(ComputeAdapterType type) {
    return type == ComputeAdapterType::IntegratedGpu || type == ComputeAdapterType::DiscreteGpu ||
           type == ComputeAdapterType::VirtualGpu;
}

ComputeAdapterList listComputeAdapters() {
    ComputeAdapterList list;
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Velmor compute adapter query";
    application.pEngineName = "Velmor";
    // 1.0 is all that listing needs, and every loader and driver accepts it.
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    // When creation fails there is no instance to destroy, so it returns before listing, with no
    // adapters.
    if (const VkResult created = vkCreateInstance(&info, nullptr, &instance); created != VK_SUCCESS) {
        list.unavailableReason = "Vulkan instance unavailable: " + resultText(created);
        return list;
    }

    std::vector<VkPhysicalDevice> devices;
    VkResult listed = VK_INCOMPLETE;
    // A device can appear between the two calls (VK_INCOMPLETE); ask again until the count holds.
    while (listed == VK_INCOMPLETE) {
        std::uint32_t count = 0;
        listed = vkEnumeratePhysicalDevices(instance, &count, nullptr);
        // Leaves the loop with the failing result still in listed, so the check below reports it.
        if (listed != VK_SUCCESS) break;
        devices.resize(count);
        listed = vkEnumeratePhysicalDevices(instance, &count, devices.data());
        // Trims the array to the count the second call actually wrote, which can be lower than the
        // first count.
        devices.resize(count);
    }
    // A failed listing yields no adapters rather than a partial list, but the instance is still
    // destroyed below.
    if (listed != VK_SUCCESS) {
        list.unavailableReason = "Vulkan devices unavailable: " + resultText(listed);
        devices.clear();
    }
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(device, &properties);
        ComputeAdapter adapter;
        // deviceName is a null-terminated fixed-size char array, so the assignment copies it up to
        // the terminator.
        adapter.name = properties.deviceName;
        adapter.type = adapterType(properties.deviceType);
        adapter.computeQueue = hasComputeQueue(device);
        list.adapters.push_back(std::move(adapter));
    }
    vkDestroyInstance(instance, nullptr);
    return list;
}

}  // namespace velmor::platform
