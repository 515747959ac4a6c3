/*
 * Unit tests for the math helpers: exact vec4 comparison, vec3 arithmetic, and how mat4 multiply,
 * translate, scale and rotate compose. Matrices are indexed m[column][row], with the translation
 * in column 3. Applying mat4Multiply(a, b) to a vector applies b first. Each test starts from
 * identity and checks single elements or transformed points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/math.h"

namespace velmor {
namespace {

// This compares element by element within an absolute tolerance and names the column and row of
// any mismatch.
void expectMatNear(const mat4& a, const mat4& b, float eps = 1e-6f) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(a.m[c][r], b.m[c][r], eps) << "column " << c << " row " << r;
}

TEST(Math, Vec4EqualIsExactAndFalseOnNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(vec4Equal({1, 2, 3, 4}, {1, 2, 3, 4}));
    EXPECT_FALSE(vec4Equal({1, 2, 3, 4}, {1, 2, 3, 4.0001f}));
    const vec4 withNaN{1, nan, 3, 4};
    // NaN is unequal to itself, so even a vector compared with itself fails the exact test.
    EXPECT_FALSE(vec4Equal(withNaN, withNaN));
}

TEST(Math, VectorHelpers) {
    const vec3 d = vec3Subtract({3, 5, 7}, {1, 1, 1});
    EXPECT_FLOAT_EQ(d.x, 2);
    EXPECT_FLOAT_EQ(d.y, 4);
    EXPECT_FLOAT_EQ(d.z, 6);
    EXPECT_FLOAT_EQ(vec3Length({3, 4, 12}), 13);
    const vec3 n = vec3Normalize({0, 0, 5});
    EXPECT_FLOAT_EQ(n.z, 1);
    // Normalising a zero vector gives a non-finite x rather than a zero vector.
    EXPECT_FALSE(std::isfinite(vec3Normalize({0, 0, 0}).x));
}

TEST(Math, MultiplyAppliesRightOperandFirst) {
    const mat4 t = mat4Translate(mat4::identity(), {10, 0, 0});
    const mat4 s = mat4Scale(mat4::identity(), {2, 2, 2});
    // T x S: scale first, then translate.
    const vec4 p = mat4MulVec4(mat4Multiply(t, s), {1, 1, 1, 1});
    // (1,1,1) is scaled to (2,2,2) and then moved 10 in x, giving 12.
    EXPECT_FLOAT_EQ(p.x, 12);
    EXPECT_FLOAT_EQ(p.y, 2);
    EXPECT_FLOAT_EQ(p.w, 1);
    // S x T: translate first, then scale.
    const vec4 q = mat4MulVec4(mat4Multiply(s, t), {1, 1, 1, 1});
    // The point is moved first to (11,1,1) and then doubled, so x becomes 22.
    EXPECT_FLOAT_EQ(q.x, 22);
    // The translation lives in column 3.
    EXPECT_FLOAT_EQ(t.m[3][0], 10);
}

TEST(Math, TranslateAndScaleComposeWithExistingMatrix) {
    const mat4 base = mat4Scale(mat4::identity(), {2, 3, 4});
    const mat4 moved = mat4Translate(base, {1, 1, 1});
    // The translation passes through the existing scale: (1,1,1) times (2,3,4) lands in column 3
    // as (2,3,4), while the diagonal keeps its 2.
    EXPECT_FLOAT_EQ(moved.m[3][0], 2);
    EXPECT_FLOAT_EQ(moved.m[3][1], 3);
    EXPECT_FLOAT_EQ(moved.m[3][2], 4);
    EXPECT_FLOAT_EQ(moved.m[0][0], 2);
}

TEST(Math, RotateQuarterTurnAboutYMapsXToMinusZ) {
    const mat4 r = mat4Rotate(mat4::identity(), std::numbers::pi_v<float> / 2, {0, 1, 0});
    const vec4 x = mat4MulVec4(r, {1, 0, 0, 0});
    EXPECT_NEAR(x.x, 0, 1e-6f);
    EXPECT_NEAR(x.y, 0, 1e-6f);
    EXPECT_NEAR(x.z, -1, 1e-6f);
}

TEST(Math, RotateNormalisesItsAxisAndKeepsTranslation) {
    const mat4 base = mat4Translate(mat4::identity(), {4, 5, 6});
    expectMatNear(mat4Rotate(base, 0.7f, {0, 5, 0}), mat4Rotate(base, 0.7f, {0, 1, 0}));
    const mat4 r = mat4Rotate(base, 1.1f, {1, 2, 3});
    EXPECT_FLOAT_EQ(r.m[3][0], 4);
    EXPECT_FLOAT_EQ(r.m[3][2], 6);
}

}  // namespace
}  // namespace velmor
