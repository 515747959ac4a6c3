#pragma once

// Point lights sorted into a fixed screen-and-distance grid so that shading looks up only the few
// lights whose spheres reach a pixel's cell.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/frame_records.h"

namespace velmor {

inline constexpr uint32_t kLightGridTilesX = 16;
inline constexpr uint32_t kLightGridTilesY = 9;
inline constexpr uint32_t kLightGridSlices = 24;
inline constexpr size_t kLightGridCellCount = size_t{kLightGridTilesX} * kLightGridTilesY * kLightGridSlices;  // 3456
inline constexpr size_t kMaxLightsPerCell = 64;
// Light indices are 16-bit; 65535 is never stored, so at most the first 65535 lights are placed.
inline constexpr size_t kMaxGridLights = 65535;

struct ClusteredLightGrid {
    uint32_t tilesX = kLightGridTilesX;
    uint32_t tilesY = kLightGridTilesY;
    uint32_t slices = kLightGridSlices;
    // Cell (x, y, z) is entry (z * tilesY + y) * tilesX + x; each list holds at most 64 light indices
    // in increasing order. Empty (no cells) until built.
    std::vector<std::vector<uint16_t>> cells;
    uint64_t nonEmptyCells = 0;

    size_t cellIndex(uint32_t x, uint32_t y, uint32_t z) const { return (size_t{z} * tilesY + y) * tilesX + x; }
};

// Builds the grid from the frame's view-projection matrix, camera position, lights and light range.
// Reads the frame only, so it may run beside other work on the same frame.
ClusteredLightGrid buildClusteredLightGrid(const RenderFrame& frame);
// As above, rebuilding grid in place so that its cell lists keep their storage from frame to frame.
void buildClusteredLightGrid(const RenderFrame& frame, ClusteredLightGrid& grid);

}  // namespace velmor
