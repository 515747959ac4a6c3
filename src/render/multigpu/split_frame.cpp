/*
 * Holds the split-frame rules that need no device: splitStrips places the seam from the primary
 * share, cullFrameToStrip trims each side's frame copy to its strip, and MultiGpuAutoController
 * turns per-frame GPU times into engage and park events. The other functions derive the worker's
 * configuration and CPU worker count, pick the worker GPU, parse the share override and check
 * strip copies; only the controller keeps state between calls.
 */
#include "render/multigpu/split_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/math.h"

namespace velmor {

std::string splitFrameReadyStatus(bool bridge, const std::string& primaryGpu, const std::string& workerGpu) {
    std::string status = bridge ? "Explicit unlinked SFR direct VRAM bridge: "
                                : "Explicit unlinked SFR host-staging fallback: ";
    status += primaryGpu;
    status += " + ";
    status += workerGpu;
    status += " / GPU0 left half + GPU1 right half / automatic single-GPU fallback";
    return status;
}

StripSplit splitStrips(uint32_t swapchainWidth, float primaryShare) {
    StripSplit split;
    if (swapchainWidth < 2) {
        split.primaryWidth = swapchainWidth;
        split.workerX = swapchainWidth;
        return split;
    }
    // The clamp keeps at least one column on each side: width 10 at share 0.95 rounds 9.5 up to
    // 10, which is clamped to 9, leaving the worker 1 column; width 1920 at 0.5 gives 960 and 960.
    const long rounded = std::lroundf(static_cast<float>(swapchainWidth) * primaryShare);
    const long p = std::clamp<long>(rounded, 1, static_cast<long>(swapchainWidth) - 1);
    split.primaryWidth = static_cast<uint32_t>(p);
    split.workerX = split.primaryWidth;
    split.workerWidth = swapchainWidth - split.primaryWidth;
    return split;
}

void cullFrameToStrip(RenderFrame& frame, uint32_t swapchainWidth, uint32_t x, uint32_t width) {
    // Device-x margin that keeps objects straddling the seam in both lists.
    constexpr float kSeamMargin = 0.025f;
    constexpr float kMinClipW = 0.0001f;
    const float w = static_cast<float>(std::max(1u, swapchainWidth));
    // Pixel columns become device x in [-1, 1]: with width 1920, a strip at x 960 that is 960 wide
    // spans x0 0 to x1 1.
    const float x0 = 2.0f * static_cast<float>(x) / w - 1.0f;
    const float x1 = 2.0f * static_cast<float>(x + width) / w - 1.0f;
    const mat4& vp = frame.viewProjection;
    const float projectionScale = std::max(std::fabs(vp.m[0][0]), std::fabs(vp.m[1][1]));

    std::vector<SceneObject> kept;
    kept.reserve(frame.objects.size());
    for (SceneObject& object : frame.objects) {
        if (object.neverCull) {
            kept.push_back(std::move(object));
            continue;
        }
        const vec4 centre = mat4MulVec4(
            object.model, {object.localCenter.x, object.localCenter.y, object.localCenter.z, 1.0f});
        const vec4 clip = mat4MulVec4(vp, {centre.x, centre.y, centre.z, 1.0f});
        // A centre at or behind the camera plane has no usable projection, so the object is kept
        // rather than risk dropping it.
        if (clip.w <= kMinClipW) {
            kept.push_back(std::move(object));
            continue;
        }
        float largestAxis = 0.0f;
        // The longest basis vector of the model matrix is its largest scale, so the sphere still
        // covers the object under non-uniform scaling.
        for (int c = 0; c < 3; ++c) {
            const vec3 axis{object.model.m[c][0], object.model.m[c][1], object.model.m[c][2]};
            largestAxis = std::max(largestAxis, vec3Length(axis));
        }
        const float worldRadius = object.localRadius * largestAxis;
        // An approximate projected radius in device units: the larger projection diagonal term
        // times the world radius, divided by depth.
        const float r = projectionScale * worldRadius / std::max(kMinClipW, std::fabs(clip.w));
        const float ndcX = clip.x / clip.w;
        if (ndcX + r >= x0 - kSeamMargin && ndcX - r <= x1 + kSeamMargin) kept.push_back(std::move(object));
    }
    frame.objects = std::move(kept);
    frame.staticCache = false;
}

float autoFrameBudgetMs(uint32_t targetFps) {
    return targetFps == 0 ? kAutoUnlimitedBudgetMs : 1000.0f / static_cast<float>(targetFps);
}

MultiGpuAutoController::Event MultiGpuAutoController::step(float gpuFrameMs, uint32_t targetFps) {
    const float budget = autoFrameBudgetMs(targetFps);
    // At 60 fps the budget is 16.67 ms. Frames above 11.67 ms count toward engaging, and frames
    // between 0 and 7.5 ms count toward parking. Anything else, an unmeasured 0 included, resets
    // both streaks.
    if (gpuFrameMs > kAutoEngageFraction * budget) {
        ++overBudgetFrames;
        underBudgetFrames = 0;
    } else if (gpuFrameMs > 0.0f && gpuFrameMs < kAutoParkFraction * budget) {
        ++underBudgetFrames;
        overBudgetFrames = 0;
    } else {
        overBudgetFrames = 0;
        underBudgetFrames = 0;
    }
    if (!engaged && overBudgetFrames >= kAutoEngageFrames) {
        engaged = true;
        // The event fires once, on the frame the streak reaches its length; clearing the count
        // starts the next streak from zero.
        overBudgetFrames = 0;
        return Event::Engaged;
    }
    if (engaged && underBudgetFrames >= kAutoParkFrames) {
        engaged = false;
        underBudgetFrames = 0;
        return Event::Parked;
    }
    return Event::None;
}

uint32_t splitFrameCpuWorkers(size_t hardwareThreads) {
    const size_t threads = std::max<size_t>(hardwareThreads, 2);
    // Two threads are set aside and the rest halved, with at least one: 16 threads give 7, while 2
    // or 3 give 1.
    return static_cast<uint32_t>(std::max<size_t>((threads - 2) / 2, 1));
}

RendererConfig workerRendererConfig(const RendererConfig& primary, uint32_t cpuWorkers, int32_t deviceIndex) {
    RendererConfig config = primary;
    // The worker keeps the primary's other settings but runs hidden on the given device index. It
    // has no VSync, fullscreen, frame cap or split mode of its own, and ray tracing and upscaling
    // are off.
    config.title = kWorkerWindowTitle;
    config.vsync = 0;
    config.fullscreen = 0;
    config.targetFps = 0;
    config.cpuWorkers = cpuWorkers;
    config.multiGpuMode = MultiGpuMode::Off;
    config.forcedGpuIndex = deviceIndex;
    config.hiddenWindow = 1;
    config.multiGpuWorker = 1;
    config.rayTracing.enabled = 0;
    config.rayTracing.shadows = 0;
    config.rayTracing.reflections = 0;
    config.rayTracing.ambientOcclusion = 0;
    config.rayTracing.mode = RayTracingMode::Off;
    config.rayTracing.quality = RayTracingQuality::Low;
    config.upscaling.enabled = 0;
    config.upscaling.kind = UpscalerKind::Off;
    return config;
}

float primaryShareFromEnvironment(const char* text, float current) {
    if (!text) return current;
    char* end = nullptr;
    // Trailing text is ignored: "0.6x" gives 0.6, "0.2" clamps to 0.35, and "abc" leaves end at
    // text so current stays.
    const float value = std::strtof(text, &end);
    // "nan" and "inf" parse as numbers but give no share to clamp.
    if (end == text || !std::isfinite(value)) return current;
    return std::clamp(value, kMinPrimaryShare, kMaxPrimaryShare);
}

std::optional<size_t> chooseSecondaryGpu(const std::vector<SecondaryGpuCandidate>& devices, size_t primaryIndex) {
    // An index past the end, as when the primary was not found among the devices, yields no
    // choice.
    if (primaryIndex >= devices.size()) return std::nullopt;
    const SecondaryGpuCandidate& primary = devices[primaryIndex];
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i == primaryIndex) continue;
        const SecondaryGpuCandidate& d = devices[i];
        if (d.vendorId == primary.vendorId && d.deviceId == primary.deviceId && d.suitable) return i;
    }
    return std::nullopt;
}

bool isStripCopyFormat(uint32_t vkFormat) {
    // R8G8B8A8_UNORM, R8G8B8A8_SRGB, B8G8R8A8_UNORM, B8G8R8A8_SRGB: four bytes a pixel on both sides.
    return vkFormat == 37 || vkFormat == 43 || vkFormat == 44 || vkFormat == 50;
}

bool stripFitsImage(uint32_t x, uint32_t width, uint32_t height, uint32_t imageWidth, uint32_t imageHeight) {
    if (width == 0 || height == 0) return false;
    // x is checked first so imageWidth - x cannot wrap, and comparing against that difference
    // avoids overflowing x + width: x 960 with width 960 in an image 1920 wide fits exactly.
    return x < imageWidth && width <= imageWidth - x && height <= imageHeight;
}

}  // namespace velmor
