#include <iostream>

#include "render/vulkan_context.h"

// The interactive, editor and benchmark loops are not part of this library yet. Until they are, each
// says so and fails, so no caller mistakes an unrun game for a finished one.

namespace velmor {

int VulkanContext::runBenchmark(bool /*smokeTest*/, double /*seconds*/) {
    std::cerr << "[Renderer] run loop unavailable in this build" << std::endl;
    return 1;
}

int VulkanContext::runGame(const FrameCallback& /*callback*/) {
    std::cerr << "[Renderer] run loop unavailable in this build" << std::endl;
    return 1;
}

int VulkanContext::runEditor(const FrameCallback& /*callback*/) {
    std::cerr << "[Renderer] run loop unavailable in this build" << std::endl;
    return 1;
}

}  // namespace velmor
