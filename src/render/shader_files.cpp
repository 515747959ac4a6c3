/*
 * Finds a shader file and reads it as SPIR-V words. resolveShaderPath prefers the "shaders"
 * directory under a given base and otherwise joins the build's fallback directory, which may be
 * empty. loadShaderSpirv then checks the size and magic and throws std::runtime_error on any
 * failure.
 */
#include "render/shader_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velmor {

std::filesystem::path shaderFallbackDirectory() {
#ifdef VELMOR_SHADER_FALLBACK_DIR
    return std::filesystem::path(VELMOR_SHADER_FALLBACK_DIR);
#else
    return {};
#endif
}

std::filesystem::path resolveShaderPath(const std::string& fileName, const char* baseDirectory) {
    if (baseDirectory && *baseDirectory) {
        const std::filesystem::path candidate = std::filesystem::path(baseDirectory) / "shaders" / fileName;
        std::error_code ec;
        // The error_code overload keeps a missing or unreadable candidate from throwing; it simply
        // counts as absent.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return shaderFallbackDirectory() / fileName;
}

std::vector<uint32_t> loadShaderSpirv(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("Shader open failed: " + path.string());
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % 4 != 0) throw std::runtime_error("Invalid SPIR-V size: " + path.string());
    std::vector<uint32_t> words(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + i * 4);
        // Words are assembled little-endian whatever the host order: bytes 03 02 23 07 give
        // 0x07230203, kSpirvMagic.
        words[i] = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    }
    if (words.front() != kSpirvMagic) throw std::runtime_error("Invalid SPIR-V magic: " + path.string());
    return words;
}

}  // namespace velmor
