#pragma once

// Where the scene shaders are read from, and how a SPIR-V file becomes words. Nothing is compiled at
// run time: the build puts the SPIR-V files in the executable's "shaders" directory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmor {

inline constexpr const char* kSceneVertexShader = "bootstrap_triangle.vert.spv";
inline constexpr const char* kSceneFragmentShader = "bootstrap_triangle.frag.spv";
inline constexpr const char* kSceneFragmentShaderHardwareRt = "bootstrap_triangle_hwrt.frag.spv";
inline constexpr uint32_t kSpirvMagic = 0x07230203u;

// The developer fallback directory: the build tree's shader output (empty when the build gave none).
std::filesystem::path shaderFallbackDirectory();
// baseDirectory / "shaders" / fileName when that file exists, else the fallback directory joined with it.
std::filesystem::path resolveShaderPath(const std::string& fileName, const char* baseDirectory);
// Throws std::runtime_error: "Shader open failed: " for an unreadable file, "Invalid SPIR-V size: " for a
// size of 0 or not a multiple of 4, and "Invalid SPIR-V magic: " when the first word is not SPIR-V's.
std::vector<uint32_t> loadShaderSpirv(const std::filesystem::path& path);

}  // namespace velmor
