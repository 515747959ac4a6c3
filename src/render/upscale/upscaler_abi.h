#pragma once

// The calling interface between the renderer and an upscaler plugin library: the entry symbol, the
// three records with their fixed layouts, the three functions and the message buffer. Plugins are
// built against this header alone (tools/upscaler_plugin is one), so it carries no engine types.
// All records are little-endian with natural x86-64 alignment; texts are NUL-terminated 8-bit strings
// owned by the plugin and valid while it stays loaded.

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace velmor {
extern "C" {

inline constexpr uint32_t kUpscalerAbiVersion = 0x10000;
// Bytes of the message buffer handed to create and dispatch, zero-filled before each call.
inline constexpr uint32_t kUpscalerMessageCapacity = 512;
inline constexpr const char* kUpscalerEntrySymbol = "velmorGetUpscalerPluginV1";

struct UpscalerCreateInfo {
    uint32_t abiVersion;
    uint32_t padding0;
    VkPhysicalDevice physicalDevice;
    VkDevice device;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr;
    uint32_t maxRenderWidth;
    uint32_t maxRenderHeight;
    uint32_t displayWidth;
    uint32_t displayHeight;
    uint8_t options[3];  // meaning left to the plugin; the renderer passes 1 in each
    uint8_t padding1[5];
};

// One image the dispatch reads or writes.
struct UpscalerImageInfo {
    VkImage image;
    uint32_t format;  // a VkFormat value
    uint32_t width;
    uint32_t height;
    uint32_t usage;  // the VkImageUsageFlags the image was created with
};

struct UpscalerDispatchInfo {
    VkCommandBuffer commandBuffer;  // being recorded; the plugin records its work into it
    UpscalerImageInfo colour;       // the scene at render size in its top-left corner
    UpscalerImageInfo depth;
    UpscalerImageInfo motionVectors;
    UpscalerImageInfo output;       // display size; the plugin writes it in GENERAL layout
    float jitterX;                  // the scene's sub-pixel jitter, negated, in render pixels
    float jitterY;
    float renderWidthF;
    float renderHeightF;
    uint32_t renderWidth;
    uint32_t renderHeight;
    uint32_t displayWidth;
    uint32_t displayHeight;
    float frameTimeMs;
    float sharpness;  // 0..1
    float nearPlane;
    float farPlane;
    float verticalFov;  // radians
    uint8_t reset;      // 1: the history is not valid, start over
    uint8_t option;     // meaning left to the plugin; the renderer passes 1
    uint8_t padding[2];
};

// Result 0 is success. The instance handle is opaque and never 0 when valid.
typedef int32_t (*PFN_upscalerCreate)(const UpscalerCreateInfo* info, uint64_t* instance, char* message,
                                      uint32_t messageCapacity);
typedef void (*PFN_upscalerDestroy)(uint64_t instance);
typedef int32_t (*PFN_upscalerDispatch)(uint64_t instance, const UpscalerDispatchInfo* info, char* message,
                                        uint32_t messageCapacity);

// Returned by the entry; owned by the plugin.
struct UpscalerPluginV1 {
    uint32_t abiVersion;
    uint32_t padding0;
    const char* pluginId;     // printed when the plugin starts
    const char* displayName;  // printed when it fails to start
    const char* vendor;
    const char* version;
    PFN_upscalerCreate create;
    PFN_upscalerDestroy destroy;
    PFN_upscalerDispatch dispatch;
};

typedef const UpscalerPluginV1* (*PFN_velmorGetUpscalerPluginV1)(void);

}  // extern "C"

static_assert(sizeof(void*) == 8, "the plugin records are laid out for 64-bit pointers");

static_assert(sizeof(UpscalerPluginV1) == 64);
static_assert(offsetof(UpscalerPluginV1, abiVersion) == 0);
static_assert(offsetof(UpscalerPluginV1, pluginId) == 8);
static_assert(offsetof(UpscalerPluginV1, displayName) == 16);
static_assert(offsetof(UpscalerPluginV1, vendor) == 24);
static_assert(offsetof(UpscalerPluginV1, version) == 32);
static_assert(offsetof(UpscalerPluginV1, create) == 40);
static_assert(offsetof(UpscalerPluginV1, destroy) == 48);
static_assert(offsetof(UpscalerPluginV1, dispatch) == 56);

static_assert(sizeof(UpscalerCreateInfo) == 56);
static_assert(offsetof(UpscalerCreateInfo, abiVersion) == 0);
static_assert(offsetof(UpscalerCreateInfo, physicalDevice) == 8);
static_assert(offsetof(UpscalerCreateInfo, device) == 16);
static_assert(offsetof(UpscalerCreateInfo, getDeviceProcAddr) == 24);
static_assert(offsetof(UpscalerCreateInfo, maxRenderWidth) == 32);
static_assert(offsetof(UpscalerCreateInfo, maxRenderHeight) == 36);
static_assert(offsetof(UpscalerCreateInfo, displayWidth) == 40);
static_assert(offsetof(UpscalerCreateInfo, displayHeight) == 44);
static_assert(offsetof(UpscalerCreateInfo, options) == 48);

static_assert(sizeof(UpscalerImageInfo) == 24);
static_assert(offsetof(UpscalerImageInfo, image) == 0);
static_assert(offsetof(UpscalerImageInfo, format) == 8);
static_assert(offsetof(UpscalerImageInfo, width) == 12);
static_assert(offsetof(UpscalerImageInfo, height) == 16);
static_assert(offsetof(UpscalerImageInfo, usage) == 20);

static_assert(sizeof(UpscalerDispatchInfo) == 160);
static_assert(offsetof(UpscalerDispatchInfo, commandBuffer) == 0);
static_assert(offsetof(UpscalerDispatchInfo, colour) == 8);
static_assert(offsetof(UpscalerDispatchInfo, depth) == 32);
static_assert(offsetof(UpscalerDispatchInfo, motionVectors) == 56);
static_assert(offsetof(UpscalerDispatchInfo, output) == 80);
static_assert(offsetof(UpscalerDispatchInfo, jitterX) == 104);
static_assert(offsetof(UpscalerDispatchInfo, jitterY) == 108);
static_assert(offsetof(UpscalerDispatchInfo, renderWidthF) == 112);
static_assert(offsetof(UpscalerDispatchInfo, renderHeightF) == 116);
static_assert(offsetof(UpscalerDispatchInfo, renderWidth) == 120);
static_assert(offsetof(UpscalerDispatchInfo, renderHeight) == 124);
static_assert(offsetof(UpscalerDispatchInfo, displayWidth) == 128);
static_assert(offsetof(UpscalerDispatchInfo, displayHeight) == 132);
static_assert(offsetof(UpscalerDispatchInfo, frameTimeMs) == 136);
static_assert(offsetof(UpscalerDispatchInfo, sharpness) == 140);
static_assert(offsetof(UpscalerDispatchInfo, nearPlane) == 144);
static_assert(offsetof(UpscalerDispatchInfo, farPlane) == 148);
static_assert(offsetof(UpscalerDispatchInfo, verticalFov) == 152);
static_assert(offsetof(UpscalerDispatchInfo, reset) == 156);
static_assert(offsetof(UpscalerDispatchInfo, option) == 157);

}  // namespace velmor
