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

// A shader file damaged while the game runs fails the VSync switch's rebuild and its retry alike; the
// previous flag stays in force and the context still shuts down cleanly.
TEST_F(BadShaders, VsyncSwitchWhoseRestoreFailsToo) {
    const std::filesystem::path good = std::filesystem::path(VELMOR_RUNTIME_DIR) / "shaders";
    for (const char* name : {kSceneVertexShader, kSceneFragmentShader})
        std::filesystem::copy_file(good / name, dir / name);
    VulkanContext context;
    RendererConfig config;
    config.title = "bad shader vsync";
    config.width = 160;
    config.height = 120;
    config.vsync = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.initialize(config));
    testing::internal::GetCapturedStdout();

    std::filesystem::remove(dir / kSceneVertexShader);
    const std::filesystem::path bad = write(kSceneVertexShader, std::vector<char>(6, 0));
    std::string message;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(context.setVsync(true, message));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "VSync change failed and swapchain restore failed");
    EXPECT_THAT(err, testing::HasSubstr("Invalid SPIR-V size: " + bad.string()));
    EXPECT_EQ(context.swapchainImageCount(), 0u);

    EXPECT_TRUE(context.setVsync(false, message));  // still off: the same value changes nothing
    EXPECT_EQ(message, "VSync OFF");
    context.shutdown();
    EXPECT_FALSE(context.isReady());
}

}  // namespace
}  // namespace velmor
