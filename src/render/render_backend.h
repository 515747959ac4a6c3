#pragma once

// The renderer as the rest of the system sees it: one abstract backend, its mesh and texture
// records, and the frame callback that its run loops drive. No Vulkan types leak through here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame_records.h"
#include "render/render_types.h"

namespace velmor {

// Called once per frame by the run loop: dt in seconds (0 while a menu is open), the frame's input,
// the fresh frame to fill. Returns whether the loop goes on.
using FrameCallback = std::function<bool(float dt, const InputState& input, RenderFrame& frame)>;

// Vertex of binding 0; the shaders read this layout.
struct MeshVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float uv[2] = {0, 0};
    uint32_t ivec[4] = {0, 0, 0, 0};
    float fvec[4] = {1, 0, 0, 0};
};
static_assert(sizeof(MeshVertex) == 64);
static_assert(offsetof(MeshVertex, normal) == 12);
static_assert(offsetof(MeshVertex, uv) == 24);
static_assert(offsetof(MeshVertex, ivec) == 32);
static_assert(offsetof(MeshVertex, fvec) == 48);

struct MeshData {
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;  // triangle list
};

enum TextureFormat : uint8_t {
    kTextureRgba8 = 0,  // only level 0 supplied; the chain is generated on upload
    kTextureBc1 = 1,
    kTextureBc3 = 2,
    kTextureBc5 = 3,
    kTextureBc7 = 4,
};

struct TextureData {
    int32_t width = 1;
    int32_t height = 1;
    uint32_t mipCount = 1;
    uint8_t format = kTextureRgba8;
    std::vector<uint8_t> bytes;  // every mip level, tightly packed, largest first
};

class IRenderBackend {
public:
    virtual ~IRenderBackend() = default;
    virtual bool initialize(const RendererConfig& config) = 0;
    virtual int runBenchmark(bool smokeTest, double seconds) = 0;
    virtual int runGame(const FrameCallback& callback) = 0;
    virtual int runEditor(const FrameCallback& callback) = 0;
    virtual uint32_t uploadMesh(const MeshData& mesh) = 0;
    virtual void destroyMesh(uint32_t mesh) = 0;
    virtual uint32_t uploadTexture(const TextureData& texture) = 0;
    virtual uint64_t textureHandle(uint32_t texture) = 0;
    virtual std::string_view backendName() const = 0;
    virtual const std::string& gpuName() const = 0;
    virtual size_t workerCount() const = 0;
    virtual uint32_t gpuCount() const = 0;
    virtual bool isMultiGpuActive() const = 0;
    virtual std::string_view multiGpuStatus() const = 0;
    virtual const RayTracingCapabilities& rayTracingCapabilities() const = 0;
    virtual const RayTracingState& rayTracingState() const = 0;
    virtual const UpscalerAvailability& upscalerAvailability() const = 0;
    virtual const UpscalingState& upscalingState() const = 0;
    virtual bool setRayTracingLive(const RayTracingSettings& settings, std::string& message) = 0;
    virtual bool setUpscalingLive(const UpscalingSettings& settings, std::string& message) = 0;
    virtual bool setVsync(bool enabled, std::string& message) = 0;
    virtual void setTargetFps(uint32_t fps) = 0;
    virtual uint64_t upscalerDispatchCount() const = 0;
};

// Kind 0 is the Vulkan backend; any other kind gives an empty pointer. Defined by the renderer
// library; a program built without it links the fallback that always returns empty.
std::unique_ptr<IRenderBackend> createRenderBackend(int kind);

}  // namespace velmor
