#version 460
// Scene fragment stage with hardware ray queries over the frame's acceleration structure.
#extension GL_EXT_ray_query : require
#define VELMOR_HW_RAY_QUERY 1
#include "scene_lighting.glsl"
