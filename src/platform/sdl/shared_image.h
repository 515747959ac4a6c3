#pragma once

// Import of a Direct3D 12 cross-adapter shared texture into Vulkan. Direct3D 12 does not exist on
// this platform, so the query always reports the bridge unavailable with a reason, and the caller
// takes its host-memory fallback.

#include <string>

namespace velmor::platform {

struct SharedImageImportSupport {
    bool available = false;
    std::string reason;
};

SharedImageImportSupport d3d12SharedImageImportSupport();

}  // namespace velmor::platform
