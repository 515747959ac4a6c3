// The probes against the real Vulkan loader and Mesa's software driver.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <vulkan/vulkan.h>

#include <fstream>
#include <string>
#include <thread>

#include "render/upscale/plugin_files.h"
#include "render/upscale/probes.h"

namespace velmor {
namespace {

// On llvmpipe the probe must report neither hardware ray tracing nor ray query and must flag a
// software GPU. The CPU path is offered only when the standard library reports a thread count.
TEST(ProbesOnSoftwareDriver, RayTracingFallsToSoftwarePaths) {
    const RayTracingCapabilities c = probeRayTracing();
    EXPECT_NE(c.gpuName.find("llvmpipe"), std::string::npos) << c.gpuName;
    EXPECT_EQ(c.hardware, 0);
    EXPECT_EQ(c.rayQuery, 0);
    EXPECT_EQ(c.softwareGpu, 1);
    EXPECT_EQ(c.cpu, std::thread::hardware_concurrency() != 0 ? 1 : 0);
    EXPECT_EQ(c.reason, "GPU/driver does not expose Vulkan KHR hardware ray tracing");

    RayTracingSettings settings;
    settings.enabled = 1;
    settings.mode = RayTracingMode::Auto;
    // With hardware absent, Auto falls to the software GPU path. Forcing Hardware leaves the state
    // inactive and copies the capability reason as its explanation.
    EXPECT_EQ(resolveRayTracingPath(settings, c).reason, "auto -> software GPU");
    settings.mode = RayTracingMode::Hardware;
    const RayTracingState hardware = resolveRayTracingPath(settings, c);
    EXPECT_EQ(hardware.active, 0);
    EXPECT_EQ(hardware.reason, c.reason);
}

TEST(ProbesOnSoftwareDriver, UpscalersSeeTheGpuAndThePluginTree) {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's buffer must be writable, and
    // afterwards pattern names the created directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor_probe_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;

    // The new directory has no plugin tree, so FSR files are absent while the GPU fields come from
    // the software driver.
    UpscalerAvailability a = probeUpscalers(root);
    EXPECT_EQ(a.vulkan, 1);
    EXPECT_EQ(a.vendorId, 0x10005u);  // Mesa
    EXPECT_NE(a.gpuName.find("llvmpipe"), std::string::npos);
    EXPECT_EQ(a.fsrFiles, 0);
    EXPECT_EQ(a.nvidiaGpu, 0);
    EXPECT_EQ(a.fsrText, "FSR 3.1 runtime DLL missing");
    EXPECT_EQ(a.dlssText, "Not an NVIDIA GPU");

    // Writing the FSR plugin and its first runtime file is enough to set fsrFiles. Auto then
    // selects FSR because DLSS is not ready on a non-NVIDIA device.
    const UpscalerPluginFiles* fsr = upscalerPluginFiles(UpscalerKind::AmdFsr31);
    for (std::string_view name : {fsr->pluginFile, fsr->runtimeFiles[0]}) {
        const std::filesystem::path file = root / upscalerPluginRelativePath(fsr->pluginId, name);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    a = probeUpscalers(root);
    EXPECT_EQ(a.fsrFiles, 1);
    EXPECT_EQ(a.fsrText, "FSR 3.1 Vulkan SDK ready");
    UpscalingSettings settings;
    settings.enabled = 1;
    settings.kind = UpscalerKind::Auto;
    const UpscalingState state = selectUpscaler(settings, a);
    EXPECT_EQ(state.active, 1);
    EXPECT_EQ(state.selected, UpscalerKind::AmdFsr31);
    EXPECT_EQ(state.reason, "auto -> FSR 3.1");
    std::filesystem::remove_all(root);
}

TEST(ProbesOnSoftwareDriver, SoftwareDeviceCanPresentAndProbesPerDevice) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    // count goes in as the capacity of the single handle and comes back as the number written.
    // VK_INCOMPLETE is a positive result, so the >= 0 check accepts it as well as VK_SUCCESS.
    uint32_t count = 1;
    VkPhysicalDevice device = VK_NULL_HANDLE;
    ASSERT_GE(vkEnumeratePhysicalDevices(instance, &count, &device), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(hasDeviceExtensions(device));

    // Probing this one handle directly must give the same name as the automatic probe, which
    // enumerates devices itself.
    RayTracingCapabilities c;
    probeRayTracingDevice(device, c);
    EXPECT_EQ(c.gpuName, probeRayTracing().gpuName);
    EXPECT_EQ(c.softwareGpu, 1);
    EXPECT_EQ(c.hardware, 0);
    vkDestroyInstance(instance, nullptr);
}

// A loader that finds no driver: both probes report it in their texts and never fail.
TEST(ProbesWithoutDriver, ReportNoGpu) {
    // A setenv on the same variable may invalidate the pointer getenv returned, so its text is
    // copied into saved first.
    const char* previous = ::getenv("VK_ICD_FILENAMES");
    const std::string saved = previous ? previous : "";
    ::setenv("VK_ICD_FILENAMES", "/nonexistent/velmor_no_icd.json", 1);
    const RayTracingCapabilities c = probeRayTracing();
    const UpscalerAvailability a = probeUpscalers(std::filesystem::temp_directory_path());
    // Restoring right after the two probes keeps the bogus driver path from reaching any later
    // test in the process.
    if (previous) {
        ::setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
    } else {
        ::unsetenv("VK_ICD_FILENAMES");
    }
    // The loader refuses the instance outright when it finds no driver; older loaders create it
    // and enumerate nothing.
    EXPECT_TRUE(c.reason == "Vulkan instance unavailable" || c.reason == "No Vulkan GPU found") << c.reason;
    EXPECT_TRUE(c.gpuName.empty());
    EXPECT_EQ(c.softwareGpu, 0);
    EXPECT_EQ(a.vulkan, 0);
    EXPECT_TRUE(a.fsrText == "Vulkan unavailable" || a.fsrText == "No Vulkan GPU") << a.fsrText;
    EXPECT_EQ(a.dlssText, a.fsrText);
    EXPECT_EQ(a.vendorId, 0u);

    RayTracingSettings settings;
    settings.enabled = 1;
    settings.mode = RayTracingMode::Auto;
    // With no device, Auto can fall only to the CPU path, and only when the probe set cpu.
    // Otherwise the path is Off.
    EXPECT_EQ(resolveRayTracingPath(settings, c).path,
              c.cpu ? RayTracingMode::SoftwareCpu : RayTracingMode::Off);
}

}  // namespace
}  // namespace velmor
