// The renderer's side of the upscaler plugin interface without a GPU: record layouts, the create and
// dispatch records it fills, the output format it picks, and what it says for every plugin variant
// (tools/upscaler_plugin builds them; VELMOR_UPSCALER_PLUGIN_DIR is where).

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "render/upscale/upscaler_host.h"

namespace velmor {
namespace {

// Fixed sizes and offsets pin the binary layout that separately built plugins read, so reordering
// a field or changing its type breaks every existing plugin.
TEST(UpscalerRecords, LayoutsAreTheInterfaces) {
    struct Field {
        size_t actual;
        size_t expected;
        const char* name;
    };
    const std::vector<Field> fields{
        {sizeof(UpscalerPluginV1), 64, "sizeof UpscalerPluginV1"},
        {offsetof(UpscalerPluginV1, pluginId), 8, "pluginId"},
        {offsetof(UpscalerPluginV1, create), 40, "create"},
        {offsetof(UpscalerPluginV1, dispatch), 56, "dispatch"},
        {sizeof(UpscalerCreateInfo), 56, "sizeof UpscalerCreateInfo"},
        {offsetof(UpscalerCreateInfo, getDeviceProcAddr), 24, "getDeviceProcAddr"},
        {offsetof(UpscalerCreateInfo, options), 48, "create options"},
        {sizeof(UpscalerImageInfo), 24, "sizeof UpscalerImageInfo"},
        {offsetof(UpscalerImageInfo, usage), 20, "usage"},
        {sizeof(UpscalerDispatchInfo), 160, "sizeof UpscalerDispatchInfo"},
        {offsetof(UpscalerDispatchInfo, output), 80, "output"},
        {offsetof(UpscalerDispatchInfo, jitterX), 104, "jitterX"},
        {offsetof(UpscalerDispatchInfo, renderWidth), 120, "renderWidth u32"},
        {offsetof(UpscalerDispatchInfo, frameTimeMs), 136, "frameTimeMs"},
        {offsetof(UpscalerDispatchInfo, reset), 156, "reset"},
        {offsetof(UpscalerDispatchInfo, option), 157, "option"},
    };
    for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
}

TEST(UpscalerRecords, CreateInfoCarriesTheSwapchainSizeAndOptions) {
    const auto physical = reinterpret_cast<VkPhysicalDevice>(0x10);
    const auto device = reinterpret_cast<VkDevice>(0x20);
    // The one extent fills both the maximum render size and the display size. The test fixes only
    // the sum of the three option entries, 3, and requires zeroed padding.
    const UpscalerCreateInfo info = makeUpscalerCreateInfo(physical, device, &vkGetDeviceProcAddr, {1280, 720});
    EXPECT_EQ(info.abiVersion, 0x10000u);
    EXPECT_EQ(info.physicalDevice, physical);
    EXPECT_EQ(info.device, device);
    EXPECT_EQ(info.getDeviceProcAddr, &vkGetDeviceProcAddr);
    EXPECT_EQ(info.maxRenderWidth, 1280u);
    EXPECT_EQ(info.maxRenderHeight, 720u);
    EXPECT_EQ(info.displayWidth, 1280u);
    EXPECT_EQ(info.displayHeight, 720u);
    EXPECT_EQ(info.options[0] + info.options[1] + info.options[2], 3);
    for (uint8_t pad : info.padding1) EXPECT_EQ(pad, 0);
}

// A 1280x720 display rendered at 853x480, which matches the 1.5 quality divisor (1280 / 1.5 =
// 853.3 truncated, 720 / 1.5 = 480). Distinct made-up handles let each image be traced to its
// slot.
UpscalerFrameInputs frameInputs() {
    UpscalerFrameInputs in;
    in.commandBuffer = reinterpret_cast<VkCommandBuffer>(0x30);
    in.colour = reinterpret_cast<VkImage>(0x41);
    in.depth = reinterpret_cast<VkImage>(0x42);
    in.motionVectors = reinterpret_cast<VkImage>(0x43);
    in.output = reinterpret_cast<VkImage>(0x44);
    in.swapchainFormat = VK_FORMAT_B8G8R8A8_SRGB;
    in.depthFormat = VK_FORMAT_D32_SFLOAT;
    in.outputFormat = VK_FORMAT_B8G8R8A8_UNORM;
    in.swapchainExtent = {1280, 720};
    in.renderWidth = 853;
    in.renderHeight = 480;
    in.jitterX = 0.0f;
    in.jitterY = -0.1667f;
    in.frameTimeSeconds = 0.0166667f;
    in.sharpness = 0.2f;
    in.nearPlane = 0.06f;
    in.farPlane = 350.0f;
    in.verticalFov = 1.3613568f;
    in.historyValid = true;
    return in;
}

TEST(UpscalerRecords, DispatchInfoDescribesTheFrame) {
    const UpscalerDispatchInfo d = makeUpscalerDispatchInfo(frameInputs());
    EXPECT_EQ(d.commandBuffer, reinterpret_cast<VkCommandBuffer>(0x30));
    struct Image {
        const UpscalerImageInfo& info;
        uintptr_t handle;
        uint32_t format;
        uint32_t usage;
    };
    // Each image slot keeps its handle and gets a format and usage mask of its own. All four take
    // the display size as their extent, even the render-resolution inputs, because the render size
    // travels in separate fields.
    for (const Image& i : {Image{d.colour, 0x41, 50, 20}, Image{d.depth, 0x42, 126, 36},
                           Image{d.motionVectors, 0x43, 83, 20}, Image{d.output, 0x44, 44, 9}}) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(i.info.image), i.handle);
        EXPECT_EQ(i.info.format, i.format) << i.handle;
        EXPECT_EQ(i.info.usage, i.usage) << i.handle;
        EXPECT_EQ(i.info.width, 1280u);
        EXPECT_EQ(i.info.height, 720u);
    }
    EXPECT_FLOAT_EQ(d.jitterX, 0.0f);
    // jitterY comes out negated: -0.1667 in gives 0.1667 out.
    EXPECT_FLOAT_EQ(d.jitterY, 0.1667f);
    EXPECT_FLOAT_EQ(d.renderWidthF, 853.0f);
    EXPECT_FLOAT_EQ(d.renderHeightF, 480.0f);
    EXPECT_EQ(d.renderWidth, 853u);
    EXPECT_EQ(d.renderHeight, 480u);
    EXPECT_EQ(d.displayWidth, 1280u);
    EXPECT_EQ(d.displayHeight, 720u);
    // Seconds are scaled by 1000, so 0.0166667 s gives 16.6667 ms.
    EXPECT_NEAR(d.frameTimeMs, 16.6667f, 1e-3f);
    EXPECT_FLOAT_EQ(d.sharpness, 0.2f);
    EXPECT_FLOAT_EQ(d.nearPlane, 0.06f);
    EXPECT_FLOAT_EQ(d.farPlane, 350.0f);
    EXPECT_FLOAT_EQ(d.verticalFov, 1.3613568f);
    EXPECT_EQ(d.reset, 0);
    EXPECT_EQ(d.option, 1);
}

TEST(UpscalerRecords, DispatchInfoClampsAndFlags) {
    struct Case {
        float frameSeconds, farPlane, sharpness;
        bool historyValid;
        float frameMs, farOut, sharpnessOut;
        uint8_t reset;
    };
    // Frame time is clamped to at least 0.1 ms (0 s and 0.00005 s both give 0.1), the far plane to
    // at least 1.0, and sharpness into 0 to 1. reset is set exactly when history is not valid.
    const Case cases[] = {
        {0.0f, 0.5f, 1.7f, false, 0.1f, 1.0f, 1.0f, 1},
        {0.00005f, 1.0f, -0.3f, true, 0.1f, 1.0f, 0.0f, 0},
        {0.05f, 350.0f, 0.5f, true, 50.0f, 350.0f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        UpscalerFrameInputs in = frameInputs();
        in.frameTimeSeconds = c.frameSeconds;
        in.farPlane = c.farPlane;
        in.sharpness = c.sharpness;
        in.historyValid = c.historyValid;
        const UpscalerDispatchInfo d = makeUpscalerDispatchInfo(in);
        EXPECT_FLOAT_EQ(d.frameTimeMs, c.frameMs) << c.frameSeconds;
        EXPECT_FLOAT_EQ(d.farPlane, c.farOut) << c.farPlane;
        EXPECT_FLOAT_EQ(d.sharpness, c.sharpnessOut) << c.sharpness;
        EXPECT_EQ(d.reset, c.reset);
    }
}

TEST(UpscalerOutputFormat, SrgbBecomesUnormElseAStorageFallback) {
    const auto all = [](VkFormat) { return true; };
    const auto none = [](VkFormat) { return false; };
    // A device without formatless storage writes: only formats a shader can name are storable.
    const auto namedOnly = [](VkFormat f) { return storageFormatHasShaderQualifier(f); };
    struct Case {
        VkFormat swapchain;
        std::function<bool(VkFormat)> canStore;
        VkFormat expected;
    };
    // An sRGB swapchain maps to its UNORM twin when that is storable, and otherwise falls back to
    // R16G16B16A16_SFLOAT. A storable non-sRGB format stays itself, and when nothing is storable
    // the result is VK_FORMAT_UNDEFINED.
    const Case cases[] = {
        {VK_FORMAT_R8G8B8A8_SRGB, all, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_B8G8R8A8_SRGB, all, VK_FORMAT_B8G8R8A8_UNORM},
        {VK_FORMAT_B8G8R8A8_SRGB, namedOnly, VK_FORMAT_R16G16B16A16_SFLOAT},
        {VK_FORMAT_R8G8B8A8_SRGB, namedOnly, VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, all, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
        {VK_FORMAT_B8G8R8A8_UNORM, none, VK_FORMAT_UNDEFINED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseUpscalerOutputFormat(c.swapchain, c.canStore), c.expected) << c.swapchain;
    EXPECT_FALSE(storageFormatHasShaderQualifier(VK_FORMAT_B8G8R8A8_UNORM));
}

// Stands in for the Vulkan loader: a device that offers no functions at all.
PFN_vkVoidFunction VKAPI_PTR noDeviceFunctions(VkDevice, const char*) { return nullptr; }

// A name that no build produces, such as absent_on_purpose, yields a path to a file that does not
// exist.
std::filesystem::path variant(const std::string& name) {
    return std::filesystem::path(VELMOR_UPSCALER_PLUGIN_DIR) / ("velmor_upscaler_" + name + ".so");
}

TEST(UpscalerPluginHost, SaysWhyEveryPluginVariantDoesNotStart) {
    const std::filesystem::path garbage =
        std::filesystem::temp_directory_path() / ("velmor_not_a_library_" + std::to_string(::getpid()) + ".so");
    std::ofstream(garbage) << "not a shared library";

    // noDeviceFunctions makes every lookup fail, so even a plugin that passes the ABI checks
    // cannot finish create.
    const UpscalerCreateInfo info = makeUpscalerCreateInfo(reinterpret_cast<VkPhysicalDevice>(0x10),
                                                           reinterpret_cast<VkDevice>(0x20), &noDeviceFunctions,
                                                           {1280, 720});
    const std::string invalidAbi = "invalid Velmor upscaler plugin ABI";
    const std::string noFunction = "vkGetDeviceProcAddr gave no vkCreateShaderModule";
    struct Case {
        std::filesystem::path file;
        std::string reason;
        std::string line;  // empty: nothing to print
    };
    // A missing file and a file that is not a library both read as the adapter missing. Three
    // malformed plugin tables are rejected as an invalid ABI without a log line. Failures inside
    // create print a line: an unterminated message is cut to 511 characters, and a create that
    // returns no instance with an empty message gets a generic reason.
    const Case cases[] = {
        {variant("absent_on_purpose"), "amd.fsr31 adapter DLL missing", ""},
        {garbage, "amd.fsr31 adapter DLL missing", ""},
        {variant("bad_abi"), invalidAbi, ""},
        {variant("null_function"), invalidAbi, ""},
        {variant("no_entry"), invalidAbi, ""},
        {variant("create_fails"), "reference upscaler refuses to start (test variant)",
         "[Upscaling] Velmor reference upscaler unavailable: reference upscaler refuses to start (test variant)"},
        {variant("create_no_instance"), "vendor plugin create failed",
         "[Upscaling] Velmor reference upscaler unavailable: "},
        {variant("unterminated_message"), std::string(511, 'x'),
         "[Upscaling] Velmor reference upscaler unavailable: " + std::string(511, 'x')},
        // A null display name prints as empty.
        {variant("null_texts"), noFunction, "[Upscaling]  unavailable: " + noFunction},
        // The valid plugin checks what it is given and names the first function the device lacks.
        {variant("valid"), noFunction, "[Upscaling] Velmor reference upscaler unavailable: " + noFunction},
    };
    // One host serves every case. Each failed start must leave it unloaded, and dispatch on an
    // unloaded host returns false and empties the message instead of keeping the old text.
    UpscalerPluginHost host;
    for (const Case& c : cases) {
        const UpscalerStartResult r = host.start(c.file, "amd.fsr31", info, "QUALITY", 1.5f);
        EXPECT_FALSE(r.started) << c.file;
        EXPECT_EQ(r.reason, c.reason) << c.file;
        EXPECT_EQ(r.logLine, c.line) << c.file;
        EXPECT_FALSE(host.loaded());
        std::string message = "stale";
        EXPECT_FALSE(host.dispatch(UpscalerDispatchInfo{}, message));
        EXPECT_EQ(message, "");
    }
    std::filesystem::remove(garbage);
}

TEST(UpscalerPluginHost, ValidPluginChecksTheCreateRecord) {
    UpscalerCreateInfo info = makeUpscalerCreateInfo(reinterpret_cast<VkPhysicalDevice>(0x10),
                                                     reinterpret_cast<VkDevice>(0x20), &noDeviceFunctions,
                                                     {1280, 720});
    struct Case {
        void (*spoil)(UpscalerCreateInfo&);
        std::string reason;
    };
    // Each case spoils one field of an otherwise sound record. The reasons show the plugin rejects
    // a foreign ABI version, a missing handle or pointer, and a render maximum larger than the
    // display before it looks up any device function.
    const Case cases[] = {
        {[](UpscalerCreateInfo& i) { i.abiVersion = 0x20000; }, "create record has ABI version 0x20000"},
        {[](UpscalerCreateInfo& i) { i.device = VK_NULL_HANDLE; },
         "create record lacks the physical device, the device or vkGetDeviceProcAddr"},
        {[](UpscalerCreateInfo& i) { i.maxRenderWidth = 1920; },
         "create record sizes inconsistent: render up to 1920x720, display 1280x720"},
    };
    UpscalerPluginHost host;
    for (const Case& c : cases) {
        UpscalerCreateInfo spoiled = info;
        c.spoil(spoiled);
        EXPECT_EQ(host.start(variant("valid"), "amd.fsr31", spoiled, "QUALITY", 1.5f).reason, c.reason);
    }
}

// A device without a GPU: the object-making functions a plugin calls at create succeed with made-up
// handles and count what is alive; every other function exists but is never called by these tests.
int liveObjects = 0;
// Returns a non-zero handle derived from the live count and counts the object as alive.
template <typename Info, typename Handle>
VkResult VKAPI_PTR fakeCreate(VkDevice, const Info*, const VkAllocationCallbacks*, Handle* out) {
    *out = reinterpret_cast<Handle>(static_cast<uintptr_t>(0x1000 + ++liveObjects));
    return VK_SUCCESS;
}
template <typename Handle>
void VKAPI_PTR fakeDestroy(VkDevice, Handle handle, const VkAllocationCallbacks*) {
    if (handle) --liveObjects;
}
// Returned for every other name, so every lookup succeeds but any actual call fails the test.
void VKAPI_PTR neverCalled() { ADD_FAILURE() << "a device function was called that the fake device lacks"; }

// Only the four create/destroy pairs used at create time are real. Because every other name
// resolves to neverCalled, all of the plugin's lookups succeed.
PFN_vkVoidFunction VKAPI_PTR fakeDeviceFunctions(VkDevice, const char* name) {
    const std::string n = name;
    if (n == "vkCreateSampler")
        return reinterpret_cast<PFN_vkVoidFunction>(&fakeCreate<VkSamplerCreateInfo, VkSampler>);
    if (n == "vkCreateDescriptorSetLayout")
        return reinterpret_cast<PFN_vkVoidFunction>(
            &fakeCreate<VkDescriptorSetLayoutCreateInfo, VkDescriptorSetLayout>);
    if (n == "vkCreatePipelineLayout")
        return reinterpret_cast<PFN_vkVoidFunction>(&fakeCreate<VkPipelineLayoutCreateInfo, VkPipelineLayout>);
    if (n == "vkCreateDescriptorPool")
        return reinterpret_cast<PFN_vkVoidFunction>(&fakeCreate<VkDescriptorPoolCreateInfo, VkDescriptorPool>);
    if (n == "vkDestroySampler") return reinterpret_cast<PFN_vkVoidFunction>(&fakeDestroy<VkSampler>);
    if (n == "vkDestroyDescriptorSetLayout")
        return reinterpret_cast<PFN_vkVoidFunction>(&fakeDestroy<VkDescriptorSetLayout>);
    if (n == "vkDestroyPipelineLayout") return reinterpret_cast<PFN_vkVoidFunction>(&fakeDestroy<VkPipelineLayout>);
    if (n == "vkDestroyDescriptorPool") return reinterpret_cast<PFN_vkVoidFunction>(&fakeDestroy<VkDescriptorPool>);
    return &neverCalled;
}

TEST(UpscalerPluginHost, StartedPluginsPrintTheirLineAndDispatchFailuresCarryTheMessage) {
    const UpscalerCreateInfo info = makeUpscalerCreateInfo(reinterpret_cast<VkPhysicalDevice>(0x10),
                                                           reinterpret_cast<VkDevice>(0x20), &fakeDeviceFunctions,
                                                           {1280, 720});
    UpscalerFrameInputs frame = frameInputs();
    frame.swapchainExtent = {1280, 720};
    // The valid plugin's ready suffix: it resolved 21 device functions and echoes the quality name
    // and scale passed to start.
    const std::string ready = " | spatial resample 1280x720, 21 device functions resolved | quality=QUALITY scale=1.5x";
    struct Case {
        std::string variantName;
        std::string line;
        UpscalerDispatchInfo dispatch;
        std::string dispatchMessage;
    };
    // Each dispatch record is sound except one field, so the plugin's dispatch checks fire one at
    // a time: an output width unequal to the display, output usage without the storage bit, and a
    // render width beyond both the colour image and the maximum.
    UpscalerDispatchInfo wrongOutput = makeUpscalerDispatchInfo(frame);
    wrongOutput.output.width = 640;
    UpscalerDispatchInfo notStorage = makeUpscalerDispatchInfo(frame);
    notStorage.output.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    UpscalerDispatchInfo renderTooLarge = makeUpscalerDispatchInfo(frame);
    renderTooLarge.renderWidth = 1281;
    const Case cases[] = {
        {"valid", "[Upscaling] plugin=velmor.reference vendor=Velmor version=1.0.0" + ready, wrongOutput,
         "output 640x720 is not the display size 1280x720"},
        {"valid", "[Upscaling] plugin=velmor.reference vendor=Velmor version=1.0.0" + ready, notStorage,
         "output image is not a storage image (usage 1)"},
        {"valid", "[Upscaling] plugin=velmor.reference vendor=Velmor version=1.0.0" + ready, renderTooLarge,
         "render size 1281x480 outside the colour image 1280x720 or the maximum 1280x720"},
        // Null texts print as empty.
        {"null_texts", "[Upscaling] plugin= vendor= version=" + ready, wrongOutput,
         "output 640x720 is not the display size 1280x720"},
        {"dispatch_fails", "[Upscaling] plugin=velmor.reference vendor=Velmor version=1.0.0" + ready,
         makeUpscalerDispatchInfo(frame), "reference upscaler dispatch refused (test variant)"},
    };
    // Reusing one host shows that a started plugin can be unloaded and another loaded in its
    // place.
    UpscalerPluginHost host;
    for (const Case& c : cases) {
        const UpscalerStartResult r = host.start(variant(c.variantName), "amd.fsr31", info, "QUALITY", 1.5f);
        ASSERT_TRUE(r.started) << c.variantName << ": " << r.reason;
        EXPECT_EQ(r.reason, "");
        EXPECT_EQ(r.logLine, c.line);
        EXPECT_TRUE(host.loaded());
        // The plugin made device objects during create, which fakeCreate counted.
        EXPECT_GT(liveObjects, 0);
        std::string message;
        EXPECT_FALSE(host.dispatch(c.dispatch, message)) << c.variantName;
        EXPECT_EQ(message, c.dispatchMessage) << c.variantName;
        host.unload();  // the plugin releases everything it made
        // A count back at zero shows every object made at create was destroyed, so the next case
        // starts from zero.
        EXPECT_EQ(liveObjects, 0) << c.variantName;
        EXPECT_FALSE(host.loaded());
    }
}

}  // namespace
}  // namespace velmor
