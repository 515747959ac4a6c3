// The material loader: its cache, failure and retry, and the generated textures beside the
// executable.

#include "app/material_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/fake_render_backend.h"

namespace velmor {
namespace {

using coretest::FakeRenderBackend;

// A 2×3 RGBA image of 24 bytes (2 * 3 * 4), every byte 0x80; the upload size checks below rest on
// this count.
ImportedImage smallImage() {
    ImportedImage image;
    image.width = 2;
    image.height = 3;
    image.pixels.assign(2 * 3 * 4, 0x80);
    return image;
}

// Two calls for the same name must import and upload only once; the second call is answered from
// `context.cache` with the same id.
TEST(MaterialLoader, LoadsOnceAndServesTheCache) {
    FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = "/materials";
    context.backend = &backend;
    std::vector<std::string> imported;
    // Records every path the loader asks for, so a second import would show up as a second entry;
    // base colour images are expected to load without a vertical flip.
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
    // The path is the directory, then the material name with "_BaseColor.png" appended.
    EXPECT_EQ(imported[0], "/materials/KD_Wall_White_BaseColor.png");
    EXPECT_EQ(out, "[Norvastel Art] loaded /materials/KD_Wall_White_BaseColor.png\n");
    // The cached id appears in slot 1 of the set built from the cache.
    EXPECT_EQ(materialSetFromCache(context).textureIds[1], 2u);
}

// Three calls in turn: the import throws, then the upload fails, then both succeed; only the last
// result may enter the cache.
TEST(MaterialLoader, FailuresAreReportedNotCachedAndRetried) {
    FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = "/nowhere";
    context.backend = &backend;
    int attempts = 0;
    bool present = false;
    context.import = [&](const std::string& path, bool) {
        ++attempts;
        // The exception text is quoted after the path and " : " in the error line checked below.
        if (!present) throw std::runtime_error("Image import failed: " + path + " : can't fopen");
        return smallImage();
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadMaterialTexture(context, "KD_Terminal"), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[Norvastel Art] texture load failed: /nowhere/KD_Terminal_BaseColor.png : Image import failed: "
              "/nowhere/KD_Terminal_BaseColor.png : can't fopen\n");
    // A failed import leaves no entry, so the next call for the same name imports again.
    EXPECT_TRUE(context.cache.empty());

    // A failed upload gives 0 without a line and is not cached either.
    present = true;
    // The image now imports, but the fake backend refuses the upload.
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
    // Each of the three calls reached the import, which shows neither failure was remembered.
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(context.cache.at("KD_Terminal"), 2u);
}

// `import` is left as constructed here, so the file is really looked for on disk below the runtime
// directory.
TEST(MaterialLoader, RealImportOfAMissingFileFails) {
    FakeRenderBackend backend;
    MaterialLoadContext context;
    context.directory = std::filesystem::path(VELMOR_RUNTIME_DIR) / "no_such_directory";
    context.backend = &backend;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadMaterialTexture(context, "KD_Wall_Dark"), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Norvastel Art] texture load failed: "), std::string::npos);
    EXPECT_NE(err.find("can't fopen"), std::string::npos);
    // A failed import never reaches the backend.
    EXPECT_TRUE(backend.uploads.empty());
}

// The build generates the nine textures beside the executable; the loader finds them there.
TEST(MaterialLoader, FindsTheGeneratedTexturesBesideTheExecutable) {
    FakeRenderBackend backend;
    MaterialLoadContext context;
    // The same directory below the runtime directory that the game itself uses for its material
    // textures.
    context.directory = materialDirectoryBelow(VELMOR_RUNTIME_DIR);
    context.backend = &backend;
    ::testing::internal::CaptureStdout();
    // Every name in the load order must give a nonzero id; `<< name` shows which one failed.
    for (const char* name : kMaterialLoadOrder) EXPECT_NE(loadMaterialTexture(context, name), 0u) << name;
    ::testing::internal::GetCapturedStdout();
    // One upload for each material, so no name was loaded twice or skipped.
    ASSERT_EQ(backend.uploads.size(), kMaterialCount);
    for (const TextureData& texture : backend.uploads) {
        EXPECT_EQ(texture.width, 512);
        EXPECT_EQ(texture.height, 512);
        EXPECT_EQ(texture.bytes.size(), 512u * 512u * 4u);
    }
    const MaterialTextureSet set = materialSetFromCache(context);
    // Every slot of the set built from the cache holds a real texture id.
    for (uint32_t id : set.textureIds) EXPECT_NE(id, 0u);
}

}  // namespace
}  // namespace velmor
