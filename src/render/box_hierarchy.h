#pragma once

// A bounding volume hierarchy over the frame's ray-tracing boxes, for the SOFTWARE GPU path: a ray
// visits about the logarithm of the box count instead of every box. Built on the CPU every frame and
// bound beside the box records (set 1, binding 8); the box records themselves stay in candidate order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "render/frame_shader_data.h"

namespace velmor {

class JobSystem;

// Set 1, binding 8: one node of the hierarchy, depth first: an interior node's first child follows it,
// and minimum.w holds the index just past its subtree (where a walk goes when the ray misses the node).
// The w components hold u32 bit patterns. The shader reads each node as two 16-byte texels.
struct BoxHierarchyNode {
    vec4 minimum{};  // w: box index (leaf) or the index past the node's subtree (interior)
    vec4 maximum{};  // w: 0 for a leaf, else 1 + the axis the node's boxes were split on
};
static_assert(sizeof(BoxHierarchyNode) == 32);
static_assert(offsetof(BoxHierarchyNode, maximum) == 16);

inline constexpr uint32_t kBoxHierarchyLeaf = 0;

// One leaf per box (2 x boxes - 1 nodes), split where the surface area heuristic puts it among binned
// box centres (at the median of the centres along their longest spread when no bin boundary separates
// them, and below a depth that keeps the tree shallow whatever the boxes are). Subtrees below the top
// levels are built as tasks of `jobs` when given. No boxes: one all-zero leaf naming box 0, which the
// shader never reaches (its box count is 0).
std::vector<BoxHierarchyNode> buildBoxHierarchy(std::span<const RayTracingBox> boxes, JobSystem* jobs);

// The most boxes whose hierarchy (2 x boxes - 1 nodes of two texels each) fits in a texel buffer of
// this many elements; a frame with more traces only its first boxes.
inline constexpr size_t boxHierarchyTexelsCapacity(uint32_t maxTexelElements) {
    return (static_cast<size_t>(maxTexelElements) + 2) / 4;
}

uint32_t boxHierarchyWord(float w);
float boxHierarchyFloat(uint32_t word);

}  // namespace velmor
