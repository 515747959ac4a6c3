// The box hierarchy of the SOFTWARE GPU path: every box in exactly one leaf, every node's bounds
// holding its subtree's boxes, the depth its traversal stack allows, and the same nodes whether the
// subtrees are built on the job system or on the calling thread.

#include "render/box_hierarchy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/job_system.h"

namespace velmor {
namespace {

std::vector<RayTracingBox> scatteredBoxes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f);
    std::uniform_real_distribution<float> size(0.03f, 4.0f);
    std::vector<RayTracingBox> boxes(count);
    for (RayTracingBox& b : boxes) {
        const float x = position(random);
        const float y = position(random) * 0.1f;
        const float z = position(random);
        b.minimum = {x, y, z, 0.0f};
        b.maximum = {x + size(random), y + size(random), z + size(random), 0.0f};
        b.color = {1.0f, 1.0f, 1.0f, 1.0f};
    }
    // Boxes that share their centre, as stacked crates and repeated panels do.
    for (size_t i = 1; i < count; i += 7) boxes[i] = boxes[i - 1];
    return boxes;
}

bool contains(const BoxHierarchyNode& outer, const BoxHierarchyNode& inner) {
    return outer.minimum.x <= inner.minimum.x && outer.minimum.y <= inner.minimum.y &&
           outer.minimum.z <= inner.minimum.z && outer.maximum.x >= inner.maximum.x &&
           outer.maximum.y >= inner.maximum.y && outer.maximum.z >= inner.maximum.z;
}

// Walks the subtree at `index`; returns the index just past it and records the boxes of its leaves.
size_t walk(const std::vector<BoxHierarchyNode>& nodes, size_t index, uint32_t depth, uint32_t& deepest,
            std::vector<int>& seen) {
    deepest = std::max(deepest, depth);
    const BoxHierarchyNode& node = nodes.at(index);
    const uint32_t axis = boxHierarchyWord(node.maximum.w);
    const uint32_t data = boxHierarchyWord(node.minimum.w);
    if (axis == kBoxHierarchyLeaf) {
        ++seen.at(data);
        return index + 1;
    }
    EXPECT_LE(axis, 3u);
    const size_t second = walk(nodes, index + 1, depth + 1, deepest, seen);
    EXPECT_EQ(second, data) << "the second child follows the first's subtree";
    EXPECT_TRUE(contains(node, nodes.at(index + 1)));
    EXPECT_TRUE(contains(node, nodes.at(data)));
    return walk(nodes, data, depth + 1, deepest, seen);
}

TEST(BoxHierarchy, EveryBoxInOneLeafUnderBoundsThatHoldIt) {
    JobSystem jobs(3);
    for (const size_t count : {1u, 2u, 3u, 63u, 64u, 65u, 1000u}) {
        const std::vector<RayTracingBox> boxes = scatteredBoxes(count, static_cast<uint32_t>(count));
        const std::vector<BoxHierarchyNode> nodes = buildBoxHierarchy(boxes, &jobs);
        ASSERT_EQ(nodes.size(), 2 * count - 1) << count;
        std::vector<int> seen(count, 0);
        uint32_t deepest = 0;
        EXPECT_EQ(walk(nodes, 0, 1, deepest, seen), nodes.size()) << count;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(count)) << count;
        EXPECT_LE(deepest, static_cast<uint32_t>(std::ceil(std::log2(static_cast<double>(count)))) + 1) << count;
        EXPECT_LE(deepest, kBoxHierarchyMaxDepth);
        // A leaf's bounds are its box exactly: the shader takes the leaf's entry distance as the box's.
        for (const BoxHierarchyNode& node : nodes) {
            if (boxHierarchyWord(node.maximum.w) != kBoxHierarchyLeaf) continue;
            const RayTracingBox& box = boxes[boxHierarchyWord(node.minimum.w)];
            EXPECT_EQ(node.minimum.x, box.minimum.x);
            EXPECT_EQ(node.maximum.z, box.maximum.z);
        }
    }
}

TEST(BoxHierarchy, JobSystemBuildsTheSameNodesAsOneThread) {
    const std::vector<RayTracingBox> boxes = scatteredBoxes(1500, 7);
    JobSystem jobs(4);
    const std::vector<BoxHierarchyNode> parallel = buildBoxHierarchy(boxes, &jobs);
    const std::vector<BoxHierarchyNode> serial = buildBoxHierarchy(boxes, nullptr);
    ASSERT_EQ(parallel.size(), serial.size());
    EXPECT_EQ(std::memcmp(parallel.data(), serial.data(), parallel.size() * sizeof(BoxHierarchyNode)), 0);
}

TEST(BoxHierarchy, NoBoxesGiveOneStandInLeaf) {
    const std::vector<BoxHierarchyNode> nodes = buildBoxHierarchy({}, nullptr);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(boxHierarchyWord(nodes[0].maximum.w), kBoxHierarchyLeaf);
    EXPECT_EQ(boxHierarchyWord(nodes[0].minimum.w), 0u);
}

}  // namespace
}  // namespace velmor
