#pragma once

// Every user setting, and the settings file "norvastel_settings.ini" beside the executable: one
// key=value line per field in a fixed order. main reads it once at start-up; the launcher and the
// frame callback write it after every change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/render_settings.h"

namespace velmor {

inline constexpr const char* kSettingsFileName = "norvastel_settings.ini";

// Field names are the file keys. The ranges are those reading enforces.
struct GameSettings {
    int32_t width = 1280;                 // 800..7680
    int32_t height = 720;                 // 600..4320
    bool fullscreen = false;
    bool vsync = false;
    uint32_t max_fps = 250;               // 0..1000, 0 = unlimited
    uint64_t cpu_workers = 0;             // 0..127, 0 = automatic
    MultiGpuMode multi_gpu = MultiGpuMode::Auto;  // 0..3
    float multi_gpu_primary_share = 0.5f;  // 0.35..0.95
    float mouse_sensitivity = 1.0f;       // 0.2..3.0
    bool invert_mouse_y = false;
    bool dynamic_resolution = true;
    int32_t quality = 2;                  // 0..3, the quality preset index
    // Keys ray_tracing, ray_mode (0..4), ray_quality (0..3), ray_shadows, ray_reflections, ray_ao;
    // ray distance and quality factor are not stored.
    RayTracingSettings rayTracing{};
    // Keys upscaling, upscaling_mode (0..3), upscaling_quality (0..4); sharpness is not stored.
    UpscalingSettings upscaling{};
    uint8_t audio_content_mode = 0;       // 0 built-in audio, 1 generated audio; nothing else
    uint8_t ai_audio_compute = 0;         // generated-audio backend mode, 0..3 (0 = Auto)
    bool ai_generate_ambience = true;
    bool ai_generate_music = true;
    bool ai_generate_sfx = true;
    float audio_master = 0.75f;           // 0..1
    float audio_sfx = 0.85f;              // 0..1
    float audio_ui = 0.7f;                // 0..1
    float audio_ambience = 0.45f;         // 0..1
    float audio_music = 0.32f;            // 0..1
};

// Updates `settings` in place from the file. Absent, unreadable or non-finite values keep the field's
// current value; a file that cannot be opened changes nothing. Never throws.
void loadSettings(const std::filesystem::path& path, GameSettings& settings);

// Replaces the file with the 31 lines. The new contents are written beside the file and renamed over
// it, so a failed write leaves the previous file intact; returns false then.
bool saveSettings(const std::filesystem::path& path, const GameSettings& settings);

// The 31 lines exactly as saveSettings writes them.
std::string formatSettings(const GameSettings& settings);

// Reads settings lines from text already in memory (the file body), with loadSettings' rules.
void applySettingsText(std::string_view text, GameSettings& settings);

// "1", "true", "yes" -> true; "0", "false", "no" -> false; anything else -> current (case-sensitive).
bool parseBool(std::string_view text, bool current);

// Without trailing CR, LF, blanks and tabs and without leading blanks and tabs.
std::string trimText(std::string_view text);

}  // namespace velmor
