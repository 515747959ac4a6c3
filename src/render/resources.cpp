/*
 * Uploads meshes and textures to this GPU's device-local memory and returns 1-based handles, with
 * 0 meaning failure or no resource. Meshes sit in meshes_, where a destroyed slot is reset in
 * place and the first free slot is reused by the next upload. Textures are only appended to
 * textures_, up to kMaxTextures. A texture upload stages its whole mip chain in a host-visible
 * buffer, copies it into an image with a one-shot command buffer, then writes a view and the
 * shared sampler_ into a descriptor set from texturePool_, which textureHandle hands out as a
 * 64-bit value. createTextureDescriptors builds the layout, pool and sampler that texture uploads
 * allocate from, then requires its white 1x1 texture to come back as handle 1.
 */
#include <cstring>
#include <iostream>

#include "render/gpu_resources.h"
#include "render/vulkan_context.h"

namespace velmor {

uint32_t VulkanContext::uploadMeshToThisGpu(const MeshData& mesh) {
    // Empty vertex or index lists give the "no mesh" handle 0 before any GPU memory is allocated.
    if (device_ == VK_NULL_HANDLE || mesh.vertices.empty() || mesh.indices.empty()) return 0;
    MeshRecord record;
    if (!uploadDeviceLocalBuffer(mesh.vertices.data(), mesh.vertices.size() * sizeof(MeshVertex),
                                 VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, record.vertexBuffer, record.vertexMemory))
        return 0;
    if (!uploadDeviceLocalBuffer(mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t),
                                 VK_BUFFER_USAGE_INDEX_BUFFER_BIT, record.indexBuffer, record.indexMemory)) {
        // The vertex buffer is not yet stored in any record table, so it has to be released here
        // or nothing would ever free it.
        vkDestroyBuffer(device_, record.vertexBuffer, nullptr);
        vkFreeMemory(device_, record.vertexMemory, nullptr);
        return 0;
    }
    // indexCount counts indices, not triangles; 36 indices are drawn as 12 triangles, which is
    // what the log line reports.
    record.indexCount = static_cast<uint32_t>(mesh.indices.size());
    uint32_t handle = 0;
    bool reused = false;
    // A handle is the slot index plus one, keeping 0 free for failure; if slot 2 was destroyed,
    // the next upload lands there and gets handle 3 again.
    for (size_t i = 0; i < meshes_.size(); ++i) {
        if (meshes_[i].isFree()) {
            meshes_[i] = record;
            handle = static_cast<uint32_t>(i + 1);
            reused = true;
            break;
        }
    }
    // With no free slot the record is appended and the handle is the new size, so a fifth record
    // gets handle 5.
    if (!reused) {
        meshes_.push_back(record);
        handle = static_cast<uint32_t>(meshes_.size());
    }
    // The optimizer keys the mesh's local bounding box by the same handle, which is why destroy
    // forgets it under that handle.
    optimizer_.setMeshBox(handle, meshLocalBox(mesh));
    std::cout << "[Renderer] Mesh upload DEVICE_LOCAL handle=" << handle << (reused ? " (reused)" : "")
              << " verts=" << mesh.vertices.size() << " tris=" << mesh.indices.size() / 3 << std::endl;
    return handle;
}

void VulkanContext::destroyMeshOnThisGpu(uint32_t mesh) {
    // Handle 0, handles past the table and slots already free are ignored, so destroying the same
    // handle twice does nothing the second time.
    if (mesh == 0 || mesh > meshes_.size() || meshes_[mesh - 1].isFree() || device_ == VK_NULL_HANDLE) return;
    // Waiting for the whole device keeps any frame still in flight from reading buffers that are
    // about to be destroyed; this stalls the GPU on every destroy.
    vkDeviceWaitIdle(device_);
    MeshRecord& record = meshes_[mesh - 1];
    if (record.vertexBuffer) vkDestroyBuffer(device_, record.vertexBuffer, nullptr);
    if (record.vertexMemory) vkFreeMemory(device_, record.vertexMemory, nullptr);
    if (record.indexBuffer) vkDestroyBuffer(device_, record.indexBuffer, nullptr);
    if (record.indexMemory) vkFreeMemory(device_, record.indexMemory, nullptr);
    // The slot is reset rather than erased, so later meshes keep their indices and therefore their
    // handles.
    record = MeshRecord{};
    optimizer_.forgetMeshBox(mesh);
}

void VulkanContext::releaseTexture(TextureRecord& record) {
    if (device_ != VK_NULL_HANDLE) {
        // Freeing a single set from the pool is allowed only because the pool is created with the
        // free-descriptor-set flag.
        if (record.descriptorSet && texturePool_) vkFreeDescriptorSets(device_, texturePool_, 1, &record.descriptorSet);
        if (record.view) vkDestroyImageView(device_, record.view, nullptr);
        if (record.image) vkDestroyImage(device_, record.image, nullptr);
        if (record.memory) vkFreeMemory(device_, record.memory, nullptr);
    }
    // The record is cleared even with no device, so a caller never keeps stale handles.
    record = TextureRecord{};
}

uint32_t VulkanContext::uploadTextureToThisGpu(const TextureData& texture) {
    if (device_ == VK_NULL_HANDLE || texture.width < 1 || texture.height < 1 || texture.bytes.empty()) return 0;
    const VkFormat format = textureVulkanFormat(texture.format);
    // A format code that has no Vulkan mapping is rejected here, before anything is allocated.
    if (format == VK_FORMAT_UNDEFINED) return 0;
    VkFormatProperties formatProperties{};
    vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &formatProperties);
    // The format must be sampleable with optimal tiling on this GPU; block-compressed formats can
    // be missing on some devices.
    if (!(formatProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) {
        std::cerr << "[Renderer] Texture format unsupported by GPU: " << static_cast<int>(format) << std::endl;
        return 0;
    }
    const auto width = static_cast<uint32_t>(texture.width);
    const auto height = static_cast<uint32_t>(texture.height);
    const bool compressed = isBlockCompressedFormat(texture.format);

    std::vector<uint8_t> generated;
    const std::vector<uint8_t>* data = &texture.bytes;
    uint32_t mipCount = texture.mipCount;
    if (compressed) {
        // A zero or overlong chain would make Vulkan read levels that do not exist.
        if (mipCount == 0 || mipCount > fullMipCount(width, height)) {
            std::cerr << "[Renderer] Texture mip count invalid: " << mipCount << " for " << width << "x" << height
                      << std::endl;
            return 0;
        }
    } else {
        // RGBA8 input needs at least a full level 0 of 4 bytes per pixel, e.g. 64x32 needs 8192
        // bytes; from here on data points at the generated chain instead of the caller's bytes.
        if (texture.bytes.size() < uint64_t{width} * height * 4) return 0;
        generated = generateRgbaMips(texture, mipCount);
        data = &generated;
    }
    // One size check for both paths ensures the per-level offsets computed below never run past
    // the staged bytes.
    if (data->size() < textureChainBytes(texture.format, width, height, mipCount)) return 0;
    // Textures are never removed from textures_, so this cap matches the pool's set count and
    // keeps descriptor allocation from running out.
    if (textures_.size() >= kMaxTextures) return 0;

    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    if (!createBuffer(data->size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, staging,
                      stagingMemory))
        return 0;
    // Every exit after the staging buffer exists goes through this lambda, success included.
    const auto releaseStaging = [&] {
        vkDestroyBuffer(device_, staging, nullptr);
        vkFreeMemory(device_, stagingMemory, nullptr);
    };
    void* mapped = nullptr;
    if (vkMapMemory(device_, stagingMemory, 0, data->size(), 0, &mapped) != VK_SUCCESS) {
        releaseStaging();
        return 0;
    }
    // The memory is host-coherent, so no flush is needed before unmapping.
    std::memcpy(mapped, data->data(), data->size());
    vkUnmapMemory(device_, stagingMemory);

    TextureRecord record;
    record.vulkanFormat = static_cast<uint32_t>(format);
    record.mipCount = mipCount;
    record.blockCompressed = compressed ? 1 : 0;
    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = format;
    imageInfo.extent = {width, height, 1};
    imageInfo.mipLevels = mipCount;
    imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device_, &imageInfo, nullptr, &record.image) != VK_SUCCESS) {
        record.image = VK_NULL_HANDLE;
        releaseStaging();
        return 0;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, record.image, &requirements);
    // From here each step runs only if all earlier ones succeeded, and the cleanup after the
    // command buffer work handles every failure point in one place.
    bool ok = allocateDeviceMemory(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false, record.memory);
    if (ok) ok = vkBindImageMemory(device_, record.image, record.memory, 0) == VK_SUCCESS;

    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (ok) {
        VkCommandBufferAllocateInfo cmdAlloc{};
        cmdAlloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        cmdAlloc.commandPool = commandPool_;
        cmdAlloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cmdAlloc.commandBufferCount = 1;
        ok = vkAllocateCommandBuffers(device_, &cmdAlloc, &cmd) == VK_SUCCESS;
        if (!ok) cmd = VK_NULL_HANDLE;
    }
    if (ok) {
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        ok = vkBeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
    }
    if (ok) {
        // All mip levels move from UNDEFINED to transfer-destination at once; discarding the old
        // contents is fine because the image is new.
        VkImageMemoryBarrier toTransfer{};
        toTransfer.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        toTransfer.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        toTransfer.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toTransfer.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toTransfer.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        toTransfer.image = record.image;
        toTransfer.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipCount, 0, 1};
        toTransfer.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &toTransfer);
        std::vector<VkBufferImageCopy> regions;
        uint64_t offset = 0;
        uint32_t w = width;
        uint32_t h = height;
        // Regions walk the packed chain largest first: each level starts where the previous
        // level's bytes end, and the extent halves with a floor of 1, so 8x4 gives levels 8x4,
        // 4x2, 2x1 and 1x1.
        for (uint32_t level = 0; level < mipCount; ++level) {
            VkBufferImageCopy region{};
            region.bufferOffset = offset;
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            region.imageExtent = {w, h, 1};
            regions.push_back(region);
            offset += textureLevelBytes(texture.format, w, h);
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
        vkCmdCopyBufferToImage(cmd, staging, record.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               static_cast<uint32_t>(regions.size()), regions.data());
        // The second barrier reuses the same subresource range and hands the image to
        // fragment-shader reads, the only stage the texture set layout exposes.
        VkImageMemoryBarrier toShader = toTransfer;
        toShader.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        toShader.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        toShader.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        toShader.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &toShader);
        // The staging buffer is destroyed just below, so the copy has to be complete by the time
        // submitImmediate returns.
        ok = vkEndCommandBuffer(cmd) == VK_SUCCESS && submitImmediate(cmd);
    }
    // The command buffer is freed on both success and failure paths.
    if (cmd) vkFreeCommandBuffers(device_, commandPool_, 1, &cmd);
    releaseStaging();

    if (ok) {
        VkImageViewCreateInfo viewInfo{};
        viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image = record.image;
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = format;
        viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipCount, 0, 1};
        if (vkCreateImageView(device_, &viewInfo, nullptr, &record.view) != VK_SUCCESS) {
            record.view = VK_NULL_HANDLE;
            ok = false;
        }
    }
    if (ok) {
        VkDescriptorSetAllocateInfo setAlloc{};
        setAlloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        setAlloc.descriptorPool = texturePool_;
        setAlloc.descriptorSetCount = 1;
        setAlloc.pSetLayouts = &textureSetLayout_;
        if (vkAllocateDescriptorSets(device_, &setAlloc, &record.descriptorSet) != VK_SUCCESS) {
            record.descriptorSet = VK_NULL_HANDLE;
            ok = false;
        }
    }
    if (!ok) {
        // A half-made texture never enters the table; its image and memory go at once.
        releaseTexture(record);
        return 0;
    }
    // Every texture is paired with the shared sampler_, so all of them get the same linear
    // filtering and repeat addressing.
    VkDescriptorImageInfo imageDescriptor{sampler_, record.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = record.descriptorSet;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &imageDescriptor;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);

    // The handle is the 1-based position in textures_; since entries are never removed, a handle
    // stays valid for the table's lifetime.
    textures_.push_back(record);
    const auto handle = static_cast<uint32_t>(textures_.size());
    std::cout << "[Renderer] Texture upload " << (compressed ? "BC" : "RGBA") << " " << width << "x" << height
              << " mips=" << mipCount << " handle=" << handle << std::endl;
    return handle;
}

// Out-of-range handles, including 0, return 0; otherwise the descriptor set itself is returned as
// an opaque 64-bit value.
uint64_t VulkanContext::textureHandle(uint32_t texture) {
    if (texture == 0 || texture > textures_.size()) return 0;
    return reinterpret_cast<uint64_t>(textures_[texture - 1].descriptorSet);
}

bool VulkanContext::createTextureDescriptors() {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    if (vkCreateDescriptorSetLayout(device_, &layoutInfo, nullptr, &textureSetLayout_) != VK_SUCCESS) {
        textureSetLayout_ = VK_NULL_HANDLE;
        return false;
    }
    // One combined image-sampler per set and kMaxTextures sets give exactly one set for each
    // texture the table can hold.
    const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kMaxTextures};
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Sets are freed individually only when a half-made texture is abandoned.
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = kMaxTextures;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(device_, &poolInfo, nullptr, &texturePool_) != VK_SUCCESS) {
        texturePool_ = VK_NULL_HANDLE;
        return false;
    }
    VkSamplerCreateInfo samplerInfo{};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    samplerInfo.minLod = 0.0f;
    // maxLod 16 lets sampling reach every level of chains up to 16 levels deep.
    samplerInfo.maxLod = 16.0f;
    samplerInfo.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
    samplerInfo.anisotropyEnable = samplerAnisotropy_ ? VK_TRUE : VK_FALSE;
    // Anisotropy is enabled only when samplerAnisotropy_ is set, and then uses
    // maxSamplerAnisotropy_; otherwise 1.0 means plain filtering.
    samplerInfo.maxAnisotropy = samplerAnisotropy_ ? maxSamplerAnisotropy_ : 1.0f;
    if (vkCreateSampler(device_, &samplerInfo, nullptr, &sampler_) != VK_SUCCESS) {
        sampler_ = VK_NULL_HANDLE;
        return false;
    }
    if (!createSceneDescriptors()) return false;
    TextureData white;
    white.width = 1;
    white.height = 1;
    white.mipCount = 1;
    white.format = kTextureRgba8;
    white.bytes = {255, 255, 255, 255};
    // The white texture has to be the first entry in textures_; the check fails if any texture was
    // uploaded before this call.
    return uploadTexture(white) == 1;
}

bool VulkanContext::uploadGeometryKit() {
    // kitRanges_ is filled here with the vertex counts of the kit's shapes, which the log line
    // below reports.
    const std::vector<MeshVertex> vertices = buildGeometryKit(kitRanges_);
    const VkDeviceSize size = vertices.size() * sizeof(MeshVertex);
    if (!createBuffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, kitHostBuffer_,
                      kitHostMemory_))
        return false;
    void* mapped = nullptr;
    if (vkMapMemory(device_, kitHostMemory_, 0, size, 0, &mapped) != VK_SUCCESS) return false;
    std::memcpy(mapped, vertices.data(), static_cast<size_t>(size));
    vkUnmapMemory(device_, kitHostMemory_);
    // The host-visible buffer is kept alongside the device-local copy, so both stay live in the
    // kit members.
    if (!createBuffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                      VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, kitDeviceBuffer_, kitDeviceMemory_))
        return false;
    if (!copyBufferImmediate(kitHostBuffer_, kitDeviceBuffer_, size)) return false;
    std::cout << "[Renderer] Geometry kit: HOST_VISIBLE baseline + DEVICE_LOCAL optimized | box="
              << kitRanges_.boxVertexCount << " verts cylinder=" << kitRanges_.cylinderVertexCount << " verts"
              << std::endl;
    return true;
}

}  // namespace velmor
