#pragma once

// Vector and matrix value functions shared by the game, the renderer and the optimizer.
// Matrices are column-major with the translation in column 3; A x B applies B first.

#include <cmath>
#include <cstddef>

namespace velmor {

struct vec2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

struct mat4 {
    // m[column][row]; column 3 holds the translation.
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static mat4 identity() { return mat4{}; }
    const float* data() const { return &m[0][0]; }
    float* data() { return &m[0][0]; }
};

static_assert(sizeof(vec2) == 8);
static_assert(sizeof(vec3) == 12);
static_assert(sizeof(vec4) == 16);
static_assert(sizeof(mat4) == 64);

// Exact component equality; any NaN makes it false.
bool vec4Equal(const vec4& a, const vec4& b);
float vec3Length(const vec3& v);
// No zero guard: a zero vector yields non-finite components, as callers never pass one.
vec3 vec3Normalize(const vec3& v);

mat4 mat4Multiply(const mat4& a, const mat4& b);
vec4 mat4MulVec4(const mat4& m, const vec4& v);
mat4 mat4Translate(const mat4& m, const vec3& t);
mat4 mat4Scale(const mat4& m, const vec3& s);
// Right-handed rotation about the normalised axis (no zero guard).
mat4 mat4Rotate(const mat4& m, float angle, const vec3& axis);

// Small helpers used across subsystems.
inline vec3 vec3Add(const vec3& a, const vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 vec3Subtract(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 vec3Scale(const vec3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
inline float vec3Dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 vec3Cross(const vec3& a, const vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace velmor
