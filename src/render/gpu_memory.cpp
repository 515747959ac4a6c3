/*
 * Creates and fills Vulkan buffers and their device memory for the renderer's context.
 * findMemoryType picks a memory type and allocateDeviceMemory allocates with it.
 * createBufferWithFlags creates a buffer, allocates its memory and binds it, undoing each earlier
 * step if a later one fails; createBuffer and createDeviceAddressBuffer differ only in the
 * device-address flag. uploadDeviceLocalBuffer stages data in host-visible memory and copies it
 * with a one-off command buffer that submitImmediate runs to completion before returning. The
 * mapped host buffers for readback and per-frame uploads stay mapped while they exist and are
 * replaced by larger ones only when a request no longer fits.
 */
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "platform/sdl/shared_image.h"
#include "render/vulkan_context.h"

namespace velmor {

// Returns the lowest index i whose bit is set in typeBits and whose property flags include every
// requested flag. Example: with typeBits 0b110, where type 1 lacks HOST_VISIBLE and type 2 has it,
// the result is 2. Throws std::runtime_error when no type fits, and allocateDeviceMemory turns
// that into a false return.
uint32_t VulkanContext::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties) const {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memory);
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties) return i;
    }
    throw std::runtime_error("No compatible Vulkan memory type");
}

// On every failure memory is VK_NULL_HANDLE. The memory-type error text is written to typeError
// only when a pointer is given, and a failed vkAllocateMemory leaves typeError untouched.
bool VulkanContext::allocateDeviceMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                                         bool deviceAddress, VkDeviceMemory& memory, std::string* typeError) {
    memory = VK_NULL_HANDLE;
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = requirements.size;
    try {
        alloc.memoryTypeIndex = findMemoryType(requirements.memoryTypeBits, properties);
    } catch (const std::exception& e) {
        if (typeError) *typeError = e.what();
        return false;
    }
    // Extra allocation flags are collected first and chained through pNext only if at least one
    // was set, so a plain allocation carries no flags structure.
    VkMemoryAllocateFlagsInfo flags{};
    flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    if (deviceAddress) flags.flags |= VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    // With more than one device in the group, the allocation is made on the devices named in
    // deviceMask_.
    if (groupDevices_.size() > 1) {
        flags.flags |= VK_MEMORY_ALLOCATE_DEVICE_MASK_BIT;
        flags.deviceMask = deviceMask_;
    }
    if (flags.flags != 0) alloc.pNext = &flags;
    if (vkAllocateMemory(device_, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanContext::createBufferWithFlags(VkDeviceSize size, VkBufferUsageFlags usage,
                                          VkMemoryPropertyFlags properties, bool deviceAddress, VkBuffer& buffer,
                                          VkDeviceMemory& memory) {
    // On any failure buffer and memory are both VK_NULL_HANDLE again and nothing created here is
    // left alive. The buffer is created first because its memory requirements decide the size and
    // the allowed types of the allocation.
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device_, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device_, buffer, &requirements);
    if (!allocateDeviceMemory(requirements, properties, deviceAddress, memory)) {
        vkDestroyBuffer(device_, buffer, nullptr);
        buffer = VK_NULL_HANDLE;
        return false;
    }
    // Binds the allocation at offset 0. If binding fails, both objects are released, the buffer
    // before the memory.
    if (vkBindBufferMemory(device_, buffer, memory, 0) != VK_SUCCESS) {
        vkDestroyBuffer(device_, buffer, nullptr);
        vkFreeMemory(device_, memory, nullptr);
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanContext::createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                 VkBuffer& buffer, VkDeviceMemory& memory) {
    return createBufferWithFlags(size, usage, properties, false, buffer, memory);
}

bool VulkanContext::createDeviceAddressBuffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                              VkMemoryPropertyFlags properties, VkBuffer& buffer,
                                              VkDeviceMemory& memory) {
    return createBufferWithFlags(size, usage, properties, true, buffer, memory);
}

// Looks up the core entry point first and falls back to the KHR extension name, returning 0 when
// neither is found; the lookup is repeated on every call. Only createDeviceAddressBuffer allocates
// memory with the device-address flag.
uint64_t VulkanContext::bufferDeviceAddress(VkBuffer buffer) const {
    auto address = reinterpret_cast<PFN_vkGetBufferDeviceAddress>(vkGetDeviceProcAddr(device_, "vkGetBufferDeviceAddress"));
    if (!address)
        address = reinterpret_cast<PFN_vkGetBufferDeviceAddress>(
            vkGetDeviceProcAddr(device_, "vkGetBufferDeviceAddressKHR"));
    if (!address) return 0;
    VkBufferDeviceAddressInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = buffer;
    return address(device_, &info);
}

// Blocks until the graphics queue is idle, so a true return means this work, and anything queued
// before it, has finished. While linked split-frame rendering is active, the command buffer goes
// to the devices in deviceMask_ through a device-group submit chained on pNext.
bool VulkanContext::submitImmediate(VkCommandBuffer commandBuffer) {
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    VkDeviceGroupSubmitInfo groupSubmit{};
    if (linkedSplitFrameActive_) {
        groupSubmit.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
        groupSubmit.commandBufferCount = 1;
        groupSubmit.pCommandBufferDeviceMasks = &deviceMask_;
        submit.pNext = &groupSubmit;
    }
    if (vkQueueSubmit(graphicsQueue_, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) return false;
    return vkQueueWaitIdle(graphicsQueue_) == VK_SUCCESS;
}

// Copies size bytes from offset 0 of source to offset 0 of destination with a one-time command
// buffer from commandPool_. Once allocated, the command buffer is freed on every path; on success
// that happens after submitImmediate has waited for the queue.
bool VulkanContext::copyBufferImmediate(VkBuffer source, VkBuffer destination, VkDeviceSize size) {
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = commandPool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(device_, &alloc, &cmd) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    bool ok = vkBeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
    if (ok) {
        const VkBufferCopy region{0, 0, size};
        vkCmdCopyBuffer(cmd, source, destination, 1, &region);
        ok = vkEndCommandBuffer(cmd) == VK_SUCCESS && submitImmediate(cmd);
    }
    vkFreeCommandBuffers(device_, commandPool_, 1, &cmd);
    return ok;
}

// data must hold at least size bytes. The staging memory is host-coherent, so the memcpy needs no
// flush before the copy. The device-local buffer gets TRANSFER_DST added to the caller's usage so
// it can receive the copy. The staging buffer is destroyed on every path, and on failure buffer
// and memory come back as VK_NULL_HANDLE.
bool VulkanContext::uploadDeviceLocalBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage,
                                            VkBuffer& buffer, VkDeviceMemory& memory) {
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    if (!createBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, staging,
                      stagingMemory))
        return false;
    bool ok = false;
    void* mapped = nullptr;
    if (vkMapMemory(device_, stagingMemory, 0, size, 0, &mapped) == VK_SUCCESS) {
        std::memcpy(mapped, data, static_cast<size_t>(size));
        vkUnmapMemory(device_, stagingMemory);
        if (createBuffer(size, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, buffer,
                         memory)) {
            ok = copyBufferImmediate(staging, buffer, size);
            if (!ok) {
                vkDestroyBuffer(device_, buffer, nullptr);
                vkFreeMemory(device_, memory, nullptr);
                buffer = VK_NULL_HANDLE;
                memory = VK_NULL_HANDLE;
            }
        }
    }
    vkDestroyBuffer(device_, staging, nullptr);
    vkFreeMemory(device_, stagingMemory, nullptr);
    return ok;
}

// Unmaps only when a mapping exists, then destroys the buffer and frees the memory. target is
// reset to its defaults even when the device is already gone, so it can be passed to
// ensureMappedBuffer again.
void VulkanContext::releaseMappedBuffer(MappedHostBuffer& target) {
    if (device_ != VK_NULL_HANDLE) {
        if (target.mapped && target.memory) vkUnmapMemory(device_, target.memory);
        if (target.buffer) vkDestroyBuffer(device_, target.buffer, nullptr);
        if (target.memory) vkFreeMemory(device_, target.memory, nullptr);
    }
    target = MappedHostBuffer{};
}

// Keeps the existing buffer when it holds at least max(size, kMinMappedBufferBytes). Otherwise the
// old contents and mapping are dropped and a new buffer of mappedBufferCapacity(size) is made; for
// example, a 256-byte buffer asked for 300 bytes is replaced by one of 512. The whole capacity
// stays mapped at target.mapped.
bool VulkanContext::ensureMappedBuffer(MappedHostBuffer& target, uint64_t size, VkBufferUsageFlags usage) {
    const uint64_t needed = std::max(size, kMinMappedBufferBytes);
    if (target.buffer != VK_NULL_HANDLE && target.capacity >= needed) return true;
    releaseMappedBuffer(target);
    const uint64_t capacity = mappedBufferCapacity(size);
    if (!createBuffer(capacity, usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      target.buffer, target.memory))
        return false;
    // capacity is set only after mapping succeeds, so a failed attempt leaves a default-reset
    // target that the next call rebuilds.
    if (vkMapMemory(device_, target.memory, 0, capacity, 0, &target.mapped) != VK_SUCCESS) {
        target.mapped = nullptr;
        releaseMappedBuffer(target);
        return false;
    }
    target.capacity = capacity;
    return true;
}

bool VulkanContext::ensureReadbackBuffer(uint64_t size) {
    return ensureMappedBuffer(readbackBuffer_, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
}

// slot is reduced modulo kFramesInFlight, so slots kFramesInFlight apart share one upload buffer
// and each frame in flight reuses its own.
bool VulkanContext::ensureUploadBuffer(uint64_t slot, uint64_t size) {
    return ensureMappedBuffer(uploadBuffers_[slot % kFramesInFlight], size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
}

bool VulkanContext::importSharedImage(void* ntHandle, VkFormat /*format*/, uint32_t width, uint32_t height,
                                      VkImage& image, VkDeviceMemory& memory) {
    // Both outputs are cleared before any check, so a false return never leaves stale handles in
    // image or memory.
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    if (device_ == VK_NULL_HANDLE || !ntHandle || width == 0 || height == 0) return false;
    // Only a Direct3D 12 platform layer can hand over such a handle; ours reports the bridge
    // unavailable, and the caller then takes the host-memory path.
    if (!platform::d3d12SharedImageImportSupport().available) return false;
    return false;
}

}  // namespace velmor
