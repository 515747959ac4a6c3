// One co-op client's view through the real renderer: the other player, a few metres ahead, is drawn as
// an avatar. The window is read back through the X server and compared with the same frame without the
// avatar, at the place where the other player stands.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/coop_fixtures.h"
#include "render/textured_scene_context.h"
#include "render/vulkan_context.h"
#include "render/window_capture.h"

namespace velmor {
namespace {

using cooptest::avatarEyes;
using cooptest::CoopGame;
using cooptest::connectInput;
using cooptest::LobbyThread;
using cooptest::runUntil;

constexpr const char* kTitle = "Norvastel co-op avatar";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr size_t kAvatarParts = 14;  // appended last by the frame callback

// With VELMOR_VIEWPOINT_DIR set, the picture is kept there for a person to look at.
void keepPicture(const Picture& picture, const char* name) {
    const char* dir = std::getenv("VELMOR_VIEWPOINT_DIR");
    if (dir == nullptr || picture.width == 0) return;
    std::filesystem::create_directories(dir);
    std::ofstream out(std::filesystem::path(dir) / (std::string(name) + ".ppm"), std::ios::binary);
    out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
    for (const Rgb& p : picture.pixels) {
        const char rgb[3] = {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
        out.write(rgb, 3);
    }
}

bool differs(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24; }

class CoopAvatarView : public testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v xwd >/dev/null") != 0) GTEST_SKIP() << "no xwd";
        materials = initialiseWithMaterials(renderer, kTitle, kWidth, kHeight);
        ASSERT_FALSE(HasFailure());
    }

    // Draws the frame a few times (the renderer settles) and reads the window back.
    Picture drawAndCapture(RenderFrame frame) {
        frame.dynamicResolution = false;
        frame.renderScale = 1.0f;
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(renderer.drawFrame(&frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return captureWindow(kTitle);
    }

    VulkanContext renderer;
    MaterialTextureSet materials;
};

TEST_F(CoopAvatarView, TheOtherPlayerStandsInView) {
    server::LobbyServerConfig config;
    config.autoStartPlayers = 2;
    LobbyThread lobby(config);
    ASSERT_TRUE(lobby.opened) << lobby.error;
    CoopGame alpha;
    CoopGame viewer;
    viewer.materials = materials;
    const std::vector<CoopGame*> both{&alpha, &viewer};
    alpha.step(connectInput(lobby.port(), "Alpha"));
    viewer.step(connectInput(lobby.port(), "Viewer"));
    ASSERT_TRUE(runUntil(both, [&] { return alpha.state.matchActive && viewer.state.matchActive; }));

    // Alpha walks a few metres up the spawn row, ahead of the viewer on the other column.
    InputState walk;
    walk.moveForward = true;
    for (int i = 0; i < 50; ++i) {
        alpha.step(walk);
        viewer.step();
    }
    const vec3 ahead = alpha.world.position;
    ASSERT_GT(ahead.z, viewer.world.position.z + 2.0f);
    ASSERT_TRUE(runUntil(both, [&] {
        const std::vector<vec3> eyes = avatarEyes(viewer.frame);
        return eyes.size() == 1 && std::fabs(eyes[0].x - ahead.x) < 0.02f && std::fabs(eyes[0].z - ahead.z) < 0.02f;
    }));

    RenderFrame withAvatar = viewer.frame;
    RenderFrame without = viewer.frame;
    without.objects.resize(without.objects.size() - kAvatarParts);
    const Picture seen = drawAndCapture(withAvatar);
    const Picture empty = drawAndCapture(without);
    keepPicture(seen, "coop_avatar");
    ASSERT_EQ(seen.width, kWidth);
    ASSERT_EQ(empty.width, kWidth);

    // Where the other player's torso lands on screen (clip-space y points down).
    const mat4& vp = withAvatar.viewProjection;
    const vec3 torso{ahead.x, ahead.y - 0.72f, ahead.z};
    float clip[4];
    for (int row = 0; row < 4; ++row) {
        clip[row] = vp.m[0][row] * torso.x + vp.m[1][row] * torso.y + vp.m[2][row] * torso.z + vp.m[3][row];
    }
    ASSERT_GT(clip[3], 0.0f);
    const int px = static_cast<int>((clip[0] / clip[3] * 0.5f + 0.5f) * kWidth);
    const int py = static_cast<int>((clip[1] / clip[3] * 0.5f + 0.5f) * kHeight);
    ASSERT_TRUE(px >= 8 && px < kWidth - 8 && py >= 8 && py < kHeight - 8) << px << "," << py;

    int changedNearTorso = 0;
    int changedElsewhere = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!differs(seen.at(x, y), empty.at(x, y))) continue;
            const bool near = std::abs(x - px) < 60 && std::abs(y - py) < 120;
            ++(near ? changedNearTorso : changedElsewhere);
        }
    }
    EXPECT_GT(changedNearTorso, 300) << "torso at " << px << "," << py;
    EXPECT_LT(changedElsewhere, changedNearTorso / 4);
    const Rgb& centre = seen.at(px, py);
    EXPECT_GT(centre.b, centre.r) << "the suit is blue-green";
}

}  // namespace
}  // namespace velmor
