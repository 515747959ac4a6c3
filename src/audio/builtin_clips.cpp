/*
 * Loads the built-in prototype clips from one directory, copies the user volumes onto the master
 * and the four user buses, and starts two looping positional hums. Each clip loads on its own, so
 * a missing file leaves only its own id at 0. startHumVoices needs the ids that loadBuiltInClips
 * returns, and startBuiltInAudio runs the three steps in that order.
 */
#include "audio/builtin_clips.h"


#include "audio/audio_engine.h"

namespace velmor {

namespace {

// One hum emitter: its world position, voice volume, pitch as a resampling factor and the far
// distance passed to play3D.
struct HumVoice {
    vec3 position;
    float volume;
    float pitch;
    float maxDistance;
};

constexpr float kHumMinDistance = 1.5f;
// The two emitters differ in pitch (0.88 and 1.15) and volume, so the one clip plays as two
// separate sources.
constexpr std::array<HumVoice, 2> kHumVoices{{
    {{-8.2f, 1.7f, 7.1f}, 0.42f, 0.88f, 20.0f},
    {{0.0f, 1.6f, 25.35f}, 0.28f, 1.15f, 17.0f},
}};

std::uint32_t loadClip(AudioEngine& engine, const std::filesystem::path& directory, const std::string& file,
                       const std::string& name) {
    // Every call passes a fixed "prototype." name, so clip names do not depend on where the game
    // is installed.
    return engine.loadWav(directory.string() + "/" + file, name);
}

}  // namespace

std::filesystem::path builtInClipDirectory(const std::filesystem::path& baseDir) {
    // Only the game's own folder: a copied or installed game that falls back to the folder it was
    // built in reads files from another machine's layout, and a clip missing from the copy would
    // never be reported.
    return baseDir / "assets" / "audio" / "prototype";
}

BuiltInClips loadBuiltInClips(AudioEngine& engine, const std::filesystem::path& directory) {
    BuiltInClips clips;
    clips.facilityHum = loadClip(engine, directory, "facility_hum.wav", "prototype.facility_hum");
    clips.interactionLoop = loadClip(engine, directory, "interaction_loop.wav", "prototype.interaction_loop");
    clips.interactionComplete =
        loadClip(engine, directory, "interaction_complete.wav", "prototype.interaction_complete");
    clips.interactionCancel = loadClip(engine, directory, "interaction_cancel.wav", "prototype.interaction_cancel");
    clips.missionComplete = loadClip(engine, directory, "mission_complete.wav", "prototype.mission_complete");
    // File numbers start at 1: footsteps[0] loads footstep_metal_1.wav and footsteps[5] loads
    // footstep_metal_6.wav.
    for (std::size_t i = 0; i < clips.footsteps.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        clips.footsteps[i] = loadClip(engine, directory, "footstep_metal_" + n + ".wav", "prototype.footstep_metal_" + n);
    }
    for (std::size_t i = 0; i < clips.jumps.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        clips.jumps[i] = loadClip(engine, directory, "jump_metal_" + n + ".wav", "prototype.jump_metal_" + n);
    }
    for (std::size_t i = 0; i < clips.landings.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        clips.landings[i] = loadClip(engine, directory, "land_metal_" + n + ".wav", "prototype.land_metal_" + n);
    }
    return clips;
}

// Aux is never set and keeps volume 1; the engine clamps each value, so settings need no check
// here.
void applyAudioVolumes(AudioEngine& engine, const AudioVolumes& volumes) {
    engine.setMasterVolume(volumes.master);
    engine.setBusVolume(static_cast<std::uint8_t>(AudioBus::Sfx), volumes.sfx);
    engine.setBusVolume(static_cast<std::uint8_t>(AudioBus::Ui), volumes.ui);
    engine.setBusVolume(static_cast<std::uint8_t>(AudioBus::Ambience), volumes.ambience);
    engine.setBusVolume(static_cast<std::uint8_t>(AudioBus::Music), volumes.music);
}

std::array<std::uint32_t, 2> startHumVoices(AudioEngine& engine, const BuiltInClips& clips) {
    std::array<std::uint32_t, 2> voices{};
    // Without the hum clip, neither voice starts and both ids stay 0.
    if (clips.facilityHum == 0) {
        return voices;
    }
    for (std::size_t i = 0; i < kHumVoices.size(); ++i) {
        const HumVoice& hum = kHumVoices[i];
        voices[i] = engine.play3D(clips.facilityHum, hum.position, static_cast<std::uint8_t>(AudioBus::Ambience),
                                  hum.volume, hum.pitch, true, kHumMinDistance, hum.maxDistance);
    }
    return voices;
}

BuiltInClips startBuiltInAudio(AudioEngine& engine, const std::filesystem::path& baseDir,
                               const AudioVolumes& volumes) {
    const BuiltInClips clips = loadBuiltInClips(engine, builtInClipDirectory(baseDir));
    applyAudioVolumes(engine, volumes);
    // The hum voice ids are dropped; only the clip ids are returned.
    startHumVoices(engine, clips);
    return clips;
}

}  // namespace velmor
