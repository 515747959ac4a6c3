/*
 * Loads each material's base-colour image from the material directory, uploads it through the
 * render backend and remembers the texture id by name, then builds a per-slot texture set from the
 * cache. loadMaterialTexture must run for the names first; materialSetFromCache only reads the
 * cache.
 */
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "app/material_loader.h"

namespace velmor {

uint32_t loadMaterialTexture(MaterialLoadContext& context, const std::string& name) {
    // A cached name returns its id without reading the file again.
    if (const auto cached = context.cache.find(name); cached != context.cache.end()) return cached->second;

    const std::string path = (context.directory / (name + "_BaseColor.png")).string();
    try {
        ImportedImage image = context.import ? context.import(path, false) : importImage(path, false);
        // A missing backend throws after the import and lands in the catch below, so the caller
        // gets 0.
        if (context.backend == nullptr) throw std::runtime_error("no render backend");
        TextureData texture;
        texture.width = static_cast<int32_t>(image.width);
        texture.height = static_cast<int32_t>(image.height);
        texture.mipCount = image.mipCount;
        texture.format = image.format;
        texture.bytes = std::move(image.pixels);
        const uint32_t id = context.backend->uploadTexture(texture);
        // Id 0 is not cached, so a failed upload is tried again on the next call.
        if (id != 0) {
            context.cache[name] = id;
            *context.out << "[Norvastel Art] loaded " << path << "\n";
        }
        return id;
    } catch (const std::exception& error) {
        *context.err << "[Norvastel Art] texture load failed: " << path << " : " << error.what() << "\n";
        return 0;
    }
}

MaterialTextureSet materialSetFromCache(const MaterialLoadContext& context) {
    MaterialTextureSet set;
    for (size_t slot = 0; slot < kMaterialCount; ++slot) {
        const auto found = context.cache.find(kMaterialNames[slot]);
        if (found != context.cache.end()) set.textureIds[slot] = found->second;
    }
    return set;
}

}  // namespace velmor
