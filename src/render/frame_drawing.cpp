/*
 * Records, submits and presents one frame on the Vulkan device, and fills the per-frame shader
 * data that frame reads. drawFrame runs the steps in order: size and swapchain checks, an optional
 * split that hands a strip to a worker GPU, a wait on the slot's fence, the timestamp read-back,
 * render scale and jitter, image acquire, then uploadFrameShaderData and
 * buildHardwareRayTracingScene. It then records the scene pass through VulkanDrawSink and
 * recordSceneDraws, blits or upscales, composites the worker's strip, draws the overlay, and
 * submits and presents. Fences, command buffers, scene descriptor sets and the instance and
 * indirect buffers are all indexed by frameSlot_, which advances only when a frame completes.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/sdl/sdl3_video.h"
#include "core/job_system.h"
#include "render/box_hierarchy.h"
#include "render/device_selection.h"
#include "render/image_barrier.h"
#include "render/vulkan_context.h"

namespace velmor {

namespace {

// Binding numbers start at 0, so a record's index in uploadFrameShaderData equals its binding
// number for every record but the hierarchy; sceneDataBufferUsage relies on this when it compares
// buffer indices with these binding constants.
constexpr uint32_t kSceneDataBindingLights = 0;
constexpr uint32_t kSceneDataBindingFrameConstants = 3;
constexpr uint32_t kSceneDataBindingRayParams = 5;
// The hierarchy's buffer comes after those of bindings 0 to 6.
constexpr uint32_t kSceneBufferHierarchy = kSceneDataBindings - 1;

// The usage chosen here also decides each buffer's descriptor type and range in the write loop.
// The hierarchy is read through a uniform texel view, the two fixed-size records (frame constants
// and ray parameters) are uniform buffers, and every variable-length list is a storage buffer.
VkBufferUsageFlags sceneDataBufferUsage(uint32_t buffer) {
    if (buffer == kSceneBufferHierarchy) return VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    if (buffer == kSceneDataBindingFrameConstants || buffer == kSceneDataBindingRayParams)
        return VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    return VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
}

// Records draws straight into the frame's command buffer.
class VulkanDrawSink final : public DrawCommandSink {
public:
    // meshes_ is held by reference, so the sink must not outlive the mesh table. The indirect
    // buffer is kept as a pointer to the slot's handle and read at each indirect draw, so a handle
    // set by the upload callback after construction is the one drawn from.
    VulkanDrawSink(VkCommandBuffer cmd, VkPipelineLayout layout, VkBuffer instanceBuffer, VkBuffer kitDevice,
                   VkBuffer kitHost, const std::vector<MeshRecord>& meshes,
                   std::function<bool(const std::vector<VkDrawIndirectCommand>&)> upload, VkBuffer* indirectBuffer)
        : cmd_(cmd),
          layout_(layout),
          instanceBuffer_(instanceBuffer),
          kitDevice_(kitDevice),
          kitHost_(kitHost),
          meshes_(meshes),
          upload_(std::move(upload)),
          indirectBuffer_(indirectBuffer) {}

    bool uploadIndirectCommands(const std::vector<VkDrawIndirectCommand>& commands) override {
        // A false result stops recordSceneDraws, which then returns false to drawFrame.
        return upload_(commands);
    }
    void bindGeometry(uint32_t meshHandle, bool deviceLocalKit) override {
        // The device-local kit is used when asked for, and also when no host kit exists. Otherwise
        // the host kit is bound.
        VkBuffer vertices = deviceLocalKit || kitHost_ == VK_NULL_HANDLE ? kitDevice_ : kitHost_;
        // A handle in range whose slot is not free overrides the kit with that mesh's own
        // vertices. For example, handle 3 with five meshes and slot 2 in use binds
        // meshes_[2].vertexBuffer. Handle 0, a free slot or an out-of-range handle keeps the kit.
        if (meshHandle >= 1 && meshHandle <= meshes_.size() && !meshes_[meshHandle - 1].isFree())
            vertices = meshes_[meshHandle - 1].vertexBuffer;
        const VkBuffer buffers[2] = {vertices, instanceBuffer_};
        const VkDeviceSize offsets[2] = {0, 0};
        // Both bindings start at offset 0. Every draw reads its instances from the same buffer,
        // and each draw chooses its rows through firstInstance.
        vkCmdBindVertexBuffers(cmd_, 0, 2, buffers, offsets);
    }
    void bindIndexBuffer(uint32_t meshHandle) override {
        // Handles are 1-based, and this indexes the table without a check, so callers pass only
        // handles that DrawResources marks live.
        vkCmdBindIndexBuffer(cmd_, meshes_[meshHandle - 1].indexBuffer, 0, VK_INDEX_TYPE_UINT32);
    }
    void bindTextureSet(uint64_t descriptorSet) override {
        // The integer carries the descriptor set handle that drawResources packed with
        // reinterpret_cast. Set 0 holds textures, and set 1 (scene data) is bound once per frame
        // in drawFrame.
        const auto set = reinterpret_cast<VkDescriptorSet>(descriptorSet);
        vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set, 0, nullptr);
    }
    void pushConstants(const DrawPushConstants& constants) override {
        // The range covers the whole DrawPushConstants struct from offset 0 for both stages, so it
        // has to match the push-constant range of the pipeline layout.
        vkCmdPushConstants(cmd_, layout_, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                           sizeof(DrawPushConstants), &constants);
    }
    void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) override {
        vkCmdDraw(cmd_, vertexCount, instanceCount, firstVertex, firstInstance);
    }
    void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstInstance) override {
        // firstIndex and vertexOffset are both 0, because each mesh has its own index and vertex
        // buffers that start at their first element.
        vkCmdDrawIndexed(cmd_, indexCount, instanceCount, 0, 0, firstInstance);
    }
    void drawIndirect(uint64_t byteOffset, uint32_t drawCount, uint32_t stride) override {
        // The handle is read at record time through the pointer, not copied when the sink is
        // built.
        vkCmdDrawIndirect(cmd_, *indirectBuffer_, byteOffset, drawCount, stride);
    }

private:
    VkCommandBuffer cmd_;
    VkPipelineLayout layout_;
    VkBuffer instanceBuffer_;
    VkBuffer kitDevice_;
    VkBuffer kitHost_;
    const std::vector<MeshRecord>& meshes_;
    std::function<bool(const std::vector<VkDrawIndirectCommand>&)> upload_;
    VkBuffer* indirectBuffer_;
};


}  // namespace

// Takes a snapshot of the renderer's tables for recordSceneDraws. Entries are pushed for free
// slots too, so position i always stands for handle i + 1. A mesh counts as live only when its
// slot is in use and it has an index buffer, because indexed draws bind that buffer.
DrawResources VulkanContext::drawResources() const {
    DrawResources r;
    r.kit = kitRanges_;
    r.hostKitAvailable = kitHostBuffer_ != VK_NULL_HANDLE;
    r.meshIndexCounts.reserve(meshes_.size());
    r.meshLive.reserve(meshes_.size());
    for (const MeshRecord& mesh : meshes_) {
        r.meshIndexCounts.push_back(mesh.indexCount);
        r.meshLive.push_back(!mesh.isFree() && mesh.indexBuffer != VK_NULL_HANDLE);
    }
    r.textureSets.reserve(textures_.size());
    for (const TextureRecord& texture : textures_) r.textureSets.push_back(reinterpret_cast<uint64_t>(texture.descriptorSet));
    // Grouped indirect draws are offered only when the device's multi-draw-indirect flag was
    // recorded as nonzero.
    r.indirectDrawSupported = multiDrawIndirect_ != 0;
    return r;
}

// Fills this slot's scene buffers (bindings 0 to 6 plus the box hierarchy) and rewrites its
// descriptor set. drawFrame calls it after waiting on the slot's fence, so nothing in flight still
// reads these buffers. The previous view-projection is passed only while historyValid_ is set.
bool VulkanContext::uploadFrameShaderData(const PreparedRenderFrame& prepared, VkExtent2D renderExtent,
                                          std::vector<RayTracingBox> boxes) {
    const size_t slot = frameSlot_;
    const FrameShaderData data =
        buildFrameShaderData(prepared, renderExtent, historyValid_ ? &previousViewProjection_ : nullptr,
                             {jitterX_, jitterY_, jitterClipX_, jitterClipY_}, rtState_, rtSettings_, std::move(boxes));
    // Only the SOFTWARE GPU path traverses the hierarchy; the others bind a one-node stand-in.
    const bool traversed = rtState_.active && rtState_.path == RayTracingMode::SoftwareGpu;
    // A device whose texel buffers cannot hold the whole hierarchy traces the boxes that fit, first
    // ones first.
    const std::span<const RayTracingBox> traced = std::span(data.boxes).first(
        std::min(data.boxes.size(), boxHierarchyTexelsCapacity(maxTexelBufferElements_)));
    // Untraversed paths still build a hierarchy from an empty list, with no job system, so the
    // texel binding always has a buffer and a view to point at.
    const std::vector<BoxHierarchyNode> hierarchy =
        traversed ? buildBoxHierarchy(traced, &globalJobSystem()) : buildBoxHierarchy({}, nullptr);
    // Each entry is a pointer and a byte count, in buffer-index order. Reordering the entries
    // would break both the binding numbers and the usage picked by sceneDataBufferUsage.
    const std::array<std::pair<const void*, uint64_t>, kSceneDataBindings> records{{
        {data.lights.data(), data.lights.size() * sizeof(GpuLight)},
        {data.cells.data(), data.cells.size() * sizeof(GpuLightCell)},
        {data.lightIndices.data(), data.lightIndices.size() * sizeof(uint32_t)},
        {&data.constants, sizeof(FrameConstants)},
        {data.boxes.data(), data.boxes.size() * sizeof(RayTracingBox)},
        {&data.params, sizeof(RayTracingParams)},
        {data.extraMatrices.data(), data.extraMatrices.size() * sizeof(mat4)},
        {hierarchy.data(), hierarchy.size() * sizeof(BoxHierarchyNode)},
    }};
    SceneFrameBuffers& target = sceneData_[slot];
    for (uint32_t b = 0; b < kSceneDataBindings; ++b) {
        // Every buffer is sized before any copy takes place, and a single failed allocation makes
        // the whole upload return false, which ends the frame.
        if (!ensureMappedBuffer(target.buffers[b], records[b].second, sceneDataBufferUsage(b))) return false;
    }
    // An empty list's data may be null, which memcpy may not be given even for no bytes.
    for (uint32_t b = 0; b < kSceneDataBindings; ++b) {
        if (records[b].second > 0)
            std::memcpy(target.buffers[b].mapped, records[b].first, static_cast<size_t>(records[b].second));
    }

    const MappedHostBuffer& nodeBuffer = target.buffers[kSceneBufferHierarchy];
    // A buffer view is tied to one buffer and range. It is rebuilt when none exists or when the
    // buffer's capacity differs from the capacity the view was made for, which happens after the
    // buffer has grown.
    if (target.hierarchyView == VK_NULL_HANDLE || target.hierarchyViewCapacity != nodeBuffer.capacity) {
        if (target.hierarchyView) vkDestroyBufferView(device_, target.hierarchyView, nullptr);
        target.hierarchyView = VK_NULL_HANDLE;
        // The state is cleared before the create call, so a failed create leaves a null view and
        // the next frame tries again.
        target.hierarchyViewCapacity = 0;
        // One R32G32B32A32_UINT texel is four 4-byte words.
        constexpr uint64_t kTexelBytes = 16;
        VkBufferViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        view.buffer = nodeBuffer.buffer;
        view.format = VK_FORMAT_R32G32B32A32_UINT;
        // The range is whole texels, capped at the device's texel limit. For example, 1000 bytes
        // give 62 texels, which is 992 bytes; with a limit of 50 texels the range is 800 bytes.
        view.range = std::min(nodeBuffer.capacity / kTexelBytes, uint64_t{maxTexelBufferElements_}) * kTexelBytes;
        if (vkCreateBufferView(device_, &view, nullptr, &target.hierarchyView) != VK_SUCCESS) {
            target.hierarchyView = VK_NULL_HANDLE;
            return false;
        }
        // The capacity is recorded only after the view exists, so a failed create is not mistaken
        // for a current view.
        target.hierarchyViewCapacity = nodeBuffer.capacity;
    }

    // Bindings 0 to 6, then the hierarchy's texels.
    std::array<VkDescriptorBufferInfo, kSceneDataBindings - 1> infos{};
    // infos has one slot fewer than writes, because the hierarchy write uses a texel view and
    // never reads infos.
    std::array<VkWriteDescriptorSet, kSceneDataBindings> writes{};
    for (uint32_t b = 0; b < kSceneDataBindings; ++b) {
        writes[b].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[b].dstSet = target.descriptorSet;
        writes[b].descriptorCount = 1;
        if (b == kSceneBufferHierarchy) {
            // The hierarchy has its own binding number instead of kSceneDataBindingLights + b.
            writes[b].dstBinding = kSceneDataBindingBoxHierarchy;
            writes[b].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
            writes[b].pTexelBufferView = &target.hierarchyView;
            continue;
        }
        const bool uniform = sceneDataBufferUsage(b) == VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        // Uniform records are bound at their exact size; both are fixed-size structs, so the range
        // is never zero. Storage lists bind VK_WHOLE_SIZE, so shaders see the buffer's full
        // capacity, not just this frame's bytes.
        infos[b] = {target.buffers[b].buffer, 0, uniform ? records[b].second : VK_WHOLE_SIZE};
        writes[b].dstBinding = kSceneDataBindingLights + b;
        writes[b].descriptorType = uniform ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[b].pBufferInfo = &infos[b];
    }
    // All the writes are applied at once on the host. This is allowed only because the slot's
    // fence was waited on, so no pending command buffer still uses this set.
    vkUpdateDescriptorSets(device_, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return true;
}

// Sizes, allocates and creates one acceleration structure, then records its build into
// commandBuffer. The build runs only when that buffer executes, so storage and scratch must stay
// alive until then. On failure, whatever was already created stays in storage, scratch and
// structure.
bool VulkanContext::createAccelerationStructure(VkAccelerationStructureTypeKHR type,
                                                const VkAccelerationStructureGeometryKHR& geometry,
                                                uint32_t primitiveCount, AccelerationBuffer& storage,
                                                AccelerationBuffer& scratch, VkAccelerationStructureKHR& structure,
                                                VkCommandBuffer commandBuffer) {
    VkAccelerationStructureBuildGeometryInfoKHR build{};
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = type;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // primitiveCount is the largest count the structure must hold, and the build below uses the
    // same count.
    vkGetAccelerationStructureBuildSizes_(device_, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                          &primitiveCount, &sizes);
    if (!createDeviceAddressBuffer(sizes.accelerationStructureSize,
                                   VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
                                       VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                   VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, storage.buffer, storage.memory))
        return false;
    VkAccelerationStructureCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    info.buffer = storage.buffer;
    info.size = sizes.accelerationStructureSize;
    info.type = type;
    if (vkCreateAccelerationStructure_(device_, &info, nullptr, &structure) != VK_SUCCESS) {
        structure = VK_NULL_HANDLE;
        return false;
    }
    VkPhysicalDeviceAccelerationStructurePropertiesKHR asProperties{};
    asProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &asProperties;
    vkGetPhysicalDeviceProperties2(physicalDevice_, &properties);
    // The scratch buffer is padded by one alignment unit, so the address rounded up below still
    // has buildScratchSize bytes behind it.
    const uint64_t alignment = std::max<uint64_t>(256, asProperties.minAccelerationStructureScratchOffsetAlignment);
    if (!createDeviceAddressBuffer(sizes.buildScratchSize + alignment,
                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                   VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, scratch.buffer, scratch.memory))
        return false;
    const uint64_t scratchAddress = bufferDeviceAddress(scratch.buffer);
    build.dstAccelerationStructure = structure;
    // This rounds up to the next multiple. For example, address 4112 with alignment 256 gives
    // (4112 + 255) / 256 * 256 = 4352, which skips 240 bytes and stays within the padding.
    build.scratchData.deviceAddress = (scratchAddress + alignment - 1) / alignment * alignment;
    VkAccelerationStructureBuildRangeInfoKHR range{};
    range.primitiveCount = primitiveCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructures_(commandBuffer, 1, &build, &ranges);
    return true;
}

// Returns true without any work when hardware ray tracing is off, and false when any of the four
// extension entry points was not loaded. Otherwise it records a bottom-level build over the
// frame's boxes and a top-level build with one instance of it, then writes binding 7 of this
// slot's scene set.
bool VulkanContext::buildHardwareRayTracingScene(const PreparedRenderFrame& prepared, VkCommandBuffer commandBuffer) {
    if (!hardwareRayTracingActive()) return true;
    if (!vkCreateAccelerationStructure_ || !vkGetAccelerationStructureBuildSizes_ ||
        !vkCmdBuildAccelerationStructures_ || !vkGetAccelerationStructureDeviceAddress_)
        return false;
    std::vector<RayTracingBox> boxes = buildRayTracingBoxes(prepared);
    // An empty scene gets one tiny box far away, so both levels always have a primitive and
    // binding 7 always names a built structure.
    if (boxes.empty()) {
        RayTracingBox far;
        far.minimum = {100000.0f, 100000.0f, 100000.0f, 0.0f};
        far.maximum = {100000.1f, 100000.1f, 100000.1f, 0.0f};
        boxes.push_back(far);
    }
    HardwareRayTracingScene& scene = rtScenes_[frameSlot_];
    // Releasing the slot's previous structures here relies on drawFrame having already waited on
    // this slot's fence.
    destroyRayTracingScene(scene);

    const VkMemoryPropertyFlags hostFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const VkBufferUsageFlags inputUsage = VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                                          VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    // Each VkAabbPositionsKHR is six floats, 24 bytes, and the boxes are packed at that stride.
    const uint64_t aabbBytes = std::max<uint64_t>(24 * boxes.size(), 24);
    if (!createDeviceAddressBuffer(aabbBytes, inputUsage, hostFlags, scene.aabbs.buffer, scene.aabbs.memory))
        return false;
    void* mapped = nullptr;
    // The memory is host-coherent, so unmapping without a flush leaves the written boxes visible
    // to the build.
    if (vkMapMemory(device_, scene.aabbs.memory, 0, aabbBytes, 0, &mapped) != VK_SUCCESS) return false;
    auto* aabbs = static_cast<VkAabbPositionsKHR*>(mapped);
    for (size_t i = 0; i < boxes.size(); ++i) {
        aabbs[i] = {boxes[i].minimum.x, boxes[i].minimum.y, boxes[i].minimum.z,
                    boxes[i].maximum.x, boxes[i].maximum.y, boxes[i].maximum.z};
    }
    vkUnmapMemory(device_, scene.aabbs.memory);

    VkAccelerationStructureGeometryKHR bottom{};
    bottom.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    bottom.geometryType = VK_GEOMETRY_TYPE_AABBS_KHR;
    bottom.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    bottom.geometry.aabbs.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_AABBS_DATA_KHR;
    bottom.geometry.aabbs.data.deviceAddress = bufferDeviceAddress(scene.aabbs.buffer);
    bottom.geometry.aabbs.stride = sizeof(VkAabbPositionsKHR);
    if (!createAccelerationStructure(VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, bottom,
                                     static_cast<uint32_t>(boxes.size()), scene.bottomLevelStorage,
                                     scene.bottomLevelScratch, scene.bottomLevel, commandBuffer))
        return false;
    // The top-level build reads the bottom-level structure, so the second build waits for the
    // first one's writes.
    VkMemoryBarrier buildBarrier{};
    buildBarrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    buildBarrier.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    buildBarrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &buildBarrier, 0, nullptr, 0,
                         nullptr);

    if (!createDeviceAddressBuffer(sizeof(VkAccelerationStructureInstanceKHR), inputUsage, hostFlags,
                                   scene.instances.buffer, scene.instances.memory))
        return false;
    VkAccelerationStructureDeviceAddressInfoKHR addressInfo{};
    addressInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    addressInfo.accelerationStructure = scene.bottomLevel;
    // There is a single instance with an identity 3x4 transform (zero translation), custom index
    // 0, a mask of 0xFF so any ray mask hits it, and forced opacity.
    VkAccelerationStructureInstanceKHR instance{};
    instance.transform.matrix[0][0] = 1.0f;
    instance.transform.matrix[1][1] = 1.0f;
    instance.transform.matrix[2][2] = 1.0f;
    instance.instanceCustomIndex = 0;
    instance.mask = 0xFF;
    instance.instanceShaderBindingTableRecordOffset = 0;
    instance.flags = VK_GEOMETRY_INSTANCE_FORCE_OPAQUE_BIT_KHR;
    // The bottom-level structure's address is valid once the structure is created, even though its
    // build is still only recorded.
    instance.accelerationStructureReference = vkGetAccelerationStructureDeviceAddress_(device_, &addressInfo);
    if (vkMapMemory(device_, scene.instances.memory, 0, sizeof(instance), 0, &mapped) != VK_SUCCESS) return false;
    std::memcpy(mapped, &instance, sizeof(instance));
    vkUnmapMemory(device_, scene.instances.memory);

    VkAccelerationStructureGeometryKHR top{};
    top.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    top.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    top.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    top.geometry.instances.data.deviceAddress = bufferDeviceAddress(scene.instances.buffer);
    if (!createAccelerationStructure(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, top, 1, scene.topLevelStorage,
                                     scene.topLevelScratch, scene.topLevel, commandBuffer))
        return false;
    // The same barrier is reused, with its destination widened to shader reads in the fragment
    // stage, where the scene shader traces rays.
    buildBarrier.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &buildBarrier, 0, nullptr, 0, nullptr);

    VkWriteDescriptorSetAccelerationStructureKHR structureWrite{};
    structureWrite.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    structureWrite.accelerationStructureCount = 1;
    structureWrite.pAccelerationStructures = &scene.topLevel;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.pNext = &structureWrite;
    write.dstSet = sceneData_[frameSlot_].descriptorSet;
    // Only this slot's set is written, the same set that uploadFrameShaderData just filled.
    write.dstBinding = 7;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    return true;
}

// Returns false only for failures that should end the run. Skipped frames, such as a window with
// no pixels or a swapchain rebuilt after an out-of-date acquire, return true so the caller keeps
// looping. A null frame draws the default box.
bool VulkanContext::drawFrame(const RenderFrame* frame) {
    if (!ready_) return false;
    // A strip job left pending by a frame that ended early finishes before the worker is used again.
    if (workerJob_.valid()) waitWorkerJob();
    // The auto controller runs only on the primary context, with an explicit worker in auto mode.
    if (explicitWorkerEnabled_ && autoMode_ && !isMultiGpuWorker_) runMultiGpuAutoController();

    if (!isMultiGpuWorker_) {
        int width = 0;
        int height = 0;
        sdl::GetWindowSizeInPixels(window_, &width, &height);
        // A minimised or zero-sized window draws nothing and sleeps for 16 ms instead of spinning.
        if (width < 1 || height < 1) {
            sdl::Delay(16);
            return true;
        }
        // A VSync switch whose restore failed too left no swapchain, while the extent still names the
        // old one; this frame rebuilds it once or ends the run.
        if (!restoreLostSwapchain()) return false;
        if (swapchain_ == VK_NULL_HANDLE) {  // the window lost its pixels meanwhile
            sdl::Delay(16);
            return true;
        }
        // Not every presentation engine reports a resized window as out of date (the X11 software
        // path keeps presenting at the old size), so a size the surface would now choose differently
        // rebuilds the swapchain here.
        if (static_cast<uint32_t>(width) != swapchainExtent_.width ||
            static_cast<uint32_t>(height) != swapchainExtent_.height) {
            // If the capability query fails, the frame goes on with the current swapchain. A
            // rebuild happens only when the extent the surface would pick actually differs from
            // the current one.
            VkSurfaceCapabilitiesKHR caps{};
            if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physicalDevice_, surface_, &caps) == VK_SUCCESS) {
                const VkExtent2D wanted = chooseSwapExtent(caps, width, height);
                if ((wanted.width != swapchainExtent_.width || wanted.height != swapchainExtent_.height) &&
                    !recreateSwapchain())
                    return false;
            }
        }
    } else if (swapchain_ == VK_NULL_HANDLE) {
        return false;  // nothing to draw a strip into: the primary takes the whole frame back
    }

    // Split-frame start. It follows the size check above, so the seam is placed on the swapchain this
    // frame is drawn into, and a skipped frame leaves no strip job behind.
    RenderFrame primaryFrame;
    StripSplit split;
    // Splitting needs a frame, an explicit worker engaged (always in manual mode, only once
    // engaged in auto mode), the primary side, and a swapchain at least 2 pixels wide so both
    // strips can have width.
    if (frame && explicitWorkerEnabled_ && (!autoMode_ || autoEngaged_) && worker_ && !isMultiGpuWorker_ &&
        swapchainExtent_.width >= 2) {
        if (!workerFollowsExtent()) {
            failOverToPrimaryGpu();
        } else {
            const uint32_t width = swapchainExtent_.width;
            // Each GPU gets its own copy of the frame culled to its strip. The worker's job is
            // submitted before the primary's own work, so the two run together until waitWorkerJob
            // further down.
            split = splitStrips(width, primaryShare_);
            RenderFrame workerFrame = *frame;
            cullFrameToStrip(workerFrame, width, split.workerX, split.workerWidth);
            primaryFrame = *frame;
            cullFrameToStrip(primaryFrame, width, 0, split.primaryWidth);
            // The worker's strip replaces everything right of the seam, so nothing is shaded there.
            primaryFrame.stripRect = {0, 0, split.primaryWidth, swapchainExtent_.height};
            submitWorkerJob(std::move(workerFrame), split);
            // From here on, frame points at the local primaryFrame, which lives until this call
            // returns.
            frame = &primaryFrame;
        }
    }
    const bool splitThisFrame = split.workerWidth > 0;
    // The worker with a strip to draw renders offscreen, copies its strip out and never presents.
    const bool workerOffscreen = isMultiGpuWorker_ && workerStripWidth_ > 0;

    // The optimizer fills the member preparedFrame_, which is reused across frames. Without a
    // frame, prepared stays null and recordSceneDraws draws the default box.
    const PreparedRenderFrame* prepared = nullptr;
    if (frame) {
        optimizer_.prepare(*frame, preparedFrame_);
        prepared = &preparedFrame_;
    }

    const size_t slot = frameSlot_;
    // After this wait the slot's command buffer, fence, queries, descriptor set and per-slot
    // buffers are free to reuse.
    if (vkWaitForFences(device_, 1, &inFlight_[slot], VK_TRUE, UINT64_MAX) != VK_SUCCESS) return false;

    // Each slot owns queries 2*slot (start) and 2*slot+1 (end), and they are read only after a
    // submit has written them. For example, a difference of 8,000,000 ticks with a 1 ns period
    // gives 8 ms. The greater-than check skips pairs that would give a zero or wrapped time.
    if (queryPool_ != VK_NULL_HANDLE && timestampsWritten_[slot]) {
        uint64_t stamps[2] = {0, 0};
        if (vkGetQueryPoolResults(device_, queryPool_, static_cast<uint32_t>(2 * slot), 2, sizeof(stamps), stamps,
                                  sizeof(uint64_t), VK_QUERY_RESULT_64_BIT) == VK_SUCCESS &&
            stamps[1] > stamps[0]) {
            lastGpuFrameMs_ = static_cast<float>(static_cast<double>(stamps[1] - stamps[0]) * timestampPeriodNs_ /
                                                 1000000.0);
        }
    }

    const bool upscaling = upscalingState_.active != 0;
    const bool fullScale = linkedSplitFrameActive_ || explicitWorkerEnabled_ || isMultiGpuWorker_;
    const float scale = chooseRenderScale(frame, dynamicResolution_, lastGpuFrameMs_, upscaling,
                                          upscalingState_.renderScaleDivisor, fullScale);
    // Scales of 0.995 or more count as full size, so such a frame renders straight into the
    // swapchain without the extra blit. The worker's offscreen strip is never scaled.
    const bool scaled = frame && !workerOffscreen && (upscaling || scale < 0.995f);
    const VkExtent2D renderExtent = scaled ? offscreenRenderExtent(swapchainExtent_, scale) : swapchainExtent_;

    if (frame) {
        nearPlane_ = frame->nearPlane;
        farPlane_ = frame->farPlane;
        verticalFov_ = frame->verticalFov;
        if (upscaling) {
            // Jitter comes from a Halton sequence indexed by a counter that advances only after a
            // completed frame with content. A null frame leaves the planes and jitter of the
            // previous frame in place.
            const TemporalJitter j = haltonJitter(jitterFrameCounter_, renderExtent.width, renderExtent.height);
            jitterX_ = j.pixelX;
            jitterY_ = j.pixelY;
            jitterClipX_ = j.clipX;
            jitterClipY_ = j.clipY;
        } else {
            jitterX_ = jitterY_ = jitterClipX_ = jitterClipY_ = 0.0f;
        }
    }

    uint32_t imageIndex = 0;
    VkResult acquired = VK_SUCCESS;
    if (workerOffscreen) {
        if (offscreenFramebuffers_.empty()) return false;
        // The worker acquires no swapchain image, so it cycles its offscreen framebuffers by slot
        // and waits on no semaphore.
        imageIndex = static_cast<uint32_t>(slot % offscreenFramebuffers_.size());
    } else if (linkedSplitFrameActive_) {
        VkAcquireNextImageInfoKHR acquire{};
        acquire.sType = VK_STRUCTURE_TYPE_ACQUIRE_NEXT_IMAGE_INFO_KHR;
        acquire.swapchain = swapchain_;
        acquire.timeout = UINT64_MAX;
        acquire.semaphore = imageAvailable_[slot];
        acquire.deviceMask = deviceMask_;
        acquired = vkAcquireNextImage2KHR(device_, &acquire, &imageIndex);
    } else {
        acquired = vkAcquireNextImageKHR(device_, swapchain_, UINT64_MAX, imageAvailable_[slot], VK_NULL_HANDLE,
                                         &imageIndex);
    }
    // An out-of-date image rebuilds the swapchain and skips the frame, and the frame's result is
    // the result of the rebuild.
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) return recreateSwapchain();
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;

    VkCommandBuffer cmd = commandBuffers_[slot];
    // The fence is reset only after a successful acquire. The early returns above therefore leave
    // it signalled, and the next wait on this slot does not hang.
    if (vkResetFences(device_, 1, &inFlight_[slot]) != VK_SUCCESS) return false;
    if (vkResetCommandBuffer(cmd, 0) != VK_SUCCESS) return false;
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    if (vkBeginCommandBuffer(cmd, &begin) != VK_SUCCESS) return false;
    if (queryPool_ != VK_NULL_HANDLE) {
        // The slot's two queries are reset inside the command buffer before the start stamp is
        // written into them.
        vkCmdResetQueryPool(cmd, queryPool_, static_cast<uint32_t>(2 * slot), 2);
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queryPool_, static_cast<uint32_t>(2 * slot));
    }

    // Set 1 is read by every scene draw, the benchmark's default box included, so it is filled and
    // bound for every frame; without a frame it carries an empty scene. On the hardware path that
    // includes the acceleration structure (of the one far-away box), or the default box's rays would
    // trace a structure that was never written.
    const PreparedRenderFrame& shaderSource = prepared ? *prepared : emptyFrame_;
    // The instance list reads boxes before the upload takes them by move, so these three steps
    // must stay in this order.
    std::vector<RayTracingBox> boxes = buildRayTracingBoxes(shaderSource);
    const bool cpuLighting = prepared && rtState_.active && rtState_.path == RayTracingMode::SoftwareCpu;
    const std::vector<FrameInstance> instances = buildFrameInstances(prepared, boxes, cpuLighting, rtSettings_);
    if (!uploadFrameShaderData(shaderSource, renderExtent, std::move(boxes))) return false;
    // The structure builds are recorded before the render pass begins, because acceleration
    // structure builds cannot be recorded inside a render pass.
    if (!buildHardwareRayTracingScene(shaderSource, cmd)) return false;

    // There is one clear value per attachment of the pass. The first colour is the frame's ambient
    // colour, or a fixed dark colour without a frame; the second colour is cleared to zero, and
    // depth is cleared to 1 with stencil 0.
    const VkClearValue clears[3] = {
        {.color = {{frame ? frame->ambientColor.x : 0.012f, frame ? frame->ambientColor.y : 0.018f,
                    frame ? frame->ambientColor.z : 0.025f, frame ? frame->ambientColor.w : 1.0f}}},
        {.color = {{0.0f, 0.0f, 0.0f, 0.0f}}},
        {.depthStencil = {1.0f, 0}}};
    VkRenderPassBeginInfo pass{};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    const bool offscreen = scaled || workerOffscreen;
    pass.renderPass = offscreen ? offscreenRenderPass_ : sceneRenderPass_;
    pass.framebuffer = offscreen ? offscreenFramebuffers_[imageIndex] : sceneFramebuffers_[imageIndex];
    pass.renderArea = {{0, 0}, renderExtent};
    pass.clearValueCount = 3;
    pass.pClearValues = clears;
    std::vector<VkRect2D> deviceAreas;
    VkDeviceGroupRenderPassBeginInfo groupPass{};
    if (linkedSplitFrameActive_) {
        // A device group splits the render area into equal vertical bands. For example, width 1920
        // with two devices gives bands 0 to 960 and 960 to 1920. The max keeps a band at least 1
        // pixel wide when the width is smaller than the device count.
        const auto n = static_cast<uint32_t>(std::max<size_t>(1, groupDevices_.size()));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t x0 = i * renderExtent.width / n;
            const uint32_t x1 = (i + 1) * renderExtent.width / n;
            deviceAreas.push_back({{static_cast<int32_t>(x0), 0}, {std::max(1u, x1 - x0), renderExtent.height}});
        }
        groupPass.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_RENDER_PASS_BEGIN_INFO;
        groupPass.deviceMask = deviceMask_;
        groupPass.deviceRenderAreaCount = n;
        groupPass.pDeviceRenderAreas = deviceAreas.data();
        pass.pNext = &groupPass;
    }
    vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    // The shader traces rays only on these paths; every other frame takes the pipeline without that code
    // when the scene draw path made one.
    const uint32_t shaderPath = rayTracingShaderPath(rtState_);
    const bool tracesRays = shaderPath == kShaderPathSoftwareGpu || shaderPath == kShaderPathHardware;
    // The ray-tracing pipeline is the fallback whenever no untraced pipeline was made.
    const VkPipeline scenePipeline = tracesRays || untracedPipeline_ == VK_NULL_HANDLE ? pipeline_ : untracedPipeline_;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, scenePipeline);

    VkRect2D area{{0, 0}, renderExtent};
    // The strip is given in swapchain pixels and is mapped into render pixels. For example, with
    // swapchain width 1920, render width 960 and a strip 1200 wide at x 0, the scale sx is 0.5 and
    // the scissor is 600 wide at x 0. The clamps keep the origin inside the extent and the size at
    // least 1.
    if (frame && frame->stripRect.width > 0 && frame->stripRect.height > 0) {
        const StripRect& strip = frame->stripRect;
        const uint32_t sw = swapchainExtent_.width;
        const uint32_t sh = swapchainExtent_.height;
        const uint32_t x0 = std::min(strip.x, sw - 1);
        const uint32_t y0 = std::min(strip.y, sh - 1);
        const uint32_t w = std::min(strip.width, sw - x0);
        const uint32_t h = std::min(strip.height, sh - y0);
        const float sx = static_cast<float>(renderExtent.width) / static_cast<float>(sw);
        const float sy = static_cast<float>(renderExtent.height) / static_cast<float>(sh);
        const auto ox = static_cast<uint32_t>(std::floor(static_cast<float>(x0) * sx));
        const auto oy = static_cast<uint32_t>(std::floor(static_cast<float>(y0) * sy));
        uint32_t ew = std::max(1u, static_cast<uint32_t>(std::floor(static_cast<float>(w) * sx)));
        uint32_t eh = std::max(1u, static_cast<uint32_t>(std::floor(static_cast<float>(h) * sy)));
        // The width is trimmed so that origin plus width never goes past the render extent.
        ew = std::min(ew, renderExtent.width - std::min(ox, renderExtent.width - 1));
        eh = std::min(eh, renderExtent.height - std::min(oy, renderExtent.height - 1));
        area = {{static_cast<int32_t>(std::min(ox, renderExtent.width - 1)),
                 static_cast<int32_t>(std::min(oy, renderExtent.height - 1))},
                {ew, eh}};
    }
    // The viewport stays the whole render extent: a strip is the same projection cut by its scissor,
    // so its pixels line up with the other GPU's.
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(renderExtent.width),
                              static_cast<float>(renderExtent.height), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &area);

    // On failure the render pass and the command buffer are closed before returning, so the buffer
    // is not left in the recording state.
    if (!ensureMappedBuffer(instanceBuffers_[slot], instances.size() * sizeof(FrameInstance),
                            VK_BUFFER_USAGE_VERTEX_BUFFER_BIT)) {
        vkCmdEndRenderPass(cmd);
        vkEndCommandBuffer(cmd);
        return false;
    }
    if (!instances.empty())  // a frame with nothing visible; its list's data may be null
        std::memcpy(instanceBuffers_[slot].mapped, instances.data(), instances.size() * sizeof(FrameInstance));
    // Set 1 is the slot's scene data, bound once for all draws. The sink binds set 0 per texture.
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout_, 1, 1,
                            &sceneData_[slot].descriptorSet, 0, nullptr);

    VulkanDrawSink sink(
        cmd, pipelineLayout_, instanceBuffers_[slot].buffer, kitDeviceBuffer_, kitHostBuffer_, meshes_,
        [this, slot](const std::vector<VkDrawIndirectCommand>& commands) {
            // The slot's indirect buffer is grown to the grouped commands' size and filled through
            // its mapping before any indirect draw is recorded.
            const uint64_t bytes = commands.size() * sizeof(VkDrawIndirectCommand);
            if (!ensureMappedBuffer(indirectBuffers_[slot], bytes, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT)) return false;
            std::memcpy(indirectBuffers_[slot].mapped, commands.data(), static_cast<size_t>(bytes));
            return true;
        },
        &indirectBuffers_[slot].buffer);
    const DrawResources resources = drawResources();
    bool recorded = true;
    // Depth first, then colour, where the scene draw path asks for it: the scene pass then shades only
    // the nearest surface of each pixel.
    if (prepared && depthPrepassPipeline_ != VK_NULL_HANDLE) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, depthPrepassPipeline_);
        recorded = recordSceneDraws(prepared, resources, sink);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, scenePipeline);
    }
    // If the prepass recording failed, the && skips the second recording.
    recorded = recorded && recordSceneDraws(prepared, resources, sink);
    vkCmdEndRenderPass(cmd);
    if (!recorded) {
        vkEndCommandBuffer(cmd);
        return false;
    }

    if (scaled) {
        // The upscaler's display-size output when its dispatch succeeds, else the scene at render size.
        VkImage source = sceneColorImages_[imageIndex];
        VkExtent2D sourceExtent = renderExtent;
        if (upscaling && dispatchUpscaler(cmd, imageIndex, renderExtent.width, renderExtent.height,
                                          lastFrameTimeMs_ / 1000.0f)) {
            source = upscaleOutputImages_[imageIndex];
            sourceExtent = swapchainExtent_;
        } else {
            // When the upscaler does not run, the scene colour moves from its shader-read layout
            // to a transfer source for the blit.
            colorImageBarrier(cmd, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT);
        }
        const VkImage target = swapchainImages_[imageIndex];
        // The UNDEFINED old layout discards the image's old contents, which is fine because the
        // blit then overwrites the whole image.
        colorImageBarrier(cmd, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.srcOffsets[1] = {static_cast<int32_t>(sourceExtent.width), static_cast<int32_t>(sourceExtent.height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[1] = {static_cast<int32_t>(swapchainExtent_.width),
                              static_cast<int32_t>(swapchainExtent_.height), 1};
        vkCmdBlitImage(cmd, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       1, &blit, VK_FILTER_LINEAR);
        // The image returns to the colour attachment layout for the overlay pass.
        colorImageBarrier(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }

    if (workerOffscreen &&
        !recordStripReadback(cmd, imageIndex, workerStripX_, workerStripWidth_, swapchainExtent_.height)) {
        vkEndCommandBuffer(cmd);
        return false;
    }

    if (splitThisFrame) {
        // The worker's strip, read back on its GPU, goes into this frame's image through host memory.
        // A failed job, too few pixels or a copy that cannot be recorded hands the rest of the run to
        // this GPU; this frame then shows the primary's own list only.
        const bool drawn = waitWorkerJob();
        // The strip is composited only when its read-back size equals the worker's strip width and
        // the full swapchain height.
        const bool stripMatches =
            worker_->readbackWidth_ == split.workerWidth && worker_->readbackHeight_ == swapchainExtent_.height;
        if (drawn && stripMatches &&
            recordHostStripUpload(cmd, imageIndex, worker_->hostPixels_, split.workerX, split.workerWidth,
                                  swapchainExtent_.height)) {
            ++splitFramesComposited_;
        } else {
            failOverToPrimaryGpu();
        }
    }

    // The overlay is drawn at swapchain size on every presented frame. With linked devices it
    // reuses the device render areas of the scene pass.
    if (!workerOffscreen) {
        VkRenderPassBeginInfo overlay{};
        overlay.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        overlay.renderPass = overlayRenderPass_;
        overlay.framebuffer = overlayFramebuffers_[imageIndex];
        overlay.renderArea = {{0, 0}, swapchainExtent_};
        if (linkedSplitFrameActive_) overlay.pNext = &groupPass;
        vkCmdBeginRenderPass(cmd, &overlay, VK_SUBPASS_CONTENTS_INLINE);
        const VkViewport fullViewport{0.0f, 0.0f, static_cast<float>(swapchainExtent_.width),
                                      static_cast<float>(swapchainExtent_.height), 0.0f, 1.0f};
        const VkRect2D fullScissor{{0, 0}, swapchainExtent_};
        vkCmdSetViewport(cmd, 0, 1, &fullViewport);
        vkCmdSetScissor(cmd, 0, 1, &fullScissor);
        if (guiReady_) recordGuiOverlay(cmd);
        vkCmdEndRenderPass(cmd);
    }

    if (queryPool_ != VK_NULL_HANDLE)
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queryPool_, static_cast<uint32_t>(2 * slot + 1));
    if (vkEndCommandBuffer(cmd) != VK_SUCCESS) return false;

    // A scaled frame first writes the swapchain image with a transfer, so its wait stage is
    // transfer. Otherwise the first write is colour output.
    const VkPipelineStageFlags waitStage =
        scaled ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    // The worker acquires no image and presents nothing, so it neither waits nor signals.
    submit.waitSemaphoreCount = workerOffscreen ? 0 : 1;
    submit.pWaitSemaphores = &imageAvailable_[slot];
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = workerOffscreen ? 0 : 1;
    submit.pSignalSemaphores = &renderFinished_[slot];
    // With linked devices, the semaphores are waited on and signalled on device 0, and the command
    // buffer runs on every device in deviceMask_.
    const uint32_t deviceIndexZero = 0;
    VkDeviceGroupSubmitInfo groupSubmit{};
    if (linkedSplitFrameActive_) {
        groupSubmit.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO;
        groupSubmit.waitSemaphoreCount = 1;
        groupSubmit.pWaitSemaphoreDeviceIndices = &deviceIndexZero;
        groupSubmit.commandBufferCount = 1;
        groupSubmit.pCommandBufferDeviceMasks = &deviceMask_;
        groupSubmit.signalSemaphoreCount = 1;
        groupSubmit.pSignalSemaphoreDeviceIndices = &deviceIndexZero;
        submit.pNext = &groupSubmit;
    }
    if (vkQueueSubmit(graphicsQueue_, 1, &submit, inFlight_[slot]) != VK_SUCCESS) return false;
    // Marking the slot as written lets the next use of this slot read its timestamps.
    if (queryPool_ != VK_NULL_HANDLE) timestampsWritten_[slot] = 1;

    if (workerOffscreen) {
        // The worker waits for its own submission at once, so the read-back copy is finished
        // before its pixels are copied to host memory.
        if (vkWaitForFences(device_, 1, &inFlight_[slot], VK_TRUE, UINT64_MAX) != VK_SUCCESS) return false;
        copyReadbackToHost();
        lastRenderExtent_ = renderExtent;
        if (frame) {
            previousViewProjection_ = frame->viewProjection;
            historyValid_ = 1;
            ++jitterFrameCounter_;
        }
        frameSlot_ = (frameSlot_ + 1) % kFramesInFlight;
        return true;
    }

    VkPresentInfoKHR present{};
    present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &renderFinished_[slot];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &imageIndex;
    VkDeviceGroupPresentInfoKHR groupPresent{};
    if (linkedSplitFrameActive_) {
        groupPresent.sType = VK_STRUCTURE_TYPE_DEVICE_GROUP_PRESENT_INFO_KHR;
        groupPresent.swapchainCount = 1;
        groupPresent.pDeviceMasks = &deviceMask_;
        groupPresent.mode = VK_DEVICE_GROUP_PRESENT_MODE_LOCAL_MULTI_DEVICE_BIT_KHR;
        present.pNext = &groupPresent;
    }
    // lastRenderExtent_ is recorded whatever the present result, before any swapchain rebuild.
    const VkResult presented = vkQueuePresentKHR(presentQueue_, &present);
    lastRenderExtent_ = renderExtent;
    // Both results still count as a presented frame; the swapchain is rebuilt and the frame
    // returns true.
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
        if (!recreateSwapchain()) return false;
    } else if (presented != VK_SUCCESS) {
        return false;
    }

    // Only frames with content update the motion history and the jitter counter, so the next frame
    // reprojects against this frame's view-projection.
    if (frame) {
        previousViewProjection_ = frame->viewProjection;
        historyValid_ = 1;
        ++jitterFrameCounter_;
    }
    // The slot cycles through kFramesInFlight, for example 0, 1, 0 with two slots, and it advances
    // only on the successful paths.
    frameSlot_ = (frameSlot_ + 1) % kFramesInFlight;
    return true;
}

}  // namespace velmor
