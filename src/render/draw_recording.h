#pragma once

// Turns a prepared frame's batches into draw commands: push constants, texture binds (skipping
// redundant ones), vertex and index binds, direct, indexed and grouped indirect draws. Commands go to
// a sink, so the same recording drives a Vulkan command buffer or a test's log.

#include <cstdint>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "render/frame_shader_data.h"
#include "render/gpu_resources.h"

namespace velmor {

class DrawCommandSink {
public:
    virtual ~DrawCommandSink() = default;
    // Uploads the grouped indirect commands of the frame; false ends the recording.
    virtual bool uploadIndirectCommands(const std::vector<VkDrawIndirectCommand>& commands) = 0;
    // Vertex binding 0 (a mesh's vertices, or the geometry kit for mesh 0) and binding 1 (instances).
    virtual void bindGeometry(uint32_t meshHandle, bool deviceLocalKit) = 0;
    virtual void bindIndexBuffer(uint32_t meshHandle) = 0;
    virtual void bindTextureSet(uint64_t descriptorSet) = 0;
    virtual void pushConstants(const DrawPushConstants& constants) = 0;
    virtual void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance) = 0;
    virtual void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstInstance) = 0;
    virtual void drawIndirect(uint64_t byteOffset, uint32_t drawCount, uint32_t stride) = 0;
};

// What the recording needs to know of the renderer's tables.
struct DrawResources {
    GeometryKitRanges kit;
    bool hostKitAvailable = true;
    std::vector<uint32_t> meshIndexCounts;  // per mesh handle - 1; a free slot is not live
    std::vector<bool> meshLive;
    std::vector<uint64_t> textureSets;      // per texture handle - 1
    bool indirectDrawSupported = false;     // multi-draw-indirect and first-instance indirect draws
};

// Grouping key of kit batches: texture, colour and material bit patterns, and the never-cull flag
// (never-cull batches use another matrix, so they never share a draw with other batches).
struct DrawMapKey {
    uint32_t values[9] = {};
    uint8_t neverCull = 0;
    friend bool operator<(const DrawMapKey& a, const DrawMapKey& b);
};
DrawMapKey makeDrawMapKey(const SceneObject& object);

struct DrawGroup {
    uint64_t firstBatch = 0;
    std::vector<VkDrawIndirectCommand> commands;
    uint64_t byteOffset = 0;
    uint8_t drawn = 0;
};

DrawPushConstants makeDrawPushConstants(const RenderFrame& frame, const SceneObject& object);
// The null frame's single teal box.
DrawPushConstants defaultBoxPushConstants();

// Records the frame's draws (null: the default box). False only when the indirect upload fails.
bool recordSceneDraws(const PreparedRenderFrame* prepared, const DrawResources& resources, DrawCommandSink& sink);

}  // namespace velmor
