/*
 * Maps flat palette colours onto the material textures: materialForColor finds the nearest
 * reference colour within the match distance and returns that slot's texture id, and
 * applyMaterialTextures retextures static frame objects with it. materialDirectoryBelow only
 * builds the folder path.
 */
#include "game/materials.h"

namespace velmor {

uint32_t materialForColor(const MaterialTextureSet& set, const vec3& rgb) {
    float bestDistanceSq = kMaterialMatchDistanceSq;
    uint32_t bestId = 0;
    bool found = false;
    for (size_t slot = 0; slot < kMaterialCount; ++slot) {
        const vec3 d = vec3Subtract(rgb, kMaterialReferenceColors[slot]);
        const float distanceSq = vec3Dot(d, d);
        // The strict less-than keeps the earlier slot on an exact tie, and the nearest slot wins
        // even when its id is 0.
        if (distanceSq <= kMaterialMatchDistanceSq && (!found || distanceSq < bestDistanceSq)) {
            bestDistanceSq = distanceSq;
            bestId = set.textureIds[slot];
            found = true;
        }
    }
    return bestId;
}

void applyMaterialTextures(RenderFrame& frame, const MaterialTextureSet& set) {
    for (SceneObject& object : frame.objects) {
        if (!object.isStatic) continue;
        const uint32_t id = materialForColor(set, {object.color.x, object.color.y, object.color.z});
        // An id of 0, from no match or an unloaded nearest slot, leaves the object's flat colour
        // untouched.
        if (id == 0) continue;
        object.textureId = id;
        object.color = {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

std::filesystem::path materialDirectoryBelow(const std::filesystem::path& baseDirectory) {
    return baseDirectory / "assets" / "norvastel" / "materials" / "core_facility_v1";
}

}  // namespace velmor
