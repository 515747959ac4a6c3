#include "audio/audio_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/audio/audio_device.h"
#include "platform/audio/wav_file.h"

namespace velmor {

namespace {

constexpr int kDeviceChannels = 2;
constexpr int kDeviceRate = 48000;
constexpr int kBytesPerFrame = kDeviceChannels * static_cast<int>(sizeof(float));
constexpr float kMinPitch = 0.25f;
constexpr float kMaxPitch = 4.0f;
// Loops shorter than this wrap plainly: a crossfade over a handful of frames would only smear them.
constexpr std::uint64_t kMinCrossfadeClipFrames = 17;
constexpr std::uint64_t kMaxCrossfadeFrames = 2400;  // 50 ms at 48 kHz
constexpr float kPi = 3.14159265358979323846f;
constexpr float kSqrt2 = 1.41421356237309504880f;

struct AudioClip {
    std::string name;
    // Interleaved left/right in the device format, followed by one copy of the last frame so the
    // interpolation neighbour of the last frame needs no bounds check; that guard frame is not counted.
    std::vector<float> samples;
    std::uint64_t frameCount = 0;
};

struct AudioVoice {
    std::uint32_t voiceId = 0;
    std::uint32_t clipId = 0;
    std::uint8_t bus = 0;  // < kAudioBusCount, checked when the voice starts
    float volume = 1.0f;
    float pitch = 1.0f;  // playback rate, clamped to [0.25, 4] when mixed
    bool loop = false;
    bool positional = false;
    vec3 position{};  // metres
    float minDistance = 1.0f;
    float maxDistance = 24.0f;
    double cursor = 0.0;  // clip frames
    bool active = true;
};

// Non-finite volumes come from broken callers; silence is the only safe reading of them.
float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

float clamp01(float value) { return std::clamp(finiteOrZero(value), 0.0f, 1.0f); }

// Adds n frames of the clip, linearly interpolated at cursor c advancing by rate, into out.
// The caller guarantees floor(c) < frameCount for every frame but the last rounding error, which the
// index clamp absorbs.
inline double mixPlainRun(const float* samples, std::int64_t lastFrame, double c, double rate, float leftGain,
                          float rightGain, float* out, int n) {
    for (int j = 0; j < n; ++j) {
        std::int64_t k = static_cast<std::int64_t>(c);
        k = k < lastFrame ? k : lastFrame;
        const float f = static_cast<float>(c - static_cast<double>(k));
        const float* a = samples + 2 * k;
        const float left = a[0] + (a[2] - a[0]) * f;
        const float right = a[1] + (a[3] - a[1]) * f;
        out[2 * j] += left * leftGain;
        out[2 * j + 1] += right * rightGain;
        c += rate;
    }
    return c;
}

// The loop's tail, faded into the head so the wrap lands on audio the listener already heard start.
inline double mixTailRun(const float* samples, std::int64_t lastFrame, std::int64_t tailStart,
                         double crossfadeFrames, double c, double rate, float leftGain, float rightGain, float* out,
                         int n) {
    const double tailStartD = static_cast<double>(tailStart);
    for (int j = 0; j < n; ++j) {
        std::int64_t k = static_cast<std::int64_t>(c);
        k = k < lastFrame ? k : lastFrame;
        const float f = static_cast<float>(c - static_cast<double>(k));
        const float* a = samples + 2 * k;
        float left = a[0] + (a[2] - a[0]) * f;
        float right = a[1] + (a[3] - a[1]) * f;

        const double u = std::max(c - tailStartD, 0.0);
        std::int64_t hk = static_cast<std::int64_t>(u);
        hk = hk < lastFrame ? hk : lastFrame;
        const float hf = static_cast<float>(u - static_cast<double>(hk));
        const float* h = samples + 2 * hk;
        const float headLeft = h[0] + (h[2] - h[0]) * hf;
        const float headRight = h[1] + (h[3] - h[1]) * hf;
        const float w = static_cast<float>(std::min(u / crossfadeFrames, 1.0));
        left = headLeft * w + left * (1.0f - w);
        right = headRight * w + right * (1.0f - w);

        out[2 * j] += left * leftGain;
        out[2 * j + 1] += right * rightGain;
        c += rate;
    }
    return c;
}

// Mixes one voice into frames stereo frames of out; returns false when a one-shot voice ended.
bool mixVoice(const AudioClip& clip, AudioVoice& voice, float leftGain, float rightGain, float* out, int frames) {
    const std::uint64_t n64 = clip.frameCount;
    const double total = static_cast<double>(n64);
    const std::int64_t lastFrame = static_cast<std::int64_t>(n64) - 1;
    const float pitch = std::isfinite(voice.pitch) ? voice.pitch : 1.0f;
    const double rate = static_cast<double>(std::clamp(pitch, kMinPitch, kMaxPitch));
    const std::uint64_t crossfade =
        (voice.loop && n64 >= kMinCrossfadeClipFrames) ? std::min(n64 / 4, kMaxCrossfadeFrames) : 0;
    const std::int64_t tailStart = static_cast<std::int64_t>(n64 - crossfade);
    const bool silent = leftGain == 0.0f && rightGain == 0.0f;
    const float* samples = clip.samples.data();

    double c = voice.cursor;
    int i = 0;
    while (i < frames) {
        if (c >= total) {
            if (!voice.loop) {
                voice.cursor = c;
                return false;
            }
            if (crossfade == 0 || n64 <= crossfade) {
                c = std::fmod(c, total);
            } else {
                const double x = static_cast<double>(crossfade);
                c = x + std::fmod(std::max(c - total, 0.0), total - x);
            }
        }
        const bool inTail = crossfade > 0 && static_cast<std::int64_t>(c) >= tailStart;
        const double boundary = (crossfade > 0 && !inTail) ? static_cast<double>(tailStart) : total;
        // Frames until the cursor crosses into the next region (tail or end), at least one.
        const double untilBoundary = std::ceil((boundary - c) / rate);
        const int remaining = frames - i;
        const int run = untilBoundary < 1.0 ? 1 : (untilBoundary >= remaining ? remaining : static_cast<int>(untilBoundary));
        float* target = out + 2 * i;
        if (silent) {
            c += rate * run;
        } else if (inTail) {
            c = mixTailRun(samples, lastFrame, tailStart, static_cast<double>(crossfade), c, rate, leftGain, rightGain,
                           target, run);
        } else {
            c = mixPlainRun(samples, lastFrame, c, rate, leftGain, rightGain, target, run);
        }
        i += run;
    }
    voice.cursor = c;
    return true;
}

}  // namespace

struct AudioEngine::Impl {
    explicit Impl(platform::AudioDevice& d) : device(d) {}

    platform::AudioDevice& device;
    platform::AudioStream* stream = nullptr;  // null while the engine is closed
    const platform::AudioSpec deviceFormat{platform::AudioSampleFormat::F32, kDeviceChannels, kDeviceRate};
    std::string driverName;
    mutable std::mutex lock;
    std::unordered_map<std::uint32_t, AudioClip> clips;
    std::unordered_map<std::uint32_t, AudioVoice> voices;
    std::uint32_t nextClipId = 1;
    std::uint32_t nextVoiceId = 1;
    AudioListener listener;
    float masterVolume = 1.0f;
    std::array<float, kAudioBusCount> busVolumes{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    bool ownsSdlAudio = false;

    // Touched only by the stream callback, which never runs twice at once. It grows to the largest
    // request seen (one device buffer, 1024 frames on SDL) and is reused, so mixing does not allocate.
    std::vector<float> mixBuffer;
};

AudioEngine::AudioEngine() : AudioEngine(platform::sdlAudioDevice()) {}

AudioEngine::AudioEngine(platform::AudioDevice& device) : impl_(std::make_unique<Impl>(device)) {
    impl_->mixBuffer.reserve(static_cast<std::size_t>(kDeviceChannels) * 4096);
}

AudioEngine::~AudioEngine() { shutdown(); }

bool AudioEngine::init() {
    Impl& s = *impl_;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.stream != nullptr) {
            return true;
        }
    }
    if (!s.device.wasInit()) {
        if (!s.device.initSubSystem()) {
            std::cerr << "[Audio] SDL audio init failed: " << s.device.getError() << '\n';
            return false;
        }
        s.ownsSdlAudio = true;
    }
    platform::AudioStream* stream = s.device.openDeviceStream(s.deviceFormat, &AudioEngine::mixCallback, &s);
    if (stream == nullptr) {
        std::cerr << "[Audio] Open device failed: " << s.device.getError() << '\n';
        if (s.ownsSdlAudio) {
            s.device.quitSubSystem();
            s.ownsSdlAudio = false;
        }
        return false;
    }
    const char* driver = s.device.currentDriver();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stream = stream;
        s.driverName = driver != nullptr ? driver : "unknown";
    }
    if (!s.device.resumeStreamDevice(stream)) {
        std::cerr << "[Audio] Resume failed: " << s.device.getError() << '\n';
        shutdown();
        return false;
    }
    std::cout << "[Audio] Ready: " << s.driverName << " 48kHz stereo F32" << '\n';
    return true;
}

void AudioEngine::shutdown() {
    Impl& s = *impl_;
    platform::AudioStream* stream = nullptr;
    bool quitSubsystem = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.voices.clear();
        s.clips.clear();
        stream = s.stream;
        s.stream = nullptr;
        quitSubsystem = s.ownsSdlAudio;
        s.ownsSdlAudio = false;
    }
    // Closing waits for the audio thread, whose callback takes the lock: never hold it here.
    if (stream != nullptr) {
        s.device.destroyStream(stream);
    }
    if (quitSubsystem) {
        s.device.quitSubSystem();
    }
}

std::uint32_t AudioEngine::loadWav(const std::string& path, const std::string& name) {
    Impl& s = *impl_;
    platform::AudioSpec sourceSpec;
    std::vector<std::uint8_t> sourceBytes;
    std::string error;
    if (!platform::loadWav(path, sourceSpec, sourceBytes, error)) {
        std::cerr << "[Audio] WAV load failed " << path << ": " << error << '\n';
        return 0;
    }
    std::vector<std::uint8_t> converted;
    if (!platform::convertAudioSamples(sourceSpec, sourceBytes, s.deviceFormat, converted, error)) {
        std::cerr << "[Audio] WAV conversion failed " << path << ": " << error << '\n';
        return 0;
    }
    sourceBytes = {};

    AudioClip clip;
    clip.name = name.empty() ? path : name;
    const std::size_t floatCount = converted.size() / sizeof(float);
    clip.frameCount = floatCount / kDeviceChannels;
    const std::size_t frameFloats = static_cast<std::size_t>(clip.frameCount) * kDeviceChannels;
    clip.samples.assign(frameFloats + kDeviceChannels, 0.0f);
    if (frameFloats > 0) {
        std::memcpy(clip.samples.data(), converted.data(), frameFloats * sizeof(float));
        std::copy_n(clip.samples.data() + frameFloats - kDeviceChannels, kDeviceChannels,
                    clip.samples.data() + frameFloats);
    }

    std::lock_guard<std::mutex> guard(s.lock);
    const std::uint32_t id = s.nextClipId++;
    s.clips.emplace(id, std::move(clip));
    return id;
}

std::uint32_t AudioEngine::play(std::uint32_t clipId, std::uint8_t bus, float volume, float pitch, bool loop) {
    return startVoice(clipId, bus, volume, pitch, loop, false, vec3{0.0f, 0.0f, 0.0f}, 1.0f, 24.0f);
}

std::uint32_t AudioEngine::play3D(std::uint32_t clipId, const vec3& position, std::uint8_t bus, float volume,
                                  float pitch, bool loop, float minDistance, float maxDistance) {
    return startVoice(clipId, bus, volume, pitch, loop, true, position, minDistance, maxDistance);
}

std::uint32_t AudioEngine::startVoice(std::uint32_t clipId, std::uint8_t bus, float volume, float pitch, bool loop,
                                      bool positional, const vec3& position, float minDistance, float maxDistance) {
    Impl& s = *impl_;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.stream == nullptr || clipId == 0 || bus >= kAudioBusCount || s.clips.find(clipId) == s.clips.end()) {
        return 0;
    }
    AudioVoice voice;
    voice.voiceId = s.nextVoiceId++;
    voice.clipId = clipId;
    voice.bus = bus;
    voice.volume = volume;
    voice.pitch = pitch;
    voice.loop = loop;
    voice.positional = positional;
    voice.position = position;
    voice.minDistance = minDistance;
    voice.maxDistance = maxDistance;
    s.voices.emplace(voice.voiceId, voice);
    return voice.voiceId;
}

void AudioEngine::stopVoice(std::uint32_t voiceId) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->voices.erase(voiceId);
}

void AudioEngine::setVoiceVolume(std::uint32_t voiceId, float volume) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    const auto it = impl_->voices.find(voiceId);
    if (it != impl_->voices.end()) {
        it->second.volume = std::max(finiteOrZero(volume), 0.0f);
    }
}

void AudioEngine::setBusVolume(std::uint8_t bus, float volume) {
    if (bus >= kAudioBusCount) {
        return;
    }
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->busVolumes[bus] = clamp01(volume);
}

void AudioEngine::setMasterVolume(float volume) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->masterVolume = clamp01(volume);
}

void AudioEngine::setListener(const AudioListener& listener) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->listener = listener;
}

std::size_t AudioEngine::activeVoiceCount() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->voices.size();
}

void AudioEngine::mixCallback(void* userdata, platform::AudioStream* stream, int additionalBytes, int /*totalBytes*/) {
    auto* impl = static_cast<Impl*>(userdata);
    if (impl == nullptr || additionalBytes < 1) {
        return;
    }
    const std::int64_t wantedFrames = (static_cast<std::int64_t>(additionalBytes) + kBytesPerFrame - 1) / kBytesPerFrame;
    const int frames = static_cast<int>(std::max<std::int64_t>(wantedFrames, 1));
    std::vector<float>& out = impl->mixBuffer;
    out.assign(static_cast<std::size_t>(frames) * kDeviceChannels, 0.0f);

    {
        std::lock_guard<std::mutex> guard(impl->lock);
        const AudioListener& listener = impl->listener;
        vec3 forward{listener.forward.x, 0.0f, listener.forward.z};
        const float forwardLength = std::sqrt(forward.x * forward.x + forward.z * forward.z);
        if (!(forwardLength >= 0.0001f)) {
            forward = vec3{0.0f, 0.0f, 1.0f};
        } else {
            forward = vec3{forward.x / forwardLength, 0.0f, forward.z / forwardLength};
        }
        // Right of the listener in the horizontal plane (forward x up, y up, right-handed).
        const vec3 right{-forward.z, 0.0f, forward.x};

        for (auto it = impl->voices.begin(); it != impl->voices.end();) {
            AudioVoice& voice = it->second;
            const auto clipIt = impl->clips.find(voice.clipId);
            if (!voice.active || clipIt == impl->clips.end() || clipIt->second.frameCount == 0) {
                it = impl->voices.erase(it);
                continue;
            }
            float gain = impl->busVolumes[voice.bus] * impl->masterVolume * std::max(finiteOrZero(voice.volume), 0.0f);
            float pan = 0.0f;
            if (voice.positional) {
                const vec3 d = vec3Subtract(voice.position, listener.position);
                const float distance = vec3Length(d);
                const float minD = std::max(voice.minDistance, 0.01f);
                const float maxD = std::max(voice.maxDistance, minD + 0.01f);
                const float t = std::clamp((distance - minD) / (maxD - minD), 0.0f, 1.0f);
                gain *= (1.0f - t) * (1.0f - t);
                const float horizontal = std::sqrt(d.x * d.x + d.z * d.z);
                if (horizontal > 0.0001f) {
                    pan = std::clamp((d.x * right.x + d.z * right.z) / horizontal, -1.0f, 1.0f);
                }
            }
            const float angle = (pan + 1.0f) * kPi / 4.0f;
            float leftGain = gain * std::cos(angle) * kSqrt2;
            float rightGain = gain * std::sin(angle) * kSqrt2;
            // A non-finite position or distance must not reach the device as NaN.
            if (!std::isfinite(leftGain) || !std::isfinite(rightGain)) {
                leftGain = 0.0f;
                rightGain = 0.0f;
            }
            voice.active = mixVoice(clipIt->second, voice, leftGain, rightGain, out.data(), frames);
            if (!voice.active) {
                it = impl->voices.erase(it);
            } else {
                ++it;
            }
        }
    }

    for (float& sample : out) {
        sample = std::tanh(sample);
    }
    impl->device.putStreamData(stream, out.data(), frames * kBytesPerFrame);
}

}  // namespace velmor
