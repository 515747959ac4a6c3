// Material textures: matching level colours to the nine materials and the loader's cache,
// failure and retry, and the generated textures beside the executable.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "fake_render_backend.h"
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

ImportedImage smallImage() {
    ImportedImage image;
    image.width = 2;
    image.height = 3;
    image.pixels.assign(2 * 3 * 4, 0x80);
    return image;
}

TEST(MaterialLoader, LoadsOnceAndServesTheCache) {
    testing::FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = "/materials";
    context.backend = &backend;
    std::vector<std::string> imported;
    context.import = [&](const std::string& path, bool flip) {
        EXPECT_FALSE(flip);
        imported.push_back(path);
        return smallImage();
    };
    ::testing::internal::CaptureStdout();
    const uint32_t first = loadMaterialTexture(context, "KD_Wall_White");
    const uint32_t second = loadMaterialTexture(context, "KD_Wall_White");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 2u);
    EXPECT_EQ(second, 2u);
    ASSERT_EQ(backend.uploads.size(), 1u);
    EXPECT_EQ(backend.uploads[0].width, 2);
    EXPECT_EQ(backend.uploads[0].height, 3);
    EXPECT_EQ(backend.uploads[0].format, kTextureRgba8);
    EXPECT_EQ(backend.uploads[0].bytes.size(), 24u);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0], "/materials/KD_Wall_White_BaseColor.png");
    EXPECT_EQ(out, "[Norvastel Art] loaded /materials/KD_Wall_White_BaseColor.png\n");
    EXPECT_EQ(materialSetFromCache(context).textureIds[1], 2u);
}

TEST(MaterialLoader, FailuresAreReportedNotCachedAndRetried) {
    testing::FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = "/nowhere";
    context.backend = &backend;
    int attempts = 0;
    bool present = false;
    context.import = [&](const std::string& path, bool) {
        ++attempts;
        if (!present) throw std::runtime_error("Image import failed: " + path + " : can't fopen");
        return smallImage();
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadMaterialTexture(context, "KD_Terminal"), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[Norvastel Art] texture load failed: /nowhere/KD_Terminal_BaseColor.png : Image import failed: "
              "/nowhere/KD_Terminal_BaseColor.png : can't fopen\n");
    EXPECT_TRUE(context.cache.empty());

    // A failed upload gives 0 without a line and is not cached either.
    present = true;
    backend.failUploads = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadMaterialTexture(context, "KD_Terminal"), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    backend.failUploads = false;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(loadMaterialTexture(context, "KD_Terminal"), 2u);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(context.cache.at("KD_Terminal"), 2u);
}

TEST(MaterialLoader, RealImportOfAMissingFileFails) {
    testing::FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = std::filesystem::path(VELMOR_RUNTIME_DIR) / "no_such_directory";
    context.backend = &backend;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadMaterialTexture(context, "KD_Wall_Dark"), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Norvastel Art] texture load failed: "), std::string::npos);
    EXPECT_NE(err.find("can't fopen"), std::string::npos);
    EXPECT_TRUE(backend.uploads.empty());
}

// The build generates the nine textures beside the executable; the loader finds them there.
TEST(MaterialLoader, FindsTheGeneratedTexturesBesideTheExecutable) {
    testing::FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
    context.backend = &backend;
    ::testing::internal::CaptureStdout();
    for (const char* name : kMaterialLoadOrder) EXPECT_NE(loadMaterialTexture(context, name), 0u) << name;
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(backend.uploads.size(), kMaterialCount);
    for (const TextureData& texture : backend.uploads) {
        EXPECT_EQ(texture.width, 512);
        EXPECT_EQ(texture.height, 512);
        EXPECT_EQ(texture.bytes.size(), 512u * 512u * 4u);
    }
    const MaterialTextureSet set = materialSetFromCache(context);
    for (uint32_t id : set.textureIds) EXPECT_NE(id, 0u);
}

}  // namespace
}  // namespace velmor
