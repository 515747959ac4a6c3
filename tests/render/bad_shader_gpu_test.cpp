// A damaged shader file beside the executable ends initialisation with its message, and leaves the
// context safe to shut down and destroy; damaged while the game runs, it leaves a VSync switch without
// a swapchain, which the next frame rebuilds or ends the run over. The test binary has its own
// directory, so the shader files it writes there shadow the build's good ones only for itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/sdl/input_source.h"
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
    // Starts a small window with VSync off on good copies of the scene shaders beside the test.
    void startOnGoodShaders(VulkanContext& context, const char* title) {
        for (const char* name : {kSceneVertexShader, kSceneFragmentShader})
            std::filesystem::copy_file(good / name, dir / name, std::filesystem::copy_options::overwrite_existing);
        RendererConfig config;
        config.title = title;
        config.width = 160;
        config.height = 120;
        config.vsync = 0;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(context.initialize(config));
        testing::internal::GetCapturedStdout();
    }
    const std::filesystem::path good = std::filesystem::path(VELMOR_RUNTIME_DIR) / "shaders";
};

TEST_F(BadShaders, InitialisationFailsWithTheReadersMessage) {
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
// previous flag stays in force. The frames after it draw nothing while the file stays damaged, each
// trying the rebuild once and saying why it cannot draw; once the file is good again the next frame
// rebuilds the swapchain and presents.
TEST_F(BadShaders, VsyncSwitchWhoseRestoreFailsToo) {
    VulkanContext context;
    startOnGoodShaders(context, "bad shader vsync");
    if (HasFatalFailure()) return;

    std::filesystem::remove(dir / kSceneVertexShader);
    const std::filesystem::path bad = write(kSceneVertexShader, std::vector<char>(6, 0));
    std::string message;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(context.setVsync(true, message));
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, "VSync change failed and swapchain restore failed");
    EXPECT_THAT(err, testing::HasSubstr("Invalid SPIR-V size: " + bad.string()));
    EXPECT_EQ(context.swapchainImageCount(), 0u);
    EXPECT_FALSE(context.hasSwapchain());

    EXPECT_TRUE(context.setVsync(false, message));  // still off: the same value changes nothing
    EXPECT_EQ(message, "VSync OFF");

    const RenderFrame frame;
    const uint64_t slot = context.frameSlot();
    const std::array<const RenderFrame*, 2> frames{nullptr, &frame};  // the benchmark's and the game's
    for (const RenderFrame* drawn : frames) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(context.drawFrame(drawn));
        testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, testing::HasSubstr("[Renderer] No swapchain to draw into (VSync change failed and "
                                            "swapchain restore failed) and rebuilding it failed again\n"));
        EXPECT_EQ(context.frameSlot(), slot);  // nothing submitted or presented
        EXPECT_FALSE(context.hasSwapchain());
    }

    std::filesystem::copy_file(good / kSceneVertexShader, dir / kSceneVertexShader,
                               std::filesystem::copy_options::overwrite_existing);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(context.drawFrame(&frame));
    EXPECT_TRUE(context.drawFrame(&frame));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(context.hasSwapchain());
    EXPECT_GT(context.swapchainImageCount(), 0u);
    EXPECT_EQ(context.frameSlot(), slot);  // two frames presented: slot 0, 1, 0
    EXPECT_NE(context.presentMode(), VK_PRESENT_MODE_FIFO_KHR);  // VSync stayed off
    context.shutdown();
    EXPECT_FALSE(context.isReady());
}

// The same double failure inside the game loop's callback, with the HUD up: the loop rebuilds the
// swapchain before the GUI needs it. Still damaged: the run ends as a failed frame (3) with the reason
// on standard error and the mouse released. Repaired before the next frame: the game and its GUI go on.
TEST_F(BadShaders, GameLoopAfterAVsyncSwitchWhoseRestoreFailed) {
    for (const bool repaired : {false, true}) {
        SCOPED_TRACE(repaired ? "repaired" : "still damaged");
        VulkanContext context;
        startOnGoodShaders(context, "bad shader game loop");
        if (HasFatalFailure()) return;
        ScriptedInputSource input;
        context.setInputSource(&input);
        input.addFrames(6);

        int calls = 0;
        bool switched = true;
        bool guiBeforeSwitch = false;
        std::string message;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = context.runGame([&](float, const InputState&, RenderFrame& f) {
            ++calls;
            f.hudVisible = true;
            if (calls == 3) {
                guiBeforeSwitch = context.guiReady();
                std::filesystem::remove(dir / kSceneVertexShader);
                write(kSceneVertexShader, std::vector<char>(6, 0));
                switched = context.setVsync(true, message);
                if (repaired) {
                    std::filesystem::copy_file(good / kSceneVertexShader, dir / kSceneVertexShader,
                                               std::filesystem::copy_options::overwrite_existing);
                }
            }
            return calls < 5;
        });
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(guiBeforeSwitch);
        EXPECT_FALSE(switched);
        EXPECT_EQ(message, "VSync change failed and swapchain restore failed");
        EXPECT_THAT(err, testing::Not(testing::HasSubstr("ImGui")));
        const std::string line = "[Renderer] No swapchain to draw into (VSync change failed and swapchain "
                                 "restore failed) and rebuilding it failed again\n";
        if (repaired) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(calls, 5);
            EXPECT_THAT(err, testing::Not(testing::HasSubstr(line)));
            EXPECT_TRUE(context.hasSwapchain());
            EXPECT_TRUE(context.guiReady());
        } else {
            EXPECT_EQ(result, 3);
            EXPECT_EQ(calls, 3);
            EXPECT_THAT(err, testing::HasSubstr(line));
            EXPECT_FALSE(context.hasSwapchain());
        }
        EXPECT_FALSE(input.mouseCaptured());
        context.shutdown();
    }
}

}  // namespace
}  // namespace velmor
