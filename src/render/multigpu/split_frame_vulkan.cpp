// The explicit, unlinked two-GPU split frame on the Vulkan side: setting up the hidden worker context
// on the second GPU, its strip job on the process-wide job system, the strip copies through host
// memory, the Auto controller and the failover to the primary GPU.

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/job_system.h"
#include "platform/sdl/sdl3_video.h"
#include "platform/sdl/shared_image.h"
#include "render/upscale/probes.h"
#include "render/image_barrier.h"
#include "render/vulkan_context.h"

namespace velmor {

bool VulkanContext::setupSecondaryGpu(const RendererConfig& config) {
    std::vector<VkPhysicalDevice> handles;
    uint32_t count = 0;
    // Two-call enumeration. If the second call fails, the count is zeroed, so the list ends up
    // empty and the fewer-than-two check below reports it.
    if (vkEnumeratePhysicalDevices(instance_, &count, nullptr) == VK_SUCCESS && count > 0) {
        handles.resize(count);
        if (vkEnumeratePhysicalDevices(instance_, &count, handles.data()) != VK_SUCCESS) count = 0;
        handles.resize(count);
    }
    if (handles.size() < 2) {
        multiGpuStatus_ = kStatusFewerThanTwoAdapters;
        return false;
    }

    // A value of handles.size() stands for a primary not found in the list, which
    // chooseSecondaryGpu turns into no choice.
    size_t primaryIndex = handles.size();
    std::vector<SecondaryGpuCandidate> candidates;
    for (size_t i = 0; i < handles.size(); ++i) {
        if (handles[i] == physicalDevice_) primaryIndex = i;
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(handles[i], &properties);
        SecondaryGpuCandidate c;
        c.vendorId = properties.vendorID;
        c.deviceId = properties.deviceID;
        const auto [graphics, present] = findQueueFamilies(handles[i]);
        const SwapchainSupport support = querySwapchainSupport(handles[i]);
        // A device counts as suitable only if it has graphics and present queue families, the
        // required extensions, and at least one surface format and present mode.
        c.suitable = graphics && present && hasDeviceExtensions(handles[i]) && !support.formats.empty() &&
                     !support.presentModes.empty();
        candidates.push_back(c);
    }
    const std::optional<size_t> chosen = chooseSecondaryGpu(candidates, primaryIndex);
    if (!chosen) {
        multiGpuStatus_ = kStatusNoMatchingSecondary;
        return false;
    }

    const uint32_t cpuWorkers = splitFrameCpuWorkers(hardwareThreadCount());
    // The primary's optimizer gets the same reduced worker count as the worker context, so the two
    // share the hardware threads.
    optimizer_.setWorkerCount(cpuWorkers);
    const RendererConfig workerConfig = workerRendererConfig(config, cpuWorkers, static_cast<int32_t>(*chosen));
    // The custom deleter tears the context down through destroyVulkanContext on every early
    // return; only a compatible worker is moved into worker_.
    std::unique_ptr<VulkanContext, void (*)(VulkanContext*)> worker{new VulkanContext, &destroyVulkanContext};
    if (!worker->initialize(workerConfig)) {
        multiGpuStatus_ = kStatusWorkerInitFailed;
        return false;
    }
    // Host staging copies bytes as they are, so both sides must hold the same four-byte pixels at the
    // same size.
    if (worker->swapchainFormat_ != swapchainFormat_ || worker->swapchainExtent_.width != swapchainExtent_.width ||
        worker->swapchainExtent_.height != swapchainExtent_.height ||
        !isStripCopyFormat(static_cast<uint32_t>(swapchainFormat_))) {
        std::cerr << kLineIncompatibleWorker << std::endl;
        return false;
    }

    // Any job still running on a previous worker is finished before the assignment below replaces,
    // and so destroys, that worker.
    waitWorkerJob();
    worker_ = std::move(worker);
    primaryShare_ = primaryShareFromEnvironment(std::getenv("VELMOR_MGPU_PRIMARY_SHARE"), primaryShare_);
    const bool bridge = setupCrossAdapterBridge();
    explicitWorkerEnabled_ = 1;
    multiGpuStatus_ = splitFrameReadyStatus(bridge, gpuName_, worker_->gpuName());
    std::cout << "[MultiGPU] " << multiGpuStatus_ << " / CPU workers " << workerCount() << " + "
              << worker_->workerCount() << std::endl;
    return true;
}

bool VulkanContext::setupCrossAdapterBridge() {
    // With no worker, or with either device missing, there is nothing to bridge. In every other
    // case, old bridge images are destroyed before the check.
    if (!worker_ || device_ == VK_NULL_HANDLE || worker_->device_ == VK_NULL_HANDLE) return false;
    destroyBridgeImages();
    // The bridge starts from a DXGI factory; where the platform has no Direct3D 12 there is none, and
    // the split frame goes through host memory without a message.
    return platform::d3d12SharedImageImportSupport().available && bridge_ != nullptr;
}

void VulkanContext::runMultiGpuAutoController() {
    // The controller's counters live in this context between frames. They are copied in, stepped
    // once with the last measured GPU time, and copied back.
    MultiGpuAutoController controller{autoEngaged_ != 0, overBudgetFrames_, underBudgetFrames_};
    const MultiGpuAutoController::Event event = controller.step(lastGpuFrameMs_, targetFps_);
    autoEngaged_ = controller.engaged ? 1 : 0;
    overBudgetFrames_ = controller.overBudgetFrames;
    underBudgetFrames_ = controller.underBudgetFrames;
    // The status and the log change only on the frame of a transition, not on every frame spent in
    // a state.
    if (event == MultiGpuAutoController::Event::Engaged) {
        multiGpuStatus_ = kStatusAutoActive;
        std::cout << "[MultiGPU] Auto engaged secondary GPU at primary GPU frame " << lastGpuFrameMs_ << " ms"
                  << std::endl;
    } else if (event == MultiGpuAutoController::Event::Parked) {
        multiGpuStatus_ = kStatusAutoParked;
        std::cout << "[MultiGPU] Auto parked secondary GPU at primary GPU frame " << lastGpuFrameMs_ << " ms"
                  << std::endl;
    }
}

bool VulkanContext::workerFollowsExtent() {
    VulkanContext& worker = *worker_;
    // A worker that is not ready is reported by its job, like any other worker failure.
    if (!worker.ready_) return true;
    const auto matches = [&] {
        return worker.swapchainExtent_.width == swapchainExtent_.width &&
               worker.swapchainExtent_.height == swapchainExtent_.height;
    };
    if (matches()) return true;
    // The worker's window is resized to the primary's extent and its swapchain rebuilt. Success
    // still requires the new extent to match and the format to be unchanged, since strips are
    // copied byte for byte.
    sdl::SetWindowSize(worker.window_, static_cast<int>(swapchainExtent_.width),
                       static_cast<int>(swapchainExtent_.height));
    if (!worker.recreateSwapchain()) return false;
    return matches() && worker.swapchainFormat_ == swapchainFormat_;
}

void VulkanContext::submitWorkerJob(RenderFrame workerFrame, const StripSplit& split) {
    VulkanContext* worker = worker_.get();
    workerJob_ = globalJobSystem().submit(
        [worker, frame = std::move(workerFrame), x = split.workerX, width = split.workerWidth]() mutable -> bool {
            if (!worker->isMultiGpuWorker_ || !worker->ready_) return false;
            worker->workerStripX_ = x;
            worker->workerStripWidth_ = width;
            // The strip spans the worker's full swapchain height at the columns splitStrips gave
            // it.
            frame.stripRect = {x, 0, width, worker->swapchainExtent_.height};
            const bool drawn = worker->drawFrame(&frame);
            worker->workerStripWidth_ = 0;
            return drawn;
        });
}

bool VulkanContext::waitWorkerJob() {
    // With no pending job this returns false, the same as for a failed one.
    if (!workerJob_.valid()) return false;
    // A job that threw is a failed job: its frame fails over like any other worker failure.
    try {
        return workerJob_.get();
    } catch (...) {
        return false;
    }
}

void VulkanContext::failOverToPrimaryGpu() {
    explicitWorkerEnabled_ = 0;
    // Clearing the flag stops mirrorToWorker from sending uploads. worker_ itself is kept, and
    // destroyMesh still reaches it.
    multiGpuStatus_ = kStatusWorkerLost;
    std::cerr << kLineFailover << std::endl;
}

bool VulkanContext::recordStripReadback(VkCommandBuffer cmd, uint32_t targetIndex, uint32_t x, uint32_t width,
                                        uint32_t height) {
    // Only a worker context reads back, and only a strip that fits its swapchain extent.
    if (!isMultiGpuWorker_ || targetIndex >= sceneColorImages_.size()) return false;
    if (!stripFitsImage(x, width, height, swapchainExtent_.width, swapchainExtent_.height)) return false;
    // The size is four bytes a pixel, computed in 64 bits: a 960 by 1080 strip needs 4,147,200
    // bytes.
    if (!ensureReadbackBuffer(static_cast<uint64_t>(width) * height * 4)) return false;
    const VkImage image = sceneColorImages_[targetIndex];
    // The scene colour image leaves its shader-read layout for the copy and returns to it
    // afterwards, so later sampling finds it in the layout it expects.
    colorImageBarrier(cmd, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.bufferOffset = 0;
    region.bufferRowLength = 0;  // tightly packed
    region.bufferImageHeight = 0;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {static_cast<int32_t>(x), 0, 0};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readbackBuffer_.buffer, 1, &region);
    // Makes the transfer write visible to host reads, which copyReadbackToHost performs on the
    // mapped memory once this command buffer has completed.
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = readbackBuffer_.buffer;
    toHost.offset = 0;
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost,
                         0, nullptr);
    colorImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    readbackWidth_ = width;
    readbackHeight_ = height;
    return true;
}

void VulkanContext::copyReadbackToHost() {
    const size_t bytes = static_cast<size_t>(readbackWidth_) * readbackHeight_ * 4;
    // The vector is resized and zeroed first, so an unmapped or too small buffer still yields a
    // strip of the right size, all zero bytes rather than old data.
    hostPixels_.assign(bytes, 0);
    if (readbackBuffer_.mapped && readbackBuffer_.capacity >= bytes)
        std::memcpy(hostPixels_.data(), readbackBuffer_.mapped, bytes);
}

bool VulkanContext::recordHostStripUpload(VkCommandBuffer cmd, uint32_t imageIndex, const std::vector<uint8_t>& pixels,
                                          uint32_t x, uint32_t width, uint32_t height) {
    if (imageIndex >= swapchainImages_.size()) return false;
    if (!stripFitsImage(x, width, height, swapchainExtent_.width, swapchainExtent_.height)) return false;
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
    // A pixel vector shorter than the strip would make the memcpy below read past its end, so it
    // is refused.
    if (pixels.size() < bytes) return false;
    if (!ensureUploadBuffer(frameSlot_, bytes)) return false;
    // Each frame slot has its own upload buffer, so writing this frame's strip does not touch a
    // buffer that a frame still in flight may be copying from.
    const MappedHostBuffer& upload = uploadBuffers_[frameSlot_ % kFramesInFlight];
    std::memcpy(upload.mapped, pixels.data(), static_cast<size_t>(bytes));
    const VkImage image = swapchainImages_[imageIndex];
    // The swapchain image is expected in colour-attachment layout and is put back into it, so
    // rendering recorded before and after the copy sees the layout it expects.
    colorImageBarrier(cmd, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {static_cast<int32_t>(x), 0, 0};
    region.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cmd, upload.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    colorImageBarrier(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                      VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    return true;
}

template <typename Upload>
void VulkanContext::mirrorToWorker(uint32_t handle, Upload&& upload) {
    // Handle 0 means the primary upload failed, so nothing is mirrored; after a failover nothing
    // is mirrored either.
    if (handle == 0 || !worker_ || !explicitWorkerEnabled_) return;
    // The worker may be drawing in its job; waiting first keeps the upload from running alongside
    // it.
    waitWorkerJob();
    // Frames name meshes and textures by the primary's handle, so the worker must hand out the
    // same one; any mismatch ends the split frame.
    if (upload(*worker_) != handle) failOverToPrimaryGpu();
}

uint32_t VulkanContext::uploadMesh(const MeshData& mesh) {
    const uint32_t handle = uploadMeshToThisGpu(mesh);
    mirrorToWorker(handle, [&](VulkanContext& worker) { return worker.uploadMeshToThisGpu(mesh); });
    return handle;
}

void VulkanContext::destroyMesh(uint32_t mesh) {
    destroyMeshOnThisGpu(mesh);
    // Destruction reaches the worker even after a failover, as long as the worker exists, once its
    // job has finished.
    if (worker_) {
        waitWorkerJob();
        worker_->destroyMeshOnThisGpu(mesh);
    }
}

uint32_t VulkanContext::uploadTexture(const TextureData& texture) {
    const uint32_t handle = uploadTextureToThisGpu(texture);
    mirrorToWorker(handle, [&](VulkanContext& worker) { return worker.uploadTextureToThisGpu(texture); });
    return handle;
}

}  // namespace velmor
