#include "render/box_hierarchy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/job_system.h"

namespace velmor {

namespace {

// Subtrees of fewer boxes than this are not worth a task of their own.
constexpr size_t kMinBoxesPerTask = 64;
// Levels split on the calling thread before the subtrees go to the job system: up to 2^this tasks.
constexpr int kSplitLevels = 3;
// Centre bins per axis that the surface area heuristic weighs splits between.
constexpr size_t kSurfaceAreaBins = 16;
// Below this depth nodes split at the median, which bounds the depth (and the builder's recursion) at
// this plus log2 of the box count whatever the boxes are.
constexpr size_t kMaxSurfaceAreaDepth = 40;

// An axis-aligned extent grown point by point or box by box.
struct Extent {
    vec3 lo{1e30f, 1e30f, 1e30f};
    vec3 hi{-1e30f, -1e30f, -1e30f};

    void add(const vec3& low, const vec3& high) {
        lo = {std::min(lo.x, low.x), std::min(lo.y, low.y), std::min(lo.z, low.z)};
        hi = {std::max(hi.x, high.x), std::max(hi.y, high.y), std::max(hi.z, high.z)};
    }
    float surfaceArea() const {
        const float x = std::max(hi.x - lo.x, 0.0f);
        const float y = std::max(hi.y - lo.y, 0.0f);
        const float z = std::max(hi.z - lo.z, 0.0f);
        return x * y + y * z + z * x;
    }
};

struct Range {
    size_t begin = 0;
    size_t end = 0;
    size_t node = 0;  // where the subtree's root goes
    size_t depth = 0;
};

class Builder {
public:
    Builder(std::span<const RayTracingBox> boxes, std::vector<BoxHierarchyNode>& nodes)
        : boxes_(boxes), nodes_(nodes), order_(boxes.size()) {
        std::iota(order_.begin(), order_.end(), 0u);
    }

    // Splits the top levels here and leaves every subtree below them in `tasks`.
    void splitTop(const Range& range, int level, std::vector<Range>& tasks) {
        if (level >= kSplitLevels || range.end - range.begin < kMinBoxesPerTask) {
            tasks.push_back(range);
            return;
        }
        const auto [left, right] = splitNode(range);
        splitTop(left, level + 1, tasks);
        splitTop(right, level + 1, tasks);
    }

    void build(const Range& range) {
        if (range.end - range.begin == 1) {
            writeLeaf(range);
            return;
        }
        const auto [left, right] = splitNode(range);
        build(left);
        build(right);
    }

private:
    void writeLeaf(const Range& range) {
        const uint32_t box = order_[range.begin];
        BoxHierarchyNode& node = nodes_[range.node];
        node.minimum = boxes_[box].minimum;
        node.maximum = boxes_[box].maximum;
        node.minimum.w = boxHierarchyFloat(box);
        node.maximum.w = boxHierarchyFloat(kBoxHierarchyLeaf);
    }

    // Writes the node of a range of two or more boxes and returns its children's ranges. The left
    // subtree of n boxes takes 2n - 1 nodes, so the right child's index is known before it is built.
    std::pair<Range, Range> splitNode(const Range& range) {
        // The node's bounds start from its first box, so that they never hold the sentinels.
        Extent bounds{lowCorner(boxes_[order_[range.begin]]), highCorner(boxes_[order_[range.begin]])};
        Extent centres;
        for (size_t i = range.begin; i < range.end; ++i) {
            const RayTracingBox& b = boxes_[order_[i]];
            bounds.add(lowCorner(b), highCorner(b));
            centres.add(centre(b), centre(b));
        }
        const std::pair<size_t, int> split = range.depth < kMaxSurfaceAreaDepth
                                                 ? surfaceAreaSplit(range, centres.lo, centres.hi)
                                                 : std::pair<size_t, int>{0, 0};
        size_t middle = split.first;
        int axis = split.second;
        if (middle == 0) {
            // Median of the centres along their longest spread: halves the range whatever the boxes are.
            const float spread[3] = {centres.hi.x - centres.lo.x, centres.hi.y - centres.lo.y,
                                     centres.hi.z - centres.lo.z};
            axis = 0;
            if (spread[1] > spread[axis]) axis = 1;
            if (spread[2] > spread[axis]) axis = 2;
            middle = range.begin + (range.end - range.begin) / 2;
            std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(range.begin),
                             order_.begin() + static_cast<std::ptrdiff_t>(middle),
                             order_.begin() + static_cast<std::ptrdiff_t>(range.end), [&](uint32_t a, uint32_t b) {
                                 const float ca = component(centre(boxes_[a]), axis);
                                 const float cb = component(centre(boxes_[b]), axis);
                                 return ca < cb || (ca == cb && a < b);
                             });
        }

        const Range left{range.begin, middle, range.node + 1, range.depth + 1};
        const Range right{middle, range.end, range.node + 2 * (middle - range.begin), range.depth + 1};
        const size_t past = range.node + 2 * (range.end - range.begin) - 1;
        BoxHierarchyNode& node = nodes_[range.node];
        node.minimum = {bounds.lo.x, bounds.lo.y, bounds.lo.z, boxHierarchyFloat(static_cast<uint32_t>(past))};
        node.maximum = {bounds.hi.x, bounds.hi.y, bounds.hi.z, boxHierarchyFloat(static_cast<uint32_t>(axis + 1))};
        return {left, right};
    }

    // The split that the surface area heuristic prefers among the bin boundaries of the centres on
    // each axis: the one that makes a ray crossing the node least likely to have to enter many boxes
    // (children's surface times their box count). A scene's floors and long walls span the whole
    // level; a median split would bury them among small boxes and stretch every node above them
    // across the level, so that every short ray wanders through most of the tree. Reorders the range
    // and returns where its right part starts and the axis; 0 when all centres fall in one bin.
    std::pair<size_t, int> surfaceAreaSplit(const Range& range, const vec3& centreLo, const vec3& centreHi) {
        struct Bin {
            Extent extent;
            size_t count = 0;

            void add(const Bin& other) {
                extent.add(other.extent.lo, other.extent.hi);
                count += other.count;
            }
        };
        float bestCost = std::numeric_limits<float>::infinity();
        int bestAxis = -1;
        int bestBin = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const float low = component(centreLo, axis);
            const float spread = component(centreHi, axis) - low;
            if (!(spread > 0.0f)) continue;
            std::array<Bin, kSurfaceAreaBins> bins{};
            for (size_t i = range.begin; i < range.end; ++i) {
                const RayTracingBox& b = boxes_[order_[i]];
                Bin& bin = bins[binOf(b, axis, low, spread)];
                bin.extent.add(lowCorner(b), highCorner(b));
                ++bin.count;
            }
            // Right-hand sums from the top bin down, then one sweep up for the left-hand side.
            std::array<float, kSurfaceAreaBins> rightArea{};
            std::array<size_t, kSurfaceAreaBins> rightCount{};
            Bin sum;
            for (size_t k = kSurfaceAreaBins; k-- > 1;) {
                sum.add(bins[k]);
                rightArea[k] = sum.extent.surfaceArea();
                rightCount[k] = sum.count;
            }
            sum = Bin{};
            for (size_t k = 0; k + 1 < kSurfaceAreaBins; ++k) {
                sum.add(bins[k]);
                if (sum.count == 0 || rightCount[k + 1] == 0) continue;
                const float cost = sum.extent.surfaceArea() * static_cast<float>(sum.count) +
                                   rightArea[k + 1] * static_cast<float>(rightCount[k + 1]);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = axis;
                    bestBin = static_cast<int>(k);
                }
            }
        }
        if (bestAxis < 0) return {0, 0};
        const float low = component(centreLo, bestAxis);
        const float spread = component(centreHi, bestAxis) - low;
        const auto first = order_.begin() + static_cast<std::ptrdiff_t>(range.begin);
        const auto last = order_.begin() + static_cast<std::ptrdiff_t>(range.end);
        const auto split = std::stable_partition(first, last, [&](uint32_t box) {
            return binOf(boxes_[box], bestAxis, low, spread) <= static_cast<size_t>(bestBin);
        });
        return {static_cast<size_t>(split - order_.begin()), bestAxis};
    }

    static size_t binOf(const RayTracingBox& b, int axis, float low, float spread) {
        const float position = (component(centre(b), axis) - low) / spread * static_cast<float>(kSurfaceAreaBins);
        return std::min(static_cast<size_t>(std::max(position, 0.0f)), kSurfaceAreaBins - 1);
    }
    static vec3 lowCorner(const RayTracingBox& b) { return {b.minimum.x, b.minimum.y, b.minimum.z}; }
    static vec3 highCorner(const RayTracingBox& b) { return {b.maximum.x, b.maximum.y, b.maximum.z}; }

    static vec3 centre(const RayTracingBox& b) {
        return {(b.minimum.x + b.maximum.x) * 0.5f, (b.minimum.y + b.maximum.y) * 0.5f,
                (b.minimum.z + b.maximum.z) * 0.5f};
    }
    static float component(const vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

    std::span<const RayTracingBox> boxes_;
    std::vector<BoxHierarchyNode>& nodes_;
    std::vector<uint32_t> order_;  // box indexes; each subtree owns a contiguous range of it
};

}  // namespace

uint32_t boxHierarchyWord(float w) {
    uint32_t word = 0;
    std::memcpy(&word, &w, sizeof(word));
    return word;
}

float boxHierarchyFloat(uint32_t word) {
    float w = 0.0f;
    std::memcpy(&w, &word, sizeof(w));
    return w;
}

std::vector<BoxHierarchyNode> buildBoxHierarchy(std::span<const RayTracingBox> boxes, JobSystem* jobs) {
    if (boxes.empty()) {
        BoxHierarchyNode empty;
        empty.minimum.w = boxHierarchyFloat(0);
        empty.maximum.w = boxHierarchyFloat(kBoxHierarchyLeaf);
        return {empty};
    }
    std::vector<BoxHierarchyNode> nodes(2 * boxes.size() - 1);
    Builder builder(boxes, nodes);
    std::vector<Range> tasks;
    builder.splitTop({0, boxes.size(), 0}, 0, tasks);
    // Subtrees own disjoint ranges of the box order and of the node array, so they build side by side.
    if (jobs != nullptr && tasks.size() > 1) {
        jobs->parallelFor(tasks.size(), [&](size_t i) { builder.build(tasks[i]); }, 1);
    } else {
        for (const Range& range : tasks) builder.build(range);
    }
    return nodes;
}

}  // namespace velmor
