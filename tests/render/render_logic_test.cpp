// The renderer's CPU-side choices and contents: GPU and swapchain choices, texture sizes and mips,
// mapped-buffer growth, the geometry kit and the SPIR-V reader.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <limits>

#include "render/device_selection.h"
#include "render/gpu_resources.h"
#include "render/shader_files.h"

namespace velmor {
namespace {

// Builds a candidate that passes every requirement the selection tests check: graphics and present
// on family 0, swapchain support, one surface format and one present mode. Tests then switch off
// one field at a time. The vendor id is a neutral default that the linked-group tests replace with
// the NVIDIA, AMD or other ids.
GpuCandidate gpu(const std::string& name, VkPhysicalDeviceType type, uint32_t maxDim, uint32_t vendor = 0x1234) {
    GpuCandidate c;
    c.name = name;
    c.type = type;
    c.vendorId = vendor;
    c.maxImageDimension2D = maxDim;
    c.graphicsFamily = 0;
    c.presentFamily = 0;
    c.hasSwapchain = true;
    c.surfaceFormatCount = 1;
    c.presentModeCount = 1;
    return c;
}

constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

// The last expectation is the discrete type score plus the image limit, 10000 + 16384 = 26384, so
// the image limit adds one point per texel of maximum 2D size.
TEST(DeviceScore, TypeScoresAndImageLimit) {
    EXPECT_EQ(deviceTypeScore(kIntegrated), 5000u);
    EXPECT_EQ(deviceTypeScore(kDiscrete), 10000u);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 2000u);
    EXPECT_EQ(deviceTypeScore(kCpu), 100u);
    EXPECT_EQ(deviceTypeScore(VK_PHYSICAL_DEVICE_TYPE_OTHER), 0u);
    EXPECT_EQ(deviceScore(gpu("d", kDiscrete, 16384)), 26384u);
}

TEST(DeviceSelection, BestSingleDevice) {
    struct Case {
        const char* label;
        std::vector<GpuCandidate> devices;
        int expected;
    };
    // Scores for the close calls: discrete 10000 + 8192 = 18192 against integrated 5000 + 13193 =
    // 18193, so the integrated card wins by one point. With 13192 both totals are 18192, and the
    // tie goes to the lower index.
    const std::vector<Case> cases{
        {"discrete beats integrated with the same limit",
         {gpu("igpu", kIntegrated, 16384), gpu("dgpu", kDiscrete, 16384)}, 1},
        {"integrated needs more than 5000 extra image size", {gpu("dgpu", kDiscrete, 8192), gpu("igpu", kIntegrated, 13193)}, 1},
        {"exactly 5000 more is a tie, first wins", {gpu("dgpu", kDiscrete, 8192), gpu("igpu", kIntegrated, 13192)}, 0},
        {"equal scores take the first", {gpu("a", kCpu, 4096), gpu("b", kCpu, 4096)}, 0},
    };
    for (const Case& c : cases) {
        // No groups, no forced index (-1) and no environment value, so this exercises only the
        // automatic single-device path. That path reports the same single-GPU status whatever
        // device wins and adds no info or error lines.
        const GpuSelection s = selectGpu(MultiGpuMode::Off, {}, c.devices, -1, nullptr);
        ASSERT_TRUE(s.ok) << c.label;
        EXPECT_EQ(s.deviceIndex, c.expected) << c.label;
        EXPECT_EQ(s.gpuName, c.devices[static_cast<size_t>(c.expected)].name) << c.label;
        EXPECT_EQ(s.status, "Single GPU / no compatible linked Vulkan device group") << c.label;
        EXPECT_TRUE(s.infoLines.empty() && s.errorLines.empty()) << c.label;
    }
}

// Each discrete card fails exactly one requirement. The CPU device, with an image limit of only 1,
// is still chosen because it is the only candidate left.
TEST(DeviceSelection, UnsuitableDevicesAreSkipped) {
    GpuCandidate noPresent = gpu("no present", kDiscrete, 32768);
    noPresent.presentFamily.reset();
    GpuCandidate noSwapchain = gpu("no swapchain", kDiscrete, 32768);
    noSwapchain.hasSwapchain = false;
    GpuCandidate noFormats = gpu("no formats", kDiscrete, 32768);
    noFormats.surfaceFormatCount = 0;
    GpuCandidate noModes = gpu("no modes", kDiscrete, 32768);
    noModes.presentModeCount = 0;
    const GpuSelection s =
        selectGpu(MultiGpuMode::Off, {}, {noPresent, noSwapchain, noFormats, noModes, gpu("cpu", kCpu, 1)}, -1, nullptr);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.deviceIndex, 4);

    // The two failures give different messages: one for candidates that exist but all fail a
    // requirement, one for an empty device list.
    const GpuSelection none = selectGpu(MultiGpuMode::Off, {}, {noPresent}, -1, nullptr);
    EXPECT_FALSE(none.ok);
    EXPECT_THAT(none.errorLines, testing::ElementsAre("No Vulkan GPU satisfies graphics/present/swapchain requirements"));
    const GpuSelection empty = selectGpu(MultiGpuMode::Off, {}, {}, -1, nullptr);
    EXPECT_FALSE(empty.ok);
    EXPECT_THAT(empty.errorLines, testing::ElementsAre("No Vulkan physical device found"));
}

// Auto selection over these three picks A (index 0, 10000 + 16384). So an expected 0 means the
// forced index or environment value was rejected or ignored, and any other index came from one of
// them.
TEST(DeviceSelection, ForcedIndexAndEnvironment) {
    const std::vector<GpuCandidate> three{gpu("A", kDiscrete, 16384), gpu("B", kIntegrated, 8192), gpu("C", kCpu, 4096)};
    const std::string envFallback =
        "[Renderer] VELMOR_VULKAN_GPU_INDEX is invalid or adapter cannot present; falling back to auto selection";
    struct Case {
        int forced;
        const char* env;
        int expected;
        std::vector<std::string> errors;
    };
    // An out-of-range forced index is dropped silently and the environment is read instead. An
    // environment value is read by its leading digits, so "1x" gives 1. Values with no leading
    // digits, negative values, values out of range and empty values log the fallback line. When
    // both are given, a valid forced index takes precedence.
    const std::vector<Case> cases{
        {2, nullptr, 2, {}},
        {5, nullptr, 0, {}},  // out of range: silent
        {-1, "1", 1, {}},
        {-1, "1x", 1, {}},
        {-1, "x1", 0, {envFallback}},
        {-1, "-1", 0, {envFallback}},
        {-1, "7", 0, {envFallback}},
        {-1, "", 0, {envFallback}},
        {5, "2", 2, {}},
        {1, "2", 1, {}},  // the forced index wins over the environment
    };
    for (const Case& c : cases) {
        const GpuSelection s = selectGpu(MultiGpuMode::Off, {}, three, c.forced, c.env);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.deviceIndex, c.expected) << c.forced << " " << (c.env ? c.env : "(unset)");
        EXPECT_EQ(s.errorLines, c.errors) << c.forced << " " << (c.env ? c.env : "(unset)");
        // Index 0 could have come from auto selection, so the forced-path status and info line are
        // checked only when the result is nonzero or 0 was forced. An environment index is
        // reported with the same "Forced" wording as a forced one.
        if (c.expected != 0 || c.forced == 0) {
            const std::string index = std::to_string(c.expected);
            EXPECT_EQ(s.status, "Forced Vulkan adapter #" + index + " / single GPU");
            EXPECT_THAT(s.infoLines, testing::ElementsAre("[Renderer] Forced Vulkan GPU index " + index + ": " +
                                                          three[static_cast<size_t>(c.expected)].name));
        }
    }

    // A forced index that is in range but names a device that cannot present gets its own error
    // line (distinct from the environment one) before auto selection runs.
    std::vector<GpuCandidate> withUnsuitable = three;
    withUnsuitable[1].hasSwapchain = false;
    const GpuSelection s = selectGpu(MultiGpuMode::Off, {}, withUnsuitable, 1, nullptr);
    EXPECT_EQ(s.deviceIndex, 0);
    EXPECT_THAT(s.errorLines,
                testing::ElementsAre("[Renderer] forcedGpuIndex cannot present; falling back to auto selection"));
}

// Leading digits are parsed and the rest ignored, and a minus sign is accepted. Input with no
// digits, a bare sign or null yields no value.
TEST(DeviceSelection, ParseGpuIndex) {
    EXPECT_EQ(parseGpuIndex("12"), 12);
    EXPECT_EQ(parseGpuIndex("3abc"), 3);
    EXPECT_EQ(parseGpuIndex("-1"), -1);
    EXPECT_EQ(parseGpuIndex("abc"), std::nullopt);
    EXPECT_EQ(parseGpuIndex("-"), std::nullopt);
    EXPECT_EQ(parseGpuIndex(nullptr), std::nullopt);
}

// Mode Off ignores groups entirely. Auto takes a group whose members agree; a member with a
// different graphics family disqualifies the group even in split-frame mode. A vendor other than
// NVIDIA or AMD is not linked.
TEST(DeviceSelection, LinkedGroups) {
    const auto nv = [](const char* name) { return gpu(name, kDiscrete, 32768, kVendorNvidia); };
    const GpuGroupCandidate pair{{nv("RTX A"), nv("RTX B")}};
    const std::vector<GpuCandidate> devices{nv("RTX A"), nv("RTX B")};

    const GpuSelection off = selectGpu(MultiGpuMode::Off, {pair}, devices, -1, nullptr);
    EXPECT_EQ(off.groupIndex, -1);
    EXPECT_EQ(off.status, "Single GPU / no compatible linked Vulkan device group");

    const GpuSelection linked = selectGpu(MultiGpuMode::Auto, {pair}, devices, -1, nullptr);
    EXPECT_EQ(linked.groupIndex, 0);
    EXPECT_EQ(linked.gpuName, "NVIDIA SLI-compatible Vulkan device group: RTX A + RTX B");
    EXPECT_EQ(linked.status, "NVIDIA SLI-compatible Vulkan device group: RTX A + RTX B / linked group detected");

    GpuGroupCandidate mismatched = pair;
    mismatched.members[1].graphicsFamily = 1;
    EXPECT_EQ(selectGpu(MultiGpuMode::LinkedSplitFrame, {mismatched}, devices, -1, nullptr).groupIndex, -1);

    GpuGroupCandidate otherVendor{{gpu("X", kDiscrete, 32768, 0x8086), gpu("Y", kDiscrete, 32768, 0x8086)}};
    EXPECT_EQ(selectGpu(MultiGpuMode::Auto, {otherVendor}, devices, -1, nullptr).groupIndex, -1);

    // A one-member group is not a linked group. Between the AMD pair and the NVIDIA pair, the one
    // whose members have the larger image limit (32768 against 16384) wins. The group name joins
    // member names with " + " after a vendor-specific prefix.
    const GpuGroupCandidate single{{nv("solo")}};
    GpuGroupCandidate amd{{gpu("R1", kDiscrete, 16384, kVendorAmd), gpu("R2", kDiscrete, 16384, kVendorAmd)}};
    const GpuSelection best = selectGpu(MultiGpuMode::Auto, {single, amd, pair}, devices, -1, nullptr);
    EXPECT_EQ(best.groupIndex, 2);  // the higher-scoring NVIDIA pair
    const GpuSelection amdOnly = selectGpu(MultiGpuMode::Auto, {amd}, devices, -1, nullptr);
    EXPECT_EQ(amdOnly.gpuName, "AMD CrossFire-compatible Vulkan device group: R1 + R2");
}

// An SRGB B8G8R8A8 entry is preferred over an earlier UNORM one and comes back with its own colour
// space, even the extended linear one. A list with no SRGB entry yields its UNORM entry.
TEST(SwapchainChoices, SurfaceFormat) {
    const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR srgbOtherSpace{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    EXPECT_EQ(chooseSurfaceFormat({unorm, srgb}).format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(chooseSurfaceFormat({srgbOtherSpace, unorm}).format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(chooseSurfaceFormat({srgbOtherSpace, unorm}).colorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    EXPECT_EQ(chooseSurfaceFormat({unorm}).format, VK_FORMAT_B8G8R8A8_UNORM);
}

// Without vsync the order of preference is mailbox, then immediate, then FIFO, whatever order the
// list has. With vsync FIFO is always returned. Modes without a name of their own are reported as
// "OTHER".
TEST(SwapchainChoices, PresentMode) {
    const auto fifo = VK_PRESENT_MODE_FIFO_KHR, mailbox = VK_PRESENT_MODE_MAILBOX_KHR,
               immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
    EXPECT_EQ(choosePresentMode({fifo, immediate}, false), immediate);
    EXPECT_EQ(choosePresentMode({fifo, immediate, mailbox}, false), mailbox);
    EXPECT_EQ(choosePresentMode({fifo}, false), fifo);
    EXPECT_EQ(choosePresentMode({fifo, immediate, mailbox}, true), fifo);
    EXPECT_STREQ(presentModeName(immediate), "IMMEDIATE");
    EXPECT_STREQ(presentModeName(mailbox), "MAILBOX");
    EXPECT_STREQ(presentModeName(fifo), "FIFO");
    EXPECT_STREQ(presentModeName(VK_PRESENT_MODE_FIFO_RELAXED_KHR), "FIFO_RELAXED");
    EXPECT_STREQ(presentModeName(VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR), "OTHER");
}

// A current extent other than the all-ones sentinel is used as is, whatever size is requested.
// With the sentinel, the requested size is clamped per axis into the min and max extents: 0
// becomes 1, 0 becomes 16, 2000 becomes 500.
TEST(SwapchainChoices, ExtentAndImageCount) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.currentExtent = {800, 600};
    caps.minImageExtent = {1, 1};
    caps.maxImageExtent = {4096, 4096};
    EXPECT_EQ(chooseSwapExtent(caps, 10, 10).width, 800u);

    caps.currentExtent = {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max()};
    VkExtent2D e = chooseSwapExtent(caps, 0, 0);
    EXPECT_EQ(e.width, 1u);
    EXPECT_EQ(e.height, 1u);
    caps.minImageExtent = {16, 8};
    caps.maxImageExtent = {1000, 500};
    e = chooseSwapExtent(caps, 0, 2000);
    EXPECT_EQ(e.width, 16u);
    EXPECT_EQ(e.height, 500u);
    e = chooseSwapExtent(caps, 640, 360);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 360u);

    caps.minImageCount = 2;
    caps.maxImageCount = 0;
    // One more than the minimum: 2 + 1 = 3. A maximum of 0 is Vulkan's "no upper limit", so no
    // clamp applies. In the next case 3 + 1 is clamped back to the maximum of 3.
    EXPECT_EQ(chooseImageCount(caps), 3u);
    caps.minImageCount = 3;
    caps.maxImageCount = 3;
    EXPECT_EQ(chooseImageCount(caps), 3u);
}

// The callback returns a format's features, standing in for the device query. When every format
// qualifies, D32_SFLOAT is picked. Either stencil format is accepted when it is the only one
// offered. D16 is never tried, so a device offering only D16 yields UNDEFINED.
TEST(SwapchainChoices, DepthFormat) {
    const auto only = [](VkFormat wanted) {
        return [wanted](VkFormat f) -> VkFormatFeatureFlags {
            return f == wanted ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : 0;
        };
    };
    EXPECT_EQ(chooseDepthFormat(only(VK_FORMAT_D24_UNORM_S8_UINT)), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(chooseDepthFormat(only(VK_FORMAT_D32_SFLOAT_S8_UINT)), VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(chooseDepthFormat([](VkFormat) -> VkFormatFeatureFlags { return VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT; }),
              VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(chooseDepthFormat(only(VK_FORMAT_D16_UNORM)), VK_FORMAT_UNDEFINED);
}

// Only a CPU device takes the software rasteriser's steps; the override forces either path on any
// device, and a value that names neither is reported and left to the device type.
TEST(SceneDrawPathChoice, DeviceTypeAndOverride) {
    // Expected log lines are checked only where given. The override is matched case-sensitively,
    // so "Standard" is rejected with a warning and the CPU device keeps the software path. An
    // empty override also warns.
    const struct {
        VkPhysicalDeviceType type;
        const char* override;
        SceneDrawPath path;
        const char* line;
        bool warns;
    } cases[] = {
        {VK_PHYSICAL_DEVICE_TYPE_CPU, nullptr, kSoftwareRasterizerSceneDraw,
         "[Renderer] Scene draw path=software-rasterizer texture_filter=footprint depth_prepass=ON "
         "untraced_pipeline=ON source=device_type",
         false},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, nullptr, kStandardSceneDraw,
         "[Renderer] Scene draw path=standard texture_filter=sampler depth_prepass=OFF untraced_pipeline=OFF "
         "source=device_type",
         false},
        {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, nullptr, kStandardSceneDraw, nullptr, false},
        {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, nullptr, kStandardSceneDraw, nullptr, false},
        {VK_PHYSICAL_DEVICE_TYPE_OTHER, nullptr, kStandardSceneDraw, nullptr, false},
        {VK_PHYSICAL_DEVICE_TYPE_CPU, "standard", kStandardSceneDraw,
         "[Renderer] Scene draw path=standard texture_filter=sampler depth_prepass=OFF untraced_pipeline=OFF "
         "source=VELMOR_SCENE_DRAW_PATH",
         false},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "software-rasterizer", kSoftwareRasterizerSceneDraw, nullptr, false},
        {VK_PHYSICAL_DEVICE_TYPE_CPU, "Standard", kSoftwareRasterizerSceneDraw, nullptr, true},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, "", kStandardSceneDraw, nullptr, true},
    };
    for (const auto& c : cases) {
        const SceneDrawChoice choice = chooseSceneDrawPath(c.type, c.override);
        SCOPED_TRACE(testing::Message() << "type " << c.type << " override " << (c.override ? c.override : "none"));
        EXPECT_EQ(choice.path, c.path);
        if (c.line) {
            EXPECT_EQ(choice.line, c.line);
        }
        EXPECT_EQ(!choice.warning.empty(), c.warns) << choice.warning;
    }
    // A path with some flags on and some off gets its own name, distinct from both full paths.
    EXPECT_STREQ(sceneDrawPathName(SceneDrawPath{true, false, false}), "mixed");
}

// Mip count is floor(log2(max side)) + 1, so 4 x 2 gives 4x2, 2x1, 1x1 = 3 levels. Block formats
// round each level up to whole 4 x 4 blocks: 8 bytes per block for BC1 and 16 for BC3 and BC7. So
// BC3 5 x 5 is 4 x 16 + 16 + 16 = 96.
TEST(TextureSizes, LevelsAndChains) {
    EXPECT_EQ(fullMipCount(1, 1), 1u);
    EXPECT_EQ(fullMipCount(4, 2), 3u);
    EXPECT_EQ(fullMipCount(3, 1), 2u);
    EXPECT_EQ(fullMipCount(1024, 1), 11u);
    EXPECT_EQ(textureChainBytes(kTextureBc1, 5, 5, 3), 48u);  // 4 x 8 + 8 + 8
    EXPECT_EQ(textureChainBytes(kTextureBc3, 5, 5, 3), 96u);
    EXPECT_EQ(textureChainBytes(kTextureBc7, 4, 4, 1), 16u);
    EXPECT_EQ(textureChainBytes(kTextureRgba8, 4, 2, 3), 32u + 8u + 4u);
    // Sizes are 64-bit: a 65536 x 65536 RGBA level does not wrap.
    EXPECT_EQ(textureLevelBytes(kTextureRgba8, 65536, 65536), 17179869184ull);
    EXPECT_EQ(textureVulkanFormat(kTextureRgba8), VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_EQ(textureVulkanFormat(kTextureBc5), VK_FORMAT_BC5_UNORM_BLOCK);
    // A format value outside the known set maps to UNDEFINED rather than failing.
    EXPECT_EQ(textureVulkanFormat(9), VK_FORMAT_UNDEFINED);
}

// The returned buffer holds level 0 followed by each smaller level, packed with no padding. Levels
// receives the count.
TEST(TextureSizes, RgbaMipChain) {
    TextureData t;
    t.width = 3;
    t.height = 1;
    t.bytes = {10, 20, 30, 40, 13, 23, 33, 43, 255, 255, 255, 255};
    uint32_t levels = 0;
    std::vector<uint8_t> mips = generateRgbaMips(t, levels);
    EXPECT_EQ(levels, 2u);
    ASSERT_EQ(mips.size(), 12u + 4u);
    // The 1 x 1 texel averages columns 0 and 1 only (rows clamp to row 0), rounding down.
    EXPECT_THAT(std::vector<uint8_t>(mips.begin() + 12, mips.end()), testing::ElementsAre(11, 21, 31, 41));

    TextureData square;
    square.width = 2;
    square.height = 2;
    square.bytes = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4};
    // The 2 x 2 case averages all four texels per channel: (0 + 1 + 2 + 4) / 4 = 7 / 4 = 1.
    mips = generateRgbaMips(square, levels);
    EXPECT_EQ(levels, 2u);
    EXPECT_THAT(std::vector<uint8_t>(mips.begin() + 16, mips.end()), testing::ElementsAre(1, 1, 1, 1));

    TextureData wide;
    wide.width = 4;
    wide.height = 2;
    wide.bytes.assign(32, 200);
    // A 4 x 2 source with uniform bytes checks only the chain layout: 4x2, 2x1 and 1x1 levels give
    // 32 + 8 + 4 bytes.
    mips = generateRgbaMips(wide, levels);
    EXPECT_EQ(levels, 3u);
    EXPECT_EQ(mips.size(), 32u + 8u + 4u);
}

// Capacity is the smallest power of two that holds the request, never below 256, so 0 and 100 both
// give 256. The last case, 2^33 + 1 to 2^34, checks that the computation works in 64 bits.
TEST(MappedBuffers, CapacityGrowsInPowersOfTwo) {
    EXPECT_EQ(mappedBufferCapacity(0), 256u);
    EXPECT_EQ(mappedBufferCapacity(100), 256u);
    EXPECT_EQ(mappedBufferCapacity(256), 256u);
    EXPECT_EQ(mappedBufferCapacity(257), 512u);
    EXPECT_EQ(mappedBufferCapacity(1000), 1024u);
    EXPECT_EQ(mappedBufferCapacity(1024), 1024u);
    EXPECT_EQ(mappedBufferCapacity((1ull << 33) + 1), 1ull << 34);
}

// The occlusion test takes an uploaded mesh's box from the triangles it draws.
TEST(MeshBox, CoversTheIndexedVerticesOnly) {
    MeshData mesh;
    const float points[][3] = {{1, 2, 3}, {-1, 0, 5}, {0, -4, 4}, {100, 100, 100}};
    for (const auto& p : points) {
        MeshVertex v;
        std::copy(p, p + 3, v.position);
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 7};  // the fourth vertex is not drawn; index 7 is past the list
    const MeshLocalBox box = meshLocalBox(mesh);
    EXPECT_EQ(box.min.x, -1.0f);
    EXPECT_EQ(box.min.y, -4.0f);
    EXPECT_EQ(box.min.z, 3.0f);
    EXPECT_EQ(box.max.x, 1.0f);
    EXPECT_EQ(box.max.y, 2.0f);
    EXPECT_EQ(box.max.z, 5.0f);
    // When no index is usable, the box stays inverted (min greater than max), so callers can
    // detect an empty box.
    mesh.indices = {9};
    const MeshLocalBox empty = meshLocalBox(mesh);
    EXPECT_GT(empty.min.x, empty.max.x);
}

// The kit is one vertex list: 36 box vertices followed by 240 cylinder vertices, 276 in all, with
// both shapes inside the unit cube around the origin. Every vertex has zero ivec and fvec[0] of 1,
// and the other three fvec entries sum to zero.
TEST(GeometryKit, BoxAndCylinder) {
    GeometryKitRanges ranges;
    const std::vector<MeshVertex> kit = buildGeometryKit(ranges);
    EXPECT_EQ(ranges.boxFirstVertex, 0u);
    EXPECT_EQ(ranges.boxVertexCount, 36u);
    EXPECT_EQ(ranges.cylinderFirstVertex, 36u);
    EXPECT_EQ(ranges.cylinderVertexCount, 240u);
    ASSERT_EQ(kit.size(), 276u);
    for (const MeshVertex& v : kit) {
        for (float p : v.position) EXPECT_LE(std::abs(p), 0.5f + 1e-6f);
        EXPECT_EQ(v.ivec[0] | v.ivec[1] | v.ivec[2] | v.ivec[3], 0u);
        EXPECT_EQ(v.fvec[0], 1.0f);
        EXPECT_EQ(v.fvec[1] + v.fvec[2] + v.fvec[3], 0.0f);
    }
    // Box faces in order +z, -z, -x, +x, +y, -y, six vertices each, corners of the unit cube.
    const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // Each face's six vertices share its normal and sit at half a unit along it, so vertex k of
    // face f is at kit[f * 6 + k].
    for (int face = 0; face < 6; ++face) {
        for (int k = 0; k < 6; ++k) {
            const MeshVertex& v = kit[static_cast<size_t>(face * 6 + k)];
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(v.normal[axis], normals[face][axis]);
                if (normals[face][axis] != 0) {
                    EXPECT_EQ(v.position[axis], 0.5f * normals[face][axis]);
                }
            }
        }
        // appendQuad's texture coordinates: a (0,0) b (1,0) c (1,1), a (0,0) c (1,1) d (0,1).
        const MeshVertex* q = &kit[static_cast<size_t>(face * 6)];
        EXPECT_EQ(q[0].uv[0], 0.0f);
        EXPECT_EQ(q[2].uv[1], 1.0f);
        EXPECT_EQ(q[5].uv[0], 0.0f);
        EXPECT_EQ(q[5].uv[1], 1.0f);
    }
    // First cylinder segment: side, side, top cap centre, bottom cap centre.
    const MeshVertex* seg = &kit[36];
    // The first side vertex lies on the +x rim at the bottom with an outward normal. The cap
    // centre at seg[6] has uv u of 0.5, and seg[9] is the bottom cap facing down.
    EXPECT_FLOAT_EQ(seg[0].position[0], 0.5f);
    EXPECT_FLOAT_EQ(seg[0].position[1], -0.5f);
    EXPECT_FLOAT_EQ(seg[0].normal[0], 1.0f);
    EXPECT_FLOAT_EQ(seg[6].position[1], 0.5f);
    EXPECT_FLOAT_EQ(seg[6].normal[1], 1.0f);
    EXPECT_FLOAT_EQ(seg[6].uv[0], 0.5f);
    EXPECT_FLOAT_EQ(seg[9].position[1], -0.5f);
    EXPECT_FLOAT_EQ(seg[9].normal[1], -1.0f);
}

// Each process gets its own temporary directory with a shaders subfolder, matching the base +
// "shaders/" layout that resolveShaderPath looks in. TearDown removes it after every test.
class SpirvFiles : public testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("velmor_spirv_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir / "shaders"); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path p = dir / "shaders" / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Produces a file of the given size that begins with the four SPIR-V magic bytes, which read
    // as one little-endian word equal kSpirvMagic. The rest is zero-filled; sizes under 4 are
    // truncated.
    static std::vector<uint8_t> spirv(size_t bytes) {
        std::vector<uint8_t> b(bytes, 0);
        const uint8_t magic[4] = {0x03, 0x02, 0x23, 0x07};
        for (size_t i = 0; i < 4 && i < bytes; ++i) b[i] = magic[i];
        return b;
    }
};

TEST_F(SpirvFiles, SizesAndMagic) {
    // 1000 bytes become 250 32-bit words. The first word is the magic number.
    EXPECT_EQ(loadShaderSpirv(write("ok.spv", spirv(1000))).size(), 250u);
    EXPECT_EQ(loadShaderSpirv(write("ok.spv", spirv(1000))).front(), kSpirvMagic);
    // A size that is not a multiple of four, or zero, is rejected before the magic check. Sixteen
    // 'x' bytes pass the size check but fail the magic check. Every message is its prefix followed
    // by the full file path.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* prefix;
    } bad[] = {{"odd.spv", spirv(1001), "Invalid SPIR-V size: "},
               {"empty.spv", {}, "Invalid SPIR-V size: "},
               {"text.spv", std::vector<uint8_t>(16, 'x'), "Invalid SPIR-V magic: "}};
    for (const auto& b : bad) {
        const std::filesystem::path p = write(b.name, b.bytes);
        try {
            loadShaderSpirv(p);
            ADD_FAILURE() << b.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), b.prefix + p.string());
        }
    }
    EXPECT_THROW(loadShaderSpirv(dir / "shaders" / "missing.spv"), std::runtime_error);
}

// The file is looked up under base + "shaders/" and that path is returned only if the file exists.
// A missing file, or a null base, falls back to the runtime directory's shaders folder, which is
// set at build time.
TEST_F(SpirvFiles, ResolvePath) {
    write("present.spv", spirv(8));
    const std::string base = dir.string() + "/";
    EXPECT_EQ(resolveShaderPath("present.spv", base.c_str()), dir / "shaders" / "present.spv");
    EXPECT_EQ(resolveShaderPath("absent.spv", base.c_str()), shaderFallbackDirectory() / "absent.spv");
    EXPECT_EQ(resolveShaderPath("present.spv", nullptr), shaderFallbackDirectory() / "present.spv");
    EXPECT_EQ(shaderFallbackDirectory(), std::filesystem::path(VELMOR_RUNTIME_DIR) / "shaders");
}

}  // namespace
}  // namespace velmor
