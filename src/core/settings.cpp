/*
 * Reads and writes the settings file as key=value lines. Text is split into lines, each line into
 * a trimmed key and value at its first '=', and applySetting matches the key exactly and stores
 * the value, clamped to the field's range, or leaves the field alone when the value does not
 * parse. formatSettings writes every stored field in a fixed order with values the reader accepts,
 * and saveSettings hands that text to replaceFileContents.
 */
#include "core/settings.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "core/text_numbers.h"
#include "platform/system/file_replace.h"

namespace velmor {
namespace {

// The number is clamped in 64-bit before store narrows it, so each cast sees an in-range value: a
// max_fps read as -5 stores 0 and a width read as 9000 stores 7680. When no number is read, store
// is not called and the field keeps its value.
void readInt(std::string_view value, int64_t lo, int64_t hi, auto&& store) {
    if (const std::optional<int32_t> number = leadingInt32(value)) store(std::clamp<int64_t>(*number, lo, hi));
}

// As readInt for floats: a mouse_sensitivity read as 5 stores 3.0, and a value leadingFiniteFloat
// rejects leaves the field unchanged.
void readFloat(std::string_view value, float lo, float hi, float& field) {
    if (const std::optional<float> number = leadingFiniteFloat(value)) field = std::clamp(*number, lo, hi);
}

// Unknown keys fall through every branch and are ignored; a key appearing twice takes the later
// line's value, since lines are applied in order.
void applySetting(std::string_view key, std::string_view value, GameSettings& s) {
    if (key == "width") {
        readInt(value, 800, 7680, [&](int64_t v) { s.width = static_cast<int32_t>(v); });
    } else if (key == "height") {
        readInt(value, 600, 4320, [&](int64_t v) { s.height = static_cast<int32_t>(v); });
    } else if (key == "fullscreen") {
        s.fullscreen = parseBool(value, s.fullscreen);
    } else if (key == "vsync") {
        s.vsync = parseBool(value, s.vsync);
    } else if (key == "max_fps") {
        readInt(value, 0, 1000, [&](int64_t v) { s.max_fps = static_cast<uint32_t>(v); });
    } else if (key == "cpu_workers") {
        readInt(value, 0, 127, [&](int64_t v) { s.cpu_workers = static_cast<uint64_t>(v); });
    } else if (key == "multi_gpu") {
        // The clamp ranges here and for the ray and upscaling enums match their enumerators, so
        // each cast yields a declared value; multi_gpu 7 becomes 3, ExplicitSplitFrame.
        readInt(value, 0, 3, [&](int64_t v) { s.multi_gpu = static_cast<MultiGpuMode>(v); });
    } else if (key == "multi_gpu_primary_share") {
        readFloat(value, 0.35f, 0.95f, s.multi_gpu_primary_share);
    } else if (key == "mouse_sensitivity") {
        readFloat(value, 0.2f, 3.0f, s.mouse_sensitivity);
    } else if (key == "invert_mouse_y") {
        s.invert_mouse_y = parseBool(value, s.invert_mouse_y);
    } else if (key == "dynamic_resolution") {
        s.dynamic_resolution = parseBool(value, s.dynamic_resolution);
    } else if (key == "quality") {
        readInt(value, 0, 3, [&](int64_t v) { s.quality = static_cast<int32_t>(v); });
    } else if (key == "ray_tracing") {
        // uint8_t flags go through parseBool as bools and are stored as exactly 1 or 0, so an
        // unrecognised word keeps the current flag.
        s.rayTracing.enabled = parseBool(value, s.rayTracing.enabled != 0) ? 1 : 0;
    } else if (key == "ray_mode") {
        readInt(value, 0, 4, [&](int64_t v) { s.rayTracing.mode = static_cast<RayTracingMode>(v); });
    } else if (key == "ray_quality") {
        readInt(value, 0, 3, [&](int64_t v) { s.rayTracing.quality = static_cast<RayTracingQuality>(v); });
    } else if (key == "ray_shadows") {
        s.rayTracing.shadows = parseBool(value, s.rayTracing.shadows != 0) ? 1 : 0;
    } else if (key == "ray_reflections") {
        s.rayTracing.reflections = parseBool(value, s.rayTracing.reflections != 0) ? 1 : 0;
    } else if (key == "ray_ao") {
        s.rayTracing.ambientOcclusion = parseBool(value, s.rayTracing.ambientOcclusion != 0) ? 1 : 0;
    } else if (key == "upscaling") {
        s.upscaling.enabled = parseBool(value, s.upscaling.enabled != 0) ? 1 : 0;
    } else if (key == "upscaling_mode") {
        readInt(value, 0, 3, [&](int64_t v) { s.upscaling.kind = static_cast<UpscalerKind>(v); });
    } else if (key == "upscaling_quality") {
        readInt(value, 0, 4, [&](int64_t v) { s.upscaling.quality = static_cast<UpscalerQuality>(v); });
    } else if (key == "audio_content_mode") {
        // Only an exact 1 selects generated audio; any other number falls back to built-in audio.
        if (const std::optional<int32_t> number = leadingInt32(value)) s.audio_content_mode = *number == 1 ? 1 : 0;
    } else if (key == "ai_audio_compute") {
        readInt(value, 0, 3, [&](int64_t v) { s.ai_audio_compute = static_cast<uint8_t>(v); });
    } else if (key == "ai_generate_ambience") {
        s.ai_generate_ambience = parseBool(value, s.ai_generate_ambience);
    } else if (key == "ai_generate_music") {
        s.ai_generate_music = parseBool(value, s.ai_generate_music);
    } else if (key == "ai_generate_sfx") {
        s.ai_generate_sfx = parseBool(value, s.ai_generate_sfx);
    } else if (key == "audio_master") {
        readFloat(value, 0.0f, 1.0f, s.audio_master);
    } else if (key == "audio_sfx") {
        readFloat(value, 0.0f, 1.0f, s.audio_sfx);
    } else if (key == "audio_ui") {
        readFloat(value, 0.0f, 1.0f, s.audio_ui);
    } else if (key == "audio_ambience") {
        readFloat(value, 0.0f, 1.0f, s.audio_ambience);
    } else if (key == "audio_music") {
        readFloat(value, 0.0f, 1.0f, s.audio_music);
    }
}

}  // namespace

// Matching is exact and case-sensitive: 'TRUE' and 'on' return current, leaving the field as it
// was.
bool parseBool(std::string_view text, bool current) {
    if (text == "1" || text == "true" || text == "yes") return true;
    if (text == "0" || text == "false" || text == "no") return false;
    return current;
}

// Trailing CR and LF are stripped as well as blanks because lines may arrive with CR from a CR LF
// file; for '  1280\r' it returns '1280'. An all-blank input returns empty.
std::string trimText(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || text[end - 1] == ' ' ||
                       text[end - 1] == '\t')) {
        --end;
    }
    size_t start = 0;
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    return std::string(text.substr(start, end - start));
}

// Only the first '=' splits, so a value may itself hold '='; '  vsync = yes\r' applies key 'vsync'
// with value 'yes'. A line without '=' is skipped, and the last line counts even without a final
// line break.
void applySettingsText(std::string_view text, GameSettings& settings) {
    while (!text.empty()) {
        const size_t lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
        const size_t equals = line.find('=');
        if (line.empty() || equals == std::string_view::npos) continue;
        // An empty key, as from '=5', matches no branch and is ignored.
        applySetting(trimText(line.substr(0, equals)), trimText(line.substr(equals + 1)), settings);
    }
}

// A missing or unopenable file returns with the settings untouched; each line getline yields goes
// through applySettingsText, and binary mode keeps any CR, which trimText then removes.
void loadSettings(const std::filesystem::path& path, GameSettings& settings) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    std::string line;
    while (std::getline(file, line)) applySettingsText(line, settings);
}

std::string formatSettings(const GameSettings& s) {
    std::string out;
    const auto line = [&out](const char* key, const std::string& value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    // Flags are written as 1 and 0, which parseBool reads back.
    const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    const auto number = [](auto value) { return std::to_string(value); };
    const auto real = [](float value) { return formatFloatDefault(value); };

    line("width", number(s.width));
    line("height", number(s.height));
    line("fullscreen", flag(s.fullscreen));
    line("vsync", flag(s.vsync));
    line("max_fps", number(s.max_fps));
    line("cpu_workers", number(s.cpu_workers));
    // Enums are cast to unsigned so to_string writes their number, which is what readInt expects
    // back.
    line("multi_gpu", number(static_cast<unsigned>(s.multi_gpu)));
    line("multi_gpu_primary_share", real(s.multi_gpu_primary_share));
    line("mouse_sensitivity", real(s.mouse_sensitivity));
    line("invert_mouse_y", flag(s.invert_mouse_y));
    line("dynamic_resolution", flag(s.dynamic_resolution));
    line("quality", number(s.quality));
    line("ray_tracing", flag(s.rayTracing.enabled != 0));
    line("ray_mode", number(static_cast<unsigned>(s.rayTracing.mode)));
    line("ray_quality", number(static_cast<unsigned>(s.rayTracing.quality)));
    line("ray_shadows", flag(s.rayTracing.shadows != 0));
    line("ray_reflections", flag(s.rayTracing.reflections != 0));
    line("ray_ao", flag(s.rayTracing.ambientOcclusion != 0));
    line("upscaling", flag(s.upscaling.enabled != 0));
    line("upscaling_mode", number(static_cast<unsigned>(s.upscaling.kind)));
    line("upscaling_quality", number(static_cast<unsigned>(s.upscaling.quality)));
    // Written as 1 or 0, which the reader's exact-1 rule maps back to the same mode.
    line("audio_content_mode", flag(s.audio_content_mode == 1));
    line("ai_audio_compute", number(static_cast<unsigned>(s.ai_audio_compute)));
    line("ai_generate_ambience", flag(s.ai_generate_ambience));
    line("ai_generate_music", flag(s.ai_generate_music));
    line("ai_generate_sfx", flag(s.ai_generate_sfx));
    line("audio_master", real(s.audio_master));
    line("audio_sfx", real(s.audio_sfx));
    line("audio_ui", real(s.audio_ui));
    line("audio_ambience", real(s.audio_ambience));
    line("audio_music", real(s.audio_music));
    return out;
}

bool saveSettings(const std::filesystem::path& path, const GameSettings& settings) {
    return replaceFileContents(path, formatSettings(settings));
}

}  // namespace velmor
