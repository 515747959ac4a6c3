#pragma once

// Where the game's materials meet the renderer: imports a material's base-colour image and uploads it
// once through the render backend, so the game library itself never sees an image or a backend.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <unordered_map>

#include "game/materials.h"
#include "render/image_import.h"
#include "render/render_backend.h"

namespace velmor {

using ImageImportFunction = std::function<ImportedImage(const std::string& path, bool flipVertically)>;

struct MaterialLoadContext {
    std::unordered_map<std::string, uint32_t> cache;  // name -> texture id, successes only
    std::filesystem::path directory;
    IRenderBackend* backend = nullptr;
    ImageImportFunction import;  // empty = importImage
    std::ostream* out = &std::cout;  // "loaded" lines
    std::ostream* err = &std::cerr;  // "texture load failed" lines
};

// Imports <directory>/<name>_BaseColor.png and uploads it; the id, or 0 on failure (reported on
// `err` and not cached, so a later call tries again).
uint32_t loadMaterialTexture(MaterialLoadContext& context, const std::string& name);

// The set in slot order from the names that the context has loaded.
MaterialTextureSet materialSetFromCache(const MaterialLoadContext& context);

}  // namespace velmor
