// The SPIR-V file reader on any bytes: either a runtime error with one of its messages, or the file's
// words in order, starting with SPIR-V's magic number.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "fuzz/fuzz_target.h"
#include "render/shader_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmor::fuzz::MemoryFile file;
    const std::string& path = file.write(data, size);
    try {
        const std::vector<std::uint32_t> words = velmor::loadShaderSpirv(path);
        VELMOR_FUZZ_CHECK(size > 0 && size % 4 == 0 && words.size() == size / 4);
        VELMOR_FUZZ_CHECK(words.front() == velmor::kSpirvMagic);
        VELMOR_FUZZ_CHECK(std::memcmp(words.data(), data, size) == 0);  // little-endian host
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        VELMOR_FUZZ_CHECK(message == "Invalid SPIR-V size: " + path || message == "Invalid SPIR-V magic: " + path);
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    std::vector<std::string> seeds;
    // The game's own compiled shaders when this build has them.
    for (const char* name : {kSceneVertexShader, kSceneFragmentShader, kSceneFragmentShaderHardwareRt}) {
        if (std::FILE* in = std::fopen((shaderFallbackDirectory() / name).c_str(), "rb")) {
            std::string bytes;
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) bytes.append(chunk, n);
            std::fclose(in);
            seeds.push_back(bytes);
        }
    }
    // The smallest module header: magic, version 1.0, generator, bound, schema.
    const std::uint32_t header[] = {kSpirvMagic, 0x00010000u, 0, 1, 0};
    seeds.emplace_back(reinterpret_cast<const char*>(header), sizeof(header));
    seeds.emplace_back(reinterpret_cast<const char*>(header), sizeof(header) - 1);
    return seeds;
}
