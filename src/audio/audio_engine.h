#pragma once

// The game's software mixer: clips decoded once into 48 kHz stereo float, voices mixed on the audio
// thread with bus and master volumes, distance falloff, equal-power panning around a listener,
// pitch by resampling, crossfaded loops and a soft clipper.

#include <cstdint>
#include <memory>
#include <string>

#include "core/math.h"

namespace velmor {

namespace platform {
class AudioDevice;
struct AudioStream;
}  // namespace platform

enum class AudioBus : std::uint8_t {
    Sfx = 0,
    Ui = 1,
    Ambience = 2,
    Music = 3,
    // No setting controls this one; its volume stays 1.
    Aux = 4,
};
inline constexpr std::uint8_t kAudioBusCount = 5;

struct AudioListener {
    vec3 position{0.0f, 0.0f, 0.0f};
    // Only the horizontal (x, z) direction is used; looking straight up or down falls back to +z.
    vec3 forward{0.0f, 0.0f, 1.0f};
    // Kept for callers; the mixer pans in the horizontal plane only.
    vec3 up{0.0f, 1.0f, 0.0f};
};
static_assert(sizeof(AudioListener) == 36);

// Every call may come from the main thread while the device's audio thread mixes: one mutex guards
// the clip and voice tables, the ids, the listener and the volumes.
class AudioEngine {
public:
    // Mixes through SDL's default playback device.
    AudioEngine();
    // Mixes through the given device, which must outlive the engine (tests use the headless one).
    explicit AudioEngine(platform::AudioDevice& device);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Opens the device as a 48 kHz stereo float stream; true at once when already open.
    bool init();
    // Closes the device and forgets every voice and clip. Safe to call any number of times.
    void shutdown();

    // Decodes and converts any WAV file into a clip; 0 on failure. An empty name means the path.
    std::uint32_t loadWav(const std::string& path, const std::string& name = {});

    // 0 when the engine is closed, the clip is unknown or the bus is 5 or more.
    std::uint32_t play(std::uint32_t clipId, std::uint8_t bus, float volume, float pitch, bool loop);
    std::uint32_t play3D(std::uint32_t clipId, const vec3& position, std::uint8_t bus, float volume, float pitch,
                         bool loop, float minDistance, float maxDistance);
    void stopVoice(std::uint32_t voiceId);
    void setVoiceVolume(std::uint32_t voiceId, float volume);
    // Bus numbers of 5 or more are ignored. Values are clamped to [0, 1]; non-finite values give 0.
    void setBusVolume(std::uint8_t bus, float volume);
    void setMasterVolume(float volume);
    void setListener(const AudioListener& listener);
    // Voices in the table; finished voices count until the next mix removes them.
    std::size_t activeVoiceCount() const;

    // The device stream's get callback; userdata is the engine's implementation record.
    static void mixCallback(void* userdata, platform::AudioStream* stream, int additionalBytes, int totalBytes);

private:
    struct Impl;

    std::uint32_t startVoice(std::uint32_t clipId, std::uint8_t bus, float volume, float pitch, bool loop,
                             bool positional, const vec3& position, float minDistance, float maxDistance);

    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
