#pragma once

// Picture tests run on both scene draw paths: the software rasteriser's, which this machine's software
// driver takes, and the standard one of every other device, forced through the renderer's switch.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "render/device_selection.h"

namespace velmor {

inline void PrintTo(const SceneDrawPath& path, std::ostream* out) { *out << sceneDrawPathName(path); }

inline std::string sceneDrawPathTestName(const testing::TestParamInfo<SceneDrawPath>& info) {
    return info.param == kStandardSceneDraw ? "Standard" : "SoftwareRasterizer";
}

#define VELMOR_ON_BOTH_SCENE_DRAW_PATHS(suite)                                                                   \
    INSTANTIATE_TEST_SUITE_P(Paths, suite, testing::Values(kSoftwareRasterizerSceneDraw, kStandardSceneDraw), \
                             sceneDrawPathTestName)

}  // namespace velmor
