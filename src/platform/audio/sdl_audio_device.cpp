#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/audio/audio_device.h"
#include "platform/audio/sdl_audio_format.h"

namespace velmor::platform {

// SDL2 hands its callback a buffer to fill; the SDL3-shaped put writes into that buffer while the
// callback runs. The device is opened with no allowed format changes, so every request is a whole
// number of frames in the stream's own format and SDL converts for the hardware behind it.
namespace {

struct SdlStream final : AudioStream {
    SDL_AudioDeviceID device = 0;
    AudioStreamCallback callback = nullptr;
    void* userdata = nullptr;
    Uint8* target = nullptr;  // SDL's buffer, only set during a callback
    int targetBytes = 0;
    int writtenBytes = 0;
    Uint8 silence = 0;
};

void SDLCALL fillFromCallback(void* userdata, Uint8* buffer, int length) {
    auto* stream = static_cast<SdlStream*>(userdata);
    stream->target = buffer;
    stream->targetBytes = length;
    stream->writtenBytes = 0;
    if (stream->callback != nullptr && length > 0) {
        stream->callback(stream->userdata, stream, length, length);
    }
    // Whatever the mixer did not put is silence, never stale device memory.
    if (stream->writtenBytes < length) {
        std::memset(buffer + stream->writtenBytes, stream->silence,
                    static_cast<size_t>(length - stream->writtenBytes));
    }
    stream->target = nullptr;
    stream->targetBytes = 0;
}

class SdlAudioDevice final : public AudioDevice {
public:
    bool wasInit() override { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

    bool initSubSystem() override { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }

    void quitSubSystem() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    AudioStream* openDeviceStream(const AudioSpec& audioSpec, AudioStreamCallback callback, void* userdata) override {
        auto* stream = new SdlStream{};
        stream->callback = callback;
        stream->userdata = userdata;

        SDL_AudioSpec wanted{};
        wanted.freq = audioSpec.freq;
        wanted.format = toSdlFormat(audioSpec.format);
        wanted.channels = static_cast<Uint8>(audioSpec.channels);
        wanted.samples = 1024;
        wanted.callback = fillFromCallback;
        wanted.userdata = stream;
        SDL_AudioSpec obtained{};
        stream->device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (stream->device == 0) {
            delete stream;
            return nullptr;
        }
        stream->silence = obtained.silence;
        return stream;
    }

    const char* currentDriver() override { return SDL_GetCurrentAudioDriver(); }

    bool resumeStreamDevice(AudioStream* handle) override {
        auto* stream = static_cast<SdlStream*>(handle);
        if (stream == nullptr || stream->device == 0) {
            SDL_SetError("Invalid audio stream");
            return false;
        }
        SDL_PauseAudioDevice(stream->device, 0);
        return true;
    }

    void destroyStream(AudioStream* handle) override {
        auto* stream = static_cast<SdlStream*>(handle);
        if (stream == nullptr) {
            return;
        }
        // Waits for the audio thread to finish its last callback and end.
        SDL_CloseAudioDevice(stream->device);
        delete stream;
    }

    bool putStreamData(AudioStream* handle, const void* data, int bytes) override {
        auto* stream = static_cast<SdlStream*>(handle);
        if (stream == nullptr || stream->target == nullptr || bytes < 0 || (bytes > 0 && data == nullptr)) {
            SDL_SetError("Audio data put outside the stream callback");
            return false;
        }
        // SDL2 has no queue behind its callback; more than it asked for has nowhere to go.
        const int room = stream->targetBytes - stream->writtenBytes;
        const int copied = std::min(bytes, room);
        if (copied > 0) {
            std::memcpy(stream->target + stream->writtenBytes, data, static_cast<size_t>(copied));
            stream->writtenBytes += copied;
        }
        return true;
    }

    std::string getError() override {
        const char* text = SDL_GetError();
        return text != nullptr ? std::string(text) : std::string();
    }
};

}  // namespace

std::int32_t audioSampleBytes(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::U8: return 1;
        case AudioSampleFormat::S16: return 2;
        case AudioSampleFormat::S32: return 4;
        case AudioSampleFormat::F32: return 4;
    }
    return 0;
}

AudioDevice& sdlAudioDevice() {
    static SdlAudioDevice device;
    return device;
}

}  // namespace velmor::platform
