// Velmor's own upscaler plugin: a shared library speaking the renderer's plugin interface for real.
// It resolves every device function it uses through the vkGetDeviceProcAddr it is given, checks the
// create and dispatch records for consistency (and says what it found), and records a compute pass
// that resamples the render-size scene into the display-size output. It keeps no history, so it is a
// spatial upscaler; it exists so the renderer's hosting, dispatch and fallbacks run end to end.
//
// One source builds every variant the tests need, chosen by UPSCALER_VARIANT (see Variant below).

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "render/upscale/upscaler_abi.h"

namespace {

// Selects the build's behaviour; each value other than Valid breaks one part of the plugin
// contract, and the code tests kVariant only for equality with a specific value, so a value
// outside 1..8 acts like Valid.
enum class Variant {
    Valid = 0,
    BadAbi = 1,              // reports ABI 0x10001
    NullFunction = 2,        // no destroy function
    NoEntry = 3,             // the entry is exported under another name
    CreateFails = 4,         // create fails with a message
    CreateNoInstance = 5,    // create reports success without an instance or a message
    DispatchFails = 6,       // every dispatch fails with a message
    UnterminatedMessage = 7, // create fails, filling the whole message buffer without a terminator
    NullTexts = 8,           // every text of the descriptor is null; otherwise valid
};
#ifndef UPSCALER_VARIANT
#define UPSCALER_VARIANT 0
#endif
// UPSCALER_VARIANT is cast without a range check. The entry-point choice at the bottom tests the
// macro itself, not this constant.
constexpr Variant kVariant = static_cast<Variant>(UPSCALER_VARIANT);

using velmor::UpscalerCreateInfo;
using velmor::UpscalerDispatchInfo;
using velmor::UpscalerImageInfo;
using velmor::UpscalerPluginV1;

// SPIR-V of resample.comp, one per output format family, compiled at build time.
constexpr uint32_t kResampleRgba8[] =
#include "resample_rgba8.inc"
    ;
// Each array holds whole 32-bit SPIR-V words, and pipelineFor passes its size in bytes through
// sizeof.
constexpr uint32_t kResampleRgba16f[] =
#include "resample_rgba16f.inc"
    ;
constexpr uint32_t kResampleFormatless[] =
#include "resample_formatless.inc"
    ;

// Dispatch group counts are derived from this, so it must match the shader's local size or pixels
// are skipped or written twice.
constexpr uint32_t kGroupSize = 8;            // resample.comp's local size in x and y
// Sets both the descriptor pool's maxSets and its per-type descriptor counts, and pairFor refuses
// a new pair once this many exist.
constexpr size_t kMaxImagePairs = 16;         // distinct (scene colour, output) pairs: one per swapchain image
// Also the sentinel pipelineKind returns for formats that no shader here writes.
constexpr size_t kPipelineKinds = 3;          // rgba8, rgba16f, formatless

// Writes a formatted, always-terminated text into the host's message buffer.
void say(char* message, uint32_t capacity, const char* format, ...) {
    // A null buffer or zero capacity means the host wants no text, so nothing is written.
    if (!message || capacity == 0) return;
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most capacity - 1 characters and then a terminator. With capacity 8,
    // "vkCreateSampler failed" becomes "vkCreat".
    std::vsnprintf(message, capacity, format, args);
    va_end(args);
}

// Every device entry point this plugin calls, filled only through the host's vkGetDeviceProcAddr.
// Until resolveAll succeeds, any of them may be null.
struct DeviceFunctions {
    PFN_vkCreateShaderModule createShaderModule = nullptr;
    PFN_vkDestroyShaderModule destroyShaderModule = nullptr;
    PFN_vkCreateDescriptorSetLayout createDescriptorSetLayout = nullptr;
    PFN_vkDestroyDescriptorSetLayout destroyDescriptorSetLayout = nullptr;
    PFN_vkCreatePipelineLayout createPipelineLayout = nullptr;
    PFN_vkDestroyPipelineLayout destroyPipelineLayout = nullptr;
    PFN_vkCreateComputePipelines createComputePipelines = nullptr;
    PFN_vkDestroyPipeline destroyPipeline = nullptr;
    PFN_vkCreateSampler createSampler = nullptr;
    PFN_vkDestroySampler destroySampler = nullptr;
    PFN_vkCreateDescriptorPool createDescriptorPool = nullptr;
    PFN_vkDestroyDescriptorPool destroyDescriptorPool = nullptr;
    PFN_vkAllocateDescriptorSets allocateDescriptorSets = nullptr;
    PFN_vkUpdateDescriptorSets updateDescriptorSets = nullptr;
    PFN_vkCreateImageView createImageView = nullptr;
    PFN_vkDestroyImageView destroyImageView = nullptr;
    PFN_vkCmdPipelineBarrier cmdPipelineBarrier = nullptr;
    PFN_vkCmdBindPipeline cmdBindPipeline = nullptr;
    PFN_vkCmdBindDescriptorSets cmdBindDescriptorSets = nullptr;
    PFN_vkCmdPushConstants cmdPushConstants = nullptr;
    PFN_vkCmdDispatch cmdDispatch = nullptr;
};

// Resolves one function; on failure names it in the message and returns false.
template <typename Pfn>
bool resolve(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, const char* name, Pfn& out, char* message,
             uint32_t capacity) {
    // The generic PFN_vkVoidFunction from the loader is cast to the exact pointer type of the slot
    // being filled.
    out = reinterpret_cast<Pfn>(getDeviceProcAddr(device, name));
    if (!out) say(message, capacity, "vkGetDeviceProcAddr gave no %s", name);
    return out != nullptr;
}

bool resolveAll(PFN_vkGetDeviceProcAddr gdpa, VkDevice d, DeviceFunctions& f, char* m, uint32_t c) {
    // The && chain stops at the first function that fails to resolve, so the message names that
    // one and later slots stay null.
    return resolve(gdpa, d, "vkCreateShaderModule", f.createShaderModule, m, c) &&
           resolve(gdpa, d, "vkDestroyShaderModule", f.destroyShaderModule, m, c) &&
           resolve(gdpa, d, "vkCreateDescriptorSetLayout", f.createDescriptorSetLayout, m, c) &&
           resolve(gdpa, d, "vkDestroyDescriptorSetLayout", f.destroyDescriptorSetLayout, m, c) &&
           resolve(gdpa, d, "vkCreatePipelineLayout", f.createPipelineLayout, m, c) &&
           resolve(gdpa, d, "vkDestroyPipelineLayout", f.destroyPipelineLayout, m, c) &&
           resolve(gdpa, d, "vkCreateComputePipelines", f.createComputePipelines, m, c) &&
           resolve(gdpa, d, "vkDestroyPipeline", f.destroyPipeline, m, c) &&
           resolve(gdpa, d, "vkCreateSampler", f.createSampler, m, c) &&
           resolve(gdpa, d, "vkDestroySampler", f.destroySampler, m, c) &&
           resolve(gdpa, d, "vkCreateDescriptorPool", f.createDescriptorPool, m, c) &&
           resolve(gdpa, d, "vkDestroyDescriptorPool", f.destroyDescriptorPool, m, c) &&
           resolve(gdpa, d, "vkAllocateDescriptorSets", f.allocateDescriptorSets, m, c) &&
           resolve(gdpa, d, "vkUpdateDescriptorSets", f.updateDescriptorSets, m, c) &&
           resolve(gdpa, d, "vkCreateImageView", f.createImageView, m, c) &&
           resolve(gdpa, d, "vkDestroyImageView", f.destroyImageView, m, c) &&
           resolve(gdpa, d, "vkCmdPipelineBarrier", f.cmdPipelineBarrier, m, c) &&
           resolve(gdpa, d, "vkCmdBindPipeline", f.cmdBindPipeline, m, c) &&
           resolve(gdpa, d, "vkCmdBindDescriptorSets", f.cmdBindDescriptorSets, m, c) &&
           resolve(gdpa, d, "vkCmdPushConstants", f.cmdPushConstants, m, c) &&
           resolve(gdpa, d, "vkCmdDispatch", f.cmdDispatch, m, c);
}

// Matches the shader's push-constant block: four float pairs, 32 bytes, which is also the
// push-constant range size in the pipeline layout.
struct ResampleParams {
    float renderSize[2];
    float displaySize[2];
    float colourTexelSize[2];
    float jitter[2];
};
// Guards against padding or a changed field count silently breaking the size shared by the
// pipeline layout and cmdPushConstants.
static_assert(sizeof(ResampleParams) == 32);

// The views and descriptor set of one (scene colour, output) pair; the renderer keeps its images for
// the instance's whole life, so a pair's set is written once and never touched while in flight.
struct ImagePair {
    // colour and output together are the key pairFor matches on. The views and set are derived
    // from them.
    VkImage colour = VK_NULL_HANDLE;
    VkImage output = VK_NULL_HANDLE;
    VkImageView colourView = VK_NULL_HANDLE;
    VkImageView outputView = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

// Per-instance state behind the integer handle. The sampler, set layout, pipeline layout and pool
// are made at create time, while pipelines and pairs are made during dispatch.
struct Instance {
    VkDevice device = VK_NULL_HANDLE;
    DeviceFunctions fn;
    // Limits from the create record that checkDispatch compares each dispatch against.
    uint32_t maxRenderWidth = 0;
    uint32_t maxRenderHeight = 0;
    uint32_t displayWidth = 0;
    uint32_t displayHeight = 0;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // Made on first use: a formatless pipeline may only exist on a device with that feature, and only
    // the renderer knows whether it enabled it, which it says by the output format it hands over.
    std::array<VkPipeline, kPipelineKinds> pipelines{};
    // Grows by one for each new combination of colour and output image, and entries are never
    // removed.
    std::vector<ImagePair> pairs;  // at most kMaxImagePairs

    // Releases only handles that were actually made, so a partly built instance can be destroyed
    // after a failed create. Descriptor sets are not freed one by one, because destroying the pool
    // frees them.
    ~Instance() {
        for (ImagePair& pair : pairs) {
            if (pair.colourView) fn.destroyImageView(device, pair.colourView, nullptr);
            if (pair.outputView) fn.destroyImageView(device, pair.outputView, nullptr);
        }
        // A null slot is a pipeline that was never needed or failed to build.
        for (VkPipeline pipeline : pipelines)
            if (pipeline) fn.destroyPipeline(device, pipeline, nullptr);
        // Pipelines and the pool go before the layouts they were built against.
        if (pool) fn.destroyDescriptorPool(device, pool, nullptr);
        if (pipelineLayout) fn.destroyPipelineLayout(device, pipelineLayout, nullptr);
        if (setLayout) fn.destroyDescriptorSetLayout(device, setLayout, nullptr);
        if (sampler) fn.destroySampler(device, sampler, nullptr);
    }
};

// Which shader writes a format; kPipelineKinds when none of ours can.
size_t pipelineKind(uint32_t format) {
    // Index into Instance::pipelines and into the shader table in pipelineFor.
    switch (format) {
        case VK_FORMAT_R8G8B8A8_UNORM: return 0;
        case VK_FORMAT_R16G16B16A16_SFLOAT: return 1;
        // BGRA8 output is written by the formatless shader. Receiving this format is how the
        // renderer signals that the device allows that shader.
        case VK_FORMAT_B8G8R8A8_UNORM: return 2;
        default: return kPipelineKinds;
    }
}

// Makes the objects that every shader and every pair share. On failure it returns false and leaves
// whatever it already made to the Instance destructor.
bool createBaseObjects(Instance& in, char* m, uint32_t c) {
    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = VK_FILTER_LINEAR;
    sampler.minFilter = VK_FILTER_LINEAR;
    // Only mip level 0 exists in the views made here, and maxLod 0 pins sampling to it.
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 0.0f;
    if (in.fn.createSampler(in.device, &sampler, nullptr, &in.sampler) != VK_SUCCESS) {
        say(m, c, "vkCreateSampler failed");
        return false;
    }
    // Binding 0 is the sampled scene colour and binding 1 is the storage output, matching the
    // writes in pairFor.
    std::array<VkDescriptorSetLayoutBinding, 2> bindings{};
    bindings[0].binding = 0;
    bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[0].descriptorCount = 1;
    bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    bindings[1].binding = 1;
    bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    bindings[1].descriptorCount = 1;
    bindings[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    VkDescriptorSetLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layout.bindingCount = static_cast<uint32_t>(bindings.size());
    layout.pBindings = bindings.data();
    if (in.fn.createDescriptorSetLayout(in.device, &layout, nullptr, &in.setLayout) != VK_SUCCESS) {
        say(m, c, "vkCreateDescriptorSetLayout failed");
        return false;
    }
    // A single 32-byte compute range at offset 0, the same range dispatchInstance pushes.
    VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(ResampleParams)};
    VkPipelineLayoutCreateInfo pipelineLayout{};
    pipelineLayout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipelineLayout.setLayoutCount = 1;
    pipelineLayout.pSetLayouts = &in.setLayout;
    pipelineLayout.pushConstantRangeCount = 1;
    pipelineLayout.pPushConstantRanges = &range;
    if (in.fn.createPipelineLayout(in.device, &pipelineLayout, nullptr, &in.pipelineLayout) != VK_SUCCESS) {
        say(m, c, "vkCreatePipelineLayout failed");
        return false;
    }
    // One sampler and one storage descriptor per pair. Sixteen pairs therefore need 16 of each,
    // and allocation fails beyond that.
    const std::array<VkDescriptorPoolSize, 2> sizes{
        VkDescriptorPoolSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kMaxImagePairs},
        VkDescriptorPoolSize{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kMaxImagePairs}};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // Without VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT, sets cannot be freed
    // individually, which fits pairs never being removed.
    pool.maxSets = kMaxImagePairs;
    pool.poolSizeCount = static_cast<uint32_t>(sizes.size());
    pool.pPoolSizes = sizes.data();
    if (in.fn.createDescriptorPool(in.device, &pool, nullptr, &in.pool) != VK_SUCCESS) {
        say(m, c, "vkCreateDescriptorPool failed");
        return false;
    }
    return true;
}

// Builds the pipeline for a shader kind on first use and caches it. The caller must pass a kind
// below kPipelineKinds, which checkDispatch guarantees.
VkPipeline pipelineFor(Instance& in, size_t kind, char* m, uint32_t c) {
    // A cached pipeline is reused, so each kind's module is compiled at most once per instance
    // while it succeeds.
    if (in.pipelines[kind]) return in.pipelines[kind];
    // Ordered to match pipelineKind's indices: rgba8, rgba16f, formatless.
    const std::array<std::pair<const uint32_t*, size_t>, kPipelineKinds> code{
        std::pair{kResampleRgba8, sizeof(kResampleRgba8)}, std::pair{kResampleRgba16f, sizeof(kResampleRgba16f)},
        std::pair{kResampleFormatless, sizeof(kResampleFormatless)}};
    VkShaderModuleCreateInfo module{};
    module.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module.pCode = code[kind].first;
    // codeSize is in bytes, so the byte size of the word array goes here, not its element count.
    module.codeSize = code[kind].second;
    VkShaderModule shader = VK_NULL_HANDLE;
    if (in.fn.createShaderModule(in.device, &module, nullptr, &shader) != VK_SUCCESS) {
        say(m, c, "vkCreateShaderModule failed");
        return VK_NULL_HANDLE;
    }
    VkComputePipelineCreateInfo pipeline{};
    pipeline.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = shader;
    pipeline.stage.pName = "main";
    pipeline.layout = in.pipelineLayout;
    // Writes straight into the cache slot, which the failure branch below clears.
    const VkResult made =
        in.fn.createComputePipelines(in.device, VK_NULL_HANDLE, 1, &pipeline, nullptr, &in.pipelines[kind]);
    // A pipeline does not need its module after creation, so the module is destroyed whether
    // creation succeeded or not.
    in.fn.destroyShaderModule(in.device, shader, nullptr);
    if (made != VK_SUCCESS) {
        // Keeps the slot null so the cache check at the top tries again on the next dispatch.
        in.pipelines[kind] = VK_NULL_HANDLE;
        say(m, c, "vkCreateComputePipelines failed (%d)", static_cast<int>(made));
        return VK_NULL_HANDLE;
    }
    return in.pipelines[kind];
}

// Plain 2D view of the first mip level and array layer. Returns null on failure, and the caller
// writes the message.
VkImageView makeView(Instance& in, VkImage image, uint32_t format) {
    VkImageViewCreateInfo view{};
    view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    // The view takes the format the host reports for the image.
    view.format = static_cast<VkFormat>(format);
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView out = VK_NULL_HANDLE;
    if (in.fn.createImageView(in.device, &view, nullptr, &out) != VK_SUCCESS) return VK_NULL_HANDLE;
    return out;
}

// Finds or creates the views and descriptor set for this colour/output combination. With one
// colour image and three swapchain outputs, three pairs are made on the first three frames and
// reused afterwards.
const ImagePair* pairFor(Instance& in, const UpscalerDispatchInfo& info, char* m, uint32_t c) {
    // A linear search is enough, since there are at most 16 entries.
    for (const ImagePair& pair : in.pairs)
        if (pair.colour == info.colour.image && pair.output == info.output.image) return &pair;
    // This is checked before anything is created, so a refused pair leaks nothing.
    if (in.pairs.size() >= kMaxImagePairs) {
        say(m, c, "more than %zu distinct colour/output image pairs", kMaxImagePairs);
        return nullptr;
    }
    ImagePair pair;
    pair.colour = info.colour.image;
    pair.output = info.output.image;
    // Both views are attempted before checking either, so cleanup below handles any mix of
    // successes.
    pair.colourView = makeView(in, info.colour.image, info.colour.format);
    pair.outputView = makeView(in, info.output.image, info.output.format);
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = in.pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &in.setLayout;
    // The set is allocated only when both views exist. On any failure the views made so far are
    // destroyed and nothing is added to pairs.
    if (!pair.colourView || !pair.outputView ||
        in.fn.allocateDescriptorSets(in.device, &alloc, &pair.set) != VK_SUCCESS) {
        if (pair.colourView) in.fn.destroyImageView(in.device, pair.colourView, nullptr);
        if (pair.outputView) in.fn.destroyImageView(in.device, pair.outputView, nullptr);
        say(m, c, "could not make the image views or descriptor set of an image pair");
        return nullptr;
    }
    // The colour descriptor assumes the scene image is in SHADER_READ_ONLY_OPTIMAL layout at
    // dispatch. The barrier in dispatchInstance changes no layouts, so the host must provide it.
    VkDescriptorImageInfo colour{in.sampler, pair.colourView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    // Storage images carry no sampler, and the output is expected in GENERAL layout.
    VkDescriptorImageInfo output{VK_NULL_HANDLE, pair.outputView, VK_IMAGE_LAYOUT_GENERAL};
    std::array<VkWriteDescriptorSet, 2> writes{};
    writes[0].sType = writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = writes[1].dstSet = pair.set;
    writes[0].descriptorCount = writes[1].descriptorCount = 1;
    writes[0].dstBinding = 0;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &colour;
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    writes[1].pImageInfo = &output;
    // Each set is written only here, once, before any command buffer uses it.
    in.fn.updateDescriptorSets(in.device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    // The returned pointer points into pairs. dispatchInstance uses it before anything else is
    // added.
    in.pairs.push_back(pair);
    return &in.pairs.back();
}

// False, saying what is wrong, unless the dispatch record agrees with itself and the instance.
bool checkDispatch(const Instance& in, const UpscalerDispatchInfo& d, char* m, uint32_t c) {
    // Each check writes its reason through say and then yields false by the comma operator. The
    // order decides which problem gets reported first.
    if (!d.commandBuffer) return say(m, c, "dispatch without a command buffer"), false;
    if (!d.colour.image || !d.output.image) return say(m, c, "dispatch without a colour or output image"), false;
    if (!(d.colour.usage & VK_IMAGE_USAGE_SAMPLED_BIT)) return say(m, c, "colour image is not sampled (usage %u)", d.colour.usage), false;
    if (!(d.output.usage & VK_IMAGE_USAGE_STORAGE_BIT))
        return say(m, c, "output image is not a storage image (usage %u)", d.output.usage), false;
    // Rejecting unknown formats here lets dispatchInstance index pipelines without a further
    // check.
    if (pipelineKind(d.output.format) == kPipelineKinds)
        return say(m, c, "output format %u is not one this plugin writes", d.output.format), false;
    if (d.displayWidth != in.displayWidth || d.displayHeight != in.displayHeight)
        return say(m, c, "display %ux%u differs from the %ux%u it was created for", d.displayWidth, d.displayHeight,
                   in.displayWidth, in.displayHeight),
               false;
    // The shader writes the whole display area, so the output image must be exactly that size.
    if (d.output.width != d.displayWidth || d.output.height != d.displayHeight)
        return say(m, c, "output %ux%u is not the display size %ux%u", d.output.width, d.output.height, d.displayWidth,
                   d.displayHeight),
               false;
    // With a maximum of 1280x720 and a 1920x1080 colour image, 960x540 passes. 0x540 fails, and so
    // does 1300x540.
    if (d.renderWidth == 0 || d.renderHeight == 0 || d.renderWidth > in.maxRenderWidth ||
        d.renderHeight > in.maxRenderHeight || d.renderWidth > d.colour.width || d.renderHeight > d.colour.height)
        return say(m, c, "render size %ux%u outside the colour image %ux%u or the maximum %ux%u", d.renderWidth,
                   d.renderHeight, d.colour.width, d.colour.height, in.maxRenderWidth, in.maxRenderHeight),
               false;
    // Integers up to 2^24 convert to float exactly, so 1280 must arrive as 1280.0f. Any rounding
    // or stale value is refused.
    if (d.renderWidthF != static_cast<float>(d.renderWidth) || d.renderHeightF != static_cast<float>(d.renderHeight))
        return say(m, c, "render size %gx%g disagrees with %ux%u", static_cast<double>(d.renderWidthF),
                   static_cast<double>(d.renderHeightF), d.renderWidth, d.renderHeight),
               false;
    // Written as negated comparisons so that NaN fails each test as well as values outside the
    // range.
    if (!(d.frameTimeMs > 0.0f) || !(d.sharpness >= 0.0f && d.sharpness <= 1.0f) || !(d.nearPlane > 0.0f) ||
        !(d.farPlane > d.nearPlane))
        return say(m, c, "frame time %g ms, sharpness %g or planes %g..%g out of range",
                   static_cast<double>(d.frameTimeMs), static_cast<double>(d.sharpness),
                   static_cast<double>(d.nearPlane), static_cast<double>(d.farPlane)),
               false;
    // Jitter must lie in [-0.5, 0.5] on both axes, and NaN is refused for the same reason.
    if (!(d.jitterX >= -0.5f && d.jitterX <= 0.5f && d.jitterY >= -0.5f && d.jitterY <= 0.5f))
        return say(m, c, "jitter %g,%g is more than half a pixel", static_cast<double>(d.jitterX),
                   static_cast<double>(d.jitterY)),
               false;
    return true;
}

// Returns 0 with a nonzero handle on success. Otherwise it returns 1 for a bad record, 2 for a
// resource failure, or 3 or 4 in the failing test variants. Each failure writes a message except
// the unterminated variant, and CreateNoInstance succeeds without writing one.
int32_t createInstance(const UpscalerCreateInfo* info, uint64_t* instanceOut, char* m, uint32_t c) {
    // The test variants act before any argument is examined, so they behave the same for any
    // record.
    if (kVariant == Variant::CreateFails) {
        say(m, c, "reference upscaler refuses to start (test variant)");
        return 3;
    }
    if (kVariant == Variant::CreateNoInstance) return 0;
    if (kVariant == Variant::UnterminatedMessage) {
        // Fills every byte with 'x' and adds no terminator, leaving the host to bound its read by
        // the capacity.
        if (m && c) std::memset(m, 'x', c);
        return 4;
    }
    // The out value is zeroed only once a pointer exists, so every later failure leaves the host
    // holding 0.
    if (!instanceOut) return say(m, c, "no instance out pointer"), 1;
    *instanceOut = 0;
    if (!info) return say(m, c, "no create record"), 1;
    // An exact match is required. Neither older nor newer record layouts are accepted.
    if (info->abiVersion != velmor::kUpscalerAbiVersion)
        return say(m, c, "create record has ABI version 0x%x", info->abiVersion), 1;
    if (!info->physicalDevice || !info->device || !info->getDeviceProcAddr)
        return say(m, c, "create record lacks the physical device, the device or vkGetDeviceProcAddr"), 1;
    // The instance only upscales, so the render limits must be nonzero and no larger than the
    // display. Render up to 1280x720 for a 1920x1080 display is accepted, while 2560x1440 for that
    // display is refused.
    if (info->displayWidth == 0 || info->displayHeight == 0 || info->maxRenderWidth == 0 ||
        info->maxRenderHeight == 0 || info->maxRenderWidth > info->displayWidth ||
        info->maxRenderHeight > info->displayHeight)
        return say(m, c, "create record sizes inconsistent: render up to %ux%u, display %ux%u", info->maxRenderWidth,
                   info->maxRenderHeight, info->displayWidth, info->displayHeight),
               1;
    // unique_ptr owns the instance until success, so each early return below runs the destructor
    // on whatever was made.
    auto instance = std::unique_ptr<Instance>(new (std::nothrow) Instance);
    if (!instance) return say(m, c, "out of memory"), 2;
    instance->device = info->device;
    // The device must be stored first, because the destructor passes it to every destroy call.
    if (!resolveAll(info->getDeviceProcAddr, info->device, instance->fn, m, c)) return 2;
    instance->maxRenderWidth = info->maxRenderWidth;
    instance->maxRenderHeight = info->maxRenderHeight;
    instance->displayWidth = info->displayWidth;
    instance->displayHeight = info->displayHeight;
    if (!createBaseObjects(*instance, m, c)) return 2;
    // A successful create also leaves a message, and the count in it matches the number of fields
    // in DeviceFunctions.
    say(m, c, "spatial resample %ux%u, 21 device functions resolved", info->displayWidth, info->displayHeight);
    *instanceOut = reinterpret_cast<uint64_t>(instance.release());
    return 0;
}

// The handle must be one that createInstance returned. The instance must not be destroyed while
// command buffers recorded through it are still pending, because its pipelines and sets would go
// with it.
void destroyInstance(uint64_t handle) {
    delete reinterpret_cast<Instance*>(handle);
}

// Records the resample into the host's command buffer and submits nothing. Returns 0 on success, 1
// for a bad record, 2 when an object cannot be made, or 5 in the DispatchFails variant.
int32_t dispatchInstance(uint64_t handle, const UpscalerDispatchInfo* info, char* m, uint32_t c) {
    if (handle == 0) return say(m, c, "no instance"), 1;
    if (!info) return say(m, c, "no dispatch record"), 1;
    // This variant refuses only after the handle and record checks, so those failures still report
    // 1.
    if (kVariant == Variant::DispatchFails) {
        say(m, c, "reference upscaler dispatch refused (test variant)");
        return 5;
    }
    // The handle is the pointer that createInstance released.
    Instance& in = *reinterpret_cast<Instance*>(handle);
    if (!checkDispatch(in, *info, m, c)) return 1;
    // pipelineKind cannot return the sentinel here, because checkDispatch already refused such
    // formats.
    const VkPipeline pipeline = pipelineFor(in, pipelineKind(info->output.format), m, c);
    if (!pipeline) return 2;
    // The pipeline is built before the pair, so a pipeline failure creates no views or set.
    const ImagePair* pair = pairFor(in, *info, m, c);
    if (!pair) return 2;

    // The scene pass wrote the colour image; the output's layout change is the renderer's.
    VkMemoryBarrier sceneWritten{};
    // Makes the scene pass's colour-attachment writes visible to the compute shader's reads. It is
    // a global memory barrier, so it changes no image layout.
    sceneWritten.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    sceneWritten.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    sceneWritten.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    // With no image barriers, the output must already be in GENERAL layout, as the comment above
    // says.
    in.fn.cmdPipelineBarrier(info->commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &sceneWritten, 0, nullptr, 0, nullptr);
    in.fn.cmdBindPipeline(info->commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    in.fn.cmdBindDescriptorSets(info->commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, in.pipelineLayout, 0, 1,
                                &pair->set, 0, nullptr);
    // Fresh values are pushed on every dispatch, so render size and jitter can change from frame
    // to frame without touching descriptors.
    ResampleParams params{};
    params.renderSize[0] = info->renderWidthF;
    params.renderSize[1] = info->renderHeightF;
    params.displaySize[0] = static_cast<float>(info->displayWidth);
    params.displaySize[1] = static_cast<float>(info->displayHeight);
    // The texel size comes from the whole colour image, not the render size. A 2560-wide image
    // gives 1/2560 even when only 1280 columns were rendered.
    params.colourTexelSize[0] = 1.0f / static_cast<float>(info->colour.width);
    params.colourTexelSize[1] = 1.0f / static_cast<float>(info->colour.height);
    params.jitter[0] = info->jitterX;
    params.jitter[1] = info->jitterY;
    in.fn.cmdPushConstants(info->commandBuffer, in.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(params),
                           &params);
    // Rounds up so edge pixels are covered: 1920x1080 gives 240x135 groups, and 1921 wide gives
    // 241.
    in.fn.cmdDispatch(info->commandBuffer, (info->displayWidth + kGroupSize - 1) / kGroupSize,
                      (info->displayHeight + kGroupSize - 1) / kGroupSize, 1);
    return 0;
}

// The descriptor's texts, null in the NullTexts variant.
const char* text(const char* value) { return kVariant == Variant::NullTexts ? nullptr : value; }

// Fields are positional: the ABI version, a zero, four texts, then create, destroy and dispatch.
// The variants swap in 0x10001 for the ABI, null texts, or a null destroy function.
const UpscalerPluginV1 kDescriptor{kVariant == Variant::BadAbi ? 0x10001u : velmor::kUpscalerAbiVersion,
                                   0,
                                   text("velmor.reference"),
                                   text("Velmor reference upscaler"),
                                   text("Velmor"),
                                   text("1.0.0"),
                                   &createInstance,
                                   kVariant == Variant::NullFunction ? nullptr : &destroyInstance,
                                   &dispatchInstance};

}  // namespace

// Every variant but NoEntry exports the entry; NoEntry exports a near miss, so the library loads
// and the lookup fails.
#if UPSCALER_VARIANT == 3
extern "C" __attribute__((visibility("default"))) const UpscalerPluginV1* velmorGetUpscalerPluginV0() {
    // The same descriptor is exported under a different symbol, so loading succeeds while the
    // lookup for the V1 name fails.
    return &kDescriptor;
}
#else
// Returns a pointer to a constant with static storage, so the host may keep it for as long as the
// library stays loaded.
extern "C" __attribute__((visibility("default"))) const UpscalerPluginV1* velmorGetUpscalerPluginV1() {
    return &kDescriptor;
}
#endif
