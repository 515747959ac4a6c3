/*
 * Tests the startup helpers: where the base directory comes from, the startup trace file, and the
 * package smoke round trip that writes a save, reads it back and reports on the given streams. The
 * base-directory tests read /proc/self/exe with readlink, so they need a Linux proc filesystem.
 * Trace and smoke tests run inside a TempDir and check that a failing path writes nothing and
 * creates no directory.
 */
#include "core/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <sstream>
#include <string>

#include "core/save_file.h"
#include "core/temp_dir.h"
#include "platform/system/executable_directory.h"

namespace velmor {
namespace {

using coretest::readText;
using coretest::TempDir;

TEST(BaseDirectoryTest, ComesFromTheRunningImageFirst) {
    char image[4096] = {};
    // readlink adds no terminating NUL, so the buffer starts zeroed and one byte is held back to
    // keep image a C string.
    const ssize_t length = ::readlink("/proc/self/exe", image, sizeof(image) - 1);
    ASSERT_GT(length, 0);
    const std::filesystem::path expected = std::filesystem::path(image).parent_path();
    // Whatever argv[0] says (a relative name, a wrong path, nothing), the image's directory wins.
    const char* misleading[] = {"somewhere/else/norvastel", nullptr};
    EXPECT_EQ(baseDirectoryFromArgv(misleading), expected);
    const char* empty[] = {nullptr};
    EXPECT_EQ(baseDirectoryFromArgv(empty), expected);
    EXPECT_EQ(baseDirectoryFromArgv(nullptr), expected);
    EXPECT_EQ(executableDirectory(), expected);
}

TEST(BaseDirectoryTest, ArgvFallbackIsTheParentOfTheAbsolutePath) {
    EXPECT_EQ(directoryFromArgv0("/opt/norvastel/bin/norvastel"), std::filesystem::path("/opt/norvastel/bin"));
    EXPECT_EQ(directoryFromArgv0("/norvastel"), std::filesystem::path("/"));
    EXPECT_EQ(directoryFromArgv0("/"), std::filesystem::path("/"));  // never past the root
    // The fallback makes the path absolute against the current directory and folds . and .., so
    // ./game/../bin/norvastel gives the current directory plus bin. An empty argv[0] gives an
    // empty path.
    EXPECT_EQ(directoryFromArgv0("./game/../bin/norvastel"), std::filesystem::current_path() / "bin");
    EXPECT_EQ(directoryFromArgv0(""), std::filesystem::path());
}

TEST(StartupTraceTest, TruncatesThenAppendsOneLinePerEvent) {
    TempDir dir;
    const auto path = dir / kStartupTraceFileName;
    coretest::writeText(path, "old run\n");
    // Creating replaces the old contents with a single title line, and each append adds its text
    // and a line break.
    createStartupTrace(path);
    appendStartupTrace(path, "settings paths ready");
    appendStartupTrace(path, "create renderer");
    EXPECT_EQ(readText(path), "Norvastel startup trace\nsettings paths ready\ncreate renderer\n");
    // An unopenable trace is skipped without a sound.
    createStartupTrace(dir / "missing-dir" / kStartupTraceFileName);
    appendStartupTrace(dir / "missing-dir" / kStartupTraceFileName, "launcher enter");
    // Neither call creates the missing directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing-dir"));
}

TEST(PackageSmokeTest, RoundTripPassesAndRemovesItsFile) {
    TempDir dir;
    const auto path = dir / kSmokeSaveFileName;
    SaveState exported;
    exported.grounded = 0;
    exported.runTimer = 432.5f;
    std::ostringstream out, err;
    // On success PASS goes to out, err stays empty, and the smoke save file is deleted afterwards.
    EXPECT_TRUE(runPackageSmokeRoundTrip(exported, path, out, err));
    EXPECT_EQ(out.str(), "[SaveLoad] package round-trip PASS\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(std::filesystem::exists(path));

    // grounded and runTimer carry the values set on exported, while the health, filter and stalker
    // values are ones exported never set.
    const SaveState written = packageSmokeSaveState(exported);
    EXPECT_EQ(written.grounded, 0);  // flag 0 stays as exported
    EXPECT_EQ(written.oxygenRestored, 0);
    EXPECT_EQ(written.filterReplaced, 1);
    EXPECT_EQ(written.health, 73.0f);
    EXPECT_EQ(written.runTimer, 432.5f);
    EXPECT_TRUE(vec4Equal(written.stalkerHealth, vec4{0.0f, 60.0f, 100.0f, 20.0f}));
}

TEST(PackageSmokeTest, FailedWriteOrUnreadableStateFails) {
    TempDir dir;
    std::ostringstream out, err;
    // A write into a missing directory reports FAILED on err and prints nothing on out.
    EXPECT_FALSE(runPackageSmokeRoundTrip(SaveState{}, dir / "missing-dir" / kSmokeSaveFileName, out, err));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "[SaveLoad] package round-trip FAILED\n");

    SaveState broken;
    broken.yaw = std::numeric_limits<float>::quiet_NaN();
    std::ostringstream out2, err2;
    EXPECT_FALSE(runPackageSmokeRoundTrip(broken, dir / kSmokeSaveFileName, out2, err2));
    // A NaN yaw cannot be written, so the round trip fails without leaving a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / kSmokeSaveFileName));
}

}  // namespace
}  // namespace velmor
