#pragma once

// The one seam between the mixer and the operating system's sound output. The calls are shaped like
// SDL3's audio stream API (a device opened as a stream whose get callback the mixer fills), so the
// mixer reads the same on every backend; SdlAudioDevice maps them onto SDL2's callback device and
// HeadlessAudioDevice lets tests pull mixed blocks synchronously without a device or an audio thread.

#include <cstdint>
#include <string>

namespace velmor::platform {

enum class AudioSampleFormat : std::uint8_t {
    U8 = 0,
    S16 = 1,
    S32 = 2,
    F32 = 3,
};

struct AudioSpec {
    AudioSampleFormat format = AudioSampleFormat::F32;
    std::int32_t channels = 2;
    std::int32_t freq = 48000;
};

// Bytes of one sample of the format (0 for an unknown value).
std::int32_t audioSampleBytes(AudioSampleFormat format);

// Handle of an open device stream; each device derives its own record from it and only the device
// that opened a stream understands it.
struct AudioStream {
    virtual ~AudioStream() = default;
};

// Called on the backend's audio thread (or, headless, on the puller's thread) whenever the device
// wants more data: additionalBytes is what it needs now, totalBytes what it would take in all.
// The callback answers with putStreamData on the same stream.
using AudioStreamCallback = void (*)(void* userdata, AudioStream* stream, int additionalBytes,
                                     int totalBytes);

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // Whether the audio subsystem is running (SDL_WasInit for audio).
    virtual bool wasInit() = 0;
    virtual bool initSubSystem() = 0;
    virtual void quitSubSystem() = 0;

    // Opens the default playback device in exactly the given format; null on failure (see getError).
    virtual AudioStream* openDeviceStream(const AudioSpec& audioSpec, AudioStreamCallback callback,
                                          void* userdata) = 0;
    // Name of the running driver, or null when none.
    virtual const char* currentDriver() = 0;
    virtual bool resumeStreamDevice(AudioStream* stream) = 0;
    // Stops the device and waits until its callback has returned for good. Never call it while
    // holding a lock that the callback takes.
    virtual void destroyStream(AudioStream* stream) = 0;
    // Only valid from inside the stream's callback.
    virtual bool putStreamData(AudioStream* stream, const void* data, int bytes) = 0;

    virtual std::string getError() = 0;
};

// The process-wide device over SDL2's audio subsystem.
AudioDevice& sdlAudioDevice();

}  // namespace velmor::platform
