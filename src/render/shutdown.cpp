/*
 * Tears a VulkanContext down to its uninitialised state. destroyBridgeImages releases the shared
 * images of this context and of any worker context, and destroyRayTracingScene frees one scene's
 * acceleration structures and buffers. shutdown waits for the GPU and then releases objects
 * dependents first: per-frame sync, buffers, swapchain resources, meshes and textures, pools and
 * layouts, the command pool, the device, surface and instance, and last the window. Handles are
 * destroyed only when both they and the device are set, and are reset to null afterwards.
 */
#include "platform/sdl/sdl3_video.h"
#include "render/vulkan_context.h"

namespace velmor {

void VulkanContext::destroyBridgeImages() {
    // Both devices go idle first, so no queued work still reads the shared images freed below.
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    if (worker_ && worker_->device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(worker_->device_);
    // Applied alike to the worker and to this context; without a device the handles are only set
    // to null.
    const auto releaseShared = [](VulkanContext& context) {
        for (size_t i = 0; i < context.sharedImages_.size(); ++i) {
            if (context.device_ != VK_NULL_HANDLE) {
                if (context.sharedImages_[i]) vkDestroyImage(context.device_, context.sharedImages_[i], nullptr);
                if (context.sharedMemories_[i]) vkFreeMemory(context.device_, context.sharedMemories_[i], nullptr);
            }
            context.sharedImages_[i] = VK_NULL_HANDLE;
            context.sharedMemories_[i] = VK_NULL_HANDLE;
        }
        // The bridge flag, format and both first-use flags return to their starting values.
        context.bridgeOn_ = 0;
        context.sharedFormat_ = 0;
        context.sharedFirstUse_ = {1, 1};
    };
    if (worker_) releaseShared(*worker_);
    releaseShared(*this);
    sharedWidth_ = 0;
    sharedHeight_ = 0;
    // The bridge record only exists where Direct3D 12 does; on this platform it is never created.
    bridge_ = nullptr;
}

void VulkanContext::destroyRayTracingScene(HardwareRayTracingScene& scene) {
    if (device_ != VK_NULL_HANDLE) {
        // The destroy function is a loaded pointer that may be null; without it the structures are
        // skipped, but their buffers are still freed.
        if (vkDestroyAccelerationStructure_) {
            if (scene.bottomLevel) vkDestroyAccelerationStructure_(device_, scene.bottomLevel, nullptr);
            if (scene.topLevel) vkDestroyAccelerationStructure_(device_, scene.topLevel, nullptr);
        }
        for (AccelerationBuffer* b : {&scene.aabbs, &scene.bottomLevelStorage, &scene.bottomLevelScratch,
                                      &scene.instances, &scene.topLevelStorage, &scene.topLevelScratch}) {
            if (b->buffer) vkDestroyBuffer(device_, b->buffer, nullptr);
            if (b->memory) vkFreeMemory(device_, b->memory, nullptr);
        }
    }
    // The scene is reset to its default value whether or not a device existed.
    scene = HardwareRayTracingScene{};
}

// shutdownImGui lives with the GUI's set-up in gui_vulkan.cpp.

void VulkanContext::shutdown() {
    // The worker's strip job may still be drawing on the worker when a frame ended early.
    waitWorkerJob();
    // Bridge images are released while worker_ still exists, since destroyBridgeImages also waits
    // on and frees the worker's shared images.
    if (bridge_ || bridgeOn_) destroyBridgeImages();
    // Dropping the worker also clears explicitWorkerEnabled_, the auto-mode flags and the budget
    // frame counters, so a later run does not inherit them.
    if (worker_) {
        worker_.reset();
        explicitWorkerEnabled_ = 0;
        autoMode_ = 0;
        autoEngaged_ = 0;
        overBudgetFrames_ = 0;
        underBudgetFrames_ = 0;
    }
    // The device must be idle before the GUI, upscaling and every object below are destroyed.
    if (device_ != VK_NULL_HANDLE) vkDeviceWaitIdle(device_);
    shutdownImGui();
    shutdownUpscaling();

    // d keeps the device handle for the guarded destroys below; device_ itself is cleared only
    // after vkDestroyDevice.
    const VkDevice d = device_;
    for (uint32_t i = 0; i < kFramesInFlight; ++i) {
        if (d) {
            if (inFlight_[i]) vkDestroyFence(d, inFlight_[i], nullptr);
            if (renderFinished_[i]) vkDestroySemaphore(d, renderFinished_[i], nullptr);
            if (imageAvailable_[i]) vkDestroySemaphore(d, imageAvailable_[i], nullptr);
        }
        // Cleared even without a device, so the arrays never keep values that no longer name live
        // objects.
        inFlight_[i] = VK_NULL_HANDLE;
        renderFinished_[i] = VK_NULL_HANDLE;
        imageAvailable_[i] = VK_NULL_HANDLE;
    }
    for (MappedHostBuffer& b : instanceBuffers_) releaseMappedBuffer(b);
    for (MappedHostBuffer& b : indirectBuffers_) releaseMappedBuffer(b);
    for (HardwareRayTracingScene& scene : rtScenes_) destroyRayTracingScene(scene);
    // The buffer view is destroyed before the buffers are released; the descriptor set is only
    // forgotten, as Vulkan frees sets together with their pool.
    for (SceneFrameBuffers& frame : sceneData_) {
        if (frame.hierarchyView) vkDestroyBufferView(device_, frame.hierarchyView, nullptr);
        frame.hierarchyView = VK_NULL_HANDLE;
        frame.hierarchyViewCapacity = 0;
        for (MappedHostBuffer& b : frame.buffers) releaseMappedBuffer(b);
        frame.descriptorSet = VK_NULL_HANDLE;
    }
    destroySwapchainResources();

    for (MeshRecord& mesh : meshes_) {
        if (d) {
            if (mesh.vertexBuffer) vkDestroyBuffer(d, mesh.vertexBuffer, nullptr);
            if (mesh.vertexMemory) vkFreeMemory(d, mesh.vertexMemory, nullptr);
            if (mesh.indexBuffer) vkDestroyBuffer(d, mesh.indexBuffer, nullptr);
            if (mesh.indexMemory) vkFreeMemory(d, mesh.indexMemory, nullptr);
        }
    }
    // The list is emptied only after the loop, so no record outlives its freed handles.
    meshes_.clear();
    for (TextureRecord& texture : textures_) {
        if (d) {
            if (texture.view) vkDestroyImageView(d, texture.view, nullptr);
            if (texture.image) vkDestroyImage(d, texture.image, nullptr);
            if (texture.memory) vkFreeMemory(d, texture.memory, nullptr);
        }
    }
    textures_.clear();

    if (d) {
        if (scenePool_) vkDestroyDescriptorPool(d, scenePool_, nullptr);
        if (sceneSetLayout_) vkDestroyDescriptorSetLayout(d, sceneSetLayout_, nullptr);
        if (sampler_) vkDestroySampler(d, sampler_, nullptr);
        if (texturePool_) vkDestroyDescriptorPool(d, texturePool_, nullptr);
        if (textureSetLayout_) vkDestroyDescriptorSetLayout(d, textureSetLayout_, nullptr);
        if (kitDeviceBuffer_) vkDestroyBuffer(d, kitDeviceBuffer_, nullptr);
        if (kitDeviceMemory_) vkFreeMemory(d, kitDeviceMemory_, nullptr);
        if (kitHostBuffer_) vkDestroyBuffer(d, kitHostBuffer_, nullptr);
        if (kitHostMemory_) vkFreeMemory(d, kitHostMemory_, nullptr);
        if (queryPool_) vkDestroyQueryPool(d, queryPool_, nullptr);
    }
    // Nulled outside the device check, so a context that never had a device also ends with empty
    // handles.
    scenePool_ = VK_NULL_HANDLE;
    sceneSetLayout_ = VK_NULL_HANDLE;
    sampler_ = VK_NULL_HANDLE;
    texturePool_ = VK_NULL_HANDLE;
    textureSetLayout_ = VK_NULL_HANDLE;
    kitDeviceBuffer_ = VK_NULL_HANDLE;
    kitDeviceMemory_ = VK_NULL_HANDLE;
    kitHostBuffer_ = VK_NULL_HANDLE;
    kitHostMemory_ = VK_NULL_HANDLE;
    queryPool_ = VK_NULL_HANDLE;

    releaseMappedBuffer(readbackBuffer_);
    hostPixels_.clear();
    for (MappedHostBuffer& b : uploadBuffers_) releaseMappedBuffer(b);

    if (d && commandPool_) vkDestroyCommandPool(d, commandPool_, nullptr);
    commandPool_ = VK_NULL_HANDLE;
    // Command buffers are freed together with their pool, so their handles are only cleared.
    commandBuffers_.fill(VK_NULL_HANDLE);
    compositeCommandBuffers_.fill(VK_NULL_HANDLE);

    // Every device-level object is gone by now; the loaded acceleration-structure pointers belong
    // to this device and are cleared with it.
    if (d) vkDestroyDevice(d, nullptr);
    device_ = VK_NULL_HANDLE;
    vkCreateAccelerationStructure_ = nullptr;
    vkDestroyAccelerationStructure_ = nullptr;
    vkGetAccelerationStructureBuildSizes_ = nullptr;
    vkCmdBuildAccelerationStructures_ = nullptr;
    vkGetAccelerationStructureDeviceAddress_ = nullptr;

    // The surface must go before the instance it was created from.
    if (instance_ != VK_NULL_HANDLE && surface_ != VK_NULL_HANDLE) sdl::Vulkan_DestroySurface(instance_, surface_, nullptr);
    surface_ = VK_NULL_HANDLE;
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
    instance_ = VK_NULL_HANDLE;

    if (window_) sdl::DestroyWindow(window_);
    window_ = nullptr;
    // SDL video is shut down only when this context started it and it is still initialised.
    if (startedSdlVideo_ && sdl::WasInit(sdl::kInitVideo)) sdl::QuitSubSystem(sdl::kInitVideo);
    startedSdlVideo_ = 0;

    physicalDevice_ = VK_NULL_HANDLE;
    graphicsQueue_ = VK_NULL_HANDLE;
    presentQueue_ = VK_NULL_HANDLE;
    ready_ = 0;
    // A context initialised again starts its frames afresh: its new query pool holds nothing written,
    // and no history of the old swapchain may feed its motion vectors.
    timestampsWritten_.fill(0);
    frameSlot_ = 0;
    historyValid_ = 0;
    jitterFrameCounter_ = 0;
}

}  // namespace velmor
