#version 450
// Resamples the render-size region in the top-left of the scene colour image onto the whole
// display-size output, undoing the scene's sub-pixel jitter. Built once per output format: with
// OUTPUT_FORMAT defined the storage format is declared; without it the write is formatless (BGRA
// outputs), which needs the device's shaderStorageImageWriteWithoutFormat feature.

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform sampler2D sceneColour;
#ifdef OUTPUT_FORMAT
layout(set = 0, binding = 1, OUTPUT_FORMAT) uniform writeonly image2D outputImage;
#else
layout(set = 0, binding = 1) uniform writeonly image2D outputImage;
#endif

layout(push_constant) uniform ResampleParams {
    vec2 renderSize;         // pixels of the scene region
    vec2 displaySize;        // pixels of the output
    vec2 colourTexelSize;    // 1 / the scene colour image's full size
    vec2 jitter;             // as the renderer passes it: the scene's jitter, negated
} params;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, ivec2(params.displaySize)))) return;
    // The scene drew everything offset by its jitter; sampling that much further along finds where
    // this output pixel's centre really landed. The clamp keeps the filter inside the region.
    vec2 source = (vec2(pixel) + 0.5) * params.renderSize / params.displaySize - params.jitter;
    source = clamp(source, vec2(0.5), params.renderSize - 0.5);
    imageStore(outputImage, pixel, vec4(texture(sceneColour, source * params.colourTexelSize).rgb, 1.0));
}
