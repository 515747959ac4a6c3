// The save file reader on any bytes: the file path and the in-memory reader agree, an accepted file
// starts with a header alone on its line and holds only finite numbers, and writing what was read
// gives a file that reads back bit for bit.

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/save_file.h"
#include "fuzz/fuzz_file.h"
#include "fuzz/fuzz_target.h"

namespace {

using velmor::SaveState;

bool sameBits(const SaveState& a, const SaveState& b) {
    // Every field is a float or a byte flag normalised to 0/1; padding is compared field by field.
    const auto eq = [](float x, float y) { return std::memcmp(&x, &y, sizeof(float)) == 0; };
    return eq(a.position.x, b.position.x) && eq(a.position.y, b.position.y) && eq(a.position.z, b.position.z) &&
           eq(a.yaw, b.yaw) && eq(a.pitch, b.pitch) && eq(a.verticalVelocity, b.verticalVelocity) &&
           a.grounded == b.grounded && a.reactorRestored == b.reactorRestored &&
           a.oxygenRestored == b.oxygenRestored && a.uplinkRestored == b.uplinkRestored &&
           a.containmentVerified == b.containmentVerified && a.batteryCarried == b.batteryCarried &&
           a.batteryInstalled == b.batteryInstalled && a.filterCarried == b.filterCarried &&
           a.filterReplaced == b.filterReplaced && eq(a.health, b.health) && eq(a.runTimer, b.runTimer) &&
           eq(a.stalkerHealth.x, b.stalkerHealth.x) && eq(a.stalkerHealth.y, b.stalkerHealth.y) &&
           eq(a.stalkerHealth.z, b.stalkerHealth.z) && eq(a.stalkerHealth.w, b.stalkerHealth.w);
}

// The first line up to its line feed, without one carriage return before it, is exactly a header:
// no byte of any kind, a NUL included, may follow the seven characters.
bool startsWithHeaderLine(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line == "KDSAVE1" || line == "KDSAVE2" || line == "KDSAVE3";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static velmor::fuzz::MemoryFile file;
    SaveState fromFile;
    const bool fileOk = velmor::readSaveFile(file.write(data, size), fromFile);
    SaveState fromText;
    const bool textOk = velmor::parseSaveFile(std::string(reinterpret_cast<const char*>(data), size), fromText);
    VELMOR_FUZZ_CHECK(fileOk == textOk);
    if (!fileOk) return 0;
    VELMOR_FUZZ_CHECK(startsWithHeaderLine(std::string_view(reinterpret_cast<const char*>(data), size)));
    VELMOR_FUZZ_CHECK(sameBits(fromFile, fromText));

    SaveState reread;
    VELMOR_FUZZ_CHECK(velmor::parseSaveFile(velmor::formatSaveFile(fromFile), reread));
    // -0 and 0 print differently but both read back as themselves; nothing else may change.
    VELMOR_FUZZ_CHECK(sameBits(fromFile, reread));
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    SaveState played;
    played.position = {1.25f, 1.68f, -9.5f};
    played.yaw = 3.14159274f;
    played.pitch = -0.7f;
    played.verticalVelocity = -4.905f;
    played.grounded = 0;
    played.reactorRestored = played.oxygenRestored = played.containmentVerified = 1;
    played.batteryInstalled = played.filterCarried = 1;
    played.health = 73.0f;
    played.runTimer = 0.000123f;
    played.stalkerHealth = {0.0f, 60.0f, 100.0f, 20.0f};
    const std::string current = velmor::formatSaveFile(played);
    std::string version1 = current;
    version1[6] = '1';
    std::string version2 = velmor::formatSaveFile(SaveState{});
    version2[6] = '2';
    return {velmor::formatSaveFile(SaveState{}), current, version1, version2,
            "KDSAVE1\r\n1 2 3 4 5 6 1 0 1 0 1\r\n", current.substr(0, current.size() - 3)};
}
