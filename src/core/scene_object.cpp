/*
 * Builds a SceneObject from a kind, placement and material.
 */
#include "core/scene_object.h"

namespace velmor {

// A unit box at (0,2,0) with size (2,4,2) spans y 0..4; other fields keep their defaults.
SceneObject::SceneObject(uint32_t kind_, const vec3& position, const vec3& size, const vec4& colour,
                         float roughness_, float metallic_, float emissive_)
    : kind(kind_),
      model(mat4Multiply(mat4Translate(mat4::identity(), position), mat4Scale(mat4::identity(), size))),
      color(colour),
      roughness(roughness_),
      metallic(metallic_),
      emissive(emissive_) {}

}  // namespace velmor
