/*
 * Tests the settings text format. applySettingsText is driven through settingsFrom one key=value
 * line at a time, and the result is checked for clamped or unchanged fields. saveSettings output
 * is compared with the full expected text, and a save followed by loadSettings must reproduce
 * formatSettings exactly. Failed saves are provoked with a missing directory, a directory standing
 * where the file goes and, for non-root users, a read-only directory; each time the old contents
 * must remain.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <locale>
#include <string>

#include "core/temp_dir.h"

namespace velmor {
namespace {

using coretest::readText;
using coretest::TempDir;
using coretest::writeText;

// Applies text to a copy of start and returns it, so each case begins from the defaults unless a
// start is passed. A field that a line leaves alone or sets badly shows its starting value.
GameSettings settingsFrom(const std::string& text, GameSettings start = {}) {
    applySettingsText(text, start);
    return start;
}

TEST(SettingsTest, IntegerLinesAreClampedOrIgnored) {
    struct Case {
        const char* line;
        int32_t width;
        uint32_t maxFps;
        uint64_t cpuWorkers;
    };
    // Defaults are width 1280, max_fps 250 and cpu_workers 0. Width is held between 800 and 7680,
    // max_fps at most 1000 with a negative value becoming 0, and cpu_workers at most 127. Leading
    // spaces and a plus sign are accepted, and text after the digits is dropped (1920px gives
    // 1920). A value with no digits, or one too large for 32 bits, leaves the field unchanged.
    const Case cases[] = {
        {"width=100", 800, 250, 0},
        {"width=99999", 7680, 250, 0},
        {"width=wide", 1280, 250, 0},
        {"width=1920px", 1920, 250, 0},
        {"width=  1600", 1600, 250, 0},
        {"width=+1024", 1024, 250, 0},
        {"width=99999999999", 1280, 250, 0},  // beyond 32 bits: unchanged
        {"width=", 1280, 250, 0},
        {"max_fps=-5", 1280, 0, 0},
        {"max_fps=5000", 1280, 1000, 0},
        {"cpu_workers=500", 1280, 250, 127},
        {"cpu_workers=-3", 1280, 250, 0},
    };
    for (const Case& c : cases) {
        const GameSettings s = settingsFrom(c.line);
        EXPECT_EQ(s.width, c.width) << c.line;
        EXPECT_EQ(s.max_fps, c.maxFps) << c.line;
        EXPECT_EQ(s.cpu_workers, c.cpuWorkers) << c.line;
    }
}

TEST(SettingsTest, EnumerationKeysAreClampedToTheirRanges) {
    // Every number lies outside its key's range, all on the high side except quality=-2. quality
    // and ai_audio_compute visibly leave their defaults of 2 and 0, so out-of-range lines are
    // clamped rather than ignored.
    const GameSettings s = settingsFrom(
        "multi_gpu=9\nquality=-2\nray_mode=7\nray_quality=5\nupscaling_mode=4\nupscaling_quality=9\n"
        "ai_audio_compute=12\n");
    EXPECT_EQ(s.multi_gpu, MultiGpuMode::ExplicitSplitFrame);
    EXPECT_EQ(s.quality, 0);
    EXPECT_EQ(s.rayTracing.mode, RayTracingMode::SoftwareCpu);
    EXPECT_EQ(s.rayTracing.quality, RayTracingQuality::Ultra);
    EXPECT_EQ(s.upscaling.kind, UpscalerKind::NvidiaDlss);
    EXPECT_EQ(s.upscaling.quality, UpscalerQuality::UltraPerformance);
    EXPECT_EQ(s.ai_audio_compute, 3);
}

TEST(SettingsTest, FloatLinesAreClampedAndNonFiniteValuesRefused) {
    struct Case {
        const char* line;
        float share;
        float music;
    };
    // Defaults are share 0.5 and music 0.32. share is held within 0.35 to 0.95 and music within 0
    // to 1, and a number followed by text still counts (0.6x gives 0.6). nan, either infinity,
    // 1e999 (which overflows float and double) and a plain word all leave the value unchanged.
    const Case cases[] = {
        {"multi_gpu_primary_share=0.1", 0.35f, 0.32f},
        {"multi_gpu_primary_share=2", 0.95f, 0.32f},
        {"multi_gpu_primary_share=0.6x", 0.6f, 0.32f},
        {"audio_music=1.5", 0.5f, 1.0f},
        {"audio_music=-0.5", 0.5f, 0.0f},
        {"audio_music=nan", 0.5f, 0.32f},
        {"audio_music=inf", 0.5f, 0.32f},
        {"audio_music=-infinity", 0.5f, 0.32f},
        {"audio_music=1e999", 0.5f, 0.32f},
        {"audio_music=loud", 0.5f, 0.32f},
    };
    for (const Case& c : cases) {
        const GameSettings s = settingsFrom(c.line);
        EXPECT_FLOAT_EQ(s.multi_gpu_primary_share, c.share) << c.line;
        EXPECT_FLOAT_EQ(s.audio_music, c.music) << c.line;
    }
}

TEST(SettingsTest, BooleansMatchExactlyAndKeepTheirValueOtherwise) {
    struct Case {
        const char* text;
        bool current;
        bool expected;
    };
    // Only the exact lowercase words and the digits 1 and 0 are recognised. Anything else,
    // including TRUE, Yes, 2 and the empty string, returns current, which is why those rows expect
    // their current value.
    const Case cases[] = {{"1", false, true},    {"true", false, true}, {"yes", false, true},
                          {"0", true, false},    {"false", true, false}, {"no", true, false},
                          {"TRUE", false, false}, {"Yes", true, true},   {"2", false, false},
                          {"", true, true}};
    for (const Case& c : cases) EXPECT_EQ(parseBool(c.text, c.current), c.expected) << c.text;

    // vsync=TRUE leaves the default false, so setting lines use the same exact matching.
    EXPECT_FALSE(settingsFrom("vsync=TRUE").vsync);
    EXPECT_TRUE(settingsFrom("vsync=yes").vsync);
    EXPECT_EQ(settingsFrom("ray_shadows=no").rayTracing.shadows, 0);
}

TEST(SettingsTest, AudioContentModeIsOneOnlyForAnExactOne) {
    EXPECT_EQ(settingsFrom("audio_content_mode=1").audio_content_mode, 1);
    // Any number other than 1 sets 0, while a line with no number keeps the current value, as the
    // start at 1 shows.
    EXPECT_EQ(settingsFrom("audio_content_mode=2").audio_content_mode, 0);
    GameSettings generated;
    generated.audio_content_mode = 1;
    EXPECT_EQ(settingsFrom("audio_content_mode=x", generated).audio_content_mode, 1);
}

TEST(SettingsTest, LinesAreTrimmedAndMalformedLinesSkipped) {
    EXPECT_EQ(trimText(" \t key \t\r\n"), "key");
    // Spaces around both key and value are trimmed. A line without '=' or with an empty or unknown
    // key changes nothing. A repeated key takes its last value, and the last line counts without a
    // line break.
    const GameSettings s = settingsFrom(
        "  quality  =  1  \r\n"
        "no equals sign\r\n"
        "\r\n"
        "unknown_key=5\r\n"
        "=3\r\n"
        "height=900\r\n"
        "height=1000\r\n"  // later lines win
        "fullscreen=1");   // no final line end
    EXPECT_EQ(s.quality, 1);
    EXPECT_EQ(s.height, 1000);
    EXPECT_TRUE(s.fullscreen);
}

TEST(SettingsTest, SaveWritesTheThirtyOneLinesInOrder) {
    TempDir dir;
    ASSERT_TRUE(saveSettings(dir / kSettingsFileName, GameSettings{}));
    // Booleans are written as 0 or 1, and floats print short (0.32, not nine significant digits as
    // the save file uses).
    EXPECT_EQ(readText(dir / kSettingsFileName),
              "width=1280\nheight=720\nfullscreen=0\nvsync=0\nmax_fps=250\ncpu_workers=0\nmulti_gpu=1\n"
              "multi_gpu_primary_share=0.5\nmouse_sensitivity=1\ninvert_mouse_y=0\ndynamic_resolution=1\n"
              "quality=2\nray_tracing=0\nray_mode=1\nray_quality=2\nray_shadows=1\nray_reflections=1\n"
              "ray_ao=1\nupscaling=0\nupscaling_mode=1\nupscaling_quality=1\naudio_content_mode=0\n"
              "ai_audio_compute=0\nai_generate_ambience=1\nai_generate_music=1\nai_generate_sfx=1\n"
              "audio_master=0.75\naudio_sfx=0.85\naudio_ui=0.7\naudio_ambience=0.45\naudio_music=0.32\n");
}

TEST(SettingsTest, RoundTripRestoresEveryStoredField) {
    TempDir dir;
    GameSettings s;
    s.width = 2560;
    s.height = 1440;
    s.fullscreen = true;
    s.vsync = true;
    s.max_fps = 144;
    s.cpu_workers = 6;
    s.multi_gpu = MultiGpuMode::LinkedSplitFrame;
    s.multi_gpu_primary_share = 0.625f;
    s.mouse_sensitivity = 2.25f;
    s.invert_mouse_y = true;
    s.dynamic_resolution = false;
    s.quality = 3;
    s.rayTracing = {1, RayTracingMode::SoftwareGpu, RayTracingQuality::Low, 0, 1, 0, 80.0f, 2.25f};
    s.upscaling = {1, UpscalerKind::AmdFsr31, UpscalerQuality::Performance, 0.2f};
    s.audio_content_mode = 1;
    s.ai_audio_compute = 2;
    s.ai_generate_ambience = false;
    s.ai_generate_music = false;
    s.ai_generate_sfx = false;
    s.audio_master = 0.125f;
    s.audio_sfx = 0.5f;
    s.audio_ui = 1.0f;
    s.audio_ambience = 0.0f;
    s.audio_music = 0.25f;
    ASSERT_TRUE(saveSettings(dir / kSettingsFileName, s));

    GameSettings back;
    loadSettings(dir / kSettingsFileName, back);
    // Comparing the two formatted texts checks every written field at once. The direct checks
    // after it confirm the enumerations come back as the same enumerators.
    EXPECT_EQ(formatSettings(back), formatSettings(s));
    EXPECT_EQ(back.rayTracing.mode, RayTracingMode::SoftwareGpu);
    EXPECT_EQ(back.upscaling.quality, UpscalerQuality::Performance);
}

TEST(SettingsTest, MissingFileLeavesSettingsUnchanged) {
    TempDir dir;
    GameSettings s;
    s.width = 1024;
    // An absent file leaves s exactly as given, width included.
    loadSettings(dir / "absent.ini", s);
    EXPECT_EQ(s.width, 1024);
}

// A decimal comma, as several user locales have.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(SettingsTest, NumbersIgnoreTheUserLocale) {
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    GameSettings s;
    s.audio_ui = 0.5f;
    const std::string text = formatSettings(s);
    GameSettings back;
    // Both formatting and parsing happen while the comma locale is global, so each must use the
    // dot regardless.
    applySettingsText("audio_ui=0.25\n", back);
    std::locale::global(previous);
    EXPECT_NE(text.find("audio_ui=0.5\n"), std::string::npos);
    EXPECT_FLOAT_EQ(back.audio_ui, 0.25f);
}

TEST(SettingsTest, FailedSaveKeepsThePreviousContents) {
    TempDir dir;
    EXPECT_FALSE(saveSettings(dir / "missing-dir" / kSettingsFileName, GameSettings{}));

    // A target that cannot be replaced: the rename fails, and no temporary file is left behind.
    const auto blocked = dir / "blocked.ini";
    std::filesystem::create_directory(blocked);
    // A file inside keeps the directory non-empty and lets the test confirm that nothing in it was
    // touched.
    writeText(blocked / "keep", "x");
    EXPECT_FALSE(saveSettings(blocked, GameSettings{}));
    EXPECT_EQ(readText(blocked / "keep"), "x");
    // dir must hold only blocked; a second entry would be a leftover temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);

    // Root ignores directory permission bits, so the read-only case runs only for other users.
    if (::geteuid() != 0) {
        // A directory that refuses new entries makes the temporary file impossible to create.
        const auto path = dir / kSettingsFileName;
        writeText(path, "width=1600\n");
        ::chmod(dir.path().c_str(), 0500);
        // Mode 0500 keeps the directory readable and searchable but not writable. The result is
        // saved and 0700 restored before any check, so TempDir can still delete the files.
        const bool saved = saveSettings(path, GameSettings{});
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_FALSE(saved);
        EXPECT_EQ(readText(path), "width=1600\n");
    }
}

}  // namespace
}  // namespace velmor
