/*
 * Builds the scene's graphics pipelines from SPIR-V shader files: a lit scene pipeline whose
 * fragment shader depends on whether hardware ray tracing is active, an optional twin with the
 * ray-tracing specialization turned off, and an optional depth-only pre-pass twin.
 * createBootstrapPipelines creates the shared pipeline layout first and then each pipeline from
 * one create info, destroying the shader modules on every return and on the exception path.
 * setSceneDrawPath and setReferenceShading store switches that end up as specialization constants,
 * so a change reaches the GPU only through recreateSwapchain once the context is ready.
 */
#include <array>
#include <iostream>
#include <stdexcept>

#include "platform/sdl/sdl3_video.h"
#include "render/shader_files.h"
#include "render/vulkan_context.h"

namespace velmor {

namespace {

// One push-constant range of this many bytes is declared, visible to both the vertex and the
// fragment stage.
constexpr uint32_t kPushConstantBytes = 112;
// Bytes per instance record on binding 1: six vec4 attributes at offsets 0, 16, 32, 48, 64 and 80,
// so 6 × 16 = 96.
constexpr uint32_t kInstanceStride = 96;

VkShaderModule createShaderModule(VkDevice device, const std::vector<uint32_t>& words) {
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // The word count times four is already a multiple of four, so this is the plain byte size; for
    // example, 300 words give 1200 bytes, which is the multiple of four Vulkan requires.
    info.codeSize = (words.size() * sizeof(uint32_t)) / 4 * 4;
    info.pCode = words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    // Throwing here lets the caller's catch block destroy any module that was already created.
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS)
        throw std::runtime_error("vkCreateShaderModule failed");
    return module;
}

VkShaderModule loadModule(VkDevice device, const char* fileName) {
    // The file name is resolved against SDL's base path before the SPIR-V words are read.
    return createShaderModule(device, loadShaderSpirv(resolveShaderPath(fileName, sdl::GetBasePath())));
}

}  // namespace

bool VulkanContext::createBootstrapPipelines() {
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    // Each handle is reset to null after it is destroyed, so a second call destroys nothing.
    const auto releaseModules = [&] {
        if (vertex) vkDestroyShaderModule(device_, vertex, nullptr);
        if (fragment) vkDestroyShaderModule(device_, fragment, nullptr);
        vertex = VK_NULL_HANDLE;
        fragment = VK_NULL_HANDLE;
    };
    try {
        vertex = loadModule(device_, kSceneVertexShader);
        fragment = loadModule(device_,
                              hardwareRayTracingActive() ? kSceneFragmentShaderHardwareRt : kSceneFragmentShader);

        std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
        stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vertex;
        stages[0].pName = "main";
        stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fragment;
        stages[1].pName = "main";
        // Fragment specialization: the debug switch, whether the ray-tracing code is compiled in, and
        // whether the shader filters textures itself instead of through the sampler.
        const std::array<VkSpecializationMapEntry, 3> fragmentEntries{
            VkSpecializationMapEntry{0, 0, sizeof(uint32_t)},
            VkSpecializationMapEntry{1, sizeof(uint32_t), sizeof(uint32_t)},
            VkSpecializationMapEntry{2, 2 * sizeof(uint32_t), sizeof(uint32_t)}};
        // specialization.pData points into this array, so it must stay alive and unchanged until
        // each create call that uses it; the untraced twin below changes element 1 in place.
        std::array<uint32_t, 3> fragmentConstants{referenceShading_, 1, sceneDrawPath_.footprintFilter ? 1u : 0u};
        VkSpecializationInfo specialization{};
        specialization.mapEntryCount = static_cast<uint32_t>(fragmentEntries.size());
        specialization.pMapEntries = fragmentEntries.data();
        specialization.dataSize = sizeof(fragmentConstants);
        specialization.pData = fragmentConstants.data();
        stages[1].pSpecializationInfo = &specialization;

        // Binding 0 advances once per vertex with a MeshVertex stride, and binding 1 advances once
        // per instance.
        const std::array<VkVertexInputBindingDescription, 2> bindings{
            VkVertexInputBindingDescription{0, sizeof(MeshVertex), VK_VERTEX_INPUT_RATE_VERTEX},
            VkVertexInputBindingDescription{1, kInstanceStride, VK_VERTEX_INPUT_RATE_INSTANCE}};
        // Locations 0–2, 8 and 9 read MeshVertex at offsets 0, 12, 24, 32 and 48, with location 8
        // as four unsigned integers, so MeshVertex must have those offsets; locations 3–7 and 10
        // read the six vec4 of the instance record.
        const std::array<VkVertexInputAttributeDescription, 11> attributes{
            VkVertexInputAttributeDescription{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
            VkVertexInputAttributeDescription{1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
            VkVertexInputAttributeDescription{2, 0, VK_FORMAT_R32G32_SFLOAT, 24},
            VkVertexInputAttributeDescription{3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
            VkVertexInputAttributeDescription{4, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
            VkVertexInputAttributeDescription{5, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32},
            VkVertexInputAttributeDescription{6, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
            VkVertexInputAttributeDescription{7, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 64},
            VkVertexInputAttributeDescription{8, 0, VK_FORMAT_R32G32B32A32_UINT, 32},
            VkVertexInputAttributeDescription{9, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 48},
            VkVertexInputAttributeDescription{10, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 80}};
        VkPipelineVertexInputStateCreateInfo vertexInput{};
        vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
        vertexInput.pVertexBindingDescriptions = bindings.data();
        vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
        vertexInput.pVertexAttributeDescriptions = attributes.data();

        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

        // Viewport and scissor are listed as dynamic state further down, so Vulkan ignores these
        // values and only their counts matter; the real rectangles must be set while the command
        // buffer is recorded.
        const VkViewport viewport{0.0f, 0.0f, static_cast<float>(swapchainExtent_.width),
                                  static_cast<float>(swapchainExtent_.height), 0.0f, 1.0f};
        const VkRect2D scissor{{0, 0}, swapchainExtent_};
        VkPipelineViewportStateCreateInfo viewportState{};
        viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewportState.viewportCount = 1;
        viewportState.pViewports = &viewport;
        viewportState.scissorCount = 1;
        viewportState.pScissors = &scissor;

        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // Culling is off, so the frontFace setting has no effect and meshes of either winding are
        // drawn.
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;

        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

        VkPipelineDepthStencilStateCreateInfo depth{};
        depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = VK_TRUE;
        // With "less", a fragment at exactly the stored depth fails, which is why the pre-pass
        // pushes its depth slightly farther.
        depth.depthCompareOp = VK_COMPARE_OP_LESS;

        std::array<VkPipelineColorBlendAttachmentState, 2> blend{};
        blend[0].colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                  VK_COLOR_COMPONENT_A_BIT;
        // Motion vectors have two channels; without independent blending every attachment must share
        // one mask, and writing the absent channels of a two-channel format changes nothing.
        blend[1].colorWriteMask = independentBlend_ ? (VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT)
                                                    : blend[0].colorWriteMask;
        VkPipelineColorBlendStateCreateInfo colorBlend{};
        colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        colorBlend.attachmentCount = static_cast<uint32_t>(blend.size());
        colorBlend.pAttachments = blend.data();

        const std::array<VkDynamicState, 2> dynamicStates{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamic{};
        dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dynamic.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
        dynamic.pDynamicStates = dynamicStates.data();

        // The order here fixes the set numbers: textures are set 0 and scene data is set 1.
        const std::array<VkDescriptorSetLayout, 2> setLayouts{textureSetLayout_, sceneSetLayout_};
        const VkPushConstantRange pushRange{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                            kPushConstantBytes};
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layoutInfo.setLayoutCount = static_cast<uint32_t>(setLayouts.size());
        layoutInfo.pSetLayouts = setLayouts.data();
        layoutInfo.pushConstantRangeCount = 1;
        layoutInfo.pPushConstantRanges = &pushRange;
        // If the layout cannot be created, it is reset to null, the modules are freed and the
        // build reports failure before any pipeline is attempted.
        if (vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &pipelineLayout_) != VK_SUCCESS) {
            pipelineLayout_ = VK_NULL_HANDLE;
            releaseModules();
            return false;
        }

        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = static_cast<uint32_t>(stages.size());
        info.pStages = stages.data();
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewportState;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depth;
        info.pColorBlendState = &colorBlend;
        info.pDynamicState = &dynamic;
        info.layout = pipelineLayout_;
        info.renderPass = sceneRenderPass_;
        info.subpass = 0;
        const VkResult result = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
        // On failure pipeline_ is left null and false is returned, which tells the caller that no
        // scene pipeline exists.
        if (result != VK_SUCCESS) {
            releaseModules();
            pipeline_ = VK_NULL_HANDLE;
            return false;
        }
        // The twin reuses the whole create info; because the specialization data is read from
        // fragmentConstants, setting element 1 to 0 is enough to build it without the ray-tracing
        // code. If this create fails, the handle is left null and the main build still succeeds.
        if (sceneDrawPath_.untracedPipeline) {
            fragmentConstants[1] = 0;
            if (vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &untracedPipeline_) !=
                VK_SUCCESS)
                untracedPipeline_ = VK_NULL_HANDLE;
        }

        if (sceneDrawPath_.depthPrepass) {
            // The depth pre-pass: the vertex stage alone, writing no colour, its depth pushed a hair
            // farther (vertex specialization constant 1) so that the scene pipeline's "less" test still
            // passes the nearest surface afterwards and fails every surface hidden behind it. The scene
            // pipeline's own state is untouched; without this twin the frame is drawn as before.
            const uint32_t depthPrepass = 1;
            // Maps vertex constant id 1 to the first four bytes of depthPrepass.
            const VkSpecializationMapEntry prepassEntry{1, 0, sizeof(uint32_t)};
            VkSpecializationInfo prepassSpecialization{};
            prepassSpecialization.mapEntryCount = 1;
            prepassSpecialization.pMapEntries = &prepassEntry;
            prepassSpecialization.dataSize = sizeof(depthPrepass);
            prepassSpecialization.pData = &depthPrepass;
            // The vertex stage is copied so that only the pre-pass sees this specialization; with
            // stageCount 1 the fragment stage is dropped.
            VkPipelineShaderStageCreateInfo prepassStage = stages[0];
            prepassStage.pSpecializationInfo = &prepassSpecialization;
            // Value-initialised attachment states have a write mask of zero, so neither attachment
            // is written, while the count of two still matches the render pass. fragmentConstants
            // may already hold 0 in element 1 here, but that does not matter because this pipeline
            // has no fragment stage.
            std::array<VkPipelineColorBlendAttachmentState, 2> noColour{};
            VkPipelineColorBlendStateCreateInfo prepassBlend = colorBlend;
            prepassBlend.pAttachments = noColour.data();
            VkGraphicsPipelineCreateInfo prepass = info;
            prepass.stageCount = 1;
            prepass.pStages = &prepassStage;
            prepass.pColorBlendState = &prepassBlend;
            // The pre-pass is optional; if its creation fails, the handle stays null and the build
            // still succeeds.
            if (vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &prepass, nullptr, &depthPrepassPipeline_) !=
                VK_SUCCESS)
                depthPrepassPipeline_ = VK_NULL_HANDLE;
        }
        // Modules are needed only during pipeline creation, so they are freed once every pipeline
        // has been attempted.
        releaseModules();
    } catch (const std::exception& e) {
        releaseModules();
        // Load or module-creation errors are printed to stderr and the build reports failure
        // instead of propagating the exception.
        std::cerr << e.what() << std::endl;
        return false;
    }
    std::cout << "[Renderer] 3D material pipeline ready (depth + lit primitives)" << std::endl;
    return true;
}

}  // namespace velmor

namespace velmor {

// Both switches are baked into the pipelines, which a swapchain rebuild makes again.
bool VulkanContext::setSceneDrawPath(const SceneDrawPath& path) {
    // An identical path returns success without rebuilding anything.
    if (path == sceneDrawPath_) return true;
    sceneDrawPath_ = path;
    // Before the context is ready the path is only stored, to be used by the first build;
    // afterwards the result is whatever the swapchain rebuild returns.
    return !ready_ || recreateSwapchain();
}

bool VulkanContext::setReferenceShading(uint32_t bits) {
    // As with the draw path, unchanged bits cost nothing, and changed bits are stored and then
    // rebuilt into fragment constant 0.
    if (bits == referenceShading_) return true;
    referenceShading_ = bits;
    return !ready_ || recreateSwapchain();
}

}  // namespace velmor
