#version 450
// Scene fragment stage for devices without hardware ray queries.
#include "scene_lighting.glsl"
