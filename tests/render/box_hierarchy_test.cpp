// The box hierarchy of the SOFTWARE GPU path: every box in exactly one leaf, every node's bounds
// holding its subtree's boxes, skip indexes that let a walk without a stack find what testing every
// box finds, a bounded depth, and the same nodes whether the subtrees are built on the job system or
// on the calling thread.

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
    EXPECT_TRUE(contains(node, nodes.at(index + 1)));
    EXPECT_TRUE(contains(node, nodes.at(second)));
    const size_t past = walk(nodes, second, depth + 1, deepest, seen);
    EXPECT_EQ(past, data) << "an interior node's skip index is just past its subtree";
    return past;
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
        // A leaf's bounds are its box exactly: the shader takes the leaf's entry distance as the box's.
        for (const BoxHierarchyNode& node : nodes) {
            if (boxHierarchyWord(node.maximum.w) != kBoxHierarchyLeaf) continue;
            const RayTracingBox& box = boxes[boxHierarchyWord(node.minimum.w)];
            EXPECT_EQ(node.minimum.x, box.minimum.x);
            EXPECT_EQ(node.maximum.z, box.maximum.z);
        }
    }
}

// The shader's slab test: entry distance within [0.001, limit] or -1.
float segmentEntry(const BoxHierarchyNode& n, const float origin[3], const float direction[3], float limit) {
    const float lo[3] = {n.minimum.x, n.minimum.y, n.minimum.z};
    const float hi[3] = {n.maximum.x, n.maximum.y, n.maximum.z};
    float tNear = 0.001f;
    float tFar = limit;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(direction[a]) < 1e-6f) {
            if (origin[a] < lo[a] || origin[a] > hi[a]) return -1.0f;
            continue;
        }
        const float t0 = (lo[a] - origin[a]) / direction[a];
        const float t1 = (hi[a] - origin[a]) / direction[a];
        tNear = std::max(tNear, std::min(t0, t1));
        tFar = std::min(tFar, std::max(t0, t1));
    }
    return tNear > tFar ? -1.0f : tNear;
}

// The shader's walk: a node the segment meets leads to the next node, one it misses past its subtree.
// Returns the nearest box hit (ties to the lower index) or -1.
int walkNearest(const std::vector<BoxHierarchyNode>& nodes, const float origin[3], const float direction[3],
                float maxT) {
    const uint32_t end =
        boxHierarchyWord(nodes[0].maximum.w) == kBoxHierarchyLeaf ? 1u : boxHierarchyWord(nodes[0].minimum.w);
    int hit = -1;
    float hitT = maxT;
    for (uint32_t index = 0; index < end;) {
        const BoxHierarchyNode& node = nodes[index];
        const float t = segmentEntry(node, origin, direction, hitT);
        const bool leaf = boxHierarchyWord(node.maximum.w) == kBoxHierarchyLeaf;
        const auto box = static_cast<int>(boxHierarchyWord(node.minimum.w));
        if (leaf && t >= 0.0f && (t < hitT || (t == hitT && box < hit))) {
            hitT = t;
            hit = box;
        }
        index = leaf || t >= 0.0f ? index + 1 : boxHierarchyWord(node.minimum.w);
    }
    return hit;
}

TEST(BoxHierarchy, WalkWithoutStackFindsTheNearestBoxOfTheList) {
    const std::vector<RayTracingBox> boxes = scatteredBoxes(700, 11);
    const std::vector<BoxHierarchyNode> nodes = buildBoxHierarchy(boxes, nullptr);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int hits = 0;
    for (int ray = 0; ray < 2000; ++ray) {
        const float origin[3] = {unit(random) * 50.0f, unit(random) * 6.0f, unit(random) * 50.0f};
        float direction[3] = {unit(random), unit(random) * 0.3f, unit(random)};
        if (ray % 10 == 0) direction[1] = 0.0f;  // along the floor, as occlusion rays run
        int expected = -1;
        float nearest = 60.0f;
        for (size_t i = 0; i < boxes.size(); ++i) {
            BoxHierarchyNode alone;
            alone.minimum = boxes[i].minimum;
            alone.maximum = boxes[i].maximum;
            const float t = segmentEntry(alone, origin, direction, 60.0f);
            if (t >= 0.0f && (expected < 0 || t < nearest)) {
                nearest = t;
                expected = static_cast<int>(i);
            }
        }
        const int found = walkNearest(nodes, origin, direction, 60.0f);
        hits += found >= 0;
        EXPECT_EQ(found, expected) << "ray " << ray;
    }
    EXPECT_GT(hits, 200);
}

TEST(BoxHierarchy, DepthStaysBoundedWhenEverySplitIsLopsided) {
    // Centres that double their distance each box: the cheapest split always cuts off the farthest box.
    std::vector<RayTracingBox> boxes(3000);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const float x = std::ldexp(1.0f, static_cast<int>(i % 100)) + static_cast<float>(i / 100);
        boxes[i].minimum = {x, 0.0f, 0.0f, 0.0f};
        boxes[i].maximum = {x + 1.0f, 1.0f, 1.0f, 0.0f};
    }
    const std::vector<BoxHierarchyNode> nodes = buildBoxHierarchy(boxes, nullptr);
    std::vector<int> seen(boxes.size(), 0);
    uint32_t deepest = 0;
    EXPECT_EQ(walk(nodes, 0, 1, deepest, seen), nodes.size());
    EXPECT_LE(deepest, 40u + 13u);
}

TEST(BoxHierarchy, JobSystemBuildsTheSameNodesAsOneThread) {
    const std::vector<RayTracingBox> boxes = scatteredBoxes(1500, 7);
    JobSystem jobs(4);
    const std::vector<BoxHierarchyNode> parallel = buildBoxHierarchy(boxes, &jobs);
    const std::vector<BoxHierarchyNode> serial = buildBoxHierarchy(boxes, nullptr);
    ASSERT_EQ(parallel.size(), serial.size());
    EXPECT_EQ(std::memcmp(parallel.data(), serial.data(), parallel.size() * sizeof(BoxHierarchyNode)), 0);
}

// The hierarchy of the boxes that fit fills at most the texel buffer; one box more would not fit.
TEST(BoxHierarchy, TexelCapacityHoldsTheHierarchyOfTheBoxesThatFit) {
    for (const uint32_t texels : {4u, 5u, 6u, 7u, 65536u, 65537u, 134217728u, 0xFFFFFFFFu}) {
        const size_t boxes = boxHierarchyTexelsCapacity(texels);
        const auto texelsFor = [](size_t n) { return 2 * (2 * n - 1); };
        EXPECT_LE(texelsFor(boxes), texels) << texels;
        EXPECT_GT(texelsFor(boxes + 1), texels) << texels;
    }
}

TEST(BoxHierarchy, NoBoxesGiveOneStandInLeaf) {
    const std::vector<BoxHierarchyNode> nodes = buildBoxHierarchy({}, nullptr);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(boxHierarchyWord(nodes[0].maximum.w), kBoxHierarchyLeaf);
    EXPECT_EQ(boxHierarchyWord(nodes[0].minimum.w), 0u);
}

}  // namespace
}  // namespace velmor
