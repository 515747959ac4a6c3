// Material textures: matching level colours to the nine materials.

#include <gtest/gtest.h>

#include "game/maps/level_palette.h"
#include "game/materials.h"

namespace velmor {
namespace {

MaterialTextureSet numberedSet() {
    MaterialTextureSet set;
    for (size_t slot = 0; slot < kMaterialCount; ++slot) set.textureIds[slot] = static_cast<uint32_t>(100 + slot);
    return set;
}

TEST(MaterialForColor, EveryPaletteSlotTakesItsOwnTexture) {
    const MaterialTextureSet set = numberedSet();
    const int paletteSlots[kMaterialCount] = {0, 1, 2, 3, 4, 5, 6, 7, 11};
    for (size_t slot = 0; slot < kMaterialCount; ++slot) {
        const vec4 c = paletteColor(paletteSlots[slot]);
        // The nearest reference wins: ceiling, reactor and terminal colours lie within the match
        // distance of their neighbours' references as well.
        EXPECT_EQ(materialForColor(set, {c.x, c.y, c.z}), 100 + slot) << kMaterialNames[slot];
    }
    for (int flat : {8, 9, 10}) {
        const vec4 c = paletteColor(flat);
        EXPECT_EQ(materialForColor(set, {c.x, c.y, c.z}), 0u) << "slot " << flat;
    }
}

TEST(MaterialForColor, NearColoursMatchFarOnesDoNot) {
    const MaterialTextureSet set = numberedSet();
    EXPECT_EQ(materialForColor(set, {0.106f, 0.121f, 0.133f}), 100u);  // KD_Floor_Industrial
    EXPECT_EQ(materialForColor(set, {0.5f, 0.5f, 0.5f}), 0u);
    EXPECT_EQ(materialForColor(set, {0.48f + 0.028f, 0.32f, 0.055f}), 107u);  // within the distance
    EXPECT_EQ(materialForColor(set, {0.48f + 0.03f, 0.32f, 0.055f}), 0u);     // beyond it
    // A slot whose texture failed to load leaves matching objects untextured.
    MaterialTextureSet partial = set;
    partial.textureIds[0] = 0;
    EXPECT_EQ(materialForColor(partial, {0.105f, 0.12f, 0.132f}), 0u);
}

TEST(MaterialForColor, OnlyStaticObjectsAreTextured) {
    const MaterialTextureSet set = numberedSet();
    RenderFrame frame;
    SceneObject wall(kSceneObjectBox, {}, {1, 1, 1}, paletteColor(kSlotWall), 0.7f, 0.2f, 0.0f);
    wall.isStatic = 1;
    SceneObject prop = wall;
    prop.isStatic = 0;
    SceneObject lamp(kSceneObjectBox, {}, {1, 1, 1}, paletteColor(kSlotCyanLamp), 0.3f, 0.1f, 1.6f);
    lamp.isStatic = 1;
    frame.objects = {wall, prop, lamp};
    applyMaterialTextures(frame, set);
    EXPECT_EQ(frame.objects[0].textureId, 101u);
    EXPECT_TRUE(vec4Equal(frame.objects[0].color, {1, 1, 1, 1}));
    EXPECT_EQ(frame.objects[1].textureId, 0u);
    EXPECT_TRUE(vec4Equal(frame.objects[1].color, paletteColor(kSlotWall)));
    EXPECT_EQ(frame.objects[2].textureId, 0u);
}

}  // namespace
}  // namespace velmor
