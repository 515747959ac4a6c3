#include "audio/audio_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Within a run the cursor is kept as 32.32 fixed point relative to the run's first frame: the
// per-frame step is then one integer add instead of a chain of dependent double additions, and the
// run length is exact, so no index ever needs a bounds check inside the loop.
constexpr double kFixedOne = 4294967296.0;
constexpr float kFixedFraction = 1.0f / 4294967296.0f;

// Adds n frames of the clip, linearly interpolated from frame k0 plus pos, into out.
inline void mixPlainRun(const float* samples, std::int64_t k0, std::uint64_t pos, std::uint64_t step, float leftGain,
                        float rightGain, float* out, int n) {
    const float* base = samples + 2 * k0;
    int j = 0;
#if defined(__SSE2__)
    // Four output frames per step. Each 4-float load holds a frame and its neighbour (L R L' R'), so
    // one subtract and one multiply-add interpolate both channels of two frames. The fractions live in
    // a vector of their own: the low 32 bits of pos + j x step wrap exactly like the fixed-point cursor.
    const __m128 gains = _mm_setr_ps(leftGain, rightGain, leftGain, rightGain);
    const std::uint32_t stepLow = static_cast<std::uint32_t>(step);
    __m128i fractions = _mm_setr_epi32(static_cast<int>(static_cast<std::uint32_t>(pos)),
                                       static_cast<int>(static_cast<std::uint32_t>(pos) + stepLow),
                                       static_cast<int>(static_cast<std::uint32_t>(pos) + 2u * stepLow),
                                       static_cast<int>(static_cast<std::uint32_t>(pos) + 3u * stepLow));
    const __m128i fractionStep = _mm_set1_epi32(static_cast<int>(4u * stepLow));
    const __m128 fractionScale = _mm_set1_ps(1.0f / 2147483648.0f);
    for (; j + 3 < n; j += 4) {
        const std::uint64_t p1 = pos + step;
        const std::uint64_t p2 = p1 + step;
        const std::uint64_t p3 = p2 + step;
        const __m128 a0 = _mm_loadu_ps(base + 2 * (pos >> 32));
        const __m128 a1 = _mm_loadu_ps(base + 2 * (p1 >> 32));
        const __m128 a2 = _mm_loadu_ps(base + 2 * (p2 >> 32));
        const __m128 a3 = _mm_loadu_ps(base + 2 * (p3 >> 32));
        // Unsigned 32-bit fractions, halved to fit the signed conversion, then scaled back.
        const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(fractions, 1)), fractionScale);
        const __m128 f01 = _mm_unpacklo_ps(f, f);
        const __m128 f23 = _mm_unpackhi_ps(f, f);
        const __m128 current01 = _mm_movelh_ps(a0, a1);
        const __m128 next01 = _mm_movehl_ps(a1, a0);
        const __m128 current23 = _mm_movelh_ps(a2, a3);
        const __m128 next23 = _mm_movehl_ps(a3, a2);
        const __m128 v01 = _mm_add_ps(current01, _mm_mul_ps(_mm_sub_ps(next01, current01), f01));
        const __m128 v23 = _mm_add_ps(current23, _mm_mul_ps(_mm_sub_ps(next23, current23), f23));
        float* o = out + 2 * j;
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(v01, gains)));
        _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(v23, gains)));
        fractions = _mm_add_epi32(fractions, fractionStep);
        pos = p3 + step;
    }
#endif
    for (; j < n; ++j) {
        const float* a = base + 2 * (pos >> 32);
        const float f = static_cast<float>(static_cast<std::uint32_t>(pos)) * kFixedFraction;
        out[2 * j] += (a[0] + (a[2] - a[0]) * f) * leftGain;
        out[2 * j + 1] += (a[1] + (a[3] - a[1]) * f) * rightGain;
        pos += step;
    }
}

// The loop's tail, faded into the head so the wrap lands on audio the listener already heard start.
// The head position u = c - tailStart shares the cursor's fraction, so both reads use one weight f.
inline void mixTailRun(const float* samples, std::int64_t k0, std::int64_t tailStart, float crossfadeFrames,
                       std::uint64_t pos, std::uint64_t step, float leftGain, float rightGain, float* out, int n) {
    const float* tail = samples + 2 * k0;
    const float* head = samples + 2 * (k0 - tailStart);
    const float headStart = static_cast<float>(k0 - tailStart);
    const float inverseCrossfade = 1.0f / crossfadeFrames;
    for (int j = 0; j < n; ++j) {
        const std::uint64_t whole = pos >> 32;
        const float f = static_cast<float>(static_cast<std::uint32_t>(pos)) * kFixedFraction;
        const float* a = tail + 2 * whole;
        const float* h = head + 2 * whole;
        const float left = a[0] + (a[2] - a[0]) * f;
        const float right = a[1] + (a[3] - a[1]) * f;
        const float headLeft = h[0] + (h[2] - h[0]) * f;
        const float headRight = h[1] + (h[3] - h[1]) * f;
        const float w = std::min((headStart + static_cast<float>(whole) + f) * inverseCrossfade, 1.0f);
        out[2 * j] += (headLeft * w + left * (1.0f - w)) * leftGain;
        out[2 * j + 1] += (headRight * w + right * (1.0f - w)) * rightGain;
        pos += step;
    }
}

// Mixes one voice into frames stereo frames of out; returns false when a one-shot voice ended.
bool mixVoice(const AudioClip& clip, AudioVoice& voice, float leftGain, float rightGain, float* out, int frames) {
    const std::uint64_t n64 = clip.frameCount;
    const double total = static_cast<double>(n64);
    const float pitch = std::isfinite(voice.pitch) ? voice.pitch : 1.0f;
    const double rate = static_cast<double>(std::clamp(pitch, kMinPitch, kMaxPitch));
    const std::uint64_t step = static_cast<std::uint64_t>(std::llround(rate * kFixedOne));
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
        const std::int64_t k0 = static_cast<std::int64_t>(c);
        const std::uint64_t pos = std::min(static_cast<std::uint64_t>((c - static_cast<double>(k0)) * kFixedOne),
                                           static_cast<std::uint64_t>(kFixedOne) - 1);
        const bool inTail = crossfade > 0 && k0 >= tailStart;
        const std::int64_t boundary = (crossfade > 0 && !inTail) ? tailStart : static_cast<std::int64_t>(n64);
        // Frames until the cursor reaches the next region (tail or end): at least one, since k0 < boundary.
        const int remaining = frames - i;
        int run = remaining;
        const std::uint64_t framesToBoundary = static_cast<std::uint64_t>(boundary - k0);
        if (framesToBoundary <= static_cast<std::uint64_t>(remaining) * 4u + 1u) {
            const std::uint64_t distance = (framesToBoundary << 32) - pos;
            const std::uint64_t steps = (distance + step - 1) / step;
            run = static_cast<int>(std::min<std::uint64_t>(steps, static_cast<std::uint64_t>(remaining)));
        }
        float* target = out + 2 * i;
        if (!silent) {
            if (inTail) {
                mixTailRun(samples, k0, tailStart, static_cast<float>(crossfade), pos, step, leftGain, rightGain,
                           target, run);
            } else {
                mixPlainRun(samples, k0, pos, step, leftGain, rightGain, target, run);
            }
        }
        const std::uint64_t end = pos + static_cast<std::uint64_t>(run) * step;
        c = static_cast<double>(k0) + static_cast<double>(end >> 32) +
            static_cast<double>(end & 0xffffffffull) / kFixedOne;
        i += run;
    }
    voice.cursor = c;
    return true;
}

// tanh over the whole block. libm's tanhf costs about as much per sample as mixing several voices,
// so this is the single-precision approximation of the classic Cephes library (within a few ulp of
// tanh): an odd polynomial near zero, 1 - 2 / (exp(2|x|) + 1) elsewhere. Beyond |x| = 9, tanh rounds
// to 1 in float, which also keeps exp far from overflow.
inline float softClipScalar(float x) {
    // Written so that NaN also clips to full scale, like the vector path.
    const float ax = std::fabs(x) < 9.0f ? std::fabs(x) : 9.0f;
    float y;
    if (ax < 0.625f) {
        const float z = x * x;
        y = ((((-5.70498872745e-3f * z + 2.06390887954e-2f) * z - 5.37397155531e-2f) * z + 1.33314422036e-1f) * z -
             3.33332819422e-1f) * z * ax + ax;
    } else {
        y = 1.0f - 2.0f / (std::exp(2.0f * ax) + 1.0f);
    }
    return std::copysign(y, x);
}

void softClip(float* samples, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 signMask = _mm_set1_ps(-0.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(samples + i);
        const __m128 sign = _mm_and_ps(x, signMask);
        // minps returns its second operand for NaN, so a NaN sum clips to full scale instead of spreading.
        const __m128 ax = _mm_min_ps(_mm_andnot_ps(signMask, x), _mm_set1_ps(9.0f));

        // Small |x|: odd polynomial.
        const __m128 z = _mm_mul_ps(ax, ax);
        __m128 p = _mm_set1_ps(-5.70498872745e-3f);
        p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(2.06390887954e-2f));
        p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-5.37397155531e-2f));
        p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.33314422036e-1f));
        p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-3.33332819422e-1f));
        const __m128 small = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), ax), ax);

        // Larger |x|: exp(2|x|) by range reduction to r in [-ln2/2, ln2/2] and a degree-6 polynomial.
        const __m128 v = _mm_add_ps(ax, ax);
        const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(v, _mm_set1_ps(1.44269504088896341f)));
        const __m128 nf = _mm_cvtepi32_ps(n);
        __m128 r = _mm_sub_ps(v, _mm_mul_ps(nf, _mm_set1_ps(0.693359375f)));
        r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(-2.12194440e-4f)));
        __m128 e = _mm_set1_ps(1.9875691500e-4f);
        e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(1.3981999507e-3f));
        e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(8.3334519073e-3f));
        e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(4.1665795894e-2f));
        e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(1.6666665459e-1f));
        e = _mm_add_ps(_mm_mul_ps(e, r), _mm_set1_ps(5.0000001201e-1f));
        e = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(e, r), r), r), _mm_set1_ps(1.0f));
        const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
        const __m128 expV = _mm_mul_ps(e, scale);
        const __m128 large =
            _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(expV, _mm_set1_ps(1.0f))));

        const __m128 useSmall = _mm_cmplt_ps(ax, _mm_set1_ps(0.625f));
        const __m128 y = _mm_or_ps(_mm_and_ps(useSmall, small), _mm_andnot_ps(useSmall, large));
        _mm_storeu_ps(samples + i, _mm_or_ps(y, sign));
    }
#endif
    for (; i < count; ++i) {
        samples[i] = softClipScalar(samples[i]);
    }
}

}  // namespace

struct AudioEngine::Impl {
    explicit Impl(platform::AudioDevice& d) : device(d) {}

    platform::AudioDevice& device;
    platform::AudioStream* stream = nullptr;  // null while the engine is closed
    const platform::AudioSpec deviceFormat{platform::AudioSampleFormat::F32, kDeviceChannels, kDeviceRate};
    std::string driverName;
    mutable std::mutex lock;
    // Neither table has a count limit: clips live until shutdown (the game loads sixteen built-in ones
    // plus what generated audio delivers), voices until stopped or finished; each costs one mix pass.
    std::unordered_map<std::uint32_t, AudioClip> clips;
    std::unordered_map<std::uint32_t, AudioVoice> voices;
    std::uint32_t nextClipId = 1;   // only grows; 0 means none
    std::uint32_t nextVoiceId = 1;  // only grows; 0 means none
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
        // A float WAV can carry NaN or infinity; the mixer would pass it straight to the device.
        for (std::size_t i = 0; i < frameFloats; ++i) {
            if (!std::isfinite(clip.samples[i])) {
                clip.samples[i] = 0.0f;
            }
        }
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

    softClip(out.data(), out.size());
    impl->device.putStreamData(stream, out.data(), frames * kBytesPerFrame);
}

}  // namespace velmor
