/*
 * Turns one TelemetrySample into a single JSON line and appends such lines to a file at a fixed
 * game-time interval. TelemetryWriter owns the stream: open truncates the file, and writeIfDue
 * formats, writes and flushes each due line, so earlier lines are already handed to the file when
 * a later one is written.
 */
#include "core/telemetry.h"

#include <locale>
#include <sstream>

namespace velmor {

std::string formatTelemetryLine(const TelemetrySample& s) {
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point and adds no digit grouping, so the JSON
    // stays parseable under any user locale.
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(4);
    // grounded, containment and interactionActive are written as JSON true/false, while the key
    // flags are written as the numbers 0 and 1.
    const auto word = [](bool value) { return value ? "true" : "false"; };
    const auto bit = [](bool value) { return value ? 1 : 0; };
    out << "{\"t\":" << s.t << ",\"x\":" << s.position.x << ",\"y\":" << s.position.y << ",\"z\":" << s.position.z
        << ",\"speed\":" << s.speed << ",\"vy\":" << s.verticalVelocity << ",\"grounded\":" << word(s.grounded)
        << ",\"collisions\":" << s.collisions << ",\"jumps\":" << s.jumps << ",\"interactions\":" << s.interactions
        << ",\"restored\":" << s.restored << ",\"containment\":" << word(s.containment) << ",\"w\":" << bit(s.w)
        << ",\"a\":" << bit(s.a) << ",\"s\":" << bit(s.s) << ",\"d\":" << bit(s.d) << ",\"jump\":" << bit(s.jump)
        << ",\"interact\":" << bit(s.interact) << ",\"interactHeld\":" << bit(s.interactHeld)
        << ",\"interactionActive\":" << word(s.interactionActive)
        << ",\"interactionProgress\":" << s.interactionProgress << ",\"audioVoices\":" << s.audioVoices << "}\n";
    return out.str();
}

TelemetryWriter::TelemetryWriter(const std::filesystem::path& path) { open(path); }

bool TelemetryWriter::open(const std::filesystem::path& path) {
    // Closing first and clearing the error bits lets open be called again on a writer that already
    // holds a file or that failed before.
    if (stream_.is_open()) stream_.close();
    stream_.clear();
    stream_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return good();
}

bool TelemetryWriter::writeIfDue(double& accumulator, const TelemetrySample& sample) {
    // Example: an accumulator of 0.3 writes a line and resets to 0, dropping the extra 0.05 s, so
    // lines are at least 0.25 s apart rather than on an exact 0.25 s grid.
    if (!good() || accumulator < kTelemetryIntervalSeconds) return false;
    accumulator = 0.0;
    stream_ << formatTelemetryLine(sample);
    stream_.flush();
    // The result reflects the stream after the flush, so a write error returns false here and
    // keeps good() false for every later call.
    return stream_.good();
}

}  // namespace velmor
