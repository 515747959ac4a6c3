/*
 * Creates, rebuilds and releases the Vulkan objects of VulkanContext that depend on the window
 * surface. These are the swapchain and its views, per-image depth, motion-vector and offscreen
 * colour targets, the scene, offscreen and overlay render passes with their framebuffers, and the
 * scene descriptor set layout and pool. createSwapchain builds these in a fixed order because
 * later steps read formats, views and the extent that earlier steps store. Each per-image vector
 * is first filled with null handles sized to the swapchain image count, so a failure partway
 * leaves only real handles or nulls for destroySwapchainResources to release. recreateSwapchain
 * waits for the device, shuts the GUI and upscaling down, and rebuilds; on any failure it destroys
 * everything, leaving swapchain_ null for restoreLostSwapchain to detect.
 */
#include <array>
#include <iostream>

#include "platform/sdl/sdl3_video.h"
#include "render/device_selection.h"
#include "render/vulkan_context.h"

namespace velmor {

namespace {

// Two 16-bit float channels. The scene pass uses this constant for attachment 1 and
// createMotionVectorTargets uses it for the images, so the two always agree.
constexpr VkFormat kMotionVectorFormat = VK_FORMAT_R16G16_SFLOAT;

// Builds a single-sampled attachment whose stencil load and store are both ignored. Every render
// pass in this file uses it, so none of them keeps stencil contents.
VkAttachmentDescription attachment(VkFormat format, VkAttachmentLoadOp load, VkAttachmentStoreOp store,
                                   VkImageLayout initial, VkImageLayout final) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = load;
    a.storeOp = store;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = initial;
    a.finalLayout = final;
    return a;
}

// Skips null entries, so vectors pre-filled with VK_NULL_HANDLE and only partly created can be
// passed. Clearing afterwards makes a second call a no-op.
template <typename Handle, typename Destroy>
void destroyAll(std::vector<Handle>& handles, Destroy destroy) {
    for (Handle& h : handles)
        if (h != VK_NULL_HANDLE) destroy(h);
    handles.clear();
}

}  // namespace

// Makes a one-mip, one-layer 2D image sized to swapchainExtent_, so the extent must be stored
// before any caller runs. The outputs are nulled first. After a later step fails, whatever was
// already created stays in the out-parameters. Every caller passes elements of member vectors,
// which destroySwapchainResources releases.
bool VulkanContext::createTargetImage(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                                      VkImage& image, VkDeviceMemory& memory, VkImageView& view) {
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {swapchainExtent_.width, swapchainExtent_.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device_, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, image, &requirements);
    std::string typeError;
    // typeError may come back empty on failure, so it is printed only when it has text.
    if (!allocateDeviceMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false, memory, &typeError)) {
        if (!typeError.empty()) std::cerr << typeError << std::endl;
        return false;
    }
    // Offset 0, because the allocation was sized from this one image's requirements.
    if (vkBindImageMemory(device_, image, memory, 0) != VK_SUCCESS) return false;
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    // Aspect as given, mip level 0 with one level, array layer 0 with one layer.
    viewInfo.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(device_, &viewInfo, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Returns false at the first failed step. Objects created before that point stay in members for
// destroySwapchainResources.
bool VulkanContext::createSwapchain() {
    const SwapchainSupport support = querySwapchainSupport(physicalDevice_);
    // A surface reporting no formats or no present modes cannot be presented to, so nothing is
    // created.
    if (support.formats.empty() || support.presentModes.empty()) return false;
    const VkSurfaceFormatKHR surfaceFormat = chooseSurfaceFormat(support.formats);
    presentMode_ = choosePresentMode(support.presentModes, vsync_ != 0);
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Pixel size rather than window units is passed to chooseSwapExtent, together with the surface
    // capabilities.
    sdl::GetWindowSizeInPixels(window_, &pixelWidth, &pixelHeight);
    const VkExtent2D extent = chooseSwapExtent(support.capabilities, pixelWidth, pixelHeight);

    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface_;
    info.minImageCount = chooseImageCount(support.capabilities);
    info.imageFormat = surfaceFormat.format;
    info.imageColorSpace = surfaceFormat.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // TRANSFER_DST lets copies write into swapchain images. The overlay pass's dependency waits on
    // transfer writes for this reason.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // A multi-GPU worker also needs to read its swapchain images out with transfers. It refuses a
    // surface that cannot offer TRANSFER_SRC instead of creating images it could not copy from.
    if (isMultiGpuWorker_) {
        if (!(support.capabilities.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
            std::cerr << "[MultiGPU] Worker surface cannot expose TRANSFER_SRC swapchain images" << std::endl;
            return false;
        }
        info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    }
    // Both optionals are dereferenced, so the queue families must be chosen before this runs. info
    // points into this array, which lives until vkCreateSwapchainKHR returns.
    const uint32_t families[] = {*graphicsFamily_, *presentFamily_};
    // When graphics and present are different families, concurrent sharing lets both queues use
    // the images without ownership transfers.
    if (*graphicsFamily_ != *presentFamily_) {
        info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    } else {
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    info.preTransform = support.capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = static_cast<VkPresentModeKHR>(presentMode_);
    info.clipped = VK_TRUE;
    // Declared outside the if so that info.pNext still points at live memory when the swapchain is
    // created.
    VkDeviceGroupSwapchainCreateInfoKHR groupInfo{};
    if (linkedSplitFrameActive_) {
        groupInfo.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SWAPCHAIN_CREATE_INFO_KHR;
        groupInfo.modes = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR;
        info.pNext = &groupInfo;
    }
    if (vkCreateSwapchainKHR(device_, &info, nullptr, &swapchain_) != VK_SUCCESS) {
        swapchain_ = VK_NULL_HANDLE;
        return false;
    }

    // Uses the count-then-fill pattern. The second resize trims the vector to the number of images
    // actually written.
    uint32_t imageCount = 0;
    if (vkGetSwapchainImagesKHR(device_, swapchain_, &imageCount, nullptr) != VK_SUCCESS) return false;
    swapchainImages_.resize(imageCount);
    if (vkGetSwapchainImagesKHR(device_, swapchain_, &imageCount, swapchainImages_.data()) != VK_SUCCESS) return false;
    swapchainImages_.resize(imageCount);
    // Stored before the targets are built, since createTargetImage reads swapchainExtent_ and the
    // passes read swapchainFormat_.
    swapchainFormat_ = surfaceFormat.format;
    swapchainExtent_ = extent;
    // Null-filled first, so a failed view creation leaves the remaining slots null for destroyAll
    // to skip.
    swapchainImageViews_.assign(imageCount, VK_NULL_HANDLE);
    for (uint32_t i = 0; i < imageCount; ++i) {
        VkImageViewCreateInfo viewInfo{};
        viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image = swapchainImages_[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = swapchainFormat_;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(device_, &viewInfo, nullptr, &swapchainImageViews_[i]) != VK_SUCCESS) {
            swapchainImageViews_[i] = VK_NULL_HANDLE;
            return false;
        }
    }

    // Depth comes first because the scene pass needs depthFormat_. The motion and depth views must
    // exist before any framebuffer is built. Bootstrap pipelines are built last, after every
    // render pass exists.
    if (!createDepthResources() || !createMotionVectorTargets()) return false;
    if (!createSwapchainScenePass()) return false;
    if (!createSceneTargets() || !createSwapchainFramebuffers()) return false;
    return createBootstrapPipelines();
}

bool VulkanContext::createDepthResources() {
    // The lambda reports optimal-tiling features for each candidate format. VK_FORMAT_UNDEFINED
    // means no candidate was accepted.
    depthFormat_ = chooseDepthFormat([this](VkFormat f) {
        VkFormatProperties p{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice_, f, &p);
        return p.optimalTilingFeatures;
    });
    if (depthFormat_ == VK_FORMAT_UNDEFINED) return false;
    const size_t n = swapchainImages_.size();
    depthImages_.assign(n, VK_NULL_HANDLE);
    depthMemories_.assign(n, VK_NULL_HANDLE);
    depthViews_.assign(n, VK_NULL_HANDLE);
    for (size_t i = 0; i < n; ++i) {
        // One depth image per swapchain image. SAMPLED usage lets later passes read depth, which
        // the scene passes leave in DEPTH_STENCIL_READ_ONLY_OPTIMAL.
        if (!createTargetImage(depthFormat_, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                               VK_IMAGE_ASPECT_DEPTH_BIT, depthImages_[i], depthMemories_[i], depthViews_[i]))
            return false;
    }
    return true;
}

bool VulkanContext::createMotionVectorTargets() {
    const size_t n = swapchainImages_.size();
    motionImages_.assign(n, VK_NULL_HANDLE);
    motionMemories_.assign(n, VK_NULL_HANDLE);
    motionViews_.assign(n, VK_NULL_HANDLE);
    // One motion target per swapchain image. Both scene passes leave it in
    // SHADER_READ_ONLY_OPTIMAL for sampling.
    for (size_t i = 0; i < n; ++i) {
        if (!createTargetImage(kMotionVectorFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, motionImages_[i], motionMemories_[i], motionViews_[i]))
            return false;
    }
    return true;
}

namespace {

// Attachments are in a fixed order: colour 0, motion 1, depth 2. Framebuffers must list their
// views in that same order. All three are cleared on load from UNDEFINED, so earlier contents are
// discarded. The caller picks the final colour layout and whether depth is kept.
bool createScenePass(VkDevice device, VkFormat colorFormat, VkImageLayout colorFinal, VkFormat depthFormat,
                     VkAttachmentStoreOp depthStore, VkRenderPass& pass) {
    const std::array<VkAttachmentDescription, 3> attachments{
        attachment(colorFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                   colorFinal),
        attachment(kMotionVectorFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                   VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
        attachment(depthFormat, VK_ATTACHMENT_LOAD_OP_CLEAR, depthStore, VK_IMAGE_LAYOUT_UNDEFINED,
                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL)};
    const std::array<VkAttachmentReference, 2> colorRefs{
        VkAttachmentReference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        VkAttachmentReference{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}};
    const VkAttachmentReference depthRef{2, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorRefs.size());
    subpass.pColorAttachments = colorRefs.data();
    subpass.pDepthStencilAttachment = &depthRef;
    // Makes this pass's colour and depth writes wait for the same stages of earlier submitted
    // work, so a reused target is not written while earlier use still runs.
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask = dependency.srcStageMask;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = static_cast<uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) {
        pass = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// views becomes pAttachments in order, so its length and order must match the pass's attachments.
// For example, a scene pass takes three views and the overlay pass takes one.
bool createFramebuffer(VkDevice device, VkRenderPass pass, const std::vector<VkImageView>& views, VkExtent2D extent,
                       VkFramebuffer& framebuffer) {
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = pass;
    info.attachmentCount = static_cast<uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = extent.width;
    info.height = extent.height;
    info.layers = 1;
    if (vkCreateFramebuffer(device, &info, nullptr, &framebuffer) != VK_SUCCESS) {
        framebuffer = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

}  // namespace

// Depth is discarded after this pass. Colour ends in COLOR_ATTACHMENT_OPTIMAL, the layout the
// overlay pass declares as its initial one. Framebuffer i pairs swapchain view i with motion and
// depth view i.
bool VulkanContext::createSwapchainScenePass() {
    if (!createScenePass(device_, swapchainFormat_, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, depthFormat_,
                         VK_ATTACHMENT_STORE_OP_DONT_CARE, sceneRenderPass_))
        return false;
    sceneFramebuffers_.assign(swapchainImages_.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < swapchainImages_.size(); ++i) {
        if (!createFramebuffer(device_, sceneRenderPass_, {swapchainImageViews_[i], motionViews_[i], depthViews_[i]},
                               swapchainExtent_, sceneFramebuffers_[i]))
            return false;
    }
    return true;
}

// Offscreen colour uses the swapchain format and adds SAMPLED and TRANSFER_SRC, so the scene can
// be read by shaders or copied out.
bool VulkanContext::createSceneTargets() {
    const size_t n = swapchainImages_.size();
    sceneColorImages_.assign(n, VK_NULL_HANDLE);
    sceneColorMemories_.assign(n, VK_NULL_HANDLE);
    sceneColorViews_.assign(n, VK_NULL_HANDLE);
    for (size_t i = 0; i < n; ++i) {
        if (!createTargetImage(swapchainFormat_,
                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, sceneColorImages_[i], sceneColorMemories_[i],
                               sceneColorViews_[i]))
            return false;
    }
    // Unlike the swapchain scene pass, this one stores depth and leaves colour in
    // SHADER_READ_ONLY_OPTIMAL for sampling.
    if (!createScenePass(device_, swapchainFormat_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, depthFormat_,
                         VK_ATTACHMENT_STORE_OP_STORE, offscreenRenderPass_))
        return false;
    offscreenFramebuffers_.assign(n, VK_NULL_HANDLE);
    for (size_t i = 0; i < n; ++i) {
        // Uses the same motion and depth images as the swapchain scene framebuffers of the same
        // index, so both passes write one set of them.
        if (!createFramebuffer(device_, offscreenRenderPass_, {sceneColorViews_[i], motionViews_[i], depthViews_[i]},
                               swapchainExtent_, offscreenFramebuffers_[i]))
            return false;
    }
    return true;
}

bool VulkanContext::createSwapchainFramebuffers() {
    // LOAD keeps what is already in the swapchain image, so the image must be in
    // COLOR_ATTACHMENT_OPTIMAL when this pass begins. The pass hands it over in PRESENT_SRC_KHR.
    const VkAttachmentDescription color =
        attachment(swapchainFormat_, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                   VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colorRef;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    // Waits for earlier colour writes and transfer writes into the swapchain image before the
    // overlay reads or writes it.
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 1;
    info.pAttachments = &color;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    if (vkCreateRenderPass(device_, &info, nullptr, &overlayRenderPass_) != VK_SUCCESS) {
        overlayRenderPass_ = VK_NULL_HANDLE;
        return false;
    }
    overlayFramebuffers_.assign(swapchainImages_.size(), VK_NULL_HANDLE);
    for (size_t i = 0; i < swapchainImages_.size(); ++i) {
        if (!createFramebuffer(device_, overlayRenderPass_, {swapchainImageViews_[i]}, swapchainExtent_,
                               overlayFramebuffers_[i]))
            return false;
    }
    return true;
}

// Bindings 0 to 6 are always present. Binding 7 is added only with hardware ray tracing, and the
// box-hierarchy binding always follows, so its number must differ from 0 to 7.
bool VulkanContext::createSceneDescriptors() {
    const bool hardware = hardwareRayTracingActive();
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    const auto add = [&](uint32_t binding, VkDescriptorType type, VkShaderStageFlags stages) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = binding;
        b.descriptorType = type;
        b.descriptorCount = 1;
        b.stageFlags = stages;
        bindings.push_back(b);
    };
    add(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    add(4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(5, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    add(6, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT);
    if (hardware) add(7, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, VK_SHADER_STAGE_FRAGMENT_BIT);
    // Added beside the boxes: their hierarchy, which the SOFTWARE GPU path traverses.
    add(kSceneDataBindingBoxHierarchy, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VK_SHADER_STAGE_FRAGMENT_BIT);
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = static_cast<uint32_t>(bindings.size());
    layoutInfo.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &sceneSetLayout_) != VK_SUCCESS) {
        sceneSetLayout_ = VK_NULL_HANDLE;
        return false;
    }
    // The counts are per-set counts times two. Five storage buffers (0, 1, 2, 4, 6) × 2 = 10, two
    // uniform buffers (3, 5) × 2 = 4, and one acceleration structure × 2 = 2. The texel buffers
    // scale with kFramesInFlight.
    std::vector<VkDescriptorPoolSize> sizes{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 10},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, kFramesInFlight}};
    if (hardware) sizes.push_back({VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 2});
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = kFramesInFlight;
    poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    if (vkCreateDescriptorPool(device_, &poolInfo, nullptr, &scenePool_) != VK_SUCCESS) {
        scenePool_ = VK_NULL_HANDLE;
        return false;
    }
    // The layout array lists two entries, one per set allocated below.
    const std::array<VkDescriptorSetLayout, kFramesInFlight> layouts{sceneSetLayout_, sceneSetLayout_};
    std::array<VkDescriptorSet, kFramesInFlight> sets{};
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = scenePool_;
    alloc.descriptorSetCount = kFramesInFlight;
    alloc.pSetLayouts = layouts.data();
    if (vkAllocateDescriptorSets(device_, &alloc, sets.data()) != VK_SUCCESS) return false;
    // Set i becomes sceneData_[i]'s descriptor set, so frame slot i always writes its own set.
    for (uint32_t i = 0; i < kFramesInFlight; ++i) sceneData_[i].descriptorSet = sets[i];
    return true;
}

bool VulkanContext::recreateSwapchain() {
    int width = 0;
    int height = 0;
    sdl::GetWindowSizeInPixels(window_, &width, &height);
    // A zero-sized window, such as a minimized one, reports success without touching the current
    // swapchain, which may still be null.
    if (width < 1 || height < 1) return true;
    // In-flight frames may still use the objects destroyed below, so the device must be idle
    // first.
    vkDeviceWaitIdle(device_);
    const bool guiWasReady = guiReady_ != 0;
    if (guiWasReady) shutdownImGui();
    // Upscaling is shut down and set up again around the rebuild, because setupUpscaling runs only
    // after the new targets exist.
    shutdownUpscaling();
    destroySwapchainResources();
    if (createSwapchain()) {
        if (setupUpscaling()) {
            // The targets are new, so timestamps, history and jitter restart from zero instead of
            // mixing in the old frames.
            timestampsWritten_.fill(0);
            historyValid_ = 0;
            jitterFrameCounter_ = 0;
            // The GUI's pipeline belongs to the overlay pass just rebuilt, so the GUI comes back with it.
            return guiWasReady ? initImGui() : true;
        }
        shutdownUpscaling();
    }
    // Any failure tears down what was partly built, leaving swapchain_ null for
    // restoreLostSwapchain to notice. The GUI stays shut down in that case.
    destroySwapchainResources();
    return false;
}

bool VulkanContext::restoreLostSwapchain() {
    // An existing swapchain means nothing is lost.
    if (swapchain_ != VK_NULL_HANDLE) return true;
    if (recreateSwapchain()) {
        // recreateSwapchain also returns true for a zero-sized window without building anything.
        // The recorded reason is cleared only once a swapchain really exists.
        if (swapchain_ != VK_NULL_HANDLE) swapchainLossReason_.clear();
        return true;
    }
    std::cerr << "[Renderer] No swapchain to draw into ("
              << (swapchainLossReason_.empty() ? "swapchain rebuild failed" : swapchainLossReason_)
              << ") and rebuilding it failed again" << std::endl;
    return false;
}

void VulkanContext::destroySwapchainResources() {
    // With no device there is nothing to destroy. Swapchain images belong to the swapchain, so the
    // list is only cleared.
    if (device_ == VK_NULL_HANDLE) {
        swapchainImages_.clear();
        return;
    }
    VkDevice d = device_;
    // Framebuffers go before the render passes and views they reference.
    destroyAll(overlayFramebuffers_, [d](VkFramebuffer h) { vkDestroyFramebuffer(d, h, nullptr); });
    if (overlayRenderPass_) vkDestroyRenderPass(d, overlayRenderPass_, nullptr);
    overlayRenderPass_ = VK_NULL_HANDLE;
    destroyAll(offscreenFramebuffers_, [d](VkFramebuffer h) { vkDestroyFramebuffer(d, h, nullptr); });
    if (offscreenRenderPass_) vkDestroyRenderPass(d, offscreenRenderPass_, nullptr);
    offscreenRenderPass_ = VK_NULL_HANDLE;
    destroyAll(sceneColorViews_, [d](VkImageView h) { vkDestroyImageView(d, h, nullptr); });
    destroyAll(sceneColorImages_, [d](VkImage h) { vkDestroyImage(d, h, nullptr); });
    destroyAll(sceneColorMemories_, [d](VkDeviceMemory h) { vkFreeMemory(d, h, nullptr); });
    destroyAll(sceneFramebuffers_, [d](VkFramebuffer h) { vkDestroyFramebuffer(d, h, nullptr); });
    // Pipelines and their layout are released here along with the passes, so each rebuild starts
    // without them.
    if (pipeline_) vkDestroyPipeline(d, pipeline_, nullptr);
    pipeline_ = VK_NULL_HANDLE;
    if (untracedPipeline_) vkDestroyPipeline(d, untracedPipeline_, nullptr);
    untracedPipeline_ = VK_NULL_HANDLE;
    if (depthPrepassPipeline_) vkDestroyPipeline(d, depthPrepassPipeline_, nullptr);
    depthPrepassPipeline_ = VK_NULL_HANDLE;
    if (pipelineLayout_) vkDestroyPipelineLayout(d, pipelineLayout_, nullptr);
    pipelineLayout_ = VK_NULL_HANDLE;
    if (sceneRenderPass_) vkDestroyRenderPass(d, sceneRenderPass_, nullptr);
    sceneRenderPass_ = VK_NULL_HANDLE;
    destroyAll(depthViews_, [d](VkImageView h) { vkDestroyImageView(d, h, nullptr); });
    destroyAll(depthImages_, [d](VkImage h) { vkDestroyImage(d, h, nullptr); });
    destroyAll(depthMemories_, [d](VkDeviceMemory h) { vkFreeMemory(d, h, nullptr); });
    destroyAll(motionViews_, [d](VkImageView h) { vkDestroyImageView(d, h, nullptr); });
    destroyAll(motionImages_, [d](VkImage h) { vkDestroyImage(d, h, nullptr); });
    destroyAll(motionMemories_, [d](VkDeviceMemory h) { vkFreeMemory(d, h, nullptr); });
    destroyAll(swapchainImageViews_, [d](VkImageView h) { vkDestroyImageView(d, h, nullptr); });
    // Swapchain images are not destroyed one by one. They go with the swapchain, which is
    // destroyed last, after the views made on its images.
    swapchainImages_.clear();
    if (swapchain_) vkDestroySwapchainKHR(d, swapchain_, nullptr);
    swapchain_ = VK_NULL_HANDLE;
}

}  // namespace velmor
