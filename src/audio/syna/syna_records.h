#pragma once

// The generated-audio layer's records: what the client is configured with, one queued generation
// and the outcome of one. Defaults are the ones the game starts from.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmor {

enum class SynaSoundKind : std::uint8_t {
    Ambience = 0,
    Music = 1,
    Footstep = 2,
    Jump = 3,
    Landing = 4,
    Interaction = 5,
    MissionSuccess = 6,
    Alarm = 7,
    Creature = 8,
    Weapon = 9,
    GenericEvent = 10,
};
static_assert(sizeof(SynaSoundKind) == 1);

// Ambience and music follow the game state; everything else is a sound effect.
constexpr bool isWorldKind(SynaSoundKind kind) {
    return kind == SynaSoundKind::Ambience || kind == SynaSoundKind::Music;
}

enum class SynaBackendMode : std::uint8_t { Auto = 0, Npu = 1, Gpu = 2, Cpu = 3 };
static_assert(sizeof(SynaBackendMode) == 1);

struct SynaConfig {
    std::uint8_t mode = 0;  // 0 built-in audio only, 1 AI generation
    SynaBackendMode requestedBackend = SynaBackendMode::Auto;
    std::filesystem::path aceRoot;  // root of the worker installation; empty when none was found
    std::filesystem::path cacheDir = std::filesystem::path("runtime") / "syna" / "cache";
    std::uint16_t port = 18085;  // base port; the resolved backend number is added at start
    std::uint64_t startupTimeoutMs = 15000;
    std::uint64_t generationTimeoutMs = 180000;
    std::uint64_t pollIntervalMs = 100;
    float ambienceSeconds = 24.0f;
    float musicSeconds = 48.0f;
    float sfxSeconds = 1.0f;
    std::uint8_t generateAmbience = 1;
    std::uint8_t generateMusic = 1;
    std::uint8_t generateSfx = 1;
    std::uint8_t autoLaunchWorker = 1;
    std::string synthModel = "acestep-v15-xl-sft-Q8_0.gguf";
    std::string vaeModel = "scragvae-BF16.gguf";
};

struct SynaJob {
    std::string soundId;  // e.g. "syna.sfx.jump"
    SynaSoundKind kind = SynaSoundKind::GenericEvent;
    std::string prompt;
    float seconds = 1.0f;
    std::uint64_t seed = 1;
    std::uint32_t priority = 0;  // higher is served first
    std::uint64_t serial = 0;
    std::uint64_t cacheHash = 0;  // for world jobs, the world signature
};

struct SynaGenerationResult {
    std::uint8_t ok = 0;
    std::uint8_t retry = 0;
    std::vector<std::uint8_t> wav;  // a complete RIFF/WAVE file when ok
    std::string message;
};

}  // namespace velmor
