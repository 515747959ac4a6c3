/*
 * Turns a prepared frame's batches into draw commands on a DrawCommandSink. Each batch's instances
 * start at a base instance equal to the sum of the instance counts of the batches before it.
 * Batches that use the shared kit geometry (mesh id 0) can be gathered by material key into groups
 * whose commands are uploaded once and drawn indirectly. Batches with a mesh handle are drawn
 * indexed from that mesh, and texture sets are bound through a binder that can skip rebinding the
 * set already bound. With no prepared frame, one default box is drawn.
 */
#include "render/draw_recording.h"

#include <cstring>
#include <map>

namespace velmor {

namespace {

// Keys compare exact bit patterns, so 0.0 and -0.0 fall into different groups.
uint32_t bits(float value) {
    uint32_t b = 0;
    std::memcpy(&b, &value, sizeof(b));
    return b;
}

// A zero-length vector stays zero instead of dividing by zero.
vec3 normalizedOrZero(const vec3& v) {
    const float length = vec3Length(v);
    return length > 0.0f ? vec3Scale(v, 1.0f / length) : vec3{};
}

// The draw context: the last set bound to set 0 in this command buffer.
struct TextureBinder {
    const DrawResources& resources;
    bool skipRedundant;
    uint64_t lastBound = 0;
    bool anyBound = false;

    // Handles 1..size select textureSets[handle - 1]; handle 0 or an out-of-range handle falls
    // back to the first set. With two sets, handle 3 binds textureSets[0], and with no sets
    // nothing is bound.
    void bind(DrawCommandSink& sink, uint32_t handle) {
        if (resources.textureSets.empty()) return;
        const uint64_t set = (handle >= 1 && handle <= resources.textureSets.size()) ? resources.textureSets[handle - 1]
                                                                                     : resources.textureSets[0];
        if (skipRedundant && anyBound && set == lastBound) return;
        sink.bindTextureSet(set);
        lastBound = set;
        anyBound = true;
    }
};

}  // namespace

// Lexicographic over the nine values, then neverCull: a strict weak ordering, as std::map
// requires.
bool operator<(const DrawMapKey& a, const DrawMapKey& b) {
    for (int i = 0; i < 9; ++i) {
        if (a.values[i] != b.values[i]) return a.values[i] < b.values[i];
    }
    return a.neverCull < b.neverCull;
}

// Mesh id and object kind are not part of the key, so box and cylinder batches with identical
// material share a group, each command carrying its own vertex range.
DrawMapKey makeDrawMapKey(const SceneObject& object) {
    DrawMapKey key;
    key.values[0] = object.textureId;
    key.values[1] = bits(object.color.x);
    key.values[2] = bits(object.color.y);
    key.values[3] = bits(object.color.z);
    key.values[4] = bits(object.color.w);
    key.values[5] = bits(object.roughness);
    key.values[6] = bits(object.metallic);
    key.values[7] = bits(object.emissive);
    key.values[8] = bits(object.materialExtra);
    key.neverCull = object.neverCull ? 1 : 0;
    return key;
}

DrawPushConstants makeDrawPushConstants(const RenderFrame& frame, const SceneObject& object) {
    DrawPushConstants pc;
    // neverCull objects are transformed by the frame's auxiliary matrix instead of its
    // view-projection.
    pc.matrix = object.neverCull ? frame.auxMatrix : frame.viewProjection;
    pc.color = object.color;
    pc.material = {object.roughness, object.metallic, object.emissive, 0.0f};
    pc.sunDirection = normalizedOrZero(frame.sunDirection);
    return pc;
}

DrawPushConstants defaultBoxPushConstants() {
    DrawPushConstants pc;
    pc.matrix = mat4::identity();
    pc.color = {0.12f, 0.48f, 0.62f, 1.0f};
    pc.material = {0.4f, 0.4f, 0.15f, 0.0f};
    pc.sunDirection = vec3Normalize({-0.35f, -1.0f, -0.25f});
    return pc;
}

bool recordSceneDraws(const PreparedRenderFrame* prepared, const DrawResources& resources, DrawCommandSink& sink) {
    if (!prepared) {
        // The null-frame path always binds, binds handle 0 (the first texture set), and draws
        // device-local kit geometry.
        TextureBinder textures{resources, false};
        sink.pushConstants(defaultBoxPushConstants());
        textures.bind(sink, 0);
        sink.bindGeometry(0, true);
        sink.draw(resources.kit.boxVertexCount, 1, resources.kit.boxFirstVertex, 0);
        return true;
    }
    const RenderFrame& frame = prepared->frame;
    const std::vector<DrawBatch>& batches = prepared->batches;
    if (batches.empty()) return true;

    // Kit geometry is read from device-local memory when the frame asks for it or when no host
    // copy exists.
    const bool deviceLocalKit = frame.deviceLocalGeometry || !resources.hostKitAvailable;
    const auto kitRange = [&](const SceneObject& object, uint32_t& first, uint32_t& count) {
        if (object.kind == kSceneObjectBox) {
            first = resources.kit.boxFirstVertex;
            count = resources.kit.boxVertexCount;
        } else {
            first = resources.kit.cylinderFirstVertex;
            count = resources.kit.cylinderVertexCount;
        }
    };

    std::vector<uint32_t> baseInstance(batches.size(), 0);
    // Batch instance counts of 3, 0 and 5 give base instances 0, 3 and 3.
    for (size_t k = 1; k < batches.size(); ++k)
        baseInstance[k] = baseInstance[k - 1] + static_cast<uint32_t>(batches[k - 1].instanceTransforms.size());

    std::vector<DrawGroup> groups;
    std::vector<int64_t> groupOfBatch(batches.size(), -1);
    // The first batch with a new key becomes the group's representative, and its object supplies
    // the push constants and texture for the whole group.
    if (frame.indirectDrawGroups) {
        std::map<DrawMapKey, size_t> lookup;
        for (size_t k = 0; k < batches.size(); ++k) {
            const SceneObject& object = batches[k].object;
            if (object.meshId != 0) continue;
            const auto [it, inserted] = lookup.try_emplace(makeDrawMapKey(object), groups.size());
            if (inserted) {
                groups.emplace_back();
                groups.back().firstBatch = k;
            }
            uint32_t first = 0;
            uint32_t count = 0;
            kitRange(object, first, count);
            groups[it->second].commands.push_back(
                {count, static_cast<uint32_t>(batches[k].instanceTransforms.size()), first, baseInstance[k]});
            // Stays -1 for mesh batches and whenever grouping is off, which sends those batches to
            // their own draws.
            groupOfBatch[k] = static_cast<int64_t>(it->second);
        }
        std::vector<VkDrawIndirectCommand> all;
        for (DrawGroup& group : groups) {
            // Offsets count the commands of earlier groups: groups of 2 and 3 commands start at
            // bytes 0 and 32.
            group.byteOffset = all.size() * sizeof(VkDrawIndirectCommand);
            all.insert(all.end(), group.commands.begin(), group.commands.end());
        }
        // An upload failure returns false before any draw is recorded. With no kit batches,
        // nothing is uploaded.
        if (!all.empty() && !sink.uploadIndirectCommands(all)) return false;
    }

    TextureBinder textures{resources, frame.skipRedundantBinds};
    const auto prepareDraw = [&](const SceneObject& object, uint32_t meshHandle) {
        sink.pushConstants(makeDrawPushConstants(frame, object));
        textures.bind(sink, object.textureId);
        sink.bindGeometry(meshHandle, deviceLocalKit);
    };

    for (size_t k = 0; k < batches.size(); ++k) {
        const DrawBatch& batch = batches[k];
        const SceneObject& object = batch.object;
        const auto instances = static_cast<uint32_t>(batch.instanceTransforms.size());
        if (object.meshId == 0) {
            if (groupOfBatch[k] < 0) {
                uint32_t first = 0;
                uint32_t count = 0;
                kitRange(object, first, count);
                prepareDraw(object, 0);
                sink.draw(count, instances, first, baseInstance[k]);
                continue;
            }
            DrawGroup& group = groups[static_cast<size_t>(groupOfBatch[k])];
            // A group is drawn where its first batch appears; later batches of the same group are
            // skipped because its commands already covered them.
            if (group.drawn) continue;
            group.drawn = 1;
            prepareDraw(batches[group.firstBatch].object, 0);
            // A single command, or no indirect support, is replayed as direct draws with the same
            // arguments.
            if (resources.indirectDrawSupported && group.commands.size() >= 2) {
                sink.drawIndirect(group.byteOffset, static_cast<uint32_t>(group.commands.size()),
                                  sizeof(VkDrawIndirectCommand));
            } else {
                for (const VkDrawIndirectCommand& c : group.commands)
                    sink.draw(c.vertexCount, c.instanceCount, c.firstVertex, c.firstInstance);
            }
            continue;
        }
        // A handle that names no live mesh has no index buffer to draw from.
        const uint32_t handle = object.meshId;
        // meshId is nonzero here, so handle - 1 is a valid index once the size check passes.
        if (handle > resources.meshLive.size() || !resources.meshLive[handle - 1]) continue;
        prepareDraw(object, handle);
        sink.bindIndexBuffer(handle);
        // Uses the same base instance as the kit path, so the mesh's instances read their own
        // transforms.
        sink.drawIndexed(resources.meshIndexCounts[handle - 1], instances, baseInstance[k]);
    }
    return true;
}

}  // namespace velmor
