// Where the local generated-audio runtime lives, for the AUDIO tab's status and START GAME's check.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "frontend/launcher/launcher.h"
#include "render/upscale/probes.h"

namespace velmor {
namespace {

// A root counts only with the worker program and both model files, checked in this order.
bool runtimeComplete(const std::filesystem::path& root) {
    const std::filesystem::path required[] = {
        root / "build" / "Release" / "ace-server",
        root / "models" / "acestep-v15-xl-sft-Q8_0.gguf",
        root / "models" / "scragvae-BF16.gguf",
    };
    for (const std::filesystem::path& file : required) {
        std::error_code error;
        if (!std::filesystem::exists(file, error)) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path defaultAceRuntimeRoot() { return moduleDirectory() / "runtime" / "ace-step-cpp"; }

std::filesystem::path detectLocalAceRuntime(const char* environmentRoot, const std::filesystem::path& defaultRoot) {
    if (environmentRoot != nullptr && environmentRoot[0] != '\0') {
        const std::filesystem::path root(environmentRoot);
        if (runtimeComplete(root)) return root;
    }
    if (!defaultRoot.empty() && runtimeComplete(defaultRoot)) return defaultRoot;
    return {};
}

std::filesystem::path detectLocalAceRuntime() {
    return detectLocalAceRuntime(std::getenv("VELMOR_ACE_CPP_ROOT"), defaultAceRuntimeRoot());
}

}  // namespace velmor
