// Scene fragment stage: texture times colour, the sun, clustered point and spot lights, and the
// ray-traced shadow, ambient-occlusion and reflection terms of the active path. The including file
// decides whether hardware ray queries are compiled in (VELMOR_HW_RAY_QUERY).

#extension GL_EXT_control_flow_attributes : enable
#include "scene_interface.glsl"

layout(set = 0, binding = 0) uniform sampler2D albedoTexture;

// Debug switch (the renderer's reference shading bits): a set bit takes the plain reference path of
// that step, for pictures that check the cheap path against it.
layout(constant_id = 0) const uint kReferenceShading = 0u;
const uint kReferenceBoxTraversal = 1u;
// 0 in the pipeline for frames whose shader traces no rays (no path, or the SOFTWARE CPU path's
// per-object terms): the tracing code is compiled out, which a software rasteriser would otherwise pay
// for in every pixel even where it never runs.
layout(constant_id = 1) const uint kTracedRays = 1u;
// 1 on a CPU device (the renderer's scene draw path): textures are filtered here from fetched texels
// instead of by the sampler, whose software anisotropic filter walks every texel of a footprint.
layout(constant_id = 2) const uint kFootprintFilter = 0u;

struct SceneLight {
    vec3 position;
    float radius;
    vec3 color;
    float intensity;
    vec3 direction;
    float coneCosine;
};
layout(std430, set = 1, binding = 0) readonly buffer Lights { SceneLight lights[]; };
layout(std430, set = 1, binding = 1) readonly buffer LightCells { uvec2 cells[]; };  // first, count
layout(std430, set = 1, binding = 2) readonly buffer LightIndices { uint lightIndices[]; };

struct RayBox {
    vec4 minimum;
    vec4 maximum;
    vec4 color;
};
layout(std430, set = 1, binding = 4) readonly buffer RayBoxes { RayBox boxes[]; };

// The boxes' hierarchy, depth first: a leaf (maximum.w = 0) names its box in minimum.w; an interior
// node's first child follows it, minimum.w holds the index just past its subtree and maximum.w is
// 1 + the axis it was split on. A node is two texels, minimum then maximum, fetched as u32 bit
// patterns (the w components are integers): a software rasteriser fetches texels for all pixels of a
// group at once but reads a storage buffer pixel by pixel, which made those reads most of the walk.
layout(set = 1, binding = 8) uniform usamplerBuffer boxNodes;

layout(std140, set = 1, binding = 5) uniform RayTracingParams {
    uint path;        // 0 none, 1 software GPU, 2 software CPU, 3 hardware
    uint effects;     // 1 shadows, 2 reflections, 4 ambient occlusion
    uint boxCount;
    uint quality;
    vec3 cameraPosition;
    float maxDistance;
    float maxDistanceAgain;
    float aoLength;
    float sampleCount;
    float qualityFlag;
} rt;

#ifdef VELMOR_HW_RAY_QUERY
layout(set = 1, binding = 7) uniform accelerationStructureEXT sceneStructure;
#endif

layout(location = 0) in vec3 inWorldPosition;
layout(location = 1) in vec3 inWorldNormal;
layout(location = 2) in vec2 inUv;
layout(location = 3) in vec4 inLighting;
layout(location = 4) in vec4 inCurrentClip;
layout(location = 5) in vec4 inPreviousClip;

layout(location = 0) out vec4 outColor;
layout(location = 1) out vec2 outMotion;

const uint kPathSoftwareGpu = 1u;
const uint kPathSoftwareCpu = 2u;
const uint kPathHardware = 3u;
const uint kEffectShadows = 1u;
const uint kEffectReflections = 2u;
const uint kEffectAmbientOcclusion = 4u;
// Bounds the per-fragment work of the software traversal on very large scenes.
const uint kMaxTraversedBoxes = 4096u;
// Bounds the light loop when the frame carries no light grid.
const uint kMaxUnclusteredLights = 256u;

// A pixel quad whose texture footprint spans more than this many texels of the texture's coarsest
// level takes that level's colour at one coordinate for all four pixels. Such footprints come from
// slivers of triangles: a face seen almost edge-on, or an object far smaller than a pixel, whose
// interpolated coordinates differ by thousands of repeats between neighbouring pixels (or are not
// finite at all). Past this size the filtered colour is the coarsest level's anyway, but an anisotropic
// filter that visits every texel of the footprint (the software driver's does, taking the footprint
// from the coordinates whatever level or gradients are asked for) would spend minutes on one quad and
// stall the frame.
const float kMaxFootprintTexels = 16.0;

// 1 on every pixel of the quad when any of its pixels has a footprint beyond the limit, else 0.
float oversizedFootprint(vec2 uv, vec2 coarsestTexels) {
    vec2 dx = dFdxFine(uv) * coarsestTexels;
    vec2 dy = dFdyFine(uv) * coarsestTexels;
    float largest = max(max(abs(dx.x), abs(dx.y)), max(abs(dy.x), abs(dy.y)));
    // Written so that a NaN anywhere counts as oversized.
    bool oversized = !(largest <= kMaxFootprintTexels) || any(isnan(dx)) || any(isnan(dy));
    float flag = oversized ? 1.0 : 0.0;
    // Fine derivatives pair each pixel with its row and then its column neighbour, so two steps spread
    // the flag over the quad.
    flag = max(flag, abs(dFdxFine(flag)));
    return max(flag, abs(dFdyFine(flag)));
}

// The sampler's own filtering: anisotropic, with the footprint bound above.
vec4 samplerAlbedo(vec2 uv) {
    int coarsestLevel = textureQueryLevels(albedoTexture) - 1;
    vec2 coarsestTexels = vec2(textureSize(albedoTexture, coarsestLevel));
    // The coordinate is selected rather than the sampling branched on: a filter may still run for the
    // pixels a branch leaves out, so an oversized quad must not hand the filter its own coordinates at
    // all. A constant coordinate has no footprint to walk, so the coarsest sample may sit in a branch.
    bool oversized = oversizedFootprint(uv, coarsestTexels) > 0.5;
    vec4 filtered = texture(albedoTexture, oversized ? vec2(0.5) : uv);
    if (oversized) filtered = textureLod(albedoTexture, vec2(0.5), float(coarsestLevel));
    return filtered;
}

// Bilinear filtering of one level with repeat addressing, from four fetched texels. The level's size
// is worked out from the top level's (each level halves, down to 1) rather than queried: the software
// driver gives some pixels the wrong size when the queried level differs between the pixels it shades
// together, which put the texels of one level at another level's coordinates.
vec4 bilinearTexels(vec2 uv, ivec2 topSize, int level) {
    ivec2 size = max(topSize >> level, ivec2(1));
    vec2 position = fract(uv) * vec2(size) - 0.5;
    vec2 cornerF = floor(position);
    vec2 f = position - cornerF;
    // Coordinates that are not finite (slivers of edge-on faces) still land on a texel.
    ivec2 corner = ivec2(clamp(cornerF, vec2(-1.0), vec2(size)));
    ivec2 a;
    ivec2 b;
    if (all(equal(size & (size - 1), ivec2(0)))) {
        // Power-of-two sizes wrap by a mask, -1 included.
        a = corner & (size - 1);
        b = (corner + 1) & (size - 1);
    } else {
        // Repeat addressing for a corner in [-1, size] by one select each way: integer division has no
        // vector instruction, so a software rasteriser runs a % per lane.
        ivec2 wrapUp = ivec2(lessThan(corner, ivec2(0))) * size;
        ivec2 wrapDown = ivec2(greaterThanEqual(corner, size)) * size;
        a = clamp(corner + wrapUp - wrapDown, ivec2(0), size - 1);
        ivec2 next = corner + 1;
        b = clamp(next - ivec2(greaterThanEqual(next, size)) * size, ivec2(0), size - 1);
    }
    vec4 c00 = texelFetch(albedoTexture, a, level);
    vec4 c10 = texelFetch(albedoTexture, ivec2(b.x, a.y), level);
    vec4 c01 = texelFetch(albedoTexture, ivec2(a.x, b.y), level);
    vec4 c11 = texelFetch(albedoTexture, b, level);
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), clamp(f.y, 0.0, 1.0));
}

// A footprint longer than this many times its width is filtered at the level of its length divided
// by this, not at its width: one sample stands in for the sampler's walk along the footprint, a little
// softer than the walk at grazing angles but without its shimmer.
const float kMaxFootprintSharpening = 2.0;

// The texture filtered over the pixel's footprint, asking for no more texels than it covers: one
// trilinear sample (two levels of four fetched texels) at the level that matches the footprint. The
// sampler's anisotropic filter gives nearly the same colour, but the software driver walks every
// texel of the footprint for it, which cost about half of every frame.
vec4 footprintAlbedo(vec2 uv) {
    if (any(isnan(uv)) || any(isinf(uv))) uv = vec2(0.5);
    ivec2 topSize = textureSize(albedoTexture, 0);
    vec2 texels = vec2(topSize);
    vec2 du = dFdx(uv);
    vec2 dv = dFdy(uv);
    float lengthX = length(du * texels);
    float lengthY = length(dv * texels);
    float major = max(lengthX, lengthY);
    float minor = min(lengthX, lengthY);
    float sharpening = clamp(major / max(minor, 1e-6), 1.0, kMaxFootprintSharpening);
    float coarsest = float(textureQueryLevels(albedoTexture) - 1);
    float lod = clamp(log2(max(major / sharpening, 1e-6)), 0.0, coarsest);
    if (!(lod >= 0.0)) lod = coarsest;  // not finite: the sliver's colour is the coarsest level's
    int level = int(lod);
    int next = min(level + 1, int(coarsest));
    float blend = lod - float(level);
    return mix(bilinearTexels(uv, topSize, level), bilinearTexels(uv, topSize, next), blend);
}

vec4 sampleAlbedo(vec2 uv) {
    if (kFootprintFilter != 0u) return footprintAlbedo(uv);
    return samplerAlbedo(uv);
}

// Slab test limited to [0.001, maxT]; entry distance or -1 on a miss.
float rayBox(vec3 origin, vec3 direction, vec3 bmin, vec3 bmax, float maxT) {
    float tNear = 0.001;
    float tFar = maxT;
    for (int axis = 0; axis < 3; ++axis) {
        if (abs(direction[axis]) < 0.000001) {
            if (origin[axis] < bmin[axis] || origin[axis] > bmax[axis]) return -1.0;
        } else {
            float inv = 1.0 / direction[axis];
            float t0 = (bmin[axis] - origin[axis]) * inv;
            float t1 = (bmax[axis] - origin[axis]) * inv;
            if (t0 > t1) { float t = t0; t0 = t1; t1 = t; }
            tNear = max(tNear, t0);
            tFar = min(tFar, t1);
            if (tNear > tFar) return -1.0;
        }
    }
    return tNear;
}

// Whether a box hit at t replaces the nearest so far: nearer, or as near and earlier in the box list,
// so that the hierarchy picks the box that a walk through the list in order would.
bool nearerHit(float t, int box, float hitT, int hit) {
    return t >= 0.0 && (t < hitT || (hit >= 0 && t == hitT && box < hit));
}

// Every box for every ray: the reference the hierarchy must agree with.
int traceAllBoxes(vec3 origin, vec3 direction, int ownBox, inout float hitT) {
    int hit = -1;
    uint count = min(rt.boxCount, kMaxTraversedBoxes);
    for (uint i = 0u; i < count; ++i) {
        if (int(i) == ownBox) continue;
        float t = rayBox(origin, direction, boxes[i].minimum.xyz, boxes[i].maximum.xyz, hitT);
        if (t >= 0.0 && t < hitT) {
            hitT = t;
            hit = int(i);
        }
    }
    return hit;
}

// The slab test of rayBox for all three axes at once, with the ray's reciprocal direction worked out
// once per ray: the same entry distance, or -1 on a miss. Axes the ray runs along (tiny) hit only when
// the origin lies inside the slab.
float rayBoxFast(vec3 origin, vec3 inverse, bvec3 tiny, vec3 bmin, vec3 bmax, float maxT) {
    bvec3 outside = bvec3(uvec3(lessThan(origin, bmin)) | uvec3(greaterThan(origin, bmax)));
    if (any(bvec3(uvec3(tiny) & uvec3(outside)))) return -1.0;
    vec3 t0 = (bmin - origin) * inverse;
    vec3 t1 = (bmax - origin) * inverse;
    vec3 nearT = mix(min(t0, t1), vec3(0.001), tiny);
    vec3 farT = mix(max(t0, t1), vec3(maxT), tiny);
    float tNear = max(max(max(nearT.x, nearT.y), nearT.z), 0.001);
    float tFar = min(min(min(farT.x, farT.y), farT.z), maxT);
    return tNear > tFar ? -1.0 : tNear;
}

// A ray's reciprocal direction for the slab test, worked out once per ray; axes it runs along (tiny)
// take 1 and are handled by the origin's place in the slab.
void rayInverse(vec3 direction, out vec3 inverse, out bvec3 tiny) {
    tiny = lessThan(abs(direction), vec3(0.000001));
    inverse = 1.0 / mix(direction, vec3(1.0), tiny);
}

// Nearest box hit along the ray, skipping the object's own box, one ray at a time: by the hardware's
// ray query, or for the reference by testing every box. Returns its index or -1.
int traceNearest(vec3 origin, vec3 direction, float maxT, int ownBox, out float hitT) {
    hitT = maxT;
    int hit = -1;
#ifdef VELMOR_HW_RAY_QUERY
    if (rt.path == kPathHardware) {
        rayQueryEXT query;
        rayQueryInitializeEXT(query, sceneStructure, gl_RayFlagsNoneEXT, 0xFF, origin, 0.001, direction, maxT);
        while (rayQueryProceedEXT(query)) {
            if (rayQueryGetIntersectionTypeEXT(query, false) == gl_RayQueryCandidateIntersectionAABBEXT) {
                int index = rayQueryGetIntersectionPrimitiveIndexEXT(query, false);
                if (index == ownBox) continue;
                float t = rayBox(origin, direction, boxes[index].minimum.xyz, boxes[index].maximum.xyz, hitT);
                if (t >= 0.0 && t < hitT) {
                    hitT = t;
                    hit = index;
                    rayQueryGenerateIntersectionEXT(query, t);
                }
            }
        }
        return hit;
    }
#endif
    return traceAllBoxes(origin, direction, ownBox, hitT);
}

// Ambient occlusion's sample directions, an up-facing hemisphere turned onto the normal per pixel:
// straight up, four low around it along the axes, four higher on the diagonals. Worked out rather than
// read from a table, which a software rasteriser would copy into memory for each pixel to index it.
const uint kOcclusionSamples = 9u;
vec3 occlusionSample(uint k) {
    if (k == 0u) return vec3(0.0, 1.0, 0.0);
    if (k < 5u) {
        uint i = k - 1u;
        float side = (i & 1u) == 0u ? 1.0 : -1.0;
        return i < 2u ? vec3(side, 0.35, 0.0) : vec3(0.0, 0.35, side);
    }
    uint i = k - 5u;
    return vec3((i & 1u) == 0u ? 0.7 : -0.7, 0.45, i < 2u ? 0.7 : -0.7);
}

// Sample k turned onto the surface's frame.
vec3 occlusionDirection(uint k, vec3 tangent, vec3 normal, vec3 bitangent) {
    vec3 d = normalize(occlusionSample(k));
    return normalize(tangent * d.x + normal * d.y + bitangent * d.z);
}

// Every ray of a pixel in one walk of the hierarchy: the shadow ray towards the sun, the reflected ray
// and the first m occlusion rays. A node is entered when any of them may meet a box below it: the shadow
// and reflected rays by the slab test within their nearest hit so far, the occlusion rays when the node
// overlaps the bounds of their segments. Each box the walk reaches is tested for each ray that entered,
// so every ray finds what its own walk would; the nodes their walks share are read once, not once per
// ray. A hard shadow (shadowAnyHit) stops looking at its first box.
//   The hierarchy is walked in its stored order without a stack: a node some ray enters leads to the
// node after it, one none enters to the node past its subtree. A software rasteriser runs the walk for
// all pixels of a group in step and would keep a per-pixel stack in memory reached by scattered reads
// and writes, so the walk keeps nothing but the node index.
void walkPixelRays(vec3 origin, vec3 sunToward, vec3 reflected, vec3 tangent, vec3 normal, vec3 bitangent,
                   int ownBox, bool shadowOn, bool shadowAnyHit, bool reflectionOn, uint m, out int shadowHit,
                   inout float shadowT, out int reflectionHit, inout float reflectionT, out uint occluded) {
    shadowHit = -1;
    reflectionHit = -1;
    occluded = 0u;
    if (rt.boxCount == 0u) return;
    bool shadowWanted = shadowOn;
    uint wanted = (1u << m) - 1u;
    vec3 sunInverse;
    bvec3 sunTiny;
    rayInverse(sunToward, sunInverse, sunTiny);
    vec3 reflectedInverse;
    bvec3 reflectedTiny;
    rayInverse(reflected, reflectedInverse, reflectedTiny);
    // The loops over the samples are unrolled so that the per-sample values stay in registers: a
    // software rasteriser keeps an array indexed by a loop counter in memory, one copy per pixel.
    vec3 inverse[kOcclusionSamples];
    bvec3 tiny[kOcclusionSamples];
    vec3 reachLo = origin;
    vec3 reachHi = origin;
    [[unroll]] for (uint k = 0u; k < kOcclusionSamples; ++k) {
        vec3 world = occlusionDirection(k, tangent, normal, bitangent);
        rayInverse(world, inverse[k], tiny[k]);
        vec3 reach = origin + world * rt.aoLength;
        reachLo = k < m ? min(reachLo, reach) : reachLo;
        reachHi = k < m ? max(reachHi, reach) : reachHi;
    }
    // The root's skip index is the node count; a lone leaf is a hierarchy of one node.
    uvec4 root = texelFetch(boxNodes, 0);
    uint end = texelFetch(boxNodes, 1).w == 0u ? 1u : root.w;
    uint index = 0u;
    while (index < end && (shadowWanted || reflectionOn || occluded != wanted)) {
        uvec4 loBits = texelFetch(boxNodes, int(2u * index));
        uvec4 hiBits = texelFetch(boxNodes, int(2u * index + 1u));
        vec3 lo = uintBitsToFloat(loBits.xyz);
        vec3 hi = uintBitsToFloat(hiBits.xyz);
        float shadowEntry = shadowWanted ? rayBoxFast(origin, sunInverse, sunTiny, lo, hi, shadowT) : -1.0;
        float reflectedEntry =
            reflectionOn ? rayBoxFast(origin, reflectedInverse, reflectedTiny, lo, hi, reflectionT) : -1.0;
        bool occlusionEnters = occluded != wanted && all(lessThanEqual(lo, reachHi)) &&
                               all(greaterThanEqual(hi, reachLo));
        bool enters = shadowEntry >= 0.0 || reflectedEntry >= 0.0 || occlusionEnters;
        bool leaf = hiBits.w == 0u;
        uint data = loBits.w;
        if (leaf && enters && int(data) != ownBox) {
            // A leaf's bounds are its box, so the entries are already the box's.
            int box = int(data);
            if (nearerHit(shadowEntry, box, shadowT, shadowHit)) {
                shadowT = shadowEntry;
                shadowHit = box;
                shadowWanted = !shadowAnyHit;
            }
            if (nearerHit(reflectedEntry, box, reflectionT, reflectionHit)) {
                reflectionT = reflectedEntry;
                reflectionHit = box;
            }
            if (occlusionEnters) {
                [[unroll]] for (uint k = 0u; k < kOcclusionSamples; ++k) {
                    if (k < m && rayBoxFast(origin, inverse[k], tiny[k], lo, hi, rt.aoLength) >= 0.0)
                        occluded |= 1u << k;
                }
            }
        }
        // Skip indexes always point forward; the max keeps a damaged one from looping.
        index = leaf || enters ? index + 1u : max(data, index + 1u);
    }
}

vec3 rayTracedTerms(vec3 position, vec3 normal, vec3 viewDirection, vec3 sunToward, int ownBox) {
    vec3 origin = position + normal * 0.025;
    bool shadowOn = (rt.effects & kEffectShadows) != 0u;
    bool occlusionOn = (rt.effects & kEffectAmbientOcclusion) != 0u;
    bool reflectionOn = (rt.effects & kEffectReflections) != 0u;
    // Only the softened shadow needs the nearest occluder; a hard one takes the first found.
    bool softShadow = rt.qualityFlag > 0.5;
    uint m = occlusionOn ? min(uint(rt.sampleCount), kOcclusionSamples) : 0u;
    // Turn the occlusion samples' up-facing hemisphere onto the surface normal.
    vec3 up = abs(normal.y) < 0.999 ? vec3(0, 1, 0) : vec3(1, 0, 0);
    vec3 tangent = normalize(cross(up, normal));
    vec3 bitangent = cross(normal, tangent);
    vec3 reflected = reflect(viewDirection, normal);

    int shadowHit = -1;
    float shadowT = rt.maxDistance;
    int reflectionHit = -1;
    float reflectionT = rt.maxDistance;
    uint hits = 0u;
    // The SOFTWARE GPU path walks the hierarchy once for all rays; the hardware path and the reference
    // trace one ray at a time. Without ray queries compiled in, only the reference does, so the
    // per-ray loop is left out of the shader.
    bool sharedWalk = (kReferenceShading & kReferenceBoxTraversal) == 0u;
#ifdef VELMOR_HW_RAY_QUERY
    sharedWalk = sharedWalk && rt.path == kPathSoftwareGpu;
#endif
    if (sharedWalk) {
        uint occluded;
        walkPixelRays(origin, sunToward, reflected, tangent, normal, bitangent, ownBox, shadowOn, !softShadow,
                      reflectionOn, m, shadowHit, shadowT, reflectionHit, reflectionT, occluded);
        hits = uint(bitCount(occluded));
    } else {
        if (shadowOn) shadowHit = traceNearest(origin, sunToward, rt.maxDistance, ownBox, shadowT);
        for (uint k = 0u; k < m; ++k) {
            float hitT;
            if (traceNearest(origin, occlusionDirection(k, tangent, normal, bitangent), rt.aoLength, ownBox, hitT) >= 0)
                ++hits;
        }
        if (reflectionOn) reflectionHit = traceNearest(origin, reflected, rt.maxDistance, ownBox, reflectionT);
    }

    float shadow = 1.0;
    // Near occluders give a firmer shadow when the quality asks for softening.
    if (shadowHit >= 0) shadow = softShadow ? mix(0.34, 0.6, clamp(shadowT / rt.maxDistance, 0.0, 1.0)) : 0.34;
    float occlusion = occlusionOn ? 1.0 - float(hits) / float(max(m, 1u)) * 0.52 : 1.0;
    float reflection = 0.0;
    if (reflectionHit >= 0) {
        vec3 c = boxes[reflectionHit].color.rgb;
        reflection = clamp(dot(c, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);
    }
    return vec3(shadow, occlusion, reflection);
}

// One light of the frame's list: a light whose sphere does not reach the point costs one read and a
// distance check; the rest of its record is read only when it does.
vec3 pointLight(uint index, vec3 position, vec3 normal, vec3 toEye, float roughness, float shininess) {
    vec3 toLight = lights[index].position - position;
    float radius = max(lights[index].radius, 0.001);
    float distanceSquared = dot(toLight, toLight);
    if (distanceSquared >= radius * radius) return vec3(0.0);
    float distance = sqrt(distanceSquared);
    vec3 l = toLight / max(distance, 0.0001);
    float falloff = 1.0 - distance / radius;
    float attenuation = falloff * falloff * lights[index].intensity;
    float coneCosine = lights[index].coneCosine;
    if (coneCosine > 0.0) {
        vec3 direction = lights[index].direction;  // normalised when the records were built
        if (dot(direction, direction) > 0.0)
            attenuation *= smoothstep(coneCosine, min(coneCosine + 0.08, 1.0), dot(-l, direction));
    }
    float diffuse = max(dot(normal, l), 0.0);
    vec3 h = normalize(l + toEye);
    float specular = pow(max(dot(normal, h), 0.0), shininess) * (1.0 - roughness) * 0.5;
    return lights[index].color * attenuation * (diffuse + specular);
}

void main() {
    vec4 base = sampleAlbedo(inUv) * pc.color;
    float roughness = pc.material.x;
    float shininess = mix(64.0, 4.0, clamp(roughness, 0.0, 1.0));
    float metallic = pc.material.y;
    float emissive = pc.material.z;
    vec3 normal = normalize(inWorldNormal);
    vec3 toEye = normalize(frame.cameraPosition - inWorldPosition);
    if (dot(normal, toEye) < 0.0) normal = -normal;  // both faces are drawn
    vec3 sunToward = -normalize(pc.sunDirection);

    vec3 terms = vec3(1.0, 1.0, 0.0);
    int ownBox = int(inLighting.w + 0.5) - 1;
    if (rt.path == kPathSoftwareCpu) {
        terms = inLighting.xyz;
    } else if (kTracedRays != 0u && (rt.path == kPathSoftwareGpu || rt.path == kPathHardware)) {
        terms = rayTracedTerms(inWorldPosition, normal, -toEye, sunToward, ownBox);
    }

    float sunDiffuse = max(dot(normal, sunToward), 0.0);
    vec3 sunColor = vec3(1.0, 0.96, 0.88) * 0.55;
    float hemisphere = 0.5 + 0.5 * normal.y;
    vec3 ambient = mix(vec3(0.10, 0.11, 0.13), vec3(0.22, 0.24, 0.27), hemisphere) * terms.y;
    vec3 lit = ambient + sunColor * sunDiffuse * terms.x;

    if (frame.tilesX > 0u && frame.tilesY > 0u && frame.slices > 0u) {
        uint tx = min(uint(gl_FragCoord.x * frame.invRenderWidth * float(frame.tilesX)), frame.tilesX - 1u);
        uint ty = min(uint(gl_FragCoord.y * frame.invRenderHeight * float(frame.tilesY)), frame.tilesY - 1u);
        float range = max(frame.lightRange, 1.0);
        float d = min(distance(inWorldPosition, frame.cameraPosition), range);
        uint tz = min(uint(d / range * float(frame.slices)), frame.slices - 1u);
        uvec2 cell = cells[(tz * frame.tilesY + ty) * frame.tilesX + tx];
        for (uint i = 0u; i < cell.y; ++i) {
            lit += pointLight(lightIndices[cell.x + i], inWorldPosition, normal, toEye, roughness, shininess);
        }
    } else {
        uint count = min(frame.lightCount, kMaxUnclusteredLights);
        for (uint i = 0u; i < count; ++i) lit += pointLight(i, inWorldPosition, normal, toEye, roughness, shininess);
    }

    vec3 albedo = base.rgb * (1.0 - metallic * 0.5);
    vec3 reflected = mix(vec3(terms.z), base.rgb * terms.z, metallic) * (1.0 - roughness) * 0.35;
    vec3 color = albedo * lit + reflected + base.rgb * emissive;
    outColor = vec4(color, base.a);

    vec2 current = inCurrentClip.xy / max(abs(inCurrentClip.w), 0.000001) * sign(inCurrentClip.w);
    vec2 previous = inPreviousClip.xy / max(abs(inPreviousClip.w), 0.000001) * sign(inPreviousClip.w);
    outMotion = (current - previous) * 0.5;
}
