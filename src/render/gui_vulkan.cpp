#include "render/gui_vulkan.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>
#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "render/upscale/probes.h"
#include "render/vulkan_context.h"

namespace velmor {
namespace {

// Basic Latin, Latin-1 Supplement and Latin Extended-A: the menus' Czech labels. The atlas keeps
// the pointer until it is built, so the table is static.
const ImWchar kGuiGlyphRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0};

// This library version leaves the descriptor pool to its caller; the font and any GUI images draw
// from it, one combined image sampler each.
constexpr uint32_t kGuiDescriptorPoolSize = 64;

}  // namespace

bool addGuiFont(ImGuiIO& io, const char* path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) &&
        io.Fonts->AddFontFromFileTTF(path, kGuiFontPixels, nullptr, kGuiGlyphRanges) != nullptr) {
        std::cout << "[Editor] Unicode UI font: " << path << "\n";
        return true;
    }
    std::cerr << "[Editor] Unicode UI font not found; Czech glyphs may be missing\n";
    return false;
}

const std::string& guiLayoutFilePath() {
    static const std::string path = (moduleDirectory() / kGuiLayoutFileName).string();
    return path;
}

void beginGuiPlatformFrame(SDL_Window* window) {
    ImGui_ImplSDL2_NewFrame();
    // The backend takes the pointer from SDL's global mouse state, which on X11 stops following the
    // pointer while a button is held: the backend captures the mouse for the drag, and the global
    // state is refreshed only by raw input events that the capture withholds, so a dragged slider
    // stayed where it was pressed. SDL's state for the window follows every motion event the window
    // gets, held button or not. The backend's own choice of whether the pointer is ours still holds.
    ImGuiIO& io = ImGui::GetIO();
    if (window == nullptr || !ImGui::IsMousePosValid(&io.MousePos)) return;
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

bool VulkanContext::initImGui() {
    if (guiReady_) return true;
    if (device_ == VK_NULL_HANDLE || window_ == nullptr || !graphicsFamily_ || overlayRenderPass_ == VK_NULL_HANDLE) {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        return false;
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = guiLayoutFilePath().c_str();
    addGuiFont(io);
    ImGui::StyleColorsDark();

    if (!ImGui_ImplSDL2_InitForVulkan(window_)) {
        std::cerr << "[Editor] ImGui SDL3 init failed\n";
        ImGui::DestroyContext();
        return false;
    }

    auto failVulkan = [this]() {
        std::cerr << "[Editor] ImGui Vulkan init failed\n";
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        if (guiDescriptorPool_) vkDestroyDescriptorPool(device_, guiDescriptorPool_, nullptr);
        guiDescriptorPool_ = VK_NULL_HANDLE;
        return false;
    };

    VkDescriptorPoolSize poolSize{};
    poolSize.type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    poolSize.descriptorCount = kGuiDescriptorPoolSize;
    VkDescriptorPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = kGuiDescriptorPoolSize;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &poolSize;
    if (vkCreateDescriptorPool(device_, &poolInfo, nullptr, &guiDescriptorPool_) != VK_SUCCESS) {
        guiDescriptorPool_ = VK_NULL_HANDLE;
        return failVulkan();
    }

    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = instance_;
    info.PhysicalDevice = physicalDevice_;
    info.Device = device_;
    info.QueueFamily = *graphicsFamily_;
    info.Queue = graphicsQueue_;
    info.PipelineCache = VK_NULL_HANDLE;
    info.DescriptorPool = guiDescriptorPool_;
    info.Subpass = 0;
    info.MinImageCount = 2;
    // The backend cycles its vertex buffers over this many frames; never fewer than are in flight.
    info.ImageCount = std::max<uint32_t>({static_cast<uint32_t>(swapchainImages_.size()), info.MinImageCount,
                                          kFramesInFlight});
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    if (!ImGui_ImplVulkan_Init(&info, overlayRenderPass_)) return failVulkan();

    // The font atlas goes to the GPU once, here, through a one-off command buffer.
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = commandPool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer upload = VK_NULL_HANDLE;
    bool fontUploaded = false;
    if (vkAllocateCommandBuffers(device_, &alloc, &upload) == VK_SUCCESS) {
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        fontUploaded = vkBeginCommandBuffer(upload, &begin) == VK_SUCCESS &&
                       ImGui_ImplVulkan_CreateFontsTexture(upload) && vkEndCommandBuffer(upload) == VK_SUCCESS &&
                       submitImmediate(upload);
        ImGui_ImplVulkan_DestroyFontUploadObjects();
        vkFreeCommandBuffers(device_, commandPool_, 1, &upload);
    }
    if (!fontUploaded) {
        vkDeviceWaitIdle(device_);
        ImGui_ImplVulkan_Shutdown();
        return failVulkan();
    }

    guiReady_ = 1;
    ++guiGeneration_;
    std::cout << "[Editor] Native ImGui dockspace ready\n";
    return true;
}

void VulkanContext::shutdownImGui() {
    if (!guiReady_) return;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.IniFilename && io.IniFilename[0] != '\0') ImGui::SaveIniSettingsToDisk(io.IniFilename);
    ImGui_ImplVulkan_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    if (device_ != VK_NULL_HANDLE && guiDescriptorPool_ != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device_, guiDescriptorPool_, nullptr);
    }
    guiDescriptorPool_ = VK_NULL_HANDLE;
    guiReady_ = 0;
}

void VulkanContext::recordGuiOverlay(VkCommandBuffer commandBuffer) {
    if (!guiReady_ || commandBuffer == VK_NULL_HANDLE) return;
    // Null until the current GUI context has rendered once: a context just rebuilt with the swapchain
    // has nothing to show, and the old context's lists went with it.
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData == nullptr || !drawData->Valid || drawData->CmdListsCount == 0) return;
    ImGui_ImplVulkan_RenderDrawData(drawData, commandBuffer);
}

}  // namespace velmor
