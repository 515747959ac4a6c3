#pragma once

// Renderer settings, capability and state records shared by main, the launcher, the frame callback
// and the renderer. Plain records, no Vulkan: the game and the front end include them freely.

#include <cstdint>
#include <string>

namespace velmor {

enum class RayTracingMode : uint8_t { Off = 0, Auto = 1, Hardware = 2, SoftwareGpu = 3, SoftwareCpu = 4 };
enum class RayTracingQuality : uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3 };
enum class UpscalerKind : uint8_t { Off = 0, Auto = 1, AmdFsr31 = 2, NvidiaDlss = 3 };
enum class UpscalerQuality : uint8_t { NativeAa = 0, Quality = 1, Balanced = 2, Performance = 3, UltraPerformance = 4 };
// 1 Auto: the explicit worker GPU stays parked until the primary runs over budget.
enum class MultiGpuMode : uint8_t { Off = 0, Auto = 1, LinkedSplitFrame = 2, ExplicitSplitFrame = 3 };

static_assert(sizeof(RayTracingMode) == 1 && sizeof(UpscalerKind) == 1 && sizeof(MultiGpuMode) == 1);

struct RayTracingSettings {
    uint8_t enabled = 0;
    RayTracingMode mode = RayTracingMode::Auto;
    RayTracingQuality quality = RayTracingQuality::High;
    uint8_t shadows = 1;
    uint8_t reflections = 1;
    uint8_t ambientOcclusion = 1;
    float rayDistance = 80.0f;    // metres; HIGH's row of the quality table
    float qualityFactor = 2.25f;  // second quality factor; HIGH's row
};
static_assert(sizeof(RayTracingSettings) == 16);

struct UpscalingSettings {
    uint8_t enabled = 0;
    UpscalerKind kind = UpscalerKind::Auto;
    UpscalerQuality quality = UpscalerQuality::Quality;
    float sharpness = 0.2f;  // 0..1
};
static_assert(sizeof(UpscalingSettings) == 8);

struct RendererConfig {
    std::string title;
    int32_t width = 1280;
    int32_t height = 720;
    uint8_t vsync = 0;
    uint8_t fullscreen = 0;
    uint32_t targetFps = 0;  // 0 = unlimited
    uint64_t cpuWorkers = 0;  // optimizer pool size, 0 = automatic
    MultiGpuMode multiGpuMode = MultiGpuMode::Auto;
    float primaryShare = 0.5f;  // held within 0.35..0.95
    int32_t forcedGpuIndex = -1;
    uint8_t hiddenWindow = 0;
    uint8_t multiGpuWorker = 0;
    float mouseSensitivity = 1.0f;  // held within 0.2..3.0
    uint8_t invertMouseY = 0;
    RayTracingSettings rayTracing{};
    UpscalingSettings upscaling{};
};

struct RayTracingCapabilities {
    uint8_t hardware = 0;
    uint8_t rayQuery = 0;
    uint8_t softwareGpu = 0;
    uint8_t cpu = 1;
    std::string gpuName;
    std::string reason;
};

struct RayTracingState {
    uint8_t active = 0;
    RayTracingMode requestedMode = RayTracingMode::Off;
    RayTracingMode path = RayTracingMode::Off;  // Off, Hardware, SoftwareGpu or SoftwareCpu
    std::string reason;
};

struct RayTracingQualityParams {
    float maxRayDistance = 80.0f;
    float qualityFactor = 2.25f;
    uint32_t sampleCount = 5;
    uint8_t flag = 1;
};

struct UpscalerAvailability {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    std::string gpuName;
    uint8_t fsrFiles = 0;
    uint8_t vulkan = 0;
    uint8_t dlssFiles = 0;
    uint8_t nvidiaGpu = 0;
    uint8_t dlssReady = 0;
    std::string fsrText;
    std::string dlssText;
};

struct UpscalingState {
    uint8_t active = 0;
    UpscalerKind requested = UpscalerKind::Off;
    UpscalerKind selected = UpscalerKind::Off;  // AmdFsr31, NvidiaDlss or Off
    UpscalerQuality quality = UpscalerQuality::Quality;
    float renderScaleDivisor = 1.0f;  // display size / render size
    uint8_t pluginActive = 0;
    uint8_t dispatched = 0;
    std::string reason;
};

}  // namespace velmor
