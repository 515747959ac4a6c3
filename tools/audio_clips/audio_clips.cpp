// Synthesises the game's built-in prototype sounds into a directory as 48 kHz 16-bit WAV files:
// the facility hum, the interaction loop and cues, the mission-complete sting, and the metal
// footsteps, jumps and landings. Everything is deterministic, so every build makes the same files.
//
//   velmor_audio_clips <output directory>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kTwoPi = 6.283185307179586476925;

double seconds(std::size_t frame) { return static_cast<double>(frame) / kRate; }
std::size_t frames(double s) { return static_cast<std::size_t>(std::llround(s * kRate)); }

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    double noise() { return unit() * 2.0 - 1.0; }

private:
    std::uint64_t state_;
};

struct Clip {
    int channels = 1;
    std::vector<double> left;
    std::vector<double> right;  // only for stereo

    Clip(int ch, std::size_t n) : channels(ch), left(n, 0.0), right(ch == 2 ? n : 0, 0.0) {}
    std::size_t size() const { return left.size(); }
    void add(std::size_t i, double l, double r) {
        if (i >= left.size()) return;
        left[i] += l;
        if (channels == 2) right[i] += r;
    }
    void add(std::size_t i, double v) { add(i, v, v); }
};

// Second-order filter (RBJ cookbook), direct form I.
class Biquad {
public:
    static Biquad lowpass(double freq, double q) { return make(freq, q, 0); }
    static Biquad highpass(double freq, double q) { return make(freq, q, 1); }
    static Biquad bandpass(double freq, double q) { return make(freq, q, 2); }

    double process(double x) {
        const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    static Biquad make(double freq, double q, int kind) {
        const double w = kTwoPi * freq / kRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        double b0 = 0, b1 = 0, b2 = 0;
        if (kind == 0) {
            b0 = (1 - c) / 2;
            b1 = 1 - c;
            b2 = (1 - c) / 2;
        } else if (kind == 1) {
            b0 = (1 + c) / 2;
            b1 = -(1 + c);
            b2 = (1 + c) / 2;
        } else {
            b0 = alpha;
            b1 = 0;
            b2 = -alpha;
        }
        const double a0 = 1 + alpha;
        Biquad f;
        f.b0_ = b0 / a0;
        f.b1_ = b1 / a0;
        f.b2_ = b2 / a0;
        f.a1_ = -2 * c / a0;
        f.a2_ = (1 - alpha) / a0;
        return f;
    }
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// Runs a filter over the signal as if it repeated forever, so a loop filtered this way has no seam:
// the first pass only settles the filter's state on the signal's own end.
std::vector<double> filterCircular(const std::vector<double>& in, Biquad filter) {
    for (double x : in) filter.process(x);
    std::vector<double> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = filter.process(in[i]);
    return out;
}

// One struck mode of a metal plate: a damped sinusoid.
struct Mode {
    double freq;
    double amp;
    double decay;  // seconds to fall by 1/e
};

void strike(Clip& clip, double at, const std::vector<Mode>& modes, double gain, Random& rng) {
    const std::size_t start = frames(at);
    for (const Mode& m : modes) {
        const double phase = rng.range(0.0, kTwoPi);
        const std::size_t length = std::min(clip.size() - std::min(start, clip.size()), frames(m.decay * 7.0));
        for (std::size_t i = 0; i < length; ++i) {
            const double t = seconds(i);
            // A 0.4 ms rise keeps the strike from clicking while staying sharp.
            const double attack = std::min(1.0, t / 0.0004);
            clip.add(start + i, gain * m.amp * attack * std::exp(-t / m.decay) * std::sin(kTwoPi * m.freq * t + phase));
        }
    }
}

// Low body thump of a foot on a deck: a sine that drops in pitch as it dies.
void thump(Clip& clip, double at, double freq, double drop, double decay, double gain) {
    const std::size_t start = frames(at);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames(decay * 6.0) && start + i < clip.size(); ++i) {
        const double t = seconds(i);
        const double f = freq * (1.0 + drop * std::exp(-t / 0.012));
        phase += kTwoPi * f / kRate;
        const double attack = std::min(1.0, t / 0.001);
        clip.add(start + i, gain * attack * std::exp(-t / decay) * std::sin(phase));
    }
}

// A burst of filtered noise with an exponential tail (contact grit, scuffs, rattles).
void noiseBurst(Clip& clip, double at, double attack, double decay, Biquad filter, double gain, Random& rng,
                double stereoSpread = 0.0) {
    const std::size_t start = frames(at);
    for (std::size_t i = 0; i < frames(attack + decay * 6.0) && start + i < clip.size(); ++i) {
        const double t = seconds(i);
        const double env = (t < attack ? t / attack : std::exp(-(t - attack) / decay));
        const double v = gain * env * filter.process(rng.noise());
        clip.add(start + i, v * (1.0 - stereoSpread), v * (1.0 + stereoSpread));
    }
}

// A bell-like note: a few partials, the upper ones dying sooner.
void bell(Clip& clip, double at, double freq, double length, double gain, double pan) {
    static constexpr std::array<double, 5> ratios{1.0, 2.0, 3.01, 4.17, 5.43};
    static constexpr std::array<double, 5> amps{1.0, 0.42, 0.16, 0.08, 0.035};
    const std::size_t start = frames(at);
    const double leftGain = std::cos((pan + 1.0) * kTwoPi / 8.0) * std::sqrt(2.0);
    const double rightGain = std::sin((pan + 1.0) * kTwoPi / 8.0) * std::sqrt(2.0);
    for (std::size_t i = 0; i < frames(length) && start + i < clip.size(); ++i) {
        const double t = seconds(i);
        const double attack = std::min(1.0, t / 0.004);
        double v = 0.0;
        for (std::size_t p = 0; p < ratios.size(); ++p) {
            const double decay = length * 0.28 / (1.0 + 0.9 * static_cast<double>(p));
            v += amps[p] * std::exp(-t / decay) * std::sin(kTwoPi * freq * ratios[p] * t);
        }
        v *= gain * attack;
        clip.add(start + i, v * leftGain, v * rightGain);
    }
}

double noteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Peak-normalises, then fades the last few milliseconds of one-shots to exact silence.
void finish(Clip& clip, double peak, bool fadeOut) {
    double maxAbs = 1e-12;
    for (std::size_t i = 0; i < clip.size(); ++i) {
        maxAbs = std::max(maxAbs, std::fabs(clip.left[i]));
        if (clip.channels == 2) maxAbs = std::max(maxAbs, std::fabs(clip.right[i]));
    }
    const double scale = peak / maxAbs;
    const std::size_t fade = fadeOut ? std::min(clip.size(), frames(0.012)) : 0;
    for (std::size_t i = 0; i < clip.size(); ++i) {
        double g = scale;
        if (i + fade >= clip.size() && fade > 0) {
            const double x = static_cast<double>(clip.size() - 1 - i) / static_cast<double>(fade);
            g *= 0.5 - 0.5 * std::cos(x * kTwoPi / 2.0);
        }
        clip.left[i] *= g;
        if (clip.channels == 2) clip.right[i] *= g;
    }
}

bool writeWav(const std::filesystem::path& path, const Clip& clip, std::uint64_t ditherSeed) {
    Random dither(ditherSeed);
    std::vector<std::uint8_t> data;
    data.reserve(clip.size() * clip.channels * 2);
    auto put = [&](double v) {
        // Triangular dither keeps the quiet tails free of truncation distortion.
        const double d = (dither.unit() - dither.unit());
        const long q = std::lround(std::clamp(v * 32767.0 + d, -32768.0, 32767.0));
        const auto s = static_cast<std::int16_t>(q);
        data.push_back(static_cast<std::uint8_t>(s & 0xff));
        data.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
    };
    for (std::size_t i = 0; i < clip.size(); ++i) {
        put(clip.left[i]);
        if (clip.channels == 2) put(clip.right[i]);
    }
    const auto tmp = std::filesystem::path(path.string() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        auto u32 = [&](std::uint32_t v) {
            for (int b = 0; b < 4; ++b) out.put(static_cast<char>((v >> (8 * b)) & 0xff));
        };
        auto u16 = [&](std::uint16_t v) {
            out.put(static_cast<char>(v & 0xff));
            out.put(static_cast<char>(v >> 8));
        };
        const auto blockAlign = static_cast<std::uint16_t>(clip.channels * 2);
        out.write("RIFF", 4);
        u32(static_cast<std::uint32_t>(36 + data.size()));
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(static_cast<std::uint16_t>(clip.channels));
        u32(kRate);
        u32(static_cast<std::uint32_t>(kRate) * blockAlign);
        u16(blockAlign);
        u16(16);
        out.write("data", 4);
        u32(static_cast<std::uint32_t>(data.size()));
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

// ---------------------------------------------------------------------------------------------
// The sounds.

// A deep electrical hum with a slow throb and ventilation air. Every periodic part completes a whole
// number of cycles in the clip and the air is filtered circularly, so the end runs into the start.
Clip facilityHum() {
    constexpr double kLength = 6.0;
    const std::size_t n = frames(kLength);
    Clip clip(1, n);
    struct Partial {
        double freq;  // a multiple of 1/6 Hz
        double amp;
    };
    const Partial partials[] = {{50.0, 1.0},   {100.0, 0.55}, {150.0, 0.32}, {200.0, 0.16}, {250.0, 0.07},
                                {300.0, 0.09}, {100.5, 0.30}, {49.5, 0.35},  {400.0, 0.03}};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = seconds(i);
        double v = 0.0;
        for (const Partial& p : partials) v += p.amp * std::sin(kTwoPi * p.freq * t);
        // Slow breathing of the machinery: two swells per loop.
        v *= 0.82 + 0.18 * std::sin(kTwoPi * (1.0 / 3.0) * t);
        clip.left[i] = v;
    }
    // Air through ducts: low rumble plus a faint band of hiss, swelling once per loop.
    Random rng(0x4855u);
    std::vector<double> noise(n);
    for (double& x : noise) x = rng.noise();
    const std::vector<double> rumble = filterCircular(filterCircular(noise, Biquad::lowpass(180.0, 0.7)),
                                                      Biquad::lowpass(260.0, 0.7));
    const std::vector<double> hiss = filterCircular(noise, Biquad::bandpass(1400.0, 0.8));
    // A thin coil whine with a gentle wobble whose phase returns to zero at the loop point.
    for (std::size_t i = 0; i < n; ++i) {
        const double t = seconds(i);
        const double swell = 0.75 + 0.25 * std::sin(kTwoPi * (1.0 / 6.0) * t + 1.0);
        const double whine = 0.018 * std::sin(kTwoPi * 1200.0 * t + 0.8 * std::sin(kTwoPi * 0.5 * t));
        clip.left[i] += 2.6 * rumble[i] * swell + 0.05 * hiss[i] * swell + whine;
    }
    finish(clip, 0.70, false);
    return clip;
}

// Soft, steady working sound while an interaction is held: a warm two-tone pad with a gentle pulse
// and a slow shimmer between the ears. Two seconds, every rate a multiple of 0.5 Hz.
Clip interactionLoop() {
    constexpr double kLength = 2.0;
    const std::size_t n = frames(kLength);
    Clip clip(2, n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = seconds(i);
        const double pulse = 0.62 + 0.38 * (0.5 + 0.5 * std::sin(kTwoPi * 4.0 * t - kTwoPi / 4.0));
        const double shimmer = std::sin(kTwoPi * 0.5 * t);
        const double base = std::sin(kTwoPi * 523.5 * t) + 0.22 * std::sin(kTwoPi * 1047.0 * t);
        const double fifth = 0.55 * std::sin(kTwoPi * 784.5 * t) + 0.1 * std::sin(kTwoPi * 1569.0 * t);
        const double low = 0.35 * std::sin(kTwoPi * 261.5 * t);
        // A quiet high ping on every pulse, like a scanner tick.
        // A 3 ms rise keeps the tick a soft ping rather than a click.
        const double tickPhase = std::fmod(t * 4.0, 1.0) / 4.0;
        const double tickRise = std::min(1.0, tickPhase / 0.003);
        const double tick = 0.18 * tickRise * std::exp(-tickPhase / 0.012) * std::sin(kTwoPi * 2093.0 * t);
        const double left = pulse * (base + fifth * (0.8 - 0.2 * shimmer) + low) + tick * (1.0 - 0.4 * shimmer);
        const double right = pulse * (base + fifth * (0.8 + 0.2 * shimmer) + low) + tick * (1.0 + 0.4 * shimmer);
        clip.left[i] = left;
        clip.right[i] = right;
    }
    finish(clip, 0.42, false);
    return clip;
}

// Three quick bell notes climbing a major triad to the octave.
Clip interactionComplete() {
    Clip clip(2, frames(1.3));
    const int notes[] = {76, 80, 83, 88};  // E5 G#5 B5 E6
    for (int k = 0; k < 4; ++k) {
        bell(clip, 0.075 * k, noteHz(notes[k]), 1.3 - 0.075 * k, k == 3 ? 1.0 : 0.8, -0.35 + 0.23 * k);
    }
    finish(clip, 0.80, true);
    return clip;
}

// Two soft notes falling a fourth, each bending down as it fades: the action was let go.
Clip interactionCancel() {
    Clip clip(2, frames(0.5));
    struct Note {
        double at;
        double freq;
        double length;
    };
    for (const Note& note : {Note{0.0, noteHz(69), 0.2}, Note{0.11, noteHz(64), 0.36}}) {
        const std::size_t start = frames(note.at);
        double phase = 0.0;
        Biquad tone = Biquad::lowpass(1800.0, 0.7);
        for (std::size_t i = 0; i < frames(note.length) && start + i < clip.size(); ++i) {
            const double t = seconds(i);
            const double f = note.freq * (1.0 - 0.06 * (t / note.length));
            phase += kTwoPi * f / kRate;
            // Odd harmonics give a hollow, muted square-like tone.
            const double raw = std::sin(phase) + std::sin(3 * phase) / 5.0 + std::sin(5 * phase) / 12.0;
            // Each note closes with a short raised-cosine release so its cut-off does not click.
            const double release = std::min(1.0, (note.length - t) / 0.03);
            const double env = std::min(1.0, t / 0.006) * std::exp(-t / (note.length * 0.35)) *
                               (0.5 - 0.5 * std::cos(release * kTwoPi / 2.0));
            const double v = tone.process(raw) * env;
            clip.add(start + i, v * 1.05, v * 0.95);
        }
    }
    finish(clip, 0.70, true);
    return clip;
}

// A short fanfare: low boom, a swelling chord and a bell arpeggio that climbs and rings out.
Clip missionComplete() {
    constexpr double kLength = 3.2;
    Clip clip(2, frames(kLength));
    thump(clip, 0.0, 65.4, 0.6, 0.35, 0.9);
    // Pad: detuned saw-like voices of C major, low-passed, slow attack.
    const int chord[] = {48, 55, 60, 64, 67};
    Biquad padLeft = Biquad::lowpass(2200.0, 0.6);
    Biquad padRight = Biquad::lowpass(2200.0, 0.6);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        const double t = seconds(i);
        const double env = std::min(1.0, t / 0.35) * std::exp(-std::max(0.0, t - 0.6) / 0.9);
        double l = 0.0, r = 0.0;
        for (int note : chord) {
            const double f = noteHz(note);
            for (int h = 1; h <= 6; ++h) {
                l += std::sin(kTwoPi * f * 1.0015 * h * t) / h;
                r += std::sin(kTwoPi * f * 0.9985 * h * t) / h;
            }
        }
        clip.add(i, 0.09 * env * padLeft.process(l), 0.09 * env * padRight.process(r));
    }
    const int arpeggio[] = {72, 76, 79, 84, 88, 91};  // C5 E5 G5 C6 E6 G6
    for (int k = 0; k < 6; ++k) {
        bell(clip, 0.12 + 0.085 * k, noteHz(arpeggio[k]), kLength - 0.12 - 0.085 * k, 0.55, -0.5 + 0.2 * k);
    }
    bell(clip, 0.12 + 0.085 * 6, noteHz(96), 2.2, 0.5, 0.0);  // C7 sparkle on top
    finish(clip, 0.85, true);
    return clip;
}

// Plate modes of the station's grated metal floor; each step scales and detunes them a little.
std::vector<Mode> deckModes(Random& rng, double scale, double decayScale) {
    const Mode base[] = {{310, 0.55, 0.060}, {740, 0.70, 0.050}, {1290, 0.55, 0.040}, {2030, 0.40, 0.032},
                         {2870, 0.30, 0.026}, {3960, 0.20, 0.020}, {5420, 0.12, 0.015}};
    std::vector<Mode> modes;
    for (const Mode& m : base) {
        modes.push_back({m.freq * scale * rng.range(0.96, 1.04), m.amp * rng.range(0.6, 1.2),
                         m.decay * decayScale * rng.range(0.8, 1.2)});
    }
    return modes;
}

// Heel then toe on a metal deck, with a little grit: n picks one of six variations.
Clip footstep(int n) {
    Random rng(0xF00700u + static_cast<std::uint64_t>(n) * 7919u);
    Clip clip(1, frames(0.34));
    const double scale = std::array<double, 6>{1.0, 0.93, 1.07, 0.97, 1.12, 0.89}[n - 1];
    const double decay = std::array<double, 6>{1.0, 1.15, 0.9, 1.25, 0.85, 1.1}[n - 1];
    const double toeDelay = std::array<double, 6>{0.048, 0.062, 0.041, 0.071, 0.055, 0.066}[n - 1];

    thump(clip, 0.0, rng.range(85.0, 110.0), 0.8, 0.018, 0.55);
    strike(clip, 0.0, deckModes(rng, scale, decay), 0.8, rng);
    noiseBurst(clip, 0.0, 0.0005, 0.004, Biquad::highpass(1800.0, 0.7), 0.6, rng);

    thump(clip, toeDelay, rng.range(120.0, 150.0), 0.6, 0.012, 0.25);
    strike(clip, toeDelay, deckModes(rng, scale * 1.06, decay * 0.8), 0.42, rng);
    noiseBurst(clip, toeDelay, 0.0005, 0.003, Biquad::highpass(2500.0, 0.7), 0.3, rng);

    // Loose grating rattling in its frame just after the step.
    const int rattles = 2 + static_cast<int>(rng.unit() * 3.0);
    for (int k = 0; k < rattles; ++k) {
        noiseBurst(clip, rng.range(0.012, 0.11), 0.0003, 0.0025, Biquad::bandpass(rng.range(3000.0, 5200.0), 3.0),
                   rng.range(0.08, 0.18), rng);
    }
    finish(clip, 0.90, true);
    return clip;
}

// Push-off: a shoe scuffing the deck, a light clank of the plate springing back and a breath of air.
Clip jump(int n) {
    Random rng(0x1D4Au + static_cast<std::uint64_t>(n) * 104729u);
    Clip clip(1, frames(0.45));
    const double scale = n == 1 ? 1.0 : 1.09;
    noiseBurst(clip, 0.0, 0.012, 0.035, Biquad::bandpass(n == 1 ? 1300.0 : 1650.0, 1.1), 0.9, rng);
    thump(clip, 0.006, rng.range(75.0, 95.0), 0.5, 0.03, 0.6);
    strike(clip, 0.01, deckModes(rng, scale * 1.1, 0.9), 0.35, rng);
    // The plate springs back a moment later, lighter.
    strike(clip, 0.085, deckModes(rng, scale * 1.18, 0.6), 0.12, rng);
    Biquad air = Biquad::lowpass(700.0, 0.6);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        const double t = seconds(i);
        const double env = std::sin(std::min(1.0, t / 0.3) * kTwoPi / 2.0);
        clip.add(i, 0.35 * env * air.process(rng.noise()));
    }
    finish(clip, 0.85, true);
    return clip;
}

// Both boots landing hard: a deep impact, the deck ringing and the grating rattling.
Clip landing(int n) {
    Random rng(0x1A4Du + static_cast<std::uint64_t>(n) * 15485863u);
    Clip clip(1, frames(0.8));
    const double scale = std::array<double, 3>{1.0, 0.92, 1.08}[n - 1];
    const double secondFoot = std::array<double, 3>{0.018, 0.026, 0.012}[n - 1];
    thump(clip, 0.0, rng.range(52.0, 62.0), 1.2, 0.075, 0.85);
    strike(clip, 0.0, deckModes(rng, scale * 0.82, 2.6), 0.85, rng);
    noiseBurst(clip, 0.0, 0.0006, 0.007, Biquad::highpass(1200.0, 0.7), 0.6, rng);
    thump(clip, secondFoot, rng.range(60.0, 72.0), 1.0, 0.06, 0.7);
    strike(clip, secondFoot, deckModes(rng, scale * 0.9, 2.0), 0.45, rng);
    noiseBurst(clip, secondFoot, 0.0006, 0.006, Biquad::highpass(1500.0, 0.7), 0.4, rng);
    // Rattle tail: many small knocks, thinning out.
    for (int k = 0; k < 14; ++k) {
        const double at = 0.02 + 0.2 * std::pow(rng.unit(), 1.6);
        noiseBurst(clip, at, 0.0003, 0.003, Biquad::bandpass(rng.range(2200.0, 4800.0), 2.5),
                   rng.range(0.05, 0.16) * (1.0 - at * 3.0), rng);
    }
    finish(clip, 0.92, true);
    return clip;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: velmor_audio_clips <output directory>\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::cerr << "[audio_clips] cannot create " << dir.string() << ": " << ec.message() << '\n';
        return 1;
    }
    struct Job {
        std::string file;
        std::function<Clip()> make;
    };
    std::vector<Job> jobs = {
        {"facility_hum.wav", facilityHum},
        {"interaction_loop.wav", interactionLoop},
        {"interaction_complete.wav", interactionComplete},
        {"interaction_cancel.wav", interactionCancel},
        {"mission_complete.wav", missionComplete},
    };
    for (int n = 1; n <= 6; ++n) jobs.push_back({"footstep_metal_" + std::to_string(n) + ".wav", [n] { return footstep(n); }});
    for (int n = 1; n <= 2; ++n) jobs.push_back({"jump_metal_" + std::to_string(n) + ".wav", [n] { return jump(n); }});
    for (int n = 1; n <= 3; ++n) jobs.push_back({"land_metal_" + std::to_string(n) + ".wav", [n] { return landing(n); }});

    std::uint64_t seed = 1;
    for (const Job& job : jobs) {
        if (!writeWav(dir / job.file, job.make(), seed++)) {
            std::cerr << "[audio_clips] cannot write " << (dir / job.file).string() << '\n';
            return 1;
        }
    }
    return 0;
}
