#pragma once

// The cache of generated sounds: WAV files in one directory, named after the sound id, the hash of
// what was asked for and the job's serial. The hashes decide whether a sound asked for again can be
// taken from the cache, also across runs of the game.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio/syna/syna_records.h"

namespace velmor {

// Folded in first by both hashes; changing it invalidates every cached file.
inline constexpr std::string_view kSynaCacheTag = "SYNA-ACECPP-PROMPTED-4STEP-V2";
// The worker's inference step count, folded in last.
inline constexpr std::uint64_t kSynaInferenceSteps = 4;

// The world context that decides the ambience and the music.
struct SynaScenePrompt {
    std::string environment = "industrial sci-fi facility";
    std::string biome = "interior";
    std::string weather = "none";
    std::string material = "metal";
    std::string ambienceDirection = "industrial environmental atmosphere, machinery and ventilation only";
    std::string musicDirection = "dark restrained instrumental sci-fi exploration score";
    float acousticSize = 16.0f;  // metres
    float wetness = 0.0f;
    float intensity = 0.25f;
    float tension = 0.0f;
    float reservedLevel = 0.0f;
    std::uint8_t interior = 1;
    std::uint8_t reactorOnline = 0;
    std::uint8_t oxygenOnline = 0;
    std::uint8_t communicationsOnline = 0;
    std::uint8_t containmentSecure = 1;
    std::uint64_t seedMix = 1;
};

// One finished generation, or a cache hit (serial 0), for the game to load.
struct SynaEvent {
    std::string soundId;
    SynaSoundKind kind = SynaSoundKind::GenericEvent;
    std::filesystem::path wavPath;
    std::uint64_t serial = 0;
    std::uint64_t cacheHash = 0;
};

// Keeps ASCII letters, digits, '-', '_' and '.'; every other byte becomes '_'.
std::string sanitizeFileName(std::string_view text);

std::uint64_t cacheKeyHash(std::string_view prompt, std::uint64_t seed, float seconds);
std::uint64_t worldSignature(const SynaScenePrompt& prompt);

// "<sanitized id>-<hash>-<serial>.wav"
std::string cacheFileName(std::string_view soundId, std::uint64_t cacheHash, std::uint64_t serial);

// Writes the result's WAV under its cache name (through a flushed temporary file renamed into place,
// so a lookup never sees a partial file) and fills the event. False when the result is no WAV or
// any file step fails, and `failure`, when given, then holds the file's path and the reason
// ("<path>: <reason>"); never throws.
bool storeCachedWav(const std::filesystem::path& cacheDir, const SynaJob& job, const SynaGenerationResult& result,
                    SynaEvent& event, std::string* failure = nullptr);

// The newest "<sanitized id>-<hash>-*.wav" regular file directly in `dir`; nothing when there is none.
std::optional<std::filesystem::path> findCachedWav(const std::filesystem::path& dir, std::string_view soundId,
                                                   std::uint64_t cacheHash);

}  // namespace velmor
