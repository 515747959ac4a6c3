// Renders named viewpoints of both maps through the real renderer (world update, material
// textures, the frame drawing) and reads each picture back through the X server. Every viewpoint
// must show a lit scene, not a flat clear or a view from inside a wall. With VELMOR_VIEWPOINT_DIR
// set, each picture is also kept there as a PNG for a person to look at.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game/game_world.h"
#include "core/quality_preset.h"
#include "game/materials.h"
#include "render/vulkan_context.h"
#include "render/textured_scene_context.h"

namespace velmor {
namespace {

// The window is opened with this title and the capture later finds it by the same name, so both
// uses must stay equal or every picture fails to be read back.
constexpr const char* kTitle = "Norvastel viewpoints";
// The window size and the viewport size reported in the input; the 800 by 450 picture is what the
// colour count is taken from.
constexpr int kWidth = 800;
constexpr int kHeight = 450;
// drawAndKeep removes exactly this many objects from the end of the frame for every view but the
// first, so the count must match what the update appends or level objects would be cut or crowbar
// parts left in.
constexpr size_t kViewmodelParts = 13;  // appended last by the world's update

// One camera placement to draw: map is handed to selectMap, eye and yaw go to the player pose, and
// pitch only reaches the world through the spawn pose; overviews use a strongly negative pitch to
// look down.
struct Viewpoint {
    const char* name;
    uint8_t map;
    vec3 eye;  // y above eye height lifts the camera (for overviews)
    float yaw;
    float pitch;
    bool dropCeilings;  // overviews look through the ceilings
};

// Yaw values in radians: 0 faces +z and east is a quarter turn; kSouth - 1.2, about 1.94, used by
// the entry-wall views, lies between east (1.57) and south (3.14).
constexpr float kNorth = 0.0f;  // +z
constexpr float kEast = 1.5707963f;
constexpr float kSouth = 3.1415927f;
constexpr float kWest = -1.5707963f;

// Rows named sj_ use map 0 and bk_ use map 1. Each name becomes the PNG file name and is what
// VELMOR_VIEWPOINT_ONLY matches against. The first row is singled out by address in drawAndKeep,
// so moving another row to the top changes which view keeps the crowbar.
const Viewpoint kViewpoints[] = {
    {"sj_entry", 0, {0.0f, kEyeHeight, -15.0f}, kNorth, 0.0f, false},
    {"sj_entry_back", 0, {0.0f, kEyeHeight, -14.0f}, kSouth, 0.0f, false},
    {"sj_entry_wall", 0, {-2.6f, kEyeHeight, -17.5f}, kSouth - 1.2f, -0.45f, false},
    {"sj_wall_tops", 0, {0.0f, kEyeHeight, 30.0f}, kNorth, 0.45f, false},
    {"sj_corridor_doors", 0, {0.0f, kEyeHeight, 2.0f}, kNorth, -0.1f, false},
    {"sj_reactor_doorway", 0, {-1.8f, kEyeHeight, 7.0f}, kWest, -0.2f, false},
    {"sj_reactor_room", 0, {-4.6f, kEyeHeight, 9.8f}, -2.3f, -0.05f, false},
    {"sj_reactor_room_back", 0, {-11.8f, kEyeHeight, 3.0f}, 0.9f, -0.05f, false},
    {"sj_containment_doorway", 0, {1.8f, kEyeHeight, 7.0f}, kEast, -0.2f, false},
    {"sj_containment_room", 0, {11.8f, kEyeHeight, 11.3f}, -2.3f, -0.05f, false},
    {"sj_uplink", 0, {-1.0f, kEyeHeight, 15.2f}, kWest, -0.1f, false},
    {"sj_hub_entry", 0, {0.0f, kEyeHeight, 17.0f}, kNorth, -0.05f, false},
    {"sj_hub", 0, {-4.3f, kEyeHeight, 28.8f}, 2.4f, -0.1f, false},
    {"sj_oxygen_console", 0, {0.0f, kEyeHeight, 19.2f}, kNorth, -0.35f, false},
    {"sj_deep_wing", 0, {0.0f, kEyeHeight, 30.5f}, kNorth, -0.05f, false},
    {"sj_power_stores", 0, {-4.0f, kEyeHeight, 36.0f}, kWest, -0.15f, false},
    {"sj_power_stores_back", 0, {-12.0f, kEyeHeight, 31.0f}, 0.6f, -0.1f, false},
    {"sj_battery", 0, {-8.4f, kEyeHeight, 37.3f}, kSouth, -0.6f, false},
    {"sj_filter_shelf", 0, {-8.1f, kEyeHeight, 38.4f}, kNorth, -0.5f, false},
    {"sj_filtration_bay", 0, {4.0f, kEyeHeight, 31.0f}, 0.7f, -0.1f, false},
    {"sj_battery_socket", 0, {2.4f, kEyeHeight, 34.2f}, kEast, -0.35f, false},
    {"sj_filter_bank", 0, {8.0f, kEyeHeight, 38.2f}, kNorth, -0.3f, false},
    {"sj_overview_south", 0, {0.0f, 30.0f, -2.0f}, kNorth, -1.46f, true},
    {"sj_overview_north", 0, {0.0f, 30.0f, 30.0f}, kNorth, -1.46f, true},
    {"bk_entry", 1, {0.0f, kEyeHeight, -27.0f}, kNorth, 0.0f, false},
    {"bk_entry_back", 1, {0.0f, kEyeHeight, -20.0f}, kSouth, -0.05f, false},
    {"bk_entry_wall", 1, {-5.16f, kEyeHeight, -29.0f}, kSouth - 1.2f, -0.45f, false},
    {"bk_atrium", 1, {0.0f, kEyeHeight, -17.0f}, kNorth, -0.05f, false},
    {"bk_atrium_west", 1, {-3.0f, kEyeHeight, -8.0f}, kWest, -0.1f, false},
    {"bk_atrium_east", 1, {3.0f, kEyeHeight, -8.0f}, kEast, -0.1f, false},
    {"bk_corridor", 1, {0.0f, kEyeHeight, 3.0f}, kNorth, -0.05f, false},
    {"bk_reactor_wing", 1, {-6.3f, kEyeHeight, 13.3f}, kWest, -0.1f, false},
    {"bk_reactor_console", 1, {-5.0f, kEyeHeight, 12.0f}, kWest, -0.3f, false},
    {"bk_tank_wing", 1, {6.3f, kEyeHeight, 13.3f}, kEast, -0.1f, false},
    {"bk_storage_wing", 1, {-6.3f, kEyeHeight, 36.0f}, kWest, -0.1f, false},
    {"bk_command_core", 1, {0.0f, kEyeHeight, 29.0f}, kNorth, -0.1f, false},
    {"bk_uplink", 1, {0.0f, kEyeHeight, 38.5f}, kNorth, -0.3f, false},
    {"bk_utility_hub", 1, {6.3f, kEyeHeight, 36.0f}, kEast, -0.1f, false},
    {"bk_battery_socket", 1, {6.3f, kEyeHeight, 33.5f}, kEast, -0.3f, false},
    {"bk_filter_bank", 1, {12.0f, kEyeHeight, 38.6f}, kNorth, -0.3f, false},
    {"bk_life_support", 1, {0.0f, kEyeHeight, 47.0f}, kNorth, -0.05f, false},
    {"bk_oxygen_console", 1, {0.0f, kEyeHeight, 48.0f}, kNorth, -0.4f, false},
    {"bk_supply_battery0", 1, {-10.5f, kEyeHeight, -3.6f}, kSouth, -0.5f, false},
    {"bk_supply_filter0", 1, {-17.0f, kEyeHeight, 29.3f}, -0.8f, -0.45f, false},
    {"bk_supply_battery2", 1, {-18.5f, kEyeHeight, 45.4f}, -2.6f, -0.45f, false},
    {"bk_supply_filter3", 1, {-7.2f, kEyeHeight, 53.4f}, kSouth, -0.5f, false},
    {"bk_overview_south", 1, {0.0f, 40.0f, -8.0f}, kNorth, -1.46f, true},
    {"bk_overview_north", 1, {0.0f, 40.0f, 40.0f}, kNorth, -1.46f, true},
};

// Each test gets its own context, world and material set, built by the default constructors and
// SetUp.
class Viewpoints : public testing::Test {
protected:
    VulkanContext context;
    GameWorld world;
    MaterialTextureSet materials;
    // VP_QUALITY picks the preset, defaulting to 2; atoi gives 0 for text that is not a number, so
    // VP_QUALITY=abc selects preset 0.
    QualityState quality = qualityPreset(std::getenv("VP_QUALITY") ? std::atoi(std::getenv("VP_QUALITY")) : 2);

    void SetUp() override {
        // Opens the titled window and loads the material textures that applyMaterialTextures later
        // binds into each frame.
        materials = initialiseWithMaterials(context, kTitle, kWidth, kHeight);
        // Any failure inside the initialisation becomes fatal here, so gtest skips the test body
        // instead of drawing with a broken context.
        ASSERT_FALSE(HasFailure());
    }

    // Draws the view a few times (the renderer settles its resolution and history) and keeps the
    // window's picture as a PNG; returns the number of distinct quantised colours, or -1.
    int drawAndKeep(const Viewpoint& view, const std::filesystem::path& png, bool keepWorld = false) {
        // keepWorld skips selectMap so that a world the caller has arranged, as StalkersInAFight
        // does, is drawn as it stands.
        if (!keepWorld) world.selectMap(view.map);
        world.setSpawnPose(view.eye, view.yaw, view.pitch);
        world.setPlayerPose(view.eye, view.yaw);
        InputState input;
        input.viewportWidth = kWidth;
        input.viewportHeight = kHeight;
        // Each pass builds a fresh RenderFrame, so the trim, the ceiling removal and the
        // generation bump never stack across the four passes.
        for (int i = 0; i < 4; ++i) {
            RenderFrame frame;
            world.update(0.0f, input, frame);  // no time passes: the stalkers stay where they are
            // The crowbar in view covers much of the picture; only the first viewpoint keeps it.
            if (&view != &kViewpoints[0]) frame.objects.resize(frame.objects.size() - kViewmodelParts);
            if (view.dropCeilings) {
                // m[3][1] is the height of an object's placement; anything placed above 3.5, such
                // as a ceiling slab at 4.0, is removed, while floors and walls placed lower stay.
                std::erase_if(frame.objects, [](const SceneObject& o) { return o.model.m[3][1] > 3.5f; });
                frame.staticSceneGeneration += 100;  // the renderer caches the static level per generation
            }
            applyMaterialTextures(frame, materials);
            // Dynamic resolution is off and the scale fixed at 1, so every capture is drawn at the
            // full window size whatever the frame time.
            frame.dynamicResolution = false;
            frame.renderScale = 1.0f;
            // The culling values that the frame callback copies from the quality preset.
            frame.drawDistance = quality.drawDistance;
            frame.lodBias = quality.lodBias;
            frame.occlusionExemptDistance = quality.occlusionExemptDistance;
            frame.occlusionExemptRadius = quality.occlusionExemptRadius;
            frame.occlusionCulling = quality.occlusionCulling;
            frame.lodHlod = quality.lodHlod;
            // EXPECT rather than ASSERT, so a failed frame still lets the capture and the
            // remaining viewpoints run.
            EXPECT_TRUE(context.drawFrame(&frame));
        }
        // Gives the window time to show the last presented frame before the X server is asked for
        // its contents.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // xwd dumps the window found by title and convert writes it as PNG; the shell reports the
        // exit status of convert, the last command of the pipe.
        const std::string command = std::string("xwd -silent -name '") + kTitle + "' | /usr/bin/convert xwd:- '" +
                                    png.string() + "'";
        // A failed capture returns -1, which fails the caller's EXPECT_GT against 40.
        if (std::system(command.c_str()) != 0) return -1;
        // Posterising to 32 levels per channel merges near-identical shades, and %k prints the
        // number of distinct colours left; the text goes to a side file because system() returns
        // only a status.
        const std::string count = "/usr/bin/convert '" + png.string() +
                                  "' -posterize 32 -format %k info: > '" + png.string() + ".colours'";
        if (std::system(count.c_str()) != 0) return -1;
        FILE* in = std::fopen((png.string() + ".colours").c_str(), "r");
        int colours = -1;
        if (in != nullptr) {
            // A missing file or text that is not a number both leave -1.
            if (std::fscanf(in, "%d", &colours) != 1) colours = -1;
            std::fclose(in);
        }
        // The side file is removed so the directory holds only the PNGs.
        std::filesystem::remove(png.string() + ".colours");
        return colours;
    }
};

TEST_F(Viewpoints, EveryRoomOfBothMapsDrawsALitScene) {
    // Skips instead of failing on machines without xwd or /usr/bin/convert, since no picture could
    // be read back.
    if (std::system("command -v xwd >/dev/null && test -x /usr/bin/convert") != 0) GTEST_SKIP() << "no xwd";
    const char* keep = std::getenv("VELMOR_VIEWPOINT_DIR");
    const std::filesystem::path dir =
        keep != nullptr ? std::filesystem::path(keep)
                        : std::filesystem::temp_directory_path() / ("velmor_viewpoints_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const char* only = std::getenv("VELMOR_VIEWPOINT_ONLY");  // a part of the names to draw
    for (const Viewpoint& view : kViewpoints) {
        // A substring match: VELMOR_VIEWPOINT_ONLY=bk_ draws only the Blacksite rows, and an empty
        // value matches every name.
        if (only != nullptr && std::string(view.name).find(only) == std::string::npos) continue;
        const int colours = drawAndKeep(view, dir / (std::string(view.name) + ".png"));
        // A flat clear colour or a wall filling the view posterises to only a few colours; more
        // than 40 is taken as a lit scene.
        EXPECT_GT(colours, 40) << view.name;
    }
    // Only the temporary directory is removed; a directory the user named is kept with its
    // pictures.
    if (keep == nullptr) std::filesystem::remove_all(dir);
}

// The stalkers as a fight leaves them: one down where it fell, one staggered, one striking.
TEST_F(Viewpoints, StalkersInAFight) {
    if (std::system("command -v xwd >/dev/null && test -x /usr/bin/convert") != 0) GTEST_SKIP() << "no xwd";
    const char* keep = std::getenv("VELMOR_VIEWPOINT_DIR");
    const std::filesystem::path dir =
        keep != nullptr ? std::filesystem::path(keep)
                        : std::filesystem::temp_directory_path() / ("velmor_viewpoints_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const vec3 eye{0.0f, kEyeHeight, 31.0f};
    // The stalkers are placed 2 to 5.5 units in front of the camera at z 31; since update runs
    // with zero time, the set states, hit flash and time in state are drawn as set.
    world.stalkers[0].position = {-0.6f, 0.0f, 33.2f};
    world.stalkers[0].health = 0.0f;
    world.stalkers[0].state = kStalkerDead;
    world.stalkers[1].position = {1.2f, 0.0f, 34.5f};
    world.stalkers[1].state = kStalkerStaggered;
    world.stalkers[1].hitFlash = 0.1f;
    world.stalkers[2].position = {0.3f, 0.0f, 36.5f};
    world.stalkers[2].state = kStalkerRecovering;
    world.stalkers[2].timeInState = 0.15f;
    // Yaw kSouth turns every stalker towards -z, facing the camera, which stands at a smaller z
    // than all three.
    for (Stalker& s : world.stalkers) s.yaw = kSouth;
    const Viewpoint views[] = {{"fight_front", 0, eye, kNorth, -0.25f, false},
                               {"fight_corpse", 0, {0.8f, kEyeHeight, 32.2f}, -2.2f, -0.75f, false}};
    for (const Viewpoint& view : views) {
        // Passing true keeps the arranged stalkers; the map field of these views is then unused,
        // because selectMap is skipped.
        EXPECT_GT(drawAndKeep(view, dir / (std::string(view.name) + ".png"), true), 40) << view.name;
    }
    if (keep == nullptr) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmor
