#pragma once

// The four quality presets: view distance and culling effort traded against frame time. main keeps
// one QualityState for the whole run; the frame callback copies it into every RenderFrame.

#include <cstdint>
#include <string>

namespace velmor {

struct QualityState {
    float drawDistance = 350.0f;  // metres
    float lodBias = 1.65f;
    float frameTimeTargetMs = 16.67f;
    float lightRange = 350.0f;             // metres
    float shadowDistance = 90.0f;          // metres
    float occlusionExemptDistance = 16.0f;  // metres
    float occlusionExemptRadius = 2.5f;    // metres
    bool occlusionCulling = true;
    bool lodHlod = true;
    std::string qualityPresetName = "QUALITY / HIGH";
};

// 0 "PERFORMANCE", 1 "BALANCED", 3 "ULTRA"; 2 and every other index (negative ones included)
// "QUALITY / HIGH".
QualityState qualityPreset(int32_t index);

// The game world's far plane for a draw distance: clamped to 60..1200 m.
float qualityFarPlane(float drawDistance);

}  // namespace velmor
