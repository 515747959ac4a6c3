// A game killed while it saves: a child process writes the save file and the settings file over and
// over, alternating two contents, and is killed with SIGKILL at a random moment, a thousand times.
// After every kill both files must read back whole, as one of the two contents, and the folder may
// hold at most the one temporary per file that the last killed writer was filling.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "core/save_file.h"
#include "core/settings.h"
#include "core/temp_dir.h"

namespace velmor {
namespace {

constexpr int kKills = 1000;

SaveState saveA() { return SaveState{}; }
SaveState saveB() {
    SaveState s;
    s.position = {12.5f, 1.68f, -3.25f};
    s.yaw = 1.5f;
    s.reactorRestored = s.oxygenRestored = s.batteryInstalled = 1;
    s.health = 42.0f;
    s.runTimer = 123.456f;
    s.stalkerHealth = {0.0f, 10.0f, 55.5f, 100.0f};
    return s;
}
GameSettings settingsA() { return GameSettings{}; }
GameSettings settingsB() {
    GameSettings s;
    s.width = 2560;
    s.height = 1440;
    s.vsync = true;
    s.quality = 0;
    s.audio_music = 0.1f;
    return s;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void saveForever(const std::filesystem::path& save, const std::filesystem::path& settings) {
    for (unsigned i = 0;; ++i) {
        const bool b = (i % 2) == 0;
        writeSaveFile(save, b ? saveB() : saveA());
        saveSettings(settings, b ? settingsB() : settingsA());
    }
}

int temporaryCount(const std::filesystem::path& dir) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name != kSaveFileName && name != kSettingsFileName) ++count;
    }
    return count;
}

TEST(KillDuringSave, FilesStayWholeAndTemporariesDoNotPileUp) {
    coretest::TempDir dir;
    const auto save = dir / kSaveFileName;
    const auto settings = dir / kSettingsFileName;
    ASSERT_TRUE(writeSaveFile(save, saveA()));
    ASSERT_TRUE(saveSettings(settings, settingsA()));
    const std::string saveTexts[] = {formatSaveFile(saveA()), formatSaveFile(saveB())};
    const std::string settingsTexts[] = {formatSettings(settingsA()), formatSettings(settingsB())};

    // Kills land anywhere from before the child's first write to a few saves into its loop, however
    // fast this disk syncs (sanitizer builds and busy machines included).
    const auto cycleStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(writeSaveFile(save, saveA()));
        ASSERT_TRUE(saveSettings(settings, settingsA()));
    }
    const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - cycleStart) / 4;
    const int maxDelayMicroseconds = static_cast<int>(std::max<std::int64_t>(3000, 3 * cycle.count() + 2000));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kills up to " + std::to_string(maxDelayMicroseconds) + " us");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, maxDelayMicroseconds);
    int sawB = 0;
    int mostTemporaries = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) saveForever(save, settings);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string saveText = readAll(save);
        ASSERT_TRUE(saveText == saveTexts[0] || saveText == saveTexts[1]) << "after kill " << kill << ":\n" << saveText;
        SaveState loaded;
        ASSERT_TRUE(readSaveFile(save, loaded)) << "after kill " << kill;
        const std::string settingsText = readAll(settings);
        ASSERT_TRUE(settingsText == settingsTexts[0] || settingsText == settingsTexts[1])
            << "after kill " << kill << ":\n" << settingsText;
        sawB += saveText == saveTexts[1] ? 1 : 0;

        const int temporaries = temporaryCount(dir.path());
        mostTemporaries = std::max(mostTemporaries, temporaries);
        ASSERT_LE(temporaries, 2) << "after kill " << kill;
    }
    // The kills did land while saving, not only before the first write.
    EXPECT_GT(sawB, 0);
    EXPECT_GT(mostTemporaries, 0);

    // The next save clears what the last killed writer left.
    ASSERT_TRUE(writeSaveFile(save, saveA()));
    ASSERT_TRUE(saveSettings(settings, settingsA()));
    EXPECT_EQ(temporaryCount(dir.path()), 0);
}

}  // namespace
}  // namespace velmor
