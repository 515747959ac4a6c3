/*
 * Tests the save format from outside. A fixed sample state is written with writeSaveFile, compared
 * byte for byte with the expected KDSAVE3 text, and parsed back. parseSaveFile is fed literal
 * strings for the older versions and for malformed input. Each rejected text goes through both
 * parseSaveFile and readSaveFile, so the string and file paths are held to the same answers. Each
 * test works in its own TempDir, so files never leak between tests.
 */
#include "core/save_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include "core/temp_dir.h"

namespace velmor {
namespace {

using coretest::readText;
using coretest::TempDir;
using coretest::writeText;

// Most floats here (1.68, 0.1, -0.3333333, 412.37) have no exact short decimal form, so a writer
// that prints too few digits fails the round trip. Fields not set keep SaveState's defaults.
SaveState sampleState() {
    SaveState s;
    s.position = {1.25f, 1.68f, -9.5f};
    s.yaw = 0.1f;  // not exact in binary: must still read back bit for bit
    s.pitch = -0.3333333f;
    s.verticalVelocity = -2.5f;
    s.grounded = 0;
    s.reactorRestored = 1;
    s.uplinkRestored = 1;
    s.batteryInstalled = 1;
    s.filterCarried = 1;
    s.health = 73.0f;
    s.runTimer = 412.37f;
    s.stalkerHealth = {0.0f, 60.0f, 100.0f, 20.0f};
    return s;
}

// EXPECT_EQ on floats compares with plain equality, not a tolerance, so a value that comes back
// only nearly equal fails.
void expectSameState(const SaveState& a, const SaveState& b) {
    EXPECT_EQ(a.position.x, b.position.x);
    EXPECT_EQ(a.position.y, b.position.y);
    EXPECT_EQ(a.position.z, b.position.z);
    EXPECT_EQ(a.yaw, b.yaw);
    EXPECT_EQ(a.pitch, b.pitch);
    EXPECT_EQ(a.verticalVelocity, b.verticalVelocity);
    EXPECT_EQ(a.grounded, b.grounded);
    EXPECT_EQ(a.reactorRestored, b.reactorRestored);
    EXPECT_EQ(a.oxygenRestored, b.oxygenRestored);
    EXPECT_EQ(a.uplinkRestored, b.uplinkRestored);
    EXPECT_EQ(a.containmentVerified, b.containmentVerified);
    EXPECT_EQ(a.batteryCarried, b.batteryCarried);
    EXPECT_EQ(a.batteryInstalled, b.batteryInstalled);
    EXPECT_EQ(a.filterCarried, b.filterCarried);
    EXPECT_EQ(a.filterReplaced, b.filterReplaced);
    EXPECT_EQ(a.health, b.health);
    EXPECT_EQ(a.runTimer, b.runTimer);
    EXPECT_TRUE(vec4Equal(a.stalkerHealth, b.stalkerHealth));
}

TEST(SaveFileTest, WritesVersionThreeAndReadsItBackExactly) {
    TempDir dir;
    const SaveState written = sampleState();
    ASSERT_TRUE(writeSaveFile(dir / kSaveFileName, written));
    // Floats print with nine significant digits and no trailing zeros: 1.68f becomes 1.67999995
    // and 1.25f stays 1.25. Nine digits are enough for any float to parse back to the same value.
    // The flag lines follow the field order: reactor, oxygen, uplink, containment, then battery
    // carried and installed, filter carried and replaced, then health and timer.
    EXPECT_EQ(readText(dir / kSaveFileName),
              "KDSAVE3\n1.25 1.67999995 -9.5\n0.100000001 -0.333333313 -2.5 0\n1 0 1 0\n0 1 1 0 73 412.369995\n"
              "0 60 100 20\n");
    SaveState read;
    ASSERT_TRUE(readSaveFile(dir / kSaveFileName, read));
    expectSameState(read, written);
}

TEST(SaveFileTest, OlderVersionsKeepTheCallersValuesForWhatTheyLack) {
    SaveState caller;
    caller.health = 55.0f;
    caller.runTimer = 321.0f;
    caller.batteryCarried = 1;
    caller.stalkerHealth = {1.0f, 2.0f, 3.0f, 4.0f};

    // parseSaveFile overwrites only the fields a version stores, so starting from a copy of caller
    // tells parsed values from kept ones. Version 1 ends after the four objective flags, so
    // batteryCarried, health, runTimer and stalkerHealth stay as given.
    SaveState v1 = caller;
    ASSERT_TRUE(parseSaveFile("KDSAVE1\n1 2 3\n0.5 0.25 -1 0\n1 1 0 1\n", v1));
    EXPECT_EQ(v1.position.z, 3.0f);
    EXPECT_EQ(v1.pitch, 0.25f);
    EXPECT_EQ(v1.verticalVelocity, -1.0f);
    EXPECT_EQ(v1.grounded, 0);
    EXPECT_EQ(v1.oxygenRestored, 1);
    EXPECT_EQ(v1.uplinkRestored, 0);
    EXPECT_EQ(v1.containmentVerified, 1);
    EXPECT_EQ(v1.batteryCarried, 1);
    EXPECT_EQ(v1.health, 55.0f);
    EXPECT_EQ(v1.runTimer, 321.0f);
    EXPECT_TRUE(vec4Equal(v1.stalkerHealth, caller.stalkerHealth));

    SaveState v2 = caller;
    // Version 2 adds the line of four item flags plus health, and the stalker line. batteryCarried
    // drops to 0 from the file.
    ASSERT_TRUE(parseSaveFile("KDSAVE2\n1 2 3\n0 0 0 1\n1 1 1 1\n0 1 1 1 80\n10 20 30 40\n", v2));
    EXPECT_EQ(v2.batteryCarried, 0);
    EXPECT_EQ(v2.filterReplaced, 1);
    EXPECT_EQ(v2.health, 80.0f);
    EXPECT_EQ(v2.runTimer, 321.0f);  // version 2 stores no timer
    EXPECT_TRUE(vec4Equal(v2.stalkerHealth, vec4{10.0f, 20.0f, 30.0f, 40.0f}));
}

TEST(SaveFileTest, BodyIsReadAsWhitespaceSeparatedNumbers) {
    SaveState s;
    // The numbers are split over lines unlike the written layout and are followed by words, yet
    // they parse. Only the header needs its own line, and text after the last needed number is
    // ignored. Here 3 is position.z, 99 is health, 500 is runTimer and 4 is the last stalker
    // value.
    ASSERT_TRUE(parseSaveFile("KDSAVE3\n1 2\n3 0 0 0 1 1 0 0 0 0 0 0 0 99 500 1 2 3 4 trailing text\n", s));
    EXPECT_EQ(s.position.z, 3.0f);
    EXPECT_EQ(s.runTimer, 500.0f);
    EXPECT_EQ(s.stalkerHealth.w, 4.0f);
    // Flags are "not zero", whatever integer is stored.
    ASSERT_TRUE(parseSaveFile("KDSAVE1\n0 0 0 0 0 0 7\n-2 0 0 3\n", s));
    // grounded was read from 7 and reactorRestored from -2; both become 1.
    EXPECT_EQ(s.grounded, 1);
    EXPECT_EQ(s.reactorRestored, 1);
}

TEST(SaveFileTest, HeaderWithCarriageReturnIsAccepted) {
    SaveState s;
    // Every line ends in \r\n. The header still matches and the body's carriage returns count as
    // whitespace.
    EXPECT_TRUE(parseSaveFile("KDSAVE3\r\n1 2 3\r\n0 0 0 1\r\n0 0 0 0\r\n0 0 0 0 100 600\r\n100 100 100 100\r\n", s));
    EXPECT_EQ(s.position.y, 2.0f);
}

TEST(SaveFileTest, RejectsBadHeadersAndShortOrMalformedBodies) {
    using namespace std::string_literals;
    const std::string body1 = "1 2 3\n0 0 0 1\n0 0 0 0\n";
    const std::string body3 = "1 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100 600\n100 100 100 100\n";
    // Each entry fails for its own reason: empty input; bytes between the header and its line
    // break (NUL, space, a letter); the wrong case or a leading space; an unknown version 4; a
    // body one number short for its version; a word where a number goes; or nan, inf, or 1e60
    // (beyond float range) as a value.
    const std::string rejected[] = {
        "",
        // A NUL ends a C string but not the line: the header is every byte up to the line break.
        "KDSAVE3\0junk\n"s + body3,
        "KDSAVE3\0\n"s + body3,
        "KDSAVE3\0\r\n"s + body3,
        "KDSAVE2\0\n"s + body3,
        "KDSAVE1\0 \n"s + body1,
        "KDSAVE3",  // header only
        "KDSAVE4\n1 2 3\n0 0 0 1\n0 0 0 0\n",
        "KDSAVE3 \n",
        "KDSAVE3b\n",
        "kdsave3\n",
        " KDSAVE3\n",
        "KDSAVE3\n1 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100 600\n100 100 10",  // stops inside the last line
        "KDSAVE3\n1 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100 600\n100 100 100\n",
        "KDSAVE2\n1 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100\n100 100 100\n",
        "KDSAVE1\n1 2 3\n0 0 0 1\n0 0 0\n",
        "KDSAVE3\n1 two 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100 600\n100 100 100 100\n",
        "KDSAVE3\nnan 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100 600\n100 100 100 100\n",
        "KDSAVE3\n1 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 inf 600\n100 100 100 100\n",
        "KDSAVE3\n1 2 3\n0 0 0 1\n0 0 0 0\n0 0 0 0 100 600\n100 1e60 100 100\n",
    };
    TempDir dir;
    // Each text is checked as a string and again as a file on disk, so both entry points must
    // reject it.
    for (const std::string& text : rejected) {
        SaveState s;
        EXPECT_FALSE(parseSaveFile(text, s)) << text;
        writeText(dir / "rejected.kdsave", text);
        EXPECT_FALSE(readSaveFile(dir / "rejected.kdsave", s)) << text;
    }
    SaveState s;
    // A header padded with 100000 spaces is refused while the same body under a plain header is
    // accepted, so the failure comes from the header alone.
    EXPECT_FALSE(parseSaveFile("KDSAVE3" + std::string(100000, ' ') + "\n" + body3, s));
    EXPECT_TRUE(parseSaveFile("KDSAVE3\n" + body3, s));
    EXPECT_FALSE(readSaveFile(dir / "absent.kdsave", s));
}

TEST(SaveFileTest, NonFiniteStateIsNotWrittenAndKeepsThePreviousFile) {
    TempDir dir;
    const auto path = dir / kSaveFileName;
    ASSERT_TRUE(writeSaveFile(path, sampleState()));
    const std::string before = readText(path);
    SaveState broken = sampleState();
    broken.yaw = std::numeric_limits<float>::quiet_NaN();
    // A NaN yaw, and then an infinite stalker value, each make writeSaveFile return false. The
    // comparison with before shows the earlier save survives both attempts.
    EXPECT_FALSE(writeSaveFile(path, broken));
    broken = sampleState();
    broken.stalkerHealth.z = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(writeSaveFile(path, broken));
    EXPECT_EQ(readText(path), before);
    // A target inside a directory that does not exist also returns false.
    EXPECT_FALSE(writeSaveFile(dir / "missing-dir" / kSaveFileName, sampleState()));
}

// A decimal comma, as several user locales have.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(SaveFileTest, NumbersIgnoreTheUserLocale) {
    // std::locale::global returns the locale it replaces, and the new std::locale owns the facet.
    // The previous locale is restored before any ASSERT can end the test early, so later tests run
    // under the usual locale.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    TempDir dir;
    const auto path = dir / kSaveFileName;
    const bool written = writeSaveFile(path, sampleState());
    SaveState read;
    const bool readBack = readSaveFile(path, read);
    std::locale::global(previous);
    ASSERT_TRUE(written);
    ASSERT_TRUE(readBack);
    // The first 23 characters hold a dot where the global locale would give a comma, so the writer
    // formats independently of the user locale.
    EXPECT_EQ(readText(path).substr(0, 23), "KDSAVE3\n1.25 1.67999995");
    expectSameState(read, sampleState());
}

}  // namespace
}  // namespace velmor
