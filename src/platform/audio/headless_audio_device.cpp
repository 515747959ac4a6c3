/*
 * Serves as the sound device in tests: it holds at most one stream, counts init and quit calls,
 * and can be told to fail init, open or resume with a set error text. Nothing plays by itself;
 * pullBytes runs the stream's callback on the caller's thread and collects what the callback hands
 * to putStreamData. Data comes out only after initSubSystem, openDeviceStream and
 * resumeStreamDevice, in that order.
 */
#include "platform/audio/headless_audio_device.h"

#include <cstring>

namespace velmor::platform {

// The record behind the AudioStream handle; resumed gates every pull.
struct HeadlessStream final : AudioStream {
    HeadlessStream(const AudioSpec& s, AudioStreamCallback c, void* u) : audioSpec(s), callback(c), userdata(u) {}
    AudioSpec audioSpec;
    AudioStreamCallback callback = nullptr;
    void* userdata = nullptr;
    bool resumed = false;
};

HeadlessAudioDevice::HeadlessAudioDevice() = default;

HeadlessAudioDevice::~HeadlessAudioDevice() { delete stream_; }

bool HeadlessAudioDevice::wasInit() { return subsystemRunning_; }

bool HeadlessAudioDevice::initSubSystem() {
    if (failInit) {
        error_ = failureText;
        return false;
    }
    subsystemRunning_ = true;
    ++initCount_;
    return true;
}

void HeadlessAudioDevice::quitSubSystem() {
    subsystemRunning_ = false;
    ++quitCount_;
}

AudioStream* HeadlessAudioDevice::openDeviceStream(const AudioSpec& audioSpec, AudioStreamCallback callback,
                                                   void* userdata) {
    // Only one stream may be open at a time; failOpen's text takes precedence over the other two
    // reasons.
    if (failOpen || !subsystemRunning_ || stream_ != nullptr) {
        error_ = failOpen ? failureText : (stream_ ? "device already open" : "audio subsystem not initialized");
        return nullptr;
    }
    stream_ = new HeadlessStream(audioSpec, callback, userdata);
    return stream_;
}

// The driver name is reported only while the subsystem runs.
const char* HeadlessAudioDevice::currentDriver() { return subsystemRunning_ ? driverName.c_str() : nullptr; }

bool HeadlessAudioDevice::resumeStreamDevice(AudioStream* stream) {
    if (failResume || stream == nullptr || stream != stream_) {
        error_ = failResume ? failureText : "invalid stream";
        return false;
    }
    stream_->resumed = true;
    return true;
}

// A null or foreign handle is ignored. The callback only runs inside a pull, so deleting here
// cannot race it.
void HeadlessAudioDevice::destroyStream(AudioStream* stream) {
    if (stream != nullptr && stream == stream_) {
        delete stream_;
        stream_ = nullptr;
    }
}

bool HeadlessAudioDevice::putStreamData(AudioStream* stream, const void* data, int bytes) {
    // Zero bytes with null data passes and adds nothing; several puts within one callback
    // accumulate.
    if (stream == nullptr || stream != stream_ || bytes < 0 || (bytes > 0 && data == nullptr)) {
        error_ = "invalid put";
        return false;
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    pulled_.insert(pulled_.end(), begin, begin + bytes);
    return true;
}

std::string HeadlessAudioDevice::getError() { return error_; }

bool HeadlessAudioDevice::streamResumed() const { return stream_ != nullptr && stream_->resumed; }

const std::vector<std::uint8_t>& HeadlessAudioDevice::pullBytes(int bytes) {
    // Cleared on each pull, so the result holds only this pull's bytes, and it is empty when no
    // resumed stream exists.
    pulled_.clear();
    if (stream_ != nullptr && stream_->resumed && stream_->callback != nullptr) {
        stream_->callback(stream_->userdata, stream_, bytes, bytes);
    }
    return pulled_;
}

const std::vector<float>& HeadlessAudioDevice::pullFloats(int frames) {
    const int channels = stream_ != nullptr ? stream_->audioSpec.channels : 2;
    // Frames times channels times 4 bytes: 256 stereo frames ask for 2048 bytes. With no stream
    // open, 2 channels are assumed.
    const std::vector<std::uint8_t>& bytes = pullBytes(frames * channels * static_cast<int>(sizeof(float)));
    // A trailing partial float is dropped by the integer division.
    pulledFloats_.resize(bytes.size() / sizeof(float));
    if (!pulledFloats_.empty()) {
        std::memcpy(pulledFloats_.data(), bytes.data(), pulledFloats_.size() * sizeof(float));
    }
    return pulledFloats_;
}

}  // namespace velmor::platform
