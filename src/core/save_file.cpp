#include "core/save_file.h"

#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>

#include "platform/system/file_replace.h"

namespace velmor {
namespace {

bool allFinite(const SaveState& s) {
    const float values[] = {s.position.x, s.position.y, s.position.z, s.yaw,
                            s.pitch,      s.verticalVelocity,         s.health,
                            s.runTimer,   s.stalkerHealth.x,          s.stalkerHealth.y,
                            s.stalkerHealth.z, s.stalkerHealth.w};
    for (float value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

bool readFloat(std::istream& in, float& out) {
    float value = 0.0f;
    if (!(in >> value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool readFlag(std::istream& in, uint8_t& out) {
    int value = 0;
    if (!(in >> value)) return false;
    out = value != 0 ? 1 : 0;
    return true;
}

}  // namespace

std::string formatSaveFile(const SaveState& s) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(9);
    const auto flag = [](uint8_t value) { return value != 0 ? 1 : 0; };
    out << "KDSAVE3\n";
    out << s.position.x << ' ' << s.position.y << ' ' << s.position.z << '\n';
    out << s.yaw << ' ' << s.pitch << ' ' << s.verticalVelocity << ' ' << flag(s.grounded) << '\n';
    out << flag(s.reactorRestored) << ' ' << flag(s.oxygenRestored) << ' ' << flag(s.uplinkRestored) << ' '
        << flag(s.containmentVerified) << '\n';
    out << flag(s.batteryCarried) << ' ' << flag(s.batteryInstalled) << ' ' << flag(s.filterCarried) << ' '
        << flag(s.filterReplaced) << ' ' << s.health << ' ' << s.runTimer << '\n';
    out << s.stalkerHealth.x << ' ' << s.stalkerHealth.y << ' ' << s.stalkerHealth.z << ' ' << s.stalkerHealth.w
        << '\n';
    return out.str();
}

bool writeSaveFile(const std::filesystem::path& path, const SaveState& state) {
    if (!allFinite(state)) return false;
    return replaceFileContents(path, formatSaveFile(state));
}

bool parseSaveFile(const std::string& text, SaveState& state) {
    std::istringstream in(text);
    return readSaveStream(in, state);
}

bool readSaveStream(std::istream& in, SaveState& s) {
    in.imbue(std::locale::classic());

    // The header is seven characters; a longer first line is invalid, so never read more than that.
    char line[16] = {};
    if (!in.getline(line, sizeof(line))) return false;
    // Every byte before the line break belongs to the header, a NUL included: "KDSAVE3" followed by a
    // NUL and anything else is not a version-3 file. The count includes the line break when one was
    // read, and only the end of the file stops a line without one.
    std::streamsize length = in.gcount();
    if (!in.eof()) --length;
    std::string header(line, static_cast<size_t>(length));
    // A file that passed through a Windows editor ends its lines in CR LF; the header is still valid.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    int version = 0;
    if (header == "KDSAVE1") {
        version = 1;
    } else if (header == "KDSAVE2") {
        version = 2;
    } else if (header == "KDSAVE3") {
        version = 3;
    } else {
        return false;
    }

    // Line breaks after the header carry no meaning: the body is whitespace-separated numbers.
    if (!readFloat(in, s.position.x) || !readFloat(in, s.position.y) || !readFloat(in, s.position.z) ||
        !readFloat(in, s.yaw) || !readFloat(in, s.pitch) || !readFloat(in, s.verticalVelocity) ||
        !readFlag(in, s.grounded) || !readFlag(in, s.reactorRestored) || !readFlag(in, s.oxygenRestored) ||
        !readFlag(in, s.uplinkRestored) || !readFlag(in, s.containmentVerified)) {
        return false;
    }
    if (version == 1) return true;

    if (!readFlag(in, s.batteryCarried) || !readFlag(in, s.batteryInstalled) || !readFlag(in, s.filterCarried) ||
        !readFlag(in, s.filterReplaced) || !readFloat(in, s.health)) {
        return false;
    }
    if (version == 3 && !readFloat(in, s.runTimer)) return false;
    return readFloat(in, s.stalkerHealth.x) && readFloat(in, s.stalkerHealth.y) &&
           readFloat(in, s.stalkerHealth.z) && readFloat(in, s.stalkerHealth.w);
}

bool readSaveFile(const std::filesystem::path& path, SaveState& state) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    return readSaveStream(file, state);
}

}  // namespace velmor
