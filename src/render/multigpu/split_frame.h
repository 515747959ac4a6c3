#pragma once

// The rules of the two-GPU split frame that need no device: where the seam falls, which objects
// each strip draws, when the Auto controller engages or parks the worker GPU, how the worker is
// configured, and the status texts the split frame reports. The Vulkan side lives in VulkanContext.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/frame_records.h"
#include "render/render_types.h"

namespace velmor {

// The primary share is held within these bounds wherever it comes from.
inline constexpr float kMinPrimaryShare = 0.35f;
inline constexpr float kMaxPrimaryShare = 0.95f;

// Auto mode: the worker engages after this many consecutive frames above 70% of the budget, and
// parks again after this many consecutive frames below 45%.
inline constexpr uint32_t kAutoEngageFrames = 30;
inline constexpr uint32_t kAutoParkFrames = 180;
inline constexpr float kAutoEngageFraction = 0.70f;
inline constexpr float kAutoParkFraction = 0.45f;
// The budget of an unlimited frame rate.
inline constexpr float kAutoUnlimitedBudgetMs = 4.0f;

inline constexpr const char* kWorkerWindowTitle = "Velmor explicit GPU worker";

// Status texts of the split frame.
inline constexpr const char* kStatusFewerThanTwoAdapters =
    "Single GPU / explicit unlinked requested but fewer than two Vulkan adapters found";
inline constexpr const char* kStatusNoMatchingSecondary = "Single GPU / no matching unlinked secondary adapter";
inline constexpr const char* kStatusWorkerInitFailed = "Single GPU / secondary Vulkan worker initialization failed";
inline constexpr const char* kStatusAutoStandby =
    "Explicit unlinked GPU worker ready / Auto standby until primary exceeds 70% frame budget";
inline constexpr const char* kStatusAutoActive = "Explicit unlinked Auto ACTIVE / primary exceeded 70% frame budget";
inline constexpr const char* kStatusAutoParked = "Explicit unlinked GPU worker ready / Auto standby below 45% frame budget";
inline constexpr const char* kStatusWorkerLost = "Explicit unlinked GPU worker lost; continuing on primary GPU";

// Console lines (standard error) of the split frame.
inline constexpr const char* kLineIncompatibleWorker =
    "[MultiGPU] Explicit worker format/extent incompatible with host-staging compositor";
inline constexpr const char* kLineFailover = "[MultiGPU] Secondary worker/compositor failed; failover to primary GPU";

// "Explicit unlinked SFR ... : <primary> + <worker> / GPU0 left half + GPU1 right half / automatic
// single-GPU fallback", worded for the cross-adapter bridge or for host staging.
std::string splitFrameReadyStatus(bool bridge, const std::string& primaryGpu, const std::string& workerGpu);

// Where one frame is cut: the primary draws x in [0, primaryWidth), the worker [workerX, W).
struct StripSplit {
    uint32_t primaryWidth = 0;
    uint32_t workerX = 0;
    uint32_t workerWidth = 0;  // 0: the frame is not split
};

// A swapchain narrower than 2 pixels is never split (the primary keeps all of it).
StripSplit splitStrips(uint32_t swapchainWidth, float primaryShare);

// Cuts a frame copy down to the objects that can touch the pixel columns [x, x + width) of a
// swapchain swapchainWidth wide: never-cull objects and objects whose centre is behind the camera
// always stay, the rest by their projected bounding sphere with a small margin, so an object across
// the seam is in both strips. Clears the copy's static-cache switch, since its list is not the scene's.
void cullFrameToStrip(RenderFrame& frame, uint32_t swapchainWidth, uint32_t x, uint32_t width);

// The frame budget the Auto controller measures against: 1000 / fps, or 4 ms when unlimited.
float autoFrameBudgetMs(uint32_t targetFps);

// Auto mode's controller: counts consecutive frames over and under budget and says when the worker
// engages or parks. A frame whose GPU time is unmeasured (0) resets both counts.
struct MultiGpuAutoController {
    enum class Event : uint8_t { None, Engaged, Parked };

    bool engaged = false;
    uint32_t overBudgetFrames = 0;
    uint32_t underBudgetFrames = 0;

    Event step(float gpuFrameMs, uint32_t targetFps);
};

// CPU workers of each optimizer while two GPUs share the frame: half the spare hardware threads.
uint32_t splitFrameCpuWorkers(size_t hardwareThreads);

// The hidden worker context's configuration, derived from the primary's.
RendererConfig workerRendererConfig(const RendererConfig& primary, uint32_t cpuWorkers, int32_t deviceIndex);

// The primary share after VELMOR_MGPU_PRIMARY_SHARE (null when unset): a text that starts with a
// finite number sets the share, clamped to 0.35..0.95; anything else leaves it unchanged.
float primaryShareFromEnvironment(const char* text, float current);

// What choosing the worker GPU needs to know of one physical device.
struct SecondaryGpuCandidate {
    uint32_t vendorId = 0;
    uint32_t deviceId = 0;
    bool suitable = false;  // graphics and present families, swapchain, a surface format and present mode
};

// The first device in enumeration order, other than the primary, of the primary's model that can
// present to the primary's window; empty when none qualifies.
std::optional<size_t> chooseSecondaryGpu(const std::vector<SecondaryGpuCandidate>& devices, size_t primaryIndex);

// The swapchain formats the host-staging compositor can copy byte for byte between two GPUs.
bool isStripCopyFormat(uint32_t vkFormat);

// Whether a strip of width x height at column x fits inside an image of imageWidth x imageHeight.
bool stripFitsImage(uint32_t x, uint32_t width, uint32_t height, uint32_t imageWidth, uint32_t imageHeight);

}  // namespace velmor
