/*
 * Unit tests of the probe layer that need no GPU. Table rows check the enum-to-name and
 * quality-parameter functions, how resolveRayTracingPath and selectUpscaler turn settings plus
 * capabilities into a state and reason, device picking over ProbeDeviceInfo lists, and the
 * functions that fill capabilities from given support flags or a vendor id. Small helpers build
 * the capability and availability records, so each row sets only the fields a decision reads. A
 * fixture writes plugin files into its own temporary directory to drive the file probe, and a last
 * test checks the module-directory lookup against /proc/self/exe.
 */
#include "render/upscale/probes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "render/upscale/plugin_files.h"

namespace velmor {
namespace {

// Device type codes as plain integers, matching the VkPhysicalDeviceType values, used as the first
// field of each ProbeDeviceInfo row below.
constexpr uint32_t kOther = 0, kIntegrated = 1, kDiscrete = 2, kVirtual = 3, kCpu = 4;  // VkPhysicalDeviceType

TEST(ProbeNames, EveryValueAndTheFallback) {
    struct Row {
        int value;
        const char* mode;
        const char* rtQuality;
        const char* upscaler;
        const char* upQuality;
    };
    // One integer is cast to all four enums. The values 5 and 255 show each function's fallback:
    // OFF for ray-tracing modes and upscalers, HIGH for ray-tracing quality, and QUALITY for
    // upscaler quality. Value 4 already falls back for ray-tracing quality (HIGH) and for the
    // upscaler (OFF).
    const Row rows[] = {
        {0, "OFF", "LOW", "OFF", "NATIVE AA"},
        {1, "AUTO", "MEDIUM", "AUTO", "QUALITY"},
        {2, "HARDWARE", "HIGH", "AMD FSR 3.1", "BALANCED"},
        {3, "SOFTWARE GPU", "ULTRA", "NVIDIA DLSS", "PERFORMANCE"},
        {4, "SOFTWARE CPU", "HIGH", "OFF", "ULTRA PERFORMANCE"},
        {5, "OFF", "HIGH", "OFF", "QUALITY"},
        {255, "OFF", "HIGH", "OFF", "QUALITY"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_STREQ(rayTracingModeName(static_cast<RayTracingMode>(r.value)), r.mode);
        EXPECT_STREQ(rayTracingQualityName(static_cast<RayTracingQuality>(r.value)), r.rtQuality);
        EXPECT_STREQ(upscalerName(static_cast<UpscalerKind>(r.value)), r.upscaler);
        EXPECT_STREQ(upscalerQualityName(static_cast<UpscalerQuality>(r.value)), r.upQuality);
    }
}

TEST(ProbeNames, QualityParametersFallBackToHigh) {
    struct Row {
        int quality;
        float distance, factor;
        uint32_t samples;
        uint8_t flag;
    };
    // Rows 4 and 200 equal row 2, so any unknown quality gets the HIGH parameters. Only LOW clears
    // the flag and uses a single sample.
    const Row rows[] = {{0, 30.0f, 1.0f, 1, 0},  {1, 50.0f, 1.6f, 3, 1}, {2, 80.0f, 2.25f, 5, 1},
                        {3, 140.0f, 3.5f, 9, 1}, {4, 80.0f, 2.25f, 5, 1}, {200, 80.0f, 2.25f, 5, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.quality);
        const RayTracingQualityParams p = rayTracingQualityParams(static_cast<RayTracingQuality>(r.quality));
        EXPECT_FLOAT_EQ(p.maxRayDistance, r.distance);
        EXPECT_FLOAT_EQ(p.qualityFactor, r.factor);
        EXPECT_EQ(p.sampleCount, r.samples);
        EXPECT_EQ(p.flag, r.flag);
    }
}

// The reason defaults to empty because only the rows that expect a passed-through reason supply
// one.
RayTracingCapabilities caps(uint8_t hardware, uint8_t rayQuery, uint8_t softwareGpu, uint8_t cpu,
                            std::string reason = {}) {
    RayTracingCapabilities c;
    c.hardware = hardware;
    c.rayQuery = rayQuery;
    c.softwareGpu = softwareGpu;
    c.cpu = cpu;
    c.reason = std::move(reason);
    return c;
}

TEST(ResolveRayTracing, Table) {
    const std::string featureBits = "Required hardware ray tracing feature bits are unavailable";
    struct Row {
        uint8_t enabled;
        int mode;
        RayTracingCapabilities caps;
        uint8_t active;
        int path;
        std::string reason;
    };
    // Modes follow the names test: 0 Off, 1 Auto, 2 Hardware, 3 software GPU, 4 software CPU. Auto
    // takes the hardware path only when ray query is also present, so caps(1,0,1,1) falls to the
    // software GPU and caps(0,1,0,1) to the CPU.
    const Row rows[] = {
        {0, 1, caps(1, 1, 1, 1), 0, 0, "disabled"},
        {1, 0, caps(1, 1, 1, 1), 0, 0, "disabled"},
        {1, 1, caps(1, 1, 1, 1), 1, 2, "auto -> hardware ray query"},
        {1, 1, caps(1, 0, 1, 1), 1, 3, "auto -> software GPU"},
        {1, 1, caps(0, 1, 0, 1), 1, 4, "auto -> software CPU"},
        {1, 1, caps(0, 0, 0, 0), 0, 0, "no ray tracing path available"},
        {1, 2, caps(1, 1, 0, 0), 1, 2, "hardware ray query"},
        {1, 2, caps(0, 0, 1, 1, featureBits), 0, 0, featureBits},
        {1, 2, caps(1, 0, 1, 1), 0, 0, "hardware unavailable"},
        {1, 3, caps(0, 0, 1, 0), 1, 3, "Vulkan shader traversal"},
        {1, 3, caps(1, 1, 0, 1), 0, 0, "Vulkan compute/shader GPU path unavailable"},
        {1, 4, caps(0, 0, 0, 1), 1, 4, "CPU ray/AABB traversal"},
        {1, 4, caps(1, 1, 1, 0), 0, 0, "CPU path unavailable"},
        {1, 5, caps(1, 1, 1, 1), 0, 0, ""},
        // Without a Vulkan loader the CPU path still carries AUTO.
        {1, 1, caps(0, 0, 0, 1, "Vulkan instance unavailable"), 1, 4, "auto -> software CPU"},
    };
    // Forced Hardware with hardware set but ray query clear gives "hardware unavailable", while
    // the featureBits row passes its capability reason on unchanged. Mode 5 gives an inactive Off
    // state with an empty reason, and requestedMode echoes the input mode in every row.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(i);
        RayTracingSettings settings;
        settings.enabled = r.enabled;
        settings.mode = static_cast<RayTracingMode>(r.mode);
        const RayTracingState state = resolveRayTracingPath(settings, r.caps);
        EXPECT_EQ(state.active, r.active);
        EXPECT_EQ(static_cast<int>(state.requestedMode), r.mode);
        EXPECT_EQ(static_cast<int>(state.path), r.path);
        EXPECT_EQ(state.reason, r.reason);
    }
}

// Fixed placeholder texts let the table show that a forced upscaler which cannot start reports
// that upscaler's own availability text unchanged.
UpscalerAvailability availability(uint8_t fsrFiles, uint8_t vulkan, uint8_t dlssReady) {
    UpscalerAvailability a;
    a.fsrFiles = fsrFiles;
    a.vulkan = vulkan;
    a.dlssReady = dlssReady;
    a.fsrText = "fsr text";
    a.dlssText = "dlss text";
    return a;
}

TEST(SelectUpscaler, Table) {
    struct Row {
        uint8_t enabled;
        int kind;
        UpscalerAvailability av;
        uint8_t active;
        int selected;
        std::string reason;
    };
    // Auto prefers DLSS when dlssReady is set, and otherwise takes FSR when files and Vulkan are
    // both present. Forced FSR without files fails with the FSR text. Forced DLSS starts even with
    // fsrFiles and vulkan both 0, because dlssReady alone carries it. Kind 4 yields an inactive
    // state with an empty reason. Every row, disabled ones too, gets Balanced's divisor 1.7.
    const Row rows[] = {
        {0, 1, availability(1, 1, 1), 0, 0, "disabled"},
        {1, 0, availability(1, 1, 1), 0, 0, "disabled"},
        {1, 1, availability(1, 1, 1), 1, 3, "auto -> DLSS"},
        {1, 1, availability(1, 1, 0), 1, 2, "auto -> FSR 3.1"},
        {1, 1, availability(1, 0, 0), 0, 0, "no temporal upscaler available"},
        {1, 2, availability(1, 1, 1), 1, 2, "FSR 3.1 Vulkan"},
        {1, 2, availability(0, 1, 1), 0, 0, "fsr text"},
        {1, 3, availability(0, 0, 1), 1, 3, "NVIDIA + Streamline detected"},
        {1, 3, availability(1, 1, 0), 0, 0, "dlss text"},
        {1, 4, availability(1, 1, 1), 0, 0, ""},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(i);
        UpscalingSettings settings;
        settings.enabled = r.enabled;
        settings.kind = static_cast<UpscalerKind>(r.kind);
        settings.quality = UpscalerQuality::Balanced;
        const UpscalingState state = selectUpscaler(settings, r.av);
        EXPECT_EQ(state.active, r.active);
        EXPECT_EQ(static_cast<int>(state.requested), r.kind);
        EXPECT_EQ(static_cast<int>(state.selected), r.selected);
        EXPECT_EQ(state.quality, UpscalerQuality::Balanced);
        EXPECT_FLOAT_EQ(state.renderScaleDivisor, 1.7f);
        EXPECT_EQ(state.pluginActive, 0);
        EXPECT_EQ(state.dispatched, 0);
        EXPECT_EQ(state.reason, r.reason);
    }
}

TEST(SelectUpscaler, DivisorFollowsQualityEvenWhenDisabled) {
    // Qualities 0 to 4 (native AA through ultra performance) give divisors 1.0, 1.5, 1.7, 2.0 and
    // 3.0. The unknown 9 falls back to QUALITY's 1.5, matching the name fallback.
    const std::pair<int, float> rows[] = {{0, 1.0f}, {1, 1.5f}, {2, 1.7f}, {3, 2.0f}, {4, 3.0f}, {9, 1.5f}};
    for (const auto& [quality, divisor] : rows) {
        UpscalingSettings settings;
        settings.enabled = 0;
        settings.quality = static_cast<UpscalerQuality>(quality);
        EXPECT_FLOAT_EQ(selectUpscaler(settings, availability(0, 0, 0)).renderScaleDivisor, divisor) << quality;
    }
}

TEST(ProbeDevicePick, RayTracingTakesTheStrictlyHighestScore) {
    struct Row {
        std::vector<ProbeDeviceInfo> devices;
        size_t expected;
    };
    // Each device is {type, limit}. Discrete beats integrated at an equal limit, but an integrated
    // device wins when its limit is over 5000 higher: 21385 - 16384 = 5001 wins, while 21384 gives
    // exactly 5000 and ties. Virtual beats CPU at an equal limit, and an empty list yields
    // kNoProbeDevice.
    const Row rows[] = {
        {{}, kNoProbeDevice},
        {{{kOther, 0}}, 0},
        {{{kIntegrated, 16384}, {kIntegrated, 32768}}, 1},
        {{{kDiscrete, 16384}, {kDiscrete, 16384}}, 0},
        {{{kIntegrated, 16384}, {kDiscrete, 16384}}, 1},
        {{{kDiscrete, 16384}, {kIntegrated, 21385}}, 1},  // more than 5000 larger limit
        {{{kDiscrete, 16384}, {kIntegrated, 21384}}, 0},  // a tie keeps the first
        {{{kCpu, 8192}, {kVirtual, 8192}}, 1},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(pickRayTracingDevice(rows[i].devices), rows[i].expected) << i;
    }
}

TEST(ProbeDevicePick, UpscalerTakesTheFirstDiscreteElseTheFirst) {
    // The first discrete device wins even when a later discrete device or an earlier integrated
    // one has a larger limit, so limits play no part here.
    const std::vector<ProbeDeviceInfo> integratedFirst = {{kIntegrated, 32768}, {kDiscrete, 8192}, {kDiscrete, 16384}};
    EXPECT_EQ(pickUpscalerDevice(integratedFirst), 1u);
    const std::vector<ProbeDeviceInfo> noDiscrete = {{kCpu, 8192}, {kIntegrated, 16384}};
    EXPECT_EQ(pickUpscalerDevice(noDiscrete), 0u);
    EXPECT_EQ(pickUpscalerDevice({}), kNoProbeDevice);
}

TEST(RayTracingSupport, FlagsAndReasons) {
    struct Row {
        RayTracingSupport support;
        uint8_t hardware, rayQuery;
        const char* reason;
    };
    // Support fields are given in declared order. Clearing the fourth field yields the
    // bufferDeviceAddress text, and clearing the third or fifth yields the feature-bits text, each
    // leaving ray query set. The fifth row keeps hardware set while clearing ray query and still
    // gives the not-exposed text, so the two flags and the reason are decided separately.
    const Row rows[] = {
        {{true, true, true, true, true, true}, 1, 1, "Vulkan KHR acceleration structure + ray query available"},
        {{true, true, true, true, false, true}, 0, 1, "Required hardware ray tracing feature bits are unavailable"},
        {{true, true, true, false, true, true}, 0, 1, "bufferDeviceAddress is unavailable"},
        {{true, true, false, true, true, true}, 0, 1, "Required hardware ray tracing feature bits are unavailable"},
        {{true, false, true, true, true, false}, 1, 0, "GPU/driver does not expose Vulkan KHR hardware ray tracing"},
        {{}, 0, 0, "GPU/driver does not expose Vulkan KHR hardware ray tracing"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        RayTracingCapabilities c;
        applyRayTracingSupport(rows[i].support, c);
        EXPECT_EQ(c.hardware, rows[i].hardware);
        EXPECT_EQ(c.rayQuery, rows[i].rayQuery);
        EXPECT_EQ(c.reason, rows[i].reason);
    }
}

// Every row shares the device id and name. The vendor alone sets nvidiaGpu, and DLSS is ready only
// when the vendor counts as NVIDIA and its files exist. The FSR text depends on fsrFiles alone.
TEST(UpscalerGpu, VendorAndFilesGiveTheTexts) {
    struct Row {
        uint32_t vendor;
        uint8_t fsrFiles, dlssFiles;
        uint8_t nvidia, ready;
        const char* fsrText;
        const char* dlssText;
    };
    const Row rows[] = {
        {0x10DE, 1, 1, 1, 1, "FSR 3.1 Vulkan SDK ready",
         "NVIDIA GPU + Streamline runtime detected; feature check occurs at renderer init"},
        {0x10DE, 0, 0, 1, 0, "FSR 3.1 runtime DLL missing", "Streamline/DLSS runtime DLLs missing"},
        {0x1002, 1, 1, 0, 0, "FSR 3.1 Vulkan SDK ready", "Not an NVIDIA GPU"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.vendor);
        UpscalerAvailability a;
        a.fsrFiles = r.fsrFiles;
        a.dlssFiles = r.dlssFiles;
        applyUpscalerGpu(r.vendor, 0x2204, "Test GPU", a);
        EXPECT_EQ(a.vendorId, r.vendor);
        EXPECT_EQ(a.deviceId, 0x2204u);
        EXPECT_EQ(a.gpuName, "Test GPU");
        EXPECT_EQ(a.vulkan, 1);
        EXPECT_EQ(a.nvidiaGpu, r.nvidia);
        EXPECT_EQ(a.dlssReady, r.ready);
        EXPECT_EQ(a.fsrText, r.fsrText);
        EXPECT_EQ(a.dlssText, r.dlssText);
    }
}

// A private directory that holds a plugin tree for one test.
class PluginTree : public ::testing::Test {
protected:
    // Each test gets its own mkdtemp directory, so files placed by one test are never seen by
    // another.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor_probe_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Writes the plugin file (unless plugin is false) and the first runtimeFiles entries of the
    // kind's runtime list, one byte each, at the relative path the probe looks up. Callers keep
    // runtimeFiles within the row's runtimeFileCount.
    void place(UpscalerKind kind, size_t runtimeFiles, bool plugin = true) {
        const UpscalerPluginFiles* row = upscalerPluginFiles(kind);
        std::vector<std::string_view> names;
        if (plugin) names.push_back(row->pluginFile);
        for (size_t i = 0; i < runtimeFiles; ++i) names.push_back(row->runtimeFiles[i]);
        for (std::string_view name : names) {
            const std::filesystem::path file = root_ / upscalerPluginRelativePath(row->pluginId, name);
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "x";
        }
    }

    // Runs only the file part of the probe on a fresh record, so a call after further place()
    // calls sees the whole tree built so far.
    UpscalerAvailability files() {
        UpscalerAvailability a;
        probeUpscalerFiles(root_, a);
        return a;
    }

    std::filesystem::path root_;
};

// Also pins that Auto has no plugin row and that DLSS lists four runtime files, which with its
// plugin file make the five files the DLSS test places.
TEST_F(PluginTree, NamesAreLinuxLibraries) {
    EXPECT_EQ(upscalerPluginRelativePath("amd.fsr31", "velmor_plugin_amd_fsr31.so"),
              std::filesystem::path("plugins/amd.fsr31/bin/velmor_plugin_amd_fsr31.so"));
    for (const UpscalerPluginFiles& row : kUpscalerPluginTable) {
        EXPECT_TRUE(row.pluginFile.ends_with(".so"));
        for (size_t i = 0; i < row.runtimeFileCount; ++i) EXPECT_TRUE(row.runtimeFiles[i].ends_with(".so"));
    }
    EXPECT_EQ(upscalerPluginFiles(UpscalerKind::Auto), nullptr);
    EXPECT_EQ(upscalerPluginFiles(UpscalerKind::NvidiaDlss)->runtimeFileCount, 4u);
}

TEST_F(PluginTree, EmptyDirectoryHasNothing) {
    const UpscalerAvailability a = files();
    EXPECT_EQ(a.fsrFiles, 0);
    EXPECT_EQ(a.dlssFiles, 0);
}

// The second place() adds a runtime file beside the plugin already written. fsrFiles needs both,
// and FSR files never count toward DLSS.
TEST_F(PluginTree, FsrNeedsPluginAndRuntime) {
    place(UpscalerKind::AmdFsr31, 0);
    EXPECT_EQ(files().fsrFiles, 0);
    place(UpscalerKind::AmdFsr31, 1);
    EXPECT_EQ(files().fsrFiles, 1);
    EXPECT_EQ(files().dlssFiles, 0);
}

// Full runtime sets without plugin files leave both flags clear, so each kind requires its plugin
// file.
TEST_F(PluginTree, RuntimeWithoutPluginIsNotEnough) {
    place(UpscalerKind::AmdFsr31, 1, /*plugin=*/false);
    place(UpscalerKind::NvidiaDlss, 4, /*plugin=*/false);
    EXPECT_EQ(files().fsrFiles, 0);
    EXPECT_EQ(files().dlssFiles, 0);
}

// Three runtime files plus the plugin are not enough, and the fourth completes the set.
TEST_F(PluginTree, DlssNeedsAllFiveFiles) {
    place(UpscalerKind::NvidiaDlss, 3);
    EXPECT_EQ(files().dlssFiles, 0);
    place(UpscalerKind::NvidiaDlss, 4);
    EXPECT_EQ(files().dlssFiles, 1);
    EXPECT_EQ(files().fsrFiles, 0);
}

TEST(ModuleDirectory, IsTheTestExecutablesDirectory) {
    char buffer[4096] = {};
    // readlink writes no terminator, so one byte is kept free and the zeroed buffer supplies it.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    ASSERT_GT(length, 0);
    EXPECT_EQ(moduleDirectory(), std::filesystem::path(buffer).parent_path());

    // The pid in the name keeps parallel test processes from seeing each other's marker. The check
    // before and after writing shows the lookup reads the disk on each call.
    const std::string name = "velmor_probe_marker_" + std::to_string(::getpid());
    EXPECT_FALSE(existsInModuleDirectory(name));
    std::ofstream(moduleDirectory() / name) << "x";
    EXPECT_TRUE(existsInModuleDirectory(name));
    std::filesystem::remove(moduleDirectory() / name);
}

}  // namespace
}  // namespace velmor
