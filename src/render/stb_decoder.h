#pragma once

// stb_image, compiled into this library rather than taken from the system's shared copy: the decoder
// reads whatever bytes a player's asset folder holds, so the sanitizer and fuzzing builds must
// instrument it like our own code. Only these calls are visible outside its file.

#include <cstdio>

namespace velmor::stb {

// stbi_set_flip_vertically_on_load: process-wide, stays set for later decodes.
void setFlipVerticallyOnLoad(bool flip);
// stbi_load_from_file with the requested component count; nullptr on failure. The file is read whole
// first, and inputs that reach known faults of this stb_image version, or claim more than 16384 pixels a
// side or 64 Mi pixels in all, are refused with a reason before the decoder sees them.
unsigned char* loadFromFile(std::FILE* file, int* width, int* height, int* channelsInFile, int desiredChannels);
// stbi_failure_reason: the last failure's text, or nullptr.
const char* failureReason();
void imageFree(void* pixels);

}  // namespace velmor::stb
