#pragma once

// A device without sound hardware or an audio thread: the owner pulls blocks, which runs the stream's
// callback synchronously on the calling thread and returns exactly what the callback put. Tests and
// benchmarks mix through the same paths as the game; each step can also be made to fail.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"

namespace velmor::platform {

struct HeadlessStream;

class HeadlessAudioDevice final : public AudioDevice {
public:
    HeadlessAudioDevice();
    ~HeadlessAudioDevice() override;
    HeadlessAudioDevice(const HeadlessAudioDevice&) = delete;
    HeadlessAudioDevice& operator=(const HeadlessAudioDevice&) = delete;

    // Failure injection: the named step fails with this text as the error.
    bool failInit = false;
    bool failOpen = false;
    bool failResume = false;
    std::string failureText = "headless failure";
    std::string driverName = "headless";

    bool wasInit() override;
    bool initSubSystem() override;
    void quitSubSystem() override;
    AudioStream* openDeviceStream(const AudioSpec& audioSpec, AudioStreamCallback callback, void* userdata) override;
    const char* currentDriver() override;
    bool resumeStreamDevice(AudioStream* stream) override;
    void destroyStream(AudioStream* stream) override;
    bool putStreamData(AudioStream* stream, const void* data, int bytes) override;
    std::string getError() override;

    // Asks the open stream's callback for this many bytes and returns what it put (empty when no
    // stream is open or it is not resumed).
    const std::vector<std::uint8_t>& pullBytes(int bytes);
    // Convenience for float stereo: asks for frames x channels floats and returns them as floats;
    // the put data is copied into the returned buffer, which is reused between calls.
    const std::vector<float>& pullFloats(int frames);

    bool subsystemRunning() const { return subsystemRunning_; }
    bool streamOpen() const { return stream_ != nullptr; }
    bool streamResumed() const;
    int initCount() const { return initCount_; }
    int quitCount() const { return quitCount_; }

private:
    HeadlessStream* stream_ = nullptr;
    bool subsystemRunning_ = false;
    int initCount_ = 0;
    int quitCount_ = 0;
    std::string error_;
    std::vector<std::uint8_t> pulled_;
    std::vector<float> pulledFloats_;
};

}  // namespace velmor::platform
