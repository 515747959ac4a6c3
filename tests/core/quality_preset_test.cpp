/*
 * Checks the table behind qualityPreset. Each index from 0 to 3 gives its named preset's draw
 * distance, LOD bias, frame-time target, light and shadow ranges, occlusion exemptions, and
 * culling and HLOD flags. An index outside that range, such as 7 or -1, falls back to the QUALITY
 * / HIGH row of index 2. It also checks that qualityFarPlane passes each preset's draw distance
 * through unchanged.
 */
#include "core/quality_preset.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(QualityPresetTest, PresetTable) {
    struct Row {
        int32_t index;
        const char* name;
        float draw, lodBias, frameMs, lightRange, shadow, exemptDistance, exemptRadius;
        bool occlusion, lodHlod;
        float farPlane;
    };
    // Only ULTRA turns off occlusion culling and HLOD. ULTRA also shares its exemption distance
    // and radius with QUALITY / HIGH.
    const Row rows[] = {
        {0, "PERFORMANCE", 90, 0.7f, 8.33f, 120, 35, 3, 100000, true, true, 90},
        {1, "BALANCED", 180, 1.0f, 11.1f, 180, 55, 8, 4, true, true, 180},
        {2, "QUALITY / HIGH", 350, 1.65f, 16.67f, 350, 90, 16, 2.5f, true, true, 350},
        {3, "ULTRA", 700, 3.0f, 25.0f, 700, 180, 16, 2.5f, false, false, 700},
        {7, "QUALITY / HIGH", 350, 1.65f, 16.67f, 350, 90, 16, 2.5f, true, true, 350},
        {-1, "QUALITY / HIGH", 350, 1.65f, 16.67f, 350, 90, 16, 2.5f, true, true, 350},
    };
    for (const Row& r : rows) {
        const QualityState q = qualityPreset(r.index);
        EXPECT_EQ(q.qualityPresetName, r.name) << r.index;
        EXPECT_FLOAT_EQ(q.drawDistance, r.draw) << r.index;
        EXPECT_FLOAT_EQ(q.lodBias, r.lodBias) << r.index;
        EXPECT_FLOAT_EQ(q.frameTimeTargetMs, r.frameMs) << r.index;
        EXPECT_FLOAT_EQ(q.lightRange, r.lightRange) << r.index;
        EXPECT_FLOAT_EQ(q.shadowDistance, r.shadow) << r.index;
        EXPECT_FLOAT_EQ(q.occlusionExemptDistance, r.exemptDistance) << r.index;
        EXPECT_FLOAT_EQ(q.occlusionExemptRadius, r.exemptRadius) << r.index;
        EXPECT_EQ(q.occlusionCulling, r.occlusion) << r.index;
        EXPECT_EQ(q.lodHlod, r.lodHlod) << r.index;
        EXPECT_FLOAT_EQ(qualityFarPlane(q.drawDistance), r.farPlane) << r.index;
    }
}

// The far plane is held at 60 below and 1200 above. Every preset's draw distance, from 90 to 700,
// lies between those bounds and passes through unchanged.
TEST(QualityPresetTest, FarPlaneIsClamped) {
    EXPECT_FLOAT_EQ(qualityFarPlane(10.0f), 60.0f);
    EXPECT_FLOAT_EQ(qualityFarPlane(5000.0f), 1200.0f);
}

}  // namespace
}  // namespace velmor
