#pragma once

// The Vulkan render backend: owns the SDL window, the instance, device and swapchain, the frame
// resources, the mesh and texture tables, the CPU worker pool and the ray-tracing and upscaling
// state. Everything runs on the thread that owns the context (see IRenderBackend).

#include <array>
#include <functional>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "core/math.h"
#include "render/device_selection.h"
#include "render/draw_recording.h"
#include "render/frame_shader_data.h"
#include "render/gpu_resources.h"
#include "render/live_switches.h"
#include "render/multigpu/split_frame.h"
#include "render/optimizer/render_optimizer.h"
#include "render/render_backend.h"
#include "render/upscale/upscaler_host.h"

struct SDL_Window;

namespace velmor {

struct CrossAdapterBridge;
class InputSource;
class VulkanContext;

// The deleter of the owning pointer to the explicit worker context.
void destroyVulkanContext(VulkanContext* context);

inline constexpr uint32_t kFramesInFlight = 2;
inline constexpr uint32_t kTimestampQueries = 4;  // two per frame slot: top and bottom of the frame
inline constexpr uint32_t kSceneDataBindingBoxHierarchy = 8;
inline constexpr uint32_t kSceneDataBindings = 8;  // set 1, bindings 0..6 and the box hierarchy's 8

// A host-visible, host-coherent buffer kept mapped for its whole life; it only grows.
struct MappedHostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    uint64_t capacity = 0;
};

struct MeshRecord {
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
    VkBuffer indexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory indexMemory = VK_NULL_HANDLE;
    uint32_t indexCount = 0;
    bool isFree() const { return vertexBuffer == VK_NULL_HANDLE && indexBuffer == VK_NULL_HANDLE; }
};

struct TextureRecord {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    uint32_t vulkanFormat = 0;
    uint32_t mipCount = 0;
    uint8_t blockCompressed = 0;
};

// One frame slot's shader data of set 1 (bindings 0..6 and 8) and its descriptor set.
struct SceneFrameBuffers {
    std::array<MappedHostBuffer, kSceneDataBindings> buffers{};
    // The box hierarchy's buffer seen as four-component u32 texels, which the shader reads. Remade
    // whenever the buffer is, which always grows it (a freed buffer's handle may come back).
    VkBufferView hierarchyView = VK_NULL_HANDLE;
    uint64_t hierarchyViewCapacity = 0;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

struct AccelerationBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

// One frame slot's hardware ray-tracing scene, rebuilt every time the slot is drawn.
struct HardwareRayTracingScene {
    AccelerationBuffer aabbs;
    VkAccelerationStructureKHR bottomLevel = VK_NULL_HANDLE;
    AccelerationBuffer bottomLevelStorage;
    AccelerationBuffer bottomLevelScratch;
    AccelerationBuffer instances;
    VkAccelerationStructureKHR topLevel = VK_NULL_HANDLE;
    AccelerationBuffer topLevelStorage;
    AccelerationBuffer topLevelScratch;
};

struct SwapchainSupport {
    VkSurfaceCapabilitiesKHR capabilities{};
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> presentModes;
};

class VulkanContext final : public IRenderBackend {
public:
    VulkanContext();
    ~VulkanContext() override;
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;

    bool initialize(const RendererConfig& config) override;
    int runBenchmark(bool smokeTest, double seconds) override;
    int runGame(const FrameCallback& callback) override;
    int runEditor(const FrameCallback& callback) override;
    uint32_t uploadMesh(const MeshData& mesh) override;
    void destroyMesh(uint32_t mesh) override;
    uint32_t uploadTexture(const TextureData& texture) override;
    uint64_t textureHandle(uint32_t texture) override;
    std::string_view backendName() const override { return "Vulkan"; }
    const std::string& gpuName() const override { return gpuName_; }
    size_t workerCount() const override { return optimizer_.workerCount(); }
    uint32_t gpuCount() const override;
    bool isMultiGpuActive() const override;
    std::string_view multiGpuStatus() const override { return multiGpuStatus_; }
    const RayTracingCapabilities& rayTracingCapabilities() const override { return rtCapabilities_; }
    const RayTracingState& rayTracingState() const override { return rtState_; }
    const UpscalerAvailability& upscalerAvailability() const override { return upscalerAvailability_; }
    const UpscalingState& upscalingState() const override { return upscalingState_; }
    bool setRayTracingLive(const RayTracingSettings& settings, std::string& message) override;
    bool setUpscalingLive(const UpscalingSettings& settings, std::string& message) override;
    bool setVsync(bool enabled, std::string& message) override;
    void setTargetFps(uint32_t fps) override;
    uint64_t upscalerDispatchCount() const override { return upscalerDispatchCount_; }

    // Releases everything in reverse order of creation; safe to run again.
    void shutdown();

    // Turns one frame (null: the benchmark loop's default box) into a presented image. False on a
    // failure that ends the run loop; a window without pixels skips the frame and returns true.
    bool drawFrame(const RenderFrame* frame);

    // Read-only views used by the frame code and by tests.
    bool isReady() const { return ready_ != 0; }
    VkExtent2D swapchainExtent() const { return swapchainExtent_; }
    size_t swapchainImageCount() const { return swapchainImages_.size(); }
    // False once a failed rebuild left no swapchain, until a later frame builds one again.
    bool hasSwapchain() const { return swapchain_ != VK_NULL_HANDLE; }
    VkPresentModeKHR presentMode() const { return static_cast<VkPresentModeKHR>(presentMode_); }
    float primaryShare() const { return primaryShare_; }
    float mouseSensitivity() const { return mouseSensitivity_; }
    float dynamicResolutionTargetMs() const { return dynamicResolution_.targetMs; }
    uint32_t targetFps() const { return targetFps_; }
    bool indirectDrawSupported() const { return multiDrawIndirect_ != 0; }
    const GeometryKitRanges& geometryKit() const { return kitRanges_; }
    size_t textureCount() const { return textures_.size(); }
    size_t meshTableSize() const { return meshes_.size(); }
    VkFormat depthFormat() const { return depthFormat_; }
    float lastGpuFrameMs() const { return lastGpuFrameMs_; }
    uint64_t frameSlot() const { return frameSlot_; }
    uint64_t jitterFrameCounter() const { return jitterFrameCounter_; }
    VkExtent2D lastRenderExtent() const { return lastRenderExtent_; }
    VkFormat upscaleOutputFormat() const { return upscaleOutputFormat_; }
    size_t upscaleOutputImageCount() const { return upscaleOutputImages_.size(); }

    // Records the upscaler plugin's work for one frame into commandBuffer: the scene colour of this
    // swapchain image at the render extent becomes the display-size output image. True when the
    // output holds the upscaled frame in TRANSFER_SRC_OPTIMAL; false (recording nothing when no plugin
    // runs or the index has no output image) and the frame falls back to a blit.
    bool dispatchUpscaler(VkCommandBuffer commandBuffer, uint32_t imageIndex, uint32_t renderWidth,
                          uint32_t renderHeight, float frameTimeSeconds);

    // The explicit two-GPU split frame (multigpu/split_frame_vulkan.cpp).
    bool explicitSplitFrameOn() const { return explicitWorkerEnabled_ != 0; }
    bool autoModeOn() const { return autoMode_ != 0; }
    bool autoEngaged() const { return autoEngaged_ != 0; }
    // The hidden worker context on the second GPU, or null. Owned by this context.
    VulkanContext* workerContext() const { return worker_.get(); }
    // Frames whose right strip the worker drew and this context composited.
    uint64_t splitFramesComposited() const { return splitFramesComposited_; }

    // Run loops and GUI (run_loops.cpp, gui_vulkan.cpp).
    // Where the run loops read input; null (the default) is SDL itself. Not owned; must outlive the loop.
    void setInputSource(InputSource* source) { inputSource_ = source; }
    SDL_Window* sdlWindow() const { return window_; }
    bool guiReady() const { return guiReady_ != 0; }
    // Creates the GUI context and its window and GPU backends; true at once when they exist.
    bool initImGui();
    // The frame drawing's overlay pass: records the GUI's latest draw data, when there is any.
    void recordGuiOverlay(VkCommandBuffer commandBuffer);

    // How the scene is drawn on this device (device_selection.h), chosen when the device was created.
    const SceneDrawPath& sceneDrawPath() const { return sceneDrawPath_; }

    // Debug switches for picture tests, each baked into the pipelines, which they rebuild when the
    // renderer is running (false when that rebuild fails). setSceneDrawPath replaces the device's
    // choice of path; setReferenceShading's bits (kReferenceShading* in frame_shader_data.h) make the
    // scene shader take the plain, slow way for that step instead of its cheap one.
    bool setSceneDrawPath(const SceneDrawPath& path);
    bool setReferenceShading(uint32_t bits);
    uint32_t referenceShading() const { return referenceShading_; }

private:
    // Set-up (vulkan_init.cpp).
    bool selectPhysicalDevice();
    std::pair<std::optional<uint32_t>, std::optional<uint32_t>> findQueueFamilies(VkPhysicalDevice device) const;
    SwapchainSupport querySwapchainSupport(VkPhysicalDevice device) const;
    bool createDevice();
    bool createCommandResources();
    bool createFrameSync();
    bool failInitialize();

    // Swapchain and targets (swapchain.cpp).
    bool createSwapchain();
    bool recreateSwapchain();
    void destroySwapchainResources();
    // A switch whose rebuild and restore both failed (setVsync) leaves no swapchain and the game goes
    // on; the next frame calls this before anything draws. True when a swapchain exists or was rebuilt
    // (or the window has no pixels to build one for); false, after one line on standard error naming
    // the loss, when the rebuild fails again.
    bool restoreLostSwapchain();
    bool createDepthResources();
    bool createMotionVectorTargets();
    bool createSwapchainScenePass();
    bool createSceneTargets();
    bool createSwapchainFramebuffers();
    bool createSceneDescriptors();
    bool createTargetImage(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage& image,
                           VkDeviceMemory& memory, VkImageView& view);

    // Pipelines (pipelines.cpp).
    bool createBootstrapPipelines();

    // Memory, meshes and textures (gpu_memory.cpp, resources.cpp).
    bool createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, VkBuffer& buffer,
                      VkDeviceMemory& memory);
    bool createDeviceAddressBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                   VkBuffer& buffer, VkDeviceMemory& memory);
    bool createBufferWithFlags(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                               bool deviceAddress, VkBuffer& buffer, VkDeviceMemory& memory);
    uint64_t bufferDeviceAddress(VkBuffer buffer) const;
    uint32_t findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties) const;
    // Memory for a buffer or image of these requirements, spread over the device group's members when
    // there are several. False (memory null) when no type fits or the allocation fails; a missing type
    // also leaves findMemoryType's message in typeError when one is given.
    bool allocateDeviceMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                              bool deviceAddress, VkDeviceMemory& memory, std::string* typeError = nullptr);
    bool uploadDeviceLocalBuffer(const void* data, VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                 VkDeviceMemory& memory);
    bool copyBufferImmediate(VkBuffer source, VkBuffer destination, VkDeviceSize size);
    bool submitImmediate(VkCommandBuffer commandBuffer);
    bool ensureMappedBuffer(MappedHostBuffer& target, uint64_t size, VkBufferUsageFlags usage);
    bool ensureReadbackBuffer(uint64_t size);
    bool ensureUploadBuffer(uint64_t slot, uint64_t size);
    void releaseMappedBuffer(MappedHostBuffer& target);
    bool importSharedImage(void* ntHandle, VkFormat format, uint32_t width, uint32_t height, VkImage& image,
                           VkDeviceMemory& memory);
    bool createTextureDescriptors();
    bool uploadGeometryKit();
    // The resource tables of this context alone; the public calls also keep the worker's tables equal
    // (multigpu/split_frame_vulkan.cpp), since the frames handed to it carry this context's handles.
    uint32_t uploadMeshToThisGpu(const MeshData& mesh);
    void destroyMeshOnThisGpu(uint32_t mesh);
    uint32_t uploadTextureToThisGpu(const TextureData& texture);
    // Gives the worker the same resource as handle; a worker whose handle differs can no longer draw
    // this context's frames, and the split frame fails over.
    template <typename Upload>
    void mirrorToWorker(uint32_t handle, Upload&& upload);
    void releaseTexture(TextureRecord& record);

    // Explicit two-GPU split frame (multigpu/split_frame_vulkan.cpp).
    bool setupSecondaryGpu(const RendererConfig& config);
    bool setupCrossAdapterBridge();
    void runMultiGpuAutoController();
    // Resizes the hidden worker's window and swapchain to this context's extent when they differ.
    bool workerFollowsExtent();
    // Queues the worker's strip of this frame on the process-wide job system.
    void submitWorkerJob(RenderFrame workerFrame, const StripSplit& split);
    // The pending worker job's result (false when none, or when it threw); leaves no job pending.
    bool waitWorkerJob();
    void failOverToPrimaryGpu();
    bool recordStripReadback(VkCommandBuffer commandBuffer, uint32_t targetIndex, uint32_t x, uint32_t width,
                             uint32_t height);
    bool recordHostStripUpload(VkCommandBuffer commandBuffer, uint32_t imageIndex, const std::vector<uint8_t>& pixels,
                               uint32_t x, uint32_t width, uint32_t height);
    // Copies the mapped read-back bytes of the last strip into the host pixel copy.
    void copyReadbackToHost();

    // Shutdown (shutdown.cpp).
    void destroyBridgeImages();
    void destroyRayTracingScene(HardwareRayTracingScene& scene);
    void shutdownImGui();

    // Frame drawing (frame_drawing.cpp).
    bool uploadFrameShaderData(const PreparedRenderFrame& prepared, VkExtent2D renderExtent,
                               std::vector<RayTracingBox> boxes);
    bool buildHardwareRayTracingScene(const PreparedRenderFrame& prepared, VkCommandBuffer commandBuffer);
    bool createAccelerationStructure(VkAccelerationStructureTypeKHR type,
                                     const VkAccelerationStructureGeometryKHR& geometry, uint32_t primitiveCount,
                                     AccelerationBuffer& storage, AccelerationBuffer& scratch,
                                     VkAccelerationStructureKHR& structure, VkCommandBuffer commandBuffer);
    DrawResources drawResources() const;

    // Upscaler plugin hosting (upscaling.cpp).
    bool setupUpscaling();
    void shutdownUpscaling();

    bool hardwareRayTracingActive() const { return onHardwareRayTracingPath(rtState_); }

    // ---- window and instance
    SDL_Window* window_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    std::vector<VkPhysicalDevice> groupDevices_;
    // ---- device group
    uint32_t deviceGroupPresentModes_ = 0;
    uint32_t deviceMask_ = 1;
    // ---- multi-GPU switches
    MultiGpuMode multiGpuMode_ = MultiGpuMode::Auto;
    uint8_t linkedSplitFrameActive_ = 0;
    uint8_t explicitWorkerEnabled_ = 0;
    uint8_t autoMode_ = 0;
    uint8_t autoEngaged_ = 0;
    uint32_t overBudgetFrames_ = 0;
    uint32_t underBudgetFrames_ = 0;
    // ---- config copies
    int32_t forcedGpuIndex_ = -1;
    uint8_t hiddenWindow_ = 0;
    uint8_t isMultiGpuWorker_ = 0;
    uint8_t startedSdlVideo_ = 0;
    // ---- worker and bridge
    std::unique_ptr<VulkanContext, void (*)(VulkanContext*)> worker_{nullptr, &destroyVulkanContext};
    CrossAdapterBridge* bridge_ = nullptr;
    std::array<VkImage, 2> sharedImages_{};
    std::array<VkDeviceMemory, 2> sharedMemories_{};
    std::array<uint8_t, 2> sharedFirstUse_{1, 1};
    uint32_t sharedFormat_ = 0;
    uint32_t sharedWidth_ = 0;
    uint32_t sharedHeight_ = 0;
    float primaryShare_ = 0.5f;
    uint8_t bridgeOn_ = 0;
    uint32_t workerStripX_ = 0;
    uint32_t workerStripWidth_ = 0;
    uint32_t readbackWidth_ = 0;
    uint32_t readbackHeight_ = 0;
    // ---- host staging
    std::vector<uint8_t> hostPixels_;
    MappedHostBuffer readbackBuffer_;
    // One per frame slot: a slot's copy-in never touches a buffer the other slot's frame may still read.
    std::array<MappedHostBuffer, kFramesInFlight> uploadBuffers_{};
    // The worker's strip of the current frame; at most one in flight, waited before the next one.
    std::future<bool> workerJob_;
    uint64_t splitFramesComposited_ = 0;
    // ---- status
    std::string multiGpuStatus_ = "Single GPU";
    // ---- device
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue graphicsQueue_ = VK_NULL_HANDLE;
    VkQueue presentQueue_ = VK_NULL_HANDLE;
    std::optional<uint32_t> graphicsFamily_;
    std::optional<uint32_t> presentFamily_;
    // ---- swapchain
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkFormat swapchainFormat_ = VK_FORMAT_UNDEFINED;
    VkExtent2D swapchainExtent_{0, 0};
    std::vector<VkImage> swapchainImages_;
    std::vector<VkImageView> swapchainImageViews_;
    VkFormat depthFormat_ = VK_FORMAT_UNDEFINED;
    std::vector<VkImage> depthImages_;
    std::vector<VkDeviceMemory> depthMemories_;
    std::vector<VkImageView> depthViews_;
    VkRenderPass sceneRenderPass_ = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    // The scene pipeline with the shader's ray-tracing code compiled out (fragment specialization
    // constant 1), for frames whose shader traces no rays. Made only when the scene draw path asks
    // for it; null otherwise or when it could not be made (pipeline_ serves instead).
    VkPipeline untracedPipeline_ = VK_NULL_HANDLE;
    // Depth-only twin of the scene pipeline for the pre-pass that keeps hidden pixels from being shaded.
    // Made only when the scene draw path asks for it; null otherwise or when it could not be made
    // (frames are then drawn without the pre-pass).
    VkPipeline depthPrepassPipeline_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> sceneFramebuffers_;
    VkRenderPass offscreenRenderPass_ = VK_NULL_HANDLE;
    std::vector<VkImage> sceneColorImages_;
    std::vector<VkDeviceMemory> sceneColorMemories_;
    std::vector<VkImageView> sceneColorViews_;
    std::vector<VkFramebuffer> offscreenFramebuffers_;
    VkRenderPass overlayRenderPass_ = VK_NULL_HANDLE;
    std::vector<VkFramebuffer> overlayFramebuffers_;
    // Why the swapchain is missing, for the line printed when it cannot be rebuilt; empty otherwise.
    std::string swapchainLossReason_;
    // ---- upscaling
    UpscalingSettings upscalingSettings_{};
    UpscalerAvailability upscalerAvailability_{};
    UpscalingState upscalingState_{};
    std::vector<VkImage> motionImages_;
    std::vector<VkDeviceMemory> motionMemories_;
    std::vector<VkImageView> motionViews_;
    std::vector<VkImage> upscaleOutputImages_;
    std::vector<VkDeviceMemory> upscaleOutputMemories_;
    std::vector<VkImageView> upscaleOutputViews_;
    VkFormat upscaleOutputFormat_ = VK_FORMAT_UNDEFINED;
    UpscalerPluginHost upscalerPlugin_;  // library, descriptor and instance
    uint8_t pluginLoaded_ = 0;
    // The device was created with shaderStorageImageWriteWithoutFormat, so a BGRA output can be written.
    uint8_t storageWriteWithoutFormat_ = 0;
    uint64_t upscalerDispatchCount_ = 0;
    // ---- temporal history
    mat4 previousViewProjection_{};
    uint8_t historyValid_ = 0;
    float jitterX_ = 0.0f;
    float jitterY_ = 0.0f;
    float jitterClipX_ = 0.0f;  // the jitter in clip units, as the frame constants carry it
    float jitterClipY_ = 0.0f;
    uint64_t jitterFrameCounter_ = 0;
    float lastFrameTimeMs_ = 16.6667f;
    float nearPlane_ = 0.06f;
    float farPlane_ = 350.0f;
    float verticalFov_ = 1.3613568f;  // 78 degrees
    // ---- geometry kit
    VkBuffer kitDeviceBuffer_ = VK_NULL_HANDLE;
    VkDeviceMemory kitDeviceMemory_ = VK_NULL_HANDLE;
    VkBuffer kitHostBuffer_ = VK_NULL_HANDLE;
    VkDeviceMemory kitHostMemory_ = VK_NULL_HANDLE;
    GeometryKitRanges kitRanges_{};
    // ---- resource tables (handle = index + 1)
    std::vector<MeshRecord> meshes_;
    std::vector<TextureRecord> textures_;  // at most kMaxTextures, the white texture first
    // ---- descriptors
    VkDescriptorSetLayout textureSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool texturePool_ = VK_NULL_HANDLE;
    VkSampler sampler_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout sceneSetLayout_ = VK_NULL_HANDLE;
    VkDescriptorPool scenePool_ = VK_NULL_HANDLE;
    // ---- frame resources
    std::array<SceneFrameBuffers, kFramesInFlight> sceneData_{};
    std::array<HardwareRayTracingScene, kFramesInFlight> rtScenes_{};
    PFN_vkCreateAccelerationStructureKHR vkCreateAccelerationStructure_ = nullptr;
    PFN_vkDestroyAccelerationStructureKHR vkDestroyAccelerationStructure_ = nullptr;
    PFN_vkGetAccelerationStructureBuildSizesKHR vkGetAccelerationStructureBuildSizes_ = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR vkCmdBuildAccelerationStructures_ = nullptr;
    PFN_vkGetAccelerationStructureDeviceAddressKHR vkGetAccelerationStructureDeviceAddress_ = nullptr;
    // ---- commands
    VkCommandPool commandPool_ = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, kFramesInFlight> commandBuffers_{};
    std::array<VkCommandBuffer, kFramesInFlight> compositeCommandBuffers_{};
    std::array<MappedHostBuffer, kFramesInFlight> instanceBuffers_{};
    std::array<MappedHostBuffer, kFramesInFlight> indirectBuffers_{};
    // ---- synchronisation
    std::array<VkSemaphore, kFramesInFlight> imageAvailable_{};
    std::array<VkSemaphore, kFramesInFlight> renderFinished_{};
    std::array<VkFence, kFramesInFlight> inFlight_{};
    // ---- timing
    VkQueryPool queryPool_ = VK_NULL_HANDLE;
    std::array<uint8_t, kFramesInFlight> timestampsWritten_{};
    float timestampPeriodNs_ = 1.0f;
    float lastGpuFrameMs_ = 0.0f;
    uint64_t frameSlot_ = 0;
    PreparedRenderFrame preparedFrame_;  // reused every frame, so its lists keep their storage
    PreparedRenderFrame emptyFrame_;     // stands in for the benchmark loop's missing frame
    VkExtent2D lastRenderExtent_{0, 0};
    // ---- identity
    std::string gpuName_;
    // ---- state
    uint8_t ready_ = 0;
    uint8_t vsync_ = 0;
    uint32_t targetFps_ = 0;
    float mouseSensitivity_ = 1.0f;
    uint8_t invertMouseY_ = 0;
    uint32_t presentMode_ = VK_PRESENT_MODE_FIFO_KHR;
    uint8_t guiReady_ = 0;
    VkDescriptorPool guiDescriptorPool_ = VK_NULL_HANDLE;  // the GUI's font and images
    uint64_t guiGeneration_ = 0;  // counts GUI contexts created; a swapchain rebuild makes a new one
    InputSource* inputSource_ = nullptr;
    uint8_t multiDrawIndirect_ = 0;  // multiDrawIndirect and drawIndirectFirstInstance both enabled
    SceneDrawPath sceneDrawPath_{};  // chosen in createDevice from the device's type
    uint8_t samplerAnisotropy_ = 0;
    uint8_t independentBlend_ = 0;  // lets the motion-vector attachment keep its own write mask
    float maxSamplerAnisotropy_ = 1.0f;
    uint32_t maxTexelBufferElements_ = 65536;  // the least every device offers
    // ---- optimizer
    RenderOptimizer optimizer_{0};
    // ---- dynamic resolution
    DynamicResolutionState dynamicResolution_{};
    // ---- ray tracing
    RayTracingSettings rtSettings_{};
    RayTracingCapabilities rtCapabilities_{};
    RayTracingState rtState_{};
    uint32_t referenceShading_ = 0;  // debug switch, the scene shader's specialization constant 0
};

}  // namespace velmor
