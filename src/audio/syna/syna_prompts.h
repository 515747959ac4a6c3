#pragma once

// What the game asks the generated-audio worker for: the fixed sound effects with their request
// texts, the world context behind the ambience and the music, and the prompt texts sent for them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "audio/syna/syna_cache.h"
#include "audio/syna/syna_records.h"

namespace velmor {

// One floor surface's generated footstep; the surface is the walk zone type 0..4.
struct FootstepSoundRequest {
    std::uint64_t surface = 0;
    const char* soundId = "";
    const char* text = "";
    std::uint64_t seed = 0;
};

// One fixed sound-effect request.
struct SfxSoundRequest {
    const char* soundId = "";
    SynaSoundKind kind = SynaSoundKind::GenericEvent;
    const char* text = "";
    float seconds = 0.0f;
    std::uint64_t seed = 0;
    std::uint32_t priority = 0;
};

inline constexpr std::uint32_t kFootstepPriority = 120;
inline constexpr std::uint32_t kJumpLandPriority = 110;
inline constexpr std::uint32_t kAmbiencePriority = 60;
inline constexpr std::uint32_t kMissionCompletePriority = 40;
inline constexpr std::uint32_t kMusicPriority = 20;
inline constexpr float kFootstepSeconds = 0.72f;

inline constexpr const char* kAmbienceSoundId = "syna.ambience.world";
inline constexpr const char* kMusicSoundId = "syna.music.world";
inline constexpr const char* kJumpSoundId = "syna.sfx.jump";
inline constexpr const char* kLandSoundId = "syna.sfx.land";
inline constexpr const char* kMissionCompleteSoundId = "syna.sfx.mission.complete";

// The five footstep rows, in surface order.
const std::array<FootstepSoundRequest, 5>& footstepSoundRequests();
// Jump, landing and mission complete, in request order.
const std::array<SfxSoundRequest, 3>& fixedSfxRequests();

// The state of the run that the world sounds follow.
struct SceneFacts {
    int restoredSystems = 0;  // reactor, oxygen and uplink, 0..3
    int livingHostiles = 0;
    float health = 100.0f;
    bool reactorOnline = false;
    bool oxygenOnline = false;
    bool communicationsOnline = false;
    bool runFailed = false;
    bool containmentVerified = false;
    bool batteryInstalled = false;
    bool filterReplaced = false;
};

// The music direction for the run's mood.
const char* musicDirectionFor(const SceneFacts& facts);
SynaScenePrompt scenePromptFor(const SceneFacts& facts);

std::string buildSfxPrompt(SynaSoundKind kind, std::string_view requestText);
std::string buildAmbiencePrompt(const SynaScenePrompt& prompt);
std::string buildMusicPrompt(const SynaScenePrompt& prompt);

}  // namespace velmor
