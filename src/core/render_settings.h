#pragma once

// The renderer's settings records: the enumerations and settings that the settings file stores and
// the configuration start-up builds from options and settings. They sit in core, not in render,
// because core's settings file and run options need them and core includes nothing above itself;
// the renderer, the front end and the application layer all stand on core and take them from here.
// Plain records, no Vulkan. The renderer's capability and state records are in render/render_types.h.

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

}  // namespace velmor
