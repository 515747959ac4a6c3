/*
 * Reports Direct3D 12 shared-texture import as unavailable, with a fixed reason.
 */
#include "platform/sdl/shared_image.h"

namespace velmor::platform {

SharedImageImportSupport d3d12SharedImageImportSupport() {
    return {false, "Direct3D 12 shared textures are unavailable on Linux"};
}

}  // namespace velmor::platform
