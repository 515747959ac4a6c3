#pragma once

// The level palette shared by both maps. Slots 0..7 and 11 are the reference colours of the
// material textures, so level pieces in those colours are textured; 8..10 stay flat lamp colours.

#include <array>

#include "core/math.h"

namespace velmor {

enum LevelPaletteSlot : int {
    kSlotFloor = 0,
    kSlotWall = 1,
    kSlotDark = 2,  // ceilings, dark trim
    kSlotCeilingPanel = 3,
    kSlotMachinePanel = 4,  // reactor and machine panels
    kSlotTerminal = 5,
    kSlotMetal = 6,  // exposed metal, frames, pipes
    kSlotHazard = 7,
    kSlotCyanLamp = 8,
    kSlotRedLamp = 9,
    kSlotGreenLamp = 10,
    kSlotContainmentGlass = 11,
};

inline constexpr std::array<vec4, 12> kLevelPalette = {{
    {0.105f, 0.12f, 0.132f, 1.0f},
    {0.155f, 0.175f, 0.188f, 1.0f},
    {0.072f, 0.082f, 0.092f, 1.0f},
    {0.086f, 0.099f, 0.108f, 1.0f},
    {0.116f, 0.132f, 0.142f, 1.0f},
    {0.128f, 0.145f, 0.154f, 1.0f},
    {0.235f, 0.25f, 0.262f, 1.0f},
    {0.48f, 0.32f, 0.055f, 1.0f},
    {0.34f, 0.64f, 0.72f, 1.0f},
    {0.38f, 0.045f, 0.028f, 1.0f},
    {0.055f, 0.34f, 0.13f, 1.0f},
    {0.06f, 0.3f, 0.34f, 1.0f},
}};

inline const vec4& paletteColor(int slot) { return kLevelPalette[static_cast<size_t>(slot)]; }

}  // namespace velmor
