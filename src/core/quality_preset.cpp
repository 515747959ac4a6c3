/*
 * Maps a quality preset index to a full QualityState by overwriting the defaults of row 2, and
 * clamps a draw distance into a far plane.
 */
#include "core/quality_preset.h"

#include <algorithm>

namespace velmor {

QualityState qualityPreset(int32_t index) {
    // Default-constructed members are row 2's values, so index 2 and any unknown index return it
    // untouched.
    QualityState state;  // row 2
    switch (index) {
        case 0:
            state.drawDistance = 90.0f;
            state.lodBias = 0.7f;
            state.frameTimeTargetMs = 8.33f;
            state.lightRange = 120.0f;
            state.shadowDistance = 35.0f;
            state.occlusionExemptDistance = 3.0f;
            state.occlusionExemptRadius = 100000.0f;
            state.qualityPresetName = "PERFORMANCE";
            break;
        case 1:
            state.drawDistance = 180.0f;
            state.lodBias = 1.0f;
            state.frameTimeTargetMs = 11.1f;
            state.lightRange = 180.0f;
            state.shadowDistance = 55.0f;
            state.occlusionExemptDistance = 8.0f;
            state.occlusionExemptRadius = 4.0f;
            state.qualityPresetName = "BALANCED";
            break;
        case 3:
            // Keeps row 2's exempt distance and radius.
            state.drawDistance = 700.0f;
            state.lodBias = 3.0f;
            state.frameTimeTargetMs = 25.0f;
            state.lightRange = 700.0f;
            state.shadowDistance = 180.0f;
            // ULTRA alone turns off occlusion culling and HLOD; rows 0 and 1 leave both on from
            // the defaults.
            state.occlusionCulling = false;
            state.lodHlod = false;
            state.qualityPresetName = "ULTRA";
            break;
        default:
            break;
    }
    return state;
}

// ULTRA's 700 passes unchanged, while 40 becomes 60 and 1500 becomes 1200.
float qualityFarPlane(float drawDistance) { return std::clamp(drawDistance, 60.0f, 1200.0f); }

}  // namespace velmor
