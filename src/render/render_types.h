#pragma once

// The renderer's capability and state records, shared by main, the launcher, the frame callback and
// the renderer. Plain records, no Vulkan: the front end includes them freely. The settings records
// they refer to live lower, in core/render_settings.h.

#include <cstdint>
#include <string>

#include "core/render_settings.h"

namespace velmor {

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
