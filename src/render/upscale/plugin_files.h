#pragma once

// Where the upscaler plugins and their vendor runtimes live beside the executable. The probe and the
// plugin loader both read this one table, so a file the probe requires is always the one loaded.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "render/render_types.h"

namespace velmor {

struct UpscalerPluginFiles {
    UpscalerKind kind = UpscalerKind::Off;
    std::string_view pluginId;    // directory name under "plugins"
    std::string_view pluginFile;  // the library exporting the plugin entry
    // Vendor runtime libraries that must sit beside the plugin for the probe to report it usable.
    std::array<std::string_view, 4> runtimeFiles{};  // at most 4 (DLSS needs all four)
    size_t runtimeFileCount = 0;
};

inline constexpr std::array<UpscalerPluginFiles, 2> kUpscalerPluginTable{{
    {UpscalerKind::AmdFsr31, "amd.fsr31", "velmor_plugin_amd_fsr31.so", {"amd_fidelityfx_vk.so"}, 1},
    {UpscalerKind::NvidiaDlss, "nvidia.dlss", "velmor_plugin_nvidia_dlss.so",
     {"sl.interposer.so", "sl.common.so", "sl.dlss.so", "nvngx_dlss.so"}, 4},
}};

// The table row of a kind; nullptr for Off, Auto and unknown kinds.
constexpr const UpscalerPluginFiles* upscalerPluginFiles(UpscalerKind kind) {
    for (const UpscalerPluginFiles& row : kUpscalerPluginTable) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

// "plugins" / id / "bin" / file, relative to the executable's directory.
inline std::filesystem::path upscalerPluginRelativePath(std::string_view pluginId, std::string_view fileName) {
    return std::filesystem::path("plugins") / pluginId / "bin" / fileName;
}

}  // namespace velmor
