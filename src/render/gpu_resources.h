#pragma once

// Sizes and contents of the renderer's GPU resources, computed on the CPU: texture level sizes and
// the RGBA mip chain, the growth rule of the mapped host buffers, and the built-in geometry kit.

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "core/math.h"
#include "render/optimizer/render_optimizer.h"
#include "render/render_backend.h"

namespace velmor {

// Texture table limit: the descriptor pool holds one set per texture, the white texture included.
inline constexpr uint32_t kMaxTextures = 512;
// Mapped host buffers never go below this, and grow in powers of two from it.
inline constexpr uint64_t kMinMappedBufferBytes = 256;

// The Vulkan format of a TextureData format code; VK_FORMAT_UNDEFINED for an unknown code.
VkFormat textureVulkanFormat(uint8_t format);
bool isBlockCompressedFormat(uint8_t format);
// Bytes of one level of the given size (64-bit, so huge sizes cannot wrap).
uint64_t textureLevelBytes(uint8_t format, uint32_t width, uint32_t height);
// Sum of the level sizes of a chain of mipCount levels, each halving (never below 1).
uint64_t textureChainBytes(uint8_t format, uint32_t width, uint32_t height, uint32_t mipCount);
// 1 plus the number of halvings until both sides are 1.
uint32_t fullMipCount(uint32_t width, uint32_t height);

// Every level of the RGBA8 texture's first level, largest first; levelCount receives their number.
std::vector<uint8_t> generateRgbaMips(const TextureData& texture, uint32_t& levelCount);

// The local box of the vertices the mesh's triangles use; indices past the vertex list are skipped,
// and a mesh without a usable triangle gives an empty box (min above max).
MeshLocalBox meshLocalBox(const MeshData& mesh);

// The capacity a mapped host buffer is created with for a request: the smallest power of two from
// 256 up that holds max(size, 256).
uint64_t mappedBufferCapacity(uint64_t size);

struct GeometryKitRanges {
    uint32_t boxFirstVertex = 0;
    uint32_t boxVertexCount = 0;
    uint32_t cylinderFirstVertex = 0;
    uint32_t cylinderVertexCount = 0;
};

inline constexpr uint32_t kCylinderSegments = 20;

void appendQuad(std::vector<MeshVertex>& vertices, const vec3& a, const vec3& b, const vec3& c, const vec3& d,
                const vec3& normal);
// The unit box (36 vertices) followed by the unit cylinder (240 vertices), no indices.
std::vector<MeshVertex> buildGeometryKit(GeometryKitRanges& ranges);

}  // namespace velmor
