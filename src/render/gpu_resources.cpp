/*
 * Computes on the CPU what the renderer uploads to or sizes on the GPU: Vulkan formats and byte
 * counts per texture level and per mip chain, a box-filtered RGBA8 mip chain, a mesh's bounding
 * box, the capacity rule for mapped host buffers, and the vertices of a built-in box and cylinder.
 * The size functions build on each other: generateRgbaMips uses fullMipCount and textureChainBytes
 * to reserve its output. buildGeometryKit records where each shape starts within one shared vertex
 * list.
 */
#include "render/gpu_resources.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor {

// BC5 maps to a UNORM format, while the other known codes map to sRGB formats.
VkFormat textureVulkanFormat(uint8_t format) {
    switch (format) {
    case kTextureRgba8: return VK_FORMAT_R8G8B8A8_SRGB;
    case kTextureBc1: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case kTextureBc3: return VK_FORMAT_BC3_SRGB_BLOCK;
    case kTextureBc5: return VK_FORMAT_BC5_UNORM_BLOCK;
    case kTextureBc7: return VK_FORMAT_BC7_SRGB_BLOCK;
    default: return VK_FORMAT_UNDEFINED;
    }
}

// Relies on kTextureBc1 to kTextureBc7 being numbered in one run; any code between them counts as
// compressed.
bool isBlockCompressedFormat(uint8_t format) { return format >= kTextureBc1 && format <= kTextureBc7; }

// Uncompressed levels are RGBA8 at 4 bytes per texel. Compressed levels count 4x4 blocks, rounding
// partial blocks up, at 8 bytes per block for BC1 and 16 otherwise. Example: BC1 at 5x3 is 2x1
// blocks, so 16 bytes; RGBA8 at 4x4 is 64 bytes.
uint64_t textureLevelBytes(uint8_t format, uint32_t width, uint32_t height) {
    if (!isBlockCompressedFormat(format)) return uint64_t{width} * height * 4;
    const uint64_t blocksX = std::max<uint64_t>(1, (uint64_t{width} + 3) / 4);
    const uint64_t blocksY = std::max<uint64_t>(1, (uint64_t{height} + 3) / 4);
    return blocksX * blocksY * (format == kTextureBc1 ? 8 : 16);
}

// Example: RGBA8 at 4x2 with 3 levels adds 32 (4x2), 8 (2x1) and 4 (1x1), for 44 bytes. A mipCount
// of 0 gives 0.
uint64_t textureChainBytes(uint8_t format, uint32_t width, uint32_t height, uint32_t mipCount) {
    uint64_t total = 0;
    uint32_t w = width;
    uint32_t h = height;
    for (uint32_t level = 0; level < mipCount; ++level) {
        total += textureLevelBytes(format, w, h);
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return total;
}

// Example: 8x2 halves to 4x1, then 2x1, then 1x1, giving 4 levels. Both 1x1 and 0x0 give 1.
uint32_t fullMipCount(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}

// Non-positive sizes are treated as 1. The first level takes at most width*height*4 bytes of
// texture.bytes and is zero-padded when the data is shorter.
std::vector<uint8_t> generateRgbaMips(const TextureData& texture, uint32_t& levelCount) {
    const uint32_t width = static_cast<uint32_t>(std::max(texture.width, 1));
    const uint32_t height = static_cast<uint32_t>(std::max(texture.height, 1));
    levelCount = fullMipCount(width, height);
    const uint64_t base = uint64_t{width} * height * 4;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(textureChainBytes(kTextureRgba8, width, height, levelCount)));
    out.insert(out.end(), texture.bytes.begin(),
               texture.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(base, texture.bytes.size())));
    out.resize(static_cast<size_t>(base), 0);

    size_t levelStart = 0;
    uint32_t w = width;
    uint32_t h = height;
    // Each level is a 2x2 box average of the previous one. The source and destination pointers are
    // taken after the resize, because the resize may move the vector's storage.
    for (uint32_t level = 1; level < levelCount; ++level) {
        const uint32_t nw = std::max(1u, w / 2);
        const uint32_t nh = std::max(1u, h / 2);
        const size_t nextStart = out.size();
        out.resize(nextStart + size_t{nw} * nh * 4);
        const uint8_t* src = out.data() + levelStart;
        uint8_t* dst = out.data() + nextStart;
        for (uint32_t y = 0; y < nh; ++y) {
            // Indices are clamped to the last row or column, so a 1-texel side reads the same
            // texel twice. With an odd side such as 3, the last column is never sampled: 3 halves
            // to 1, and only columns 0 and 1 are read.
            const uint32_t y0 = std::min(2 * y, h - 1);
            const uint32_t y1 = std::min(2 * y + 1, h - 1);
            for (uint32_t x = 0; x < nw; ++x) {
                const uint32_t x0 = std::min(2 * x, w - 1);
                const uint32_t x1 = std::min(2 * x + 1, w - 1);
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t sum = src[(size_t{y0} * w + x0) * 4 + c] + src[(size_t{y0} * w + x1) * 4 + c] +
                                         src[(size_t{y1} * w + x0) * 4 + c] + src[(size_t{y1} * w + x1) * 4 + c];
                    // Integer division truncates: texels 255, 255, 255 and 254 sum to 1019 and
                    // average to 254.
                    dst[(size_t{y} * nw + x) * 4 + c] = static_cast<uint8_t>(sum / 4);
                }
            }
        }
        levelStart = nextStart;
        w = nw;
        h = nh;
    }
    return out;
}

MeshLocalBox meshLocalBox(const MeshData& mesh) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Starting at +infinity and -infinity lets the first used vertex set both corners.
    MeshLocalBox box{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
    for (const uint32_t index : mesh.indices) {
        if (index >= mesh.vertices.size()) continue;
        const float* p = mesh.vertices[index].position;
        box.min = {std::min(box.min.x, p[0]), std::min(box.min.y, p[1]), std::min(box.min.z, p[2])};
        box.max = {std::max(box.max.x, p[0]), std::max(box.max.y, p[1]), std::max(box.max.z, p[2])};
    }
    return box;
}

// Doubles from kMinMappedBufferBytes until the need is met. Example: size 1000 steps through 256
// and 512 to 1024, and size 0 gives 256.
uint64_t mappedBufferCapacity(uint64_t size) {
    const uint64_t needed = std::max(size, kMinMappedBufferBytes);
    uint64_t capacity = kMinMappedBufferBytes;
    while (capacity < needed) capacity *= 2;
    return capacity;
}

namespace {

MeshVertex makeVertex(const vec3& p, const vec3& n, float u, float v) {
    MeshVertex vertex;
    vertex.position[0] = p.x;
    vertex.position[1] = p.y;
    vertex.position[2] = p.z;
    vertex.normal[0] = n.x;
    vertex.normal[1] = n.y;
    vertex.normal[2] = n.z;
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    return vertex;  // integer vector (0,0,0,0) and float vector (1,0,0,0) by default
}

}  // namespace

// Splits the quad a-b-c-d into triangles a-b-c and a-c-d, which keep the corners' winding. The UVs
// are (0,0), (1,0), (1,1) and (0,1) at a, b, c and d.
void appendQuad(std::vector<MeshVertex>& vertices, const vec3& a, const vec3& b, const vec3& c, const vec3& d,
                const vec3& normal) {
    vertices.push_back(makeVertex(a, normal, 0, 0));
    vertices.push_back(makeVertex(b, normal, 1, 0));
    vertices.push_back(makeVertex(c, normal, 1, 1));
    vertices.push_back(makeVertex(a, normal, 0, 0));
    vertices.push_back(makeVertex(c, normal, 1, 1));
    vertices.push_back(makeVertex(d, normal, 0, 1));
}

std::vector<MeshVertex> buildGeometryKit(GeometryKitRanges& ranges) {
    std::vector<MeshVertex> v;
    const float h = 0.5f;
    // The box is 6 faces of 6 vertices, 36 in all, centred on the origin with side 1.
    ranges.boxFirstVertex = 0;
    // Corners wound counter-clockwise seen from outside each face.
    appendQuad(v, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}, {0, 0, 1});       // +z
    appendQuad(v, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, -1});  // -z
    appendQuad(v, {-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}, {-1, 0, 0});  // -x
    appendQuad(v, {h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}, {1, 0, 0});       // +x
    appendQuad(v, {-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}, {0, 1, 0});       // +y
    appendQuad(v, {-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}, {0, -1, 0});  // -y
    ranges.boxVertexCount = static_cast<uint32_t>(v.size());

    // Each of the kCylinderSegments segments adds 12 vertices: two side triangles with radial
    // normals, plus one top-cap and one bottom-cap triangle with flat normals, so 20 segments give
    // 240. The cylinder has radius 0.5 and runs from y -0.5 to 0.5.
    ranges.cylinderFirstVertex = static_cast<uint32_t>(v.size());
    const float r = 0.5f;
    const float twoPi = 6.28318530717958647692f;
    for (uint32_t i = 0; i < kCylinderSegments; ++i) {
        const float a0 = twoPi * static_cast<float>(i) / kCylinderSegments;
        const float a1 = twoPi * static_cast<float>(i + 1) / kCylinderSegments;
        const float c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
        const vec3 b0{r * c0, -h, r * s0}, b1{r * c1, -h, r * s1}, t0{r * c0, h, r * s0}, t1{r * c1, h, r * s1};
        const vec3 n0{c0, 0, s0}, n1{c1, 0, s1};
        v.push_back(makeVertex(b0, n0, 0, 0));
        v.push_back(makeVertex(b1, n1, 1, 0));
        v.push_back(makeVertex(t1, n1, 1, 1));
        v.push_back(makeVertex(b0, n0, 0, 0));
        v.push_back(makeVertex(t1, n1, 1, 1));
        v.push_back(makeVertex(t0, n0, 0, 1));
        const vec3 up{0, 1, 0}, down{0, -1, 0};
        v.push_back(makeVertex({0, h, 0}, up, 0.5f, 0.5f));
        v.push_back(makeVertex(t0, up, 0, 0));
        v.push_back(makeVertex(t1, up, 1, 0));
        // The bottom cap lists b1 before b0, the reverse of the top cap's t0 then t1, so it winds
        // the other way and faces down.
        v.push_back(makeVertex({0, -h, 0}, down, 0.5f, 0.5f));
        v.push_back(makeVertex(b1, down, 1, 0));
        v.push_back(makeVertex(b0, down, 0, 0));
    }
    ranges.cylinderVertexCount = static_cast<uint32_t>(v.size()) - ranges.cylinderFirstVertex;
    return v;
}

}  // namespace velmor
