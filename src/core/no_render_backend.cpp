// Linked into the game only when it is built without the renderer library: there is no backend,
// and start-up reports that and ends with its exit code.

#include "render/render_backend.h"

namespace velmor {

std::unique_ptr<IRenderBackend> createRenderBackend(int /*kind*/) { return nullptr; }

}  // namespace velmor
