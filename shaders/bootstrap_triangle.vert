#version 450
// Scene vertex stage: instance matrices, optional per-vertex blending by the object's extra
// matrices, temporal jitter, and the current and previous clip positions for motion vectors.

#include "scene_interface.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inModel0;
layout(location = 4) in vec4 inModel1;
layout(location = 5) in vec4 inModel2;
layout(location = 6) in vec4 inModel3;
layout(location = 7) in vec4 inLighting;  // shadow, ambient occlusion, reflection, draw id
layout(location = 8) in uvec4 inJoints;   // extra-matrix indices of the vertex
layout(location = 9) in vec4 inWeights;   // their weights
layout(location = 10) in vec4 inExtra;    // first extra matrix, count, has extra, 0

layout(std430, set = 1, binding = 6) readonly buffer ExtraMatrices {
    mat4 extraMatrices[];
};

// 1 in the depth pre-pass's pipeline: only the position is needed, pushed this much farther in
// normalised depth so that the scene pipeline's "less" test passes the same surface afterwards.
layout(constant_id = 1) const uint kDepthPrepass = 0u;
const float kDepthPrepassOffset = 1.0 / 1048576.0;

// Both pipelines must place every vertex identically before the pre-pass's offset.
invariant gl_Position;

layout(location = 0) out vec3 outWorldPosition;
layout(location = 1) out vec3 outWorldNormal;
layout(location = 2) out vec2 outUv;
layout(location = 3) out vec4 outLighting;
layout(location = 4) out vec4 outCurrentClip;
layout(location = 5) out vec4 outPreviousClip;

void main() {
    mat4 model = mat4(inModel0, inModel1, inModel2, inModel3);
    vec4 local = vec4(inPosition, 1.0);
    vec3 localNormal = inNormal;
    if (inExtra.z > 0.5) {
        uint first = uint(inExtra.x);
        uint count = max(uint(inExtra.y), 1u);
        mat4 blended = mat4(0.0);
        float total = 0.0;
        for (int k = 0; k < 4; ++k) {
            float w = inWeights[k];
            if (w == 0.0) continue;
            blended += w * extraMatrices[first + min(inJoints[k], count - 1u)];
            total += w;
        }
        if (total > 0.0) {
            blended /= total;
            local = blended * local;
            localNormal = mat3(blended) * localNormal;
        }
    }
    vec4 world = model * local;
    vec4 clip = pc.viewProjection * world;
    gl_Position = clip + vec4(frame.jitterClip * clip.w, 0.0, 0.0);
    if (kDepthPrepass != 0u) {
        gl_Position.z += kDepthPrepassOffset * gl_Position.w;
        return;
    }
    outWorldPosition = world.xyz;
    outWorldNormal = normalize(transpose(inverse(mat3(model))) * localNormal);
    outUv = inUv;
    outLighting = inLighting;

    outCurrentClip = clip;
    outPreviousClip = frame.previousViewProjection * world;
}
