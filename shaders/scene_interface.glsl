// Records shared by the scene shaders and the renderer. Their layouts are fixed by the C++ side:
// 112 bytes of push constants, a 96-byte instance record, and the per-frame set 1.

layout(push_constant) uniform DrawPushConstants {
    mat4 viewProjection;  // the frame's, or its aux matrix for never-cull objects
    vec4 color;
    vec4 material;        // roughness, metallic, emissive, 0
    vec3 sunDirection;    // normalised, pointing from the sun
    float pad;
} pc;

layout(std140, set = 1, binding = 3) uniform FrameConstants {
    vec3 cameraPosition;
    float lightRange;
    uint tilesX;
    uint tilesY;
    uint slices;
    uint lightCount;
    float renderWidth;
    float renderHeight;
    float invRenderWidth;
    float invRenderHeight;
    mat4 previousViewProjection;
    vec2 jitterClip;
    vec2 jitterPixels;
} frame;
