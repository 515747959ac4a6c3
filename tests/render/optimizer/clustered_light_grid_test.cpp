/*
 * Checks buildClusteredLightGrid, which sorts a frame's point lights into a grid of 16 × 9 screen
 * tiles by 24 depth slices, each cell listing the indices of the lights that reach it. cellsOf
 * gathers the cells holding one index and checks that they fill a whole box, so each placement
 * case is one expected box traced from the projection: the tile columns and rows come from the
 * projected centre widened by the projected radius, and the slices come from distance over the
 * frame's light range. Further tests cover skipped lights, the per-cell and per-frame index
 * limits, and that rebuilding into a used grid matches a fresh build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "render/optimizer/clustered_light_grid.h"
#include "render/optimizer/synthetic_scene.h"

namespace velmor {
namespace {

using testing::perspective;

// Camera at the origin looking down -z with a 90-degree square view, so element 0 and 5 are 1 and a
// point (x, y, -d) lands at ndc (x / d, y / d).
RenderFrame gridFrame() {
    RenderFrame frame;
    frame.viewProjection = perspective(1.5707964f, 1.0f, 0.1f, 1000.0f);
    // Depth slices spread over this range; at 200, a light 10 m away lands in slice 1.
    frame.lightRange = 200.0f;
    return frame;
}

PointLight lightAt(const vec3& position, float radius) {
    PointLight light;
    light.position = position;
    light.radius = radius;
    return light;
}

struct CellBox {
    uint32_t col0, col1, row0, row1, slice0, slice1;
};

// The cells holding light index i, as a box; fails the test if they do not form one.
CellBox cellsOf(const ClusteredLightGrid& grid, uint16_t i) {
    // 99 is above every tile and slice index, so a col0 of 99 means the light is in no cell.
    CellBox box{99, 0, 99, 0, 99, 0};
    size_t found = 0;
    for (uint32_t z = 0; z < grid.slices; ++z)
        for (uint32_t y = 0; y < grid.tilesY; ++y)
            for (uint32_t x = 0; x < grid.tilesX; ++x) {
                const auto& cell = grid.cells[grid.cellIndex(x, y, z)];
                if (std::find(cell.begin(), cell.end(), i) == cell.end()) continue;
                ++found;
                box = {std::min(box.col0, x), std::max(box.col1, x), std::min(box.row0, y),
                       std::max(box.row1, y), std::min(box.slice0, z), std::max(box.slice1, z)};
            }
    if (found == 0) return box;
    // A filled box holds exactly width × height × depth cells; a smaller count means the light's
    // cells have holes.
    EXPECT_EQ(found, size_t{box.col1 - box.col0 + 1} * (box.row1 - box.row0 + 1) * (box.slice1 - box.slice0 + 1));
    return box;
}

TEST(ClusteredLightGrid, EmptyFrameHasAllCellsEmpty) {
    const ClusteredLightGrid grid = buildClusteredLightGrid(gridFrame());
    // 16 × 9 × 24 = 3456 cells.
    EXPECT_EQ(grid.tilesX, 16u);
    EXPECT_EQ(grid.tilesY, 9u);
    EXPECT_EQ(grid.slices, 24u);
    ASSERT_EQ(grid.cells.size(), 3456u);
    for (const auto& cell : grid.cells) EXPECT_TRUE(cell.empty());
    EXPECT_EQ(grid.nonEmptyCells, 0u);
}

struct PlacementCase {
    const char* name;
    vec3 position;
    float radius;
    float lightRange;
    CellBox expected;
};

TEST(ClusteredLightGrid, PlacesOneLight) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each expected box is col0, col1, row0, row1, slice0, slice1, and s is the projected radius:
    // radius 5 at distance 10 gives s = 0.5, and radius 0 still spans s = 0.02.
    const PlacementCase cases[] = {
        // s = 0.02 at ndc 0: columns trunc(7.84)..trunc(8.16), row trunc(4.41)..trunc(4.59); d = 10.
        {"radius 0 at screen centre", {0, 0, -10}, 0.0f, 200.0f, {7, 8, 4, 4, 1, 1}},
        // s = 0.5: columns 4 to 12, rows trunc(2.25) to trunc(6.75).
        {"distance 10 radius 5", {0, 0, -10}, 5.0f, 200.0f, {4, 12, 2, 6, 0, 1}},
        {"beyond the light range", {0, 0, -300}, 2.0f, 200.0f, {7, 8, 4, 4, 23, 23}},
        // Range 1: slices trunc(0.3 x 24) = 7 to trunc(0.7 x 24) = 16; s = 0.4.
        {"light range 0 uses 1", {0, 0, -0.5f}, 0.2f, 0.0f, {4, 11, 2, 6, 7, 16}},
        {"negative light range uses 1", {0, 0, -0.5f}, 0.2f, -5.0f, {4, 11, 2, 6, 7, 16}},
        {"NaN light range uses 1", {0, 0, -0.5f}, 0.2f, nan, {4, 11, 2, 6, 7, 16}},
        {"-inf light range uses 1", {0, 0, -0.5f}, 0.2f, -inf, {4, 11, 2, 6, 7, 16}},
        // Every finite distance is nothing against an infinite range.
        {"+inf light range puts all in the first slice", {0, 0, -0.5f}, 0.2f, inf, {4, 11, 2, 6, 0, 0}},
        // ndc x = 0.5: columns trunc((0.5 - 0.02) x 0.5 + 0.5) x 16 = 11 to 12.
        {"right of centre", {5, 0, -10}, 0.0f, 200.0f, {11, 12, 4, 4, 1, 1}},
        {"huge x clamps to the last column", {1e30f, 0, -10}, 0.0f, 200.0f, {15, 15, 4, 4, 23, 23}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = gridFrame();
        frame.lightRange = c.lightRange;
        // The light under test is index 0, the only light.
        frame.lights.push_back(lightAt(c.position, c.radius));
        const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
        const CellBox box = cellsOf(grid, 0);
        EXPECT_EQ(box.col0, c.expected.col0);
        EXPECT_EQ(box.col1, c.expected.col1);
        EXPECT_EQ(box.row0, c.expected.row0);
        EXPECT_EQ(box.row1, c.expected.row1);
        EXPECT_EQ(box.slice0, c.expected.slice0);
        EXPECT_EQ(box.slice1, c.expected.slice1);
        const auto& e = c.expected;
        // With one light, the non-empty count is its box's volume, for example 2 × 1 × 1 = 2 for
        // the light at the screen centre.
        EXPECT_EQ(grid.nonEmptyCells, uint64_t{e.col1 - e.col0 + 1} * (e.row1 - e.row0 + 1) * (e.slice1 - e.slice0 + 1));
    }
}

TEST(ClusteredLightGrid, SkipsLightsBehindTheCameraAndNonFiniteOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        vec3 position;
        float radius;
    };
    const Case cases[] = {
        {"behind", {0, 0, 10}, 3.0f},
        {"w at the camera", {0, 0, -0.0005f}, 0.0f},
        {"NaN x", {nan, 0, -10}, 1.0f},
        {"NaN y", {0, nan, -10}, 1.0f},
        {"NaN z", {0, 0, nan}, 1.0f},
        {"+inf x", {inf, 0, -10}, 1.0f},
        {"-inf x", {-inf, 0, -10}, 1.0f},
        {"+inf y", {0, inf, -10}, 1.0f},
        {"-inf y", {0, -inf, -10}, 1.0f},
        {"+inf z", {0, 0, inf}, 1.0f},
        {"-inf z (clip w is +inf)", {0, 0, -inf}, 1.0f},
        {"NaN radius", {0, 0, -10}, nan},
        {"+inf radius", {0, 0, -10}, inf},
        {"-inf radius", {0, 0, -10}, -inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderFrame frame = gridFrame();
        frame.lights.push_back(lightAt(c.position, c.radius));
        frame.lights.push_back(lightAt({0, 0, -10}, 0.0f));  // a sound light after it is still placed
        const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
        // col0 of 99 is cellsOf's empty marker, meaning light 0 went into no cell.
        EXPECT_EQ(cellsOf(grid, 0).col0, 99u);
        const CellBox sound = cellsOf(grid, 1);
        EXPECT_EQ(sound.col0, 7u);
        EXPECT_EQ(sound.slice0, 1u);
        // Only the sound light's two cells, columns 7 and 8 of slice 1, are filled.
        EXPECT_EQ(grid.nonEmptyCells, 2u);
    }
}

TEST(ClusteredLightGrid, CellKeepsTheLowest64IndicesInOrder) {
    RenderFrame frame = gridFrame();
    // Seventy lights at the same spot all fall into the same two cells.
    for (int i = 0; i < 70; ++i) frame.lights.push_back(lightAt({0, 0, -10}, 0.0f));
    const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
    const auto& cell = grid.cells[grid.cellIndex(7, 4, 1)];
    // The cell keeps 64 indices, 0 to 63, and lights 64 to 69 are left out of it.
    ASSERT_EQ(cell.size(), 64u);
    for (uint16_t i = 0; i < 64; ++i) EXPECT_EQ(cell[i], i);
    // nonEmptyCells counts cells, not entries, so 70 lights in two cells give 2.
    EXPECT_EQ(grid.nonEmptyCells, 2u);
}

TEST(ClusteredLightGrid, PlacesOnlyTheFirst65535Lights) {
    RenderFrame frame = gridFrame();
    // The first 65530 are behind the camera; the rest share cells with room to spare.
    frame.lights.assign(65530, lightAt({0, 0, 10}, 1.0f));
    // Lights 65530 to 69999 stand in front of the camera, but placed indices run only from 0 to
    // 65534, so only 65530 to 65534 can appear.
    frame.lights.resize(70000, lightAt({0, 0, -10}, 0.0f));
    const ClusteredLightGrid grid = buildClusteredLightGrid(frame);
    const auto& cell = grid.cells[grid.cellIndex(7, 4, 1)];
    // The cell holds just those five, far below its 64 limit, so the index limit alone cuts off
    // the rest.
    EXPECT_EQ(cell, (std::vector<uint16_t>{65530, 65531, 65532, 65533, 65534}));
}

TEST(ClusteredLightGrid, RebuildInPlaceMatchesAFreshBuild) {
    // One grid is reused for both scenes, so the second build, with 50 lights after 1000, must
    // leave nothing behind from the first.
    ClusteredLightGrid reused;
    for (uint32_t seed : {3u, 4u}) {
        RenderFrame frame = testing::makeSyntheticScene({200, seed == 3 ? 1000u : 50u, seed});
        buildClusteredLightGrid(frame, reused);
        const ClusteredLightGrid fresh = buildClusteredLightGrid(frame);
        EXPECT_EQ(reused.cells, fresh.cells);
        EXPECT_EQ(reused.nonEmptyCells, fresh.nonEmptyCells);
        // Guards against both builds agreeing only because the grid is empty.
        EXPECT_GT(fresh.nonEmptyCells, 0u);
    }
}

}  // namespace
}  // namespace velmor
