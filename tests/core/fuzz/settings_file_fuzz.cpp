// The settings file reader on any bytes: the file path and the in-memory reader agree, every field
// stays in the range reading enforces, and what the reader keeps is written and read back unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "fuzz/fuzz_file.h"
#include "fuzz/fuzz_target.h"

namespace {

using velmor::GameSettings;

// Each bound is the range the reader keeps a field in. Casting an enum to unsigned turns any
// negative value into a huge one, so the single upper bound also rejects values below zero.
void checkRanges(const GameSettings& s) {
    VELMOR_FUZZ_CHECK(s.width >= 800 && s.width <= 7680);
    VELMOR_FUZZ_CHECK(s.height >= 600 && s.height <= 4320);
    VELMOR_FUZZ_CHECK(s.max_fps <= 1000);
    VELMOR_FUZZ_CHECK(s.cpu_workers <= 127);
    VELMOR_FUZZ_CHECK(static_cast<unsigned>(s.multi_gpu) <= 3);
    VELMOR_FUZZ_CHECK(s.multi_gpu_primary_share >= 0.35f && s.multi_gpu_primary_share <= 0.95f);
    VELMOR_FUZZ_CHECK(s.mouse_sensitivity >= 0.2f && s.mouse_sensitivity <= 3.0f);
    VELMOR_FUZZ_CHECK(s.quality >= 0 && s.quality <= 3);
    VELMOR_FUZZ_CHECK(static_cast<unsigned>(s.rayTracing.mode) <= 4);
    VELMOR_FUZZ_CHECK(static_cast<unsigned>(s.rayTracing.quality) <= 3);
    VELMOR_FUZZ_CHECK(static_cast<unsigned>(s.upscaling.kind) <= 3);
    VELMOR_FUZZ_CHECK(static_cast<unsigned>(s.upscaling.quality) <= 4);
    VELMOR_FUZZ_CHECK(s.audio_content_mode <= 1);
    VELMOR_FUZZ_CHECK(s.ai_audio_compute <= 3);
    for (float volume : {s.audio_master, s.audio_sfx, s.audio_ui, s.audio_ambience, s.audio_music})
        VELMOR_FUZZ_CHECK(volume >= 0.0f && volume <= 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one file object serves every input instead of being made again on each run.
    static velmor::fuzz::MemoryFile file;
    GameSettings fromFile;
    // Whether loading succeeded is never checked; only the settings each reader leaves behind are
    // compared.
    velmor::loadSettings(file.write(data, size), fromFile);
    GameSettings fromText;
    velmor::applySettingsText(std::string_view(reinterpret_cast<const char*>(data), size), fromText);
    // The two readers are compared through their formatted text, so every field formatSettings
    // writes must match.
    const std::string written = velmor::formatSettings(fromFile);
    VELMOR_FUZZ_CHECK(written == velmor::formatSettings(fromText));
    checkRanges(fromFile);

    GameSettings reread;
    // Reading the written text into fresh defaults and formatting it again must give the same
    // text, so nothing the reader kept may change on the way out and back.
    velmor::applySettingsText(written, reread);
    VELMOR_FUZZ_CHECK(velmor::formatSettings(reread) == written);
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    GameSettings changed;
    changed.width = 2560;
    changed.height = 1440;
    changed.fullscreen = true;
    changed.max_fps = 0;
    changed.cpu_workers = 127;
    changed.multi_gpu = velmor::MultiGpuMode::ExplicitSplitFrame;
    changed.multi_gpu_primary_share = 0.35f;
    changed.mouse_sensitivity = 2.75f;
    changed.quality = 3;
    changed.rayTracing.enabled = 1;
    changed.rayTracing.mode = velmor::RayTracingMode::SoftwareCpu;
    changed.upscaling.enabled = 1;
    changed.upscaling.quality = velmor::UpscalerQuality::UltraPerformance;
    changed.audio_content_mode = 1;
    changed.audio_music = 0.0f;
    // This builds the same file with CRLF line endings. After each replacement the search resumes
    // at at + 2, just past the inserted CR LF, so that LF is not found again. For example,
    // "a\nb\n" becomes "a\r\nb\n", and the next search starts at 3 and finds the LF at 4.
    std::string windows = velmor::formatSettings(changed);
    for (size_t at = windows.find('\n'); at != std::string::npos; at = windows.find('\n', at + 2))
        windows.replace(at, 1, "\r\n");
    // The last seed mixes padded keys, repeated keys, out-of-range and non-numeric values, a line
    // with no equals sign and an empty key.
    return {
        velmor::formatSettings(GameSettings{}),
        velmor::formatSettings(changed),
        windows,
        " quality = 1 \nvsync=yes\nwidth=99999\nmax_fps=-5\nmulti_gpu_primary_share=0.1\n"
        "audio_content_mode=2\nvsync=TRUE\nheight=abc\nno equals sign\n=\nmouse_sensitivity=1e40\n",
    };
}
