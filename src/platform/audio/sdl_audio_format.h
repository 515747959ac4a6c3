#pragma once

// Our sample formats as SDL2 names them (little-endian, like every target we build for). Private to
// the SDL side of the audio layer.

#include <SDL.h>

#include "platform/audio/audio_device.h"

namespace velmor::platform {

inline SDL_AudioFormat toSdlFormat(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::U8: return AUDIO_U8;
        case AudioSampleFormat::S16: return AUDIO_S16LSB;
        case AudioSampleFormat::S32: return AUDIO_S32LSB;
        case AudioSampleFormat::F32: return AUDIO_F32LSB;
    }
    return AUDIO_F32LSB;
}

}  // namespace velmor::platform
