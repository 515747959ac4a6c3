#include "render/box_hierarchy.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/job_system.h"

namespace velmor {

namespace {

// Subtrees of fewer boxes than this are not worth a task of their own.
constexpr size_t kMinBoxesPerTask = 64;
// Levels split on the calling thread before the subtrees go to the job system: up to 2^this tasks.
constexpr int kSplitLevels = 3;

struct Range {
    size_t begin = 0;
    size_t end = 0;
    size_t node = 0;  // where the subtree's root goes
};

class Builder {
public:
    Builder(const std::vector<RayTracingBox>& boxes, std::vector<BoxHierarchyNode>& nodes)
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
        vec3 lo{boxes_[order_[range.begin]].minimum.x, boxes_[order_[range.begin]].minimum.y,
                boxes_[order_[range.begin]].minimum.z};
        vec3 hi{boxes_[order_[range.begin]].maximum.x, boxes_[order_[range.begin]].maximum.y,
                boxes_[order_[range.begin]].maximum.z};
        vec3 centreLo{1e30f, 1e30f, 1e30f};
        vec3 centreHi{-1e30f, -1e30f, -1e30f};
        for (size_t i = range.begin; i < range.end; ++i) {
            const RayTracingBox& b = boxes_[order_[i]];
            lo = {std::min(lo.x, b.minimum.x), std::min(lo.y, b.minimum.y), std::min(lo.z, b.minimum.z)};
            hi = {std::max(hi.x, b.maximum.x), std::max(hi.y, b.maximum.y), std::max(hi.z, b.maximum.z)};
            const vec3 c = centre(b);
            centreLo = {std::min(centreLo.x, c.x), std::min(centreLo.y, c.y), std::min(centreLo.z, c.z)};
            centreHi = {std::max(centreHi.x, c.x), std::max(centreHi.y, c.y), std::max(centreHi.z, c.z)};
        }
        const float spread[3] = {centreHi.x - centreLo.x, centreHi.y - centreLo.y, centreHi.z - centreLo.z};
        int axis = 0;
        if (spread[1] > spread[axis]) axis = 1;
        if (spread[2] > spread[axis]) axis = 2;

        const size_t middle = range.begin + (range.end - range.begin) / 2;
        std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(range.begin),
                         order_.begin() + static_cast<std::ptrdiff_t>(middle),
                         order_.begin() + static_cast<std::ptrdiff_t>(range.end), [&](uint32_t a, uint32_t b) {
                             const float ca = component(centre(boxes_[a]), axis);
                             const float cb = component(centre(boxes_[b]), axis);
                             return ca < cb || (ca == cb && a < b);
                         });

        const Range left{range.begin, middle, range.node + 1};
        const Range right{middle, range.end, range.node + 2 * (middle - range.begin)};
        BoxHierarchyNode& node = nodes_[range.node];
        node.minimum = {lo.x, lo.y, lo.z, boxHierarchyFloat(static_cast<uint32_t>(right.node))};
        node.maximum = {hi.x, hi.y, hi.z, boxHierarchyFloat(static_cast<uint32_t>(axis + 1))};
        return {left, right};
    }

    static vec3 centre(const RayTracingBox& b) {
        return {(b.minimum.x + b.maximum.x) * 0.5f, (b.minimum.y + b.maximum.y) * 0.5f,
                (b.minimum.z + b.maximum.z) * 0.5f};
    }
    static float component(const vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

    const std::vector<RayTracingBox>& boxes_;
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

std::vector<BoxHierarchyNode> buildBoxHierarchy(const std::vector<RayTracingBox>& boxes, JobSystem* jobs) {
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
