#pragma once

// Shared by the occlusion tile grid and the clustered light grid.

#include <cstdint>

namespace velmor {

// Truncation toward zero, clamped to 0..maxIndex while still a float: a huge or NaN coordinate must
// never reach the integer conversion. NaN gives 0.
inline uint8_t clampedGridIndex(float value, uint32_t maxIndex) {
    if (!(value > 0.0f)) return 0;
    if (value >= static_cast<float>(maxIndex)) return static_cast<uint8_t>(maxIndex);
    return static_cast<uint8_t>(value);
}

}  // namespace velmor
