// A damaged shader file beside the executable ends initialisation with its message, and leaves the
// context safe to shut down and destroy. The test binary has its own directory, so the shader files it
// writes there shadow the build's good ones only for itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/sdl/sdl3_video.h"
#include "render/shader_files.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

class BadShaders : public testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::path(sdl::GetBasePath()) / "shaders";
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const char* name, const std::vector<char>& bytes) {
        const std::filesystem::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

TEST_F(BadShaders, InitialisationFailsWithTheReadersMessage) {
    const std::filesystem::path good = std::filesystem::path(VELMOR_RUNTIME_DIR) / "shaders";
    std::vector<char> truncated(1001, 0);
    truncated[0] = 0x03;
    truncated[1] = 0x02;
    truncated[2] = 0x23;
    truncated[3] = 0x07;
    const struct {
        const char* file;
        std::vector<char> bytes;
        const char* prefix;
    } cases[] = {{kSceneVertexShader, truncated, "Invalid SPIR-V size: "},
                 {kSceneFragmentShader, std::vector<char>(64, 'x'), "Invalid SPIR-V magic: "},
                 {kSceneFragmentShader, {}, "Invalid SPIR-V size: "}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const char* name : {kSceneVertexShader, kSceneFragmentShader})
            std::filesystem::copy_file(good / name, dir / name);
        std::filesystem::remove(dir / c.file);
        const std::filesystem::path bad = write(c.file, c.bytes);

        VulkanContext context;
        RendererConfig config;
        config.title = "bad shader";
        config.width = 160;
        config.height = 120;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(context.initialize(config));
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, testing::HasSubstr(std::string(c.prefix) + bad.string() + "\n"));
        EXPECT_FALSE(context.isReady());
        EXPECT_EQ(sdl::WasInit(sdl::kInitVideo), 0u);
        context.shutdown();
    }
}

}  // namespace
}  // namespace velmor
