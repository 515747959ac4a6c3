/*
 * Implements the vector and matrix functions declared in math.h on m[column][row] matrices.
 * Translate, scale and rotate each right-multiply m by their transform, so a point gets that
 * transform before m.
 */
#include "core/math.h"

namespace velmor {

bool vec4Equal(const vec4& a, const vec4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

float vec3Length(const vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

vec3 vec3Normalize(const vec3& v) {
    const float inv = 1.0f / vec3Length(v);
    return {v.x * inv, v.y * inv, v.z * inv};
}

mat4 mat4Multiply(const mat4& a, const mat4& b) {
    mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            // Row `row` of a times column c of b gives entry (row, c) of a x b, so b applies
            // first.
            r.m[c][row] = a.m[0][row] * b.m[c][0] + a.m[1][row] * b.m[c][1] + a.m[2][row] * b.m[c][2] +
                          a.m[3][row] * b.m[c][3];
        }
    }
    return r;
}

vec4 mat4MulVec4(const mat4& m, const vec4& v) {
    return {m.m[0][0] * v.x + m.m[1][0] * v.y + m.m[2][0] * v.z + m.m[3][0] * v.w,
            m.m[0][1] * v.x + m.m[1][1] * v.y + m.m[2][1] * v.z + m.m[3][1] * v.w,
            m.m[0][2] * v.x + m.m[1][2] * v.y + m.m[2][2] * v.z + m.m[3][2] * v.w,
            m.m[0][3] * v.x + m.m[1][3] * v.y + m.m[2][3] * v.z + m.m[3][3] * v.w};
}

mat4 mat4Translate(const mat4& m, const vec3& t) {
    mat4 r = m;
    for (int row = 0; row < 4; ++row) {
        // Only column 3 changes, to m times (t, 1); columns 0-2 stay those of m.
        r.m[3][row] = m.m[0][row] * t.x + m.m[1][row] * t.y + m.m[2][row] * t.z + m.m[3][row];
    }
    return r;
}

mat4 mat4Scale(const mat4& m, const vec3& s) {
    mat4 r = m;
    for (int row = 0; row < 4; ++row) {
        // Column k scaled by component k of s equals m times diag(s.x, s.y, s.z, 1).
        r.m[0][row] = m.m[0][row] * s.x;
        r.m[1][row] = m.m[1][row] * s.y;
        r.m[2][row] = m.m[2][row] * s.z;
    }
    return r;
}

mat4 mat4Rotate(const mat4& m, float angle, const vec3& axis) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const vec3 a = vec3Normalize(axis);
    const vec3 t = vec3Scale(a, 1.0f - c);
    // rot[k] is column k of the Rodrigues rotation matrix; axis (0,0,1) at angle pi/2 gives rot[0]
    // = (0,1,0), sending x to y.
    const vec3 rot[3] = {
        {c + t.x * a.x, t.x * a.y + s * a.z, t.x * a.z - s * a.y},
        {t.y * a.x - s * a.z, c + t.y * a.y, t.y * a.z + s * a.x},
        {t.z * a.x + s * a.y, t.z * a.y - s * a.x, c + t.z * a.z},
    };
    mat4 r = m;
    for (int k = 0; k < 3; ++k) {
        for (int row = 0; row < 4; ++row) {
            // Column 3 keeps m's translation because the rotation has none.
            r.m[k][row] = m.m[0][row] * rot[k].x + m.m[1][row] * rot[k].y + m.m[2][row] * rot[k].z;
        }
    }
    return r;
}

}  // namespace velmor
