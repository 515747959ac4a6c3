#pragma once

// The game's side of generated audio: the client's configuration from the settings and the files
// beside the executable, the start-up line, the requests made from the game's state, and the status
// line of the HUD and the AI audio page.

#include <filesystem>
#include <string>

#include "audio/syna/syna_client.h"
#include "core/settings.h"

namespace velmor {

class GameWorld;

inline constexpr const char* kSynaWarningTitle = "Norvastel - Local ACE-Step AI Audio";
inline constexpr const char* kSynaWarningText =
    "Local ACE-Step AI audio is selected, but the local ACE-Step C++ runtime/models were not detected.\n\n"
    "Norvastel will start with built-in audio as fallback. AI audio is local-only and fixed to 4 inference steps.";
inline constexpr float kToastAiAudio = 3.2f;

// VELMOR_ACE_CPP_ROOT when set and not empty, else runtime/ace-step-cpp under the base directory when
// it has a "models" folder, else empty.
std::filesystem::path synaRuntimeRoot(const std::filesystem::path& baseDirectory, const char* environmentRoot);

// Generation only runs in an interactive game; test and benchmark runs keep the built-in clips.
SynaConfig buildSynaConfig(const GameSettings& settings, bool interactive, const std::filesystem::path& baseDirectory,
                           const char* environmentRoot);

// "[SYNA] requested=... detail=..." without the line end.
std::string synaStartupLine(const SynaConfig& config, const SynaStatus& status);

// Copies the generation switches of the settings into the client's configuration.
void copySynaSettings(const GameSettings& settings, SynaConfig& config);

// Asks for the fixed sound effects (when effects are on) and the world sounds; only in mode 1.
void requestSynaAudio(SynaClient& client, const SynaConfig& config, const GameWorld& world);
// Hands the current scene to the client; only in mode 1.
void updateSynaScenePrompt(SynaClient& client, const GameWorld& world);

std::string aiAudioStatusText(const SynaStatus& status, bool started);

}  // namespace velmor
