/*
 * Stands in for the GPU backend so game code can run without drawing: every query returns a fixed
 * answer and only texture upload has behavior. Each uploadTexture call is appended to uploads
 * before failUploads is checked, so failed uploads are recorded too. Tests set failUploads and
 * read uploads and nextTexture directly as public fields. The capability and state getters return
 * references to private default-constructed members that live as long as the fake.
 */
#pragma once

// A render backend that draws nothing and counts texture uploads; ids are handed out from 2
// upwards (1 is the renderer's white fallback texture).

#include <string>
#include <vector>

#include "render/render_backend.h"

namespace velmor::testing {

class FakeRenderBackend : public IRenderBackend {
public:
    bool initialize(const RendererConfig&) override { return true; }
    int runBenchmark(bool, double) override { return 0; }
    int runGame(const FrameCallback&) override { return 0; }
    int runEditor(const FrameCallback&) override { return 0; }
    uint32_t uploadMesh(const MeshData&) override { return 0; }
    void destroyMesh(uint32_t) override {}
    // On failure it returns 0 and leaves nextTexture alone, so no id is used up: with nextTexture
    // at 2, a failed upload returns 0 and the next successful one still returns 2.
    uint32_t uploadTexture(const TextureData& texture) override {
        uploads.push_back(texture);
        if (failUploads) return 0;
        return nextTexture++;
    }
    uint64_t textureHandle(uint32_t texture) override { return texture; }
    std::string_view backendName() const override { return "Fake"; }
    const std::string& gpuName() const override { return gpu; }
    size_t workerCount() const override { return 0; }
    uint32_t gpuCount() const override { return 0; }
    bool isMultiGpuActive() const override { return false; }
    std::string_view multiGpuStatus() const override { return ""; }
    const RayTracingCapabilities& rayTracingCapabilities() const override { return rtCaps; }
    const RayTracingState& rayTracingState() const override { return rtState; }
    const UpscalerAvailability& upscalerAvailability() const override { return upscaler; }
    const UpscalingState& upscalingState() const override { return upscaling; }
    bool setRayTracingLive(const RayTracingSettings&, std::string&) override { return false; }
    bool setUpscalingLive(const UpscalingSettings&, std::string&) override { return false; }
    bool setVsync(bool, std::string&) override { return false; }
    void setTargetFps(uint32_t) override {}
    uint64_t upscalerDispatchCount() const override { return 0; }

    std::vector<TextureData> uploads;
    bool failUploads = false;
    uint32_t nextTexture = 2;

private:
    std::string gpu = "none";
    RayTracingCapabilities rtCaps;
    RayTracingState rtState;
    UpscalerAvailability upscaler;
    UpscalingState upscaling;
};

}  // namespace velmor::testing
