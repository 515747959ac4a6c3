#include "render/optimizer/clustered_light_grid.h"

#include "render/optimizer/grid_index.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmor {
namespace {

// A light's box of cells, inclusive on both ends.
struct LightCells {
    uint8_t col0, col1, row0, row1, slice0, slice1;
    uint16_t light;
};

// The cell box a light covers, or false when it lies behind or at the camera, or when its position
// or radius is not finite: such a light reaches no definite cell. An infinite depth still passes the
// clip w test and projects to NaN (0 x infinity), which would land it in column 0.
bool lightCells(const RenderFrame& frame, const PointLight& light, float range, LightCells& out) {
    const mat4& vp = frame.viewProjection;
    const auto& m = vp.m;
    const vec3& p = light.position;
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(light.radius))
        return false;
    const float clipW = m[0][3] * p.x + m[1][3] * p.y + m[2][3] * p.z + m[3][3];
    if (!(clipW > 0.001f)) return false;
    const vec4 clip{m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z + m[3][0],
                    m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z + m[3][1], 0.0f, clipW};
    const float ndcX = clip.x / clip.w;
    const float ndcY = clip.y / clip.w;
    const float scale = std::max(std::fabs(vp.data()[5]), std::fabs(vp.data()[0]));
    const float s = std::max(0.02f, light.radius * scale / std::fabs(clip.w));
    out.col0 = clampedGridIndex(((ndcX - s) * 0.5f + 0.5f) * kLightGridTilesX, kLightGridTilesX - 1);
    out.col1 = clampedGridIndex(((ndcX + s) * 0.5f + 0.5f) * kLightGridTilesX, kLightGridTilesX - 1);
    out.row0 = clampedGridIndex(((ndcY - s) * 0.5f + 0.5f) * kLightGridTilesY, kLightGridTilesY - 1);
    out.row1 = clampedGridIndex(((ndcY + s) * 0.5f + 0.5f) * kLightGridTilesY, kLightGridTilesY - 1);
    const vec3 toLight = vec3Subtract(light.position, frame.cameraPosition);
    const float d = std::sqrt(vec3Dot(toLight, toLight));
    out.slice0 = clampedGridIndex(std::max(d - light.radius, 0.0f) / range * kLightGridSlices, kLightGridSlices - 1);
    out.slice1 = clampedGridIndex(std::min(d + light.radius, range) / range * kLightGridSlices, kLightGridSlices - 1);
    return true;
}

template <typename Visit>
void forEachCell(const LightCells& c, Visit&& visit) {
    for (uint32_t z = c.slice0; z <= c.slice1; ++z)
        for (uint32_t y = c.row0; y <= c.row1; ++y) {
            const size_t rowBase = (size_t{z} * kLightGridTilesY + y) * kLightGridTilesX;
            for (uint32_t x = c.col0; x <= c.col1; ++x) visit(rowBase + x);
        }
}

}  // namespace

void buildClusteredLightGrid(const RenderFrame& frame, ClusteredLightGrid& grid) {
    grid.tilesX = kLightGridTilesX;
    grid.tilesY = kLightGridTilesY;
    grid.slices = kLightGridSlices;
    grid.cells.resize(kLightGridCellCount);
    for (std::vector<uint16_t>& cell : grid.cells) cell.clear();
    grid.nonEmptyCells = 0;

    // A NaN range falls to 1 like any range below it (the comparison fails, so the first argument
    // stands); an infinite one is kept and puts every light in the first slice. Either way the slice
    // coordinates reach clampedGridIndex as floats, NaN included, never as out-of-range integers.
    const float range = std::max(1.0f, frame.lightRange);
    const size_t lightCount = std::min(frame.lights.size(), kMaxGridLights);

    // First pass finds each light's cells and counts them (capped) so every cell list is sized once;
    // the second fills in index order, which keeps each list ascending and makes the cap keep the
    // lowest indices. The boxes are kept per thread from build to build.
    thread_local std::vector<LightCells> boxes;
    boxes.clear();
    boxes.reserve(lightCount);
    std::array<uint8_t, kLightGridCellCount> counts{};
    LightCells cells{};
    for (size_t i = 0; i < lightCount; ++i) {
        if (!lightCells(frame, frame.lights[i], range, cells)) continue;
        cells.light = static_cast<uint16_t>(i);
        boxes.push_back(cells);
        forEachCell(cells, [&counts](size_t cell) {
            if (counts[cell] < kMaxLightsPerCell) ++counts[cell];
        });
    }
    for (size_t cell = 0; cell < kLightGridCellCount; ++cell) {
        if (counts[cell] == 0) continue;
        grid.cells[cell].reserve(counts[cell]);
        ++grid.nonEmptyCells;
    }
    for (const LightCells& box : boxes) {
        forEachCell(box, [&grid, &box](size_t cell) {
            std::vector<uint16_t>& list = grid.cells[cell];
            if (list.size() < kMaxLightsPerCell) list.push_back(box.light);
        });
    }
}

ClusteredLightGrid buildClusteredLightGrid(const RenderFrame& frame) {
    ClusteredLightGrid grid;
    buildClusteredLightGrid(frame, grid);
    return grid;
}

}  // namespace velmor
