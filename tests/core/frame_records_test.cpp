/*
 * Checks the default field values of a fresh InputState and RenderFrame, that copying a
 * RenderFrame gives independent objects and that moving it carries the lists across, and that the
 * SceneObject constructor builds its model matrix from position and scale.
 */
#include <gtest/gtest.h>

#include "core/frame_records.h"

namespace velmor {
namespace {

TEST(FrameRecords, FreshRecordsCarryTheirDefaults) {
    const InputState in;
    EXPECT_EQ(in.mapIndex, 1);
    EXPECT_EQ(in.serverHost, kDefaultLobbyServerHost);
    EXPECT_EQ(in.serverPort, 27020);
    EXPECT_EQ(in.playerName, "Operator");
    EXPECT_EQ(in.viewportWidth, 1280);
    EXPECT_EQ(in.maxFps, 60u);

    const RenderFrame f;
    EXPECT_EQ(f.mpState, "OFFLINE");
    EXPECT_EQ(f.mpPort, 27020);
    EXPECT_FLOAT_EQ(f.nearPlane, 0.06f);
    EXPECT_FLOAT_EQ(f.farPlane, 350.0f);
    EXPECT_FLOAT_EQ(f.verticalFov, 1.3613568f);
    EXPECT_FLOAT_EQ(f.interactionProgress, -1.0f);
    EXPECT_EQ(f.mpReadyTarget, 2u);
    EXPECT_TRUE(f.cpuRayTracingAvailable);
}

TEST(FrameRecords, CopyIsDeepAndMoveTakesTheLists) {
    RenderFrame f;
    f.objects.emplace_back(kSceneObjectCylinder, vec3{1, 2, 3}, vec3{2, 2, 2}, vec4{1, 0, 0, 1}, 0.3f, 0.1f, 0.5f);
    f.objectiveLines.push_back("[ ] RESTORE REACTOR");
    RenderFrame copy(f);
    // Changing the copy leaves the original at 1.0, so the object list is duplicated, not shared.
    copy.objects[0].color.x = 0.25f;
    EXPECT_FLOAT_EQ(f.objects[0].color.x, 1.0f);
    RenderFrame moved(std::move(copy));
    EXPECT_EQ(moved.objects.size(), 1u);
    EXPECT_EQ(moved.objectiveLines.front(), "[ ] RESTORE REACTOR");
}

TEST(FrameRecords, SceneObjectConstructorPlacesAUnitPrimitive) {
    const SceneObject o(kSceneObjectBox, {1, 2, 3}, {4, 5, 6}, {0.1f, 0.2f, 0.3f, 1}, 0.4f, 0.5f, 0.6f);
    // Scale sits on the diagonal and the position in row m[3], which gives a unit primitive scaled
    // and then placed.
    EXPECT_FLOAT_EQ(o.model.m[0][0], 4);
    EXPECT_FLOAT_EQ(o.model.m[1][1], 5);
    EXPECT_FLOAT_EQ(o.model.m[2][2], 6);
    EXPECT_FLOAT_EQ(o.model.m[3][0], 1);
    EXPECT_FLOAT_EQ(o.model.m[3][2], 3);
    EXPECT_FLOAT_EQ(o.roughness, 0.4f);
    EXPECT_EQ(o.instanceable, 1);
    EXPECT_FLOAT_EQ(o.lodDistances[1], 50.0f);
    EXPECT_FLOAT_EQ(o.hlodDistance, 120.0f);
}

}  // namespace
}  // namespace velmor
