#pragma once

// The nine material textures of the level: their names, the palette colours that pick them and the
// colour matcher. The game only names them and hands out ids; app/material_loader.h imports the
// images and uploads them through the render backend.

#include <array>
#include <cstdint>
#include <filesystem>

#include "core/frame_records.h"
#include "core/math.h"

namespace velmor {

inline constexpr size_t kMaterialCount = 9;

// Material names in slot order.
inline constexpr std::array<const char*, kMaterialCount> kMaterialNames = {
    "KD_Floor_Industrial", "KD_Wall_White",  "KD_Wall_Dark",     "KD_Ceiling_Service", "KD_Reactor_Panel",
    "KD_Terminal",         "KD_Exposed_Metal", "KD_Hazard_Yellow", "KD_Containment_Red",
};

// Reference colours in slot order: the level palette's slots 0..7 and 11.
inline constexpr std::array<vec3, kMaterialCount> kMaterialReferenceColors = {{
    {0.105f, 0.12f, 0.132f},
    {0.155f, 0.175f, 0.188f},
    {0.072f, 0.082f, 0.092f},
    {0.086f, 0.099f, 0.108f},
    {0.116f, 0.132f, 0.142f},
    {0.128f, 0.145f, 0.154f},
    {0.235f, 0.25f, 0.262f},
    {0.48f, 0.32f, 0.055f},
    {0.06f, 0.3f, 0.34f},
}};

// The order in which start-up loads the nine textures.
inline constexpr std::array<const char*, kMaterialCount> kMaterialLoadOrder = {
    "KD_Wall_White",   "KD_Wall_Dark",       "KD_Exposed_Metal", "KD_Floor_Industrial", "KD_Hazard_Yellow",
    "KD_Containment_Red", "KD_Reactor_Panel", "KD_Terminal",      "KD_Ceiling_Service",
};

// Colours nearer than this (squared RGB distance) to a reference colour take its texture.
inline constexpr float kMaterialMatchDistanceSq = 0.0008f;

// Texture ids in slot order; 0 = not loaded.
struct MaterialTextureSet {
    std::array<uint32_t, kMaterialCount> textureIds{};
};

// The id of the slot whose reference colour is nearest to rgb within the match distance; 0 when
// none is. Several reference colours lie within the distance of one another, so the nearest one
// decides, not the first.
uint32_t materialForColor(const MaterialTextureSet& set, const vec3& rgb);

// Texturing by colour: every static object of the frame whose colour matches a material takes its
// texture and a white colour; other objects keep their flat colours.
void applyMaterialTextures(RenderFrame& frame, const MaterialTextureSet& set);

// "assets/norvastel/materials/core_facility_v1" below the given base directory.
std::filesystem::path materialDirectoryBelow(const std::filesystem::path& baseDirectory);

}  // namespace velmor
