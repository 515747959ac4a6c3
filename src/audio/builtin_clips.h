#pragma once

// The game's built-in sound set: the sixteen prototype clips made at build time beside the
// executable, and the two positional facility hums that run for the whole session.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmor {

class AudioEngine;

// Clip ids of the built-in set; 0 means the clip did not load.
struct BuiltInClips {
    std::uint32_t facilityHum = 0;
    std::uint32_t interactionLoop = 0;
    std::uint32_t interactionComplete = 0;
    std::uint32_t interactionCancel = 0;
    std::uint32_t missionComplete = 0;
    std::array<std::uint32_t, 6> footsteps{};  // footstep_metal_1..6
    std::array<std::uint32_t, 2> jumps{};      // jump_metal_1..2
    std::array<std::uint32_t, 3> landings{};   // land_metal_1..3
};

// The five user volumes, each 0..1, in the order of the settings file.
struct AudioVolumes {
    float master = 0.75f;
    float sfx = 0.85f;
    float ui = 0.7f;
    float ambience = 0.45f;
    float music = 0.32f;
};

// baseDir/assets/audio/prototype, whether or not the clips are there: a missing clip is reported by
// its load.
std::filesystem::path builtInClipDirectory(const std::filesystem::path& baseDir);

// Loads every built-in clip from the directory under its clip name ("prototype.facility_hum", ...).
// A missing file leaves its id at 0 and the rest still load.
BuiltInClips loadBuiltInClips(AudioEngine& engine, const std::filesystem::path& directory);

// Sets the master volume and buses 0 to 3 from the user volumes.
void applyAudioVolumes(AudioEngine& engine, const AudioVolumes& volumes);

// Starts the two looping positional hums on the ambience bus; does nothing without the hum clip.
// Returns the two voice ids (0 where a voice did not start).
std::array<std::uint32_t, 2> startHumVoices(AudioEngine& engine, const BuiltInClips& clips);

// Everything start-up does once the device is open: clips, volumes, hums.
BuiltInClips startBuiltInAudio(AudioEngine& engine, const std::filesystem::path& baseDir,
                               const AudioVolumes& volumes);

}  // namespace velmor
