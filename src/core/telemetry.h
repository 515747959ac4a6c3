#pragma once

// The telemetry file "NorvastelTelemetry.jsonl" beside the executable: one JSON object per line, at
// most one line every 0.25 s of game time, sampled after the frame's world update.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/math.h"

namespace velmor {

inline constexpr const char* kTelemetryFileName = "NorvastelTelemetry.jsonl";
inline constexpr double kTelemetryIntervalSeconds = 0.25;

// What one line records; the frame callback fills it from the world, the input and the mixer.
struct TelemetrySample {
    double t = 0.0;  // game seconds since the run loop started
    vec3 position{};  // eye position, metres
    float speed = 0.0f;  // horizontal, m/s
    float verticalVelocity = 0.0f;
    bool grounded = false;
    uint64_t collisions = 0;
    uint64_t jumps = 0;
    uint64_t interactions = 0;
    int32_t restored = 0;  // restored base systems, 0..3
    bool containment = false;
    bool w = false;
    bool a = false;
    bool s = false;
    bool d = false;
    bool jump = false;
    bool interact = false;
    bool interactHeld = false;
    bool interactionActive = false;
    float interactionProgress = 0.0f;  // 0..1
    uint64_t audioVoices = 0;  // 0 while the audio device is closed
};

// One line with its closing "}\n"; floats in fixed notation with four decimals, independent of locale.
std::string formatTelemetryLine(const TelemetrySample& sample);

class TelemetryWriter {
public:
    TelemetryWriter() = default;
    // Creates or truncates the file. A file that cannot be created leaves the writer failed: every
    // later line is dropped and the game goes on.
    explicit TelemetryWriter(const std::filesystem::path& path);

    bool open(const std::filesystem::path& path);
    bool good() const { return stream_.is_open() && stream_.good(); }

    // Writes `sample` and flushes when at least 0.25 s of game time has gathered in `accumulator`,
    // which then restarts from 0 (not 0.25 less). Returns whether a line was written.
    bool writeIfDue(double& accumulator, const TelemetrySample& sample);

private:
    std::ofstream stream_;
};

}  // namespace velmor
