/*
 * Tests telemetry output. formatTelemetryLine turns one sample into a JSON object on one line.
 * TelemetryWriter truncates its file on opening and writes a sample only when the caller's
 * accumulated game time reaches a quarter second, resetting that accumulator to 0 when it writes.
 * A failed open makes good() false and writeIfDue refuse.
 */
#include "core/telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/temp_dir.h"

namespace velmor {
namespace {

using coretest::readText;
using coretest::TempDir;

TEST(TelemetryTest, LineHasEveryKeyInOrderWithFourDecimals) {
    TelemetrySample s;
    s.t = 1.25;
    s.position = {0.5f, 1.68f, -15.0f};
    s.speed = 3.2f;
    s.verticalVelocity = -0.125f;
    s.grounded = true;
    s.collisions = 4;
    s.jumps = 2;
    s.interactions = 7;
    s.restored = 3;
    s.containment = true;
    s.w = true;
    s.d = true;
    s.interactHeld = true;
    s.interactionActive = true;
    s.interactionProgress = 0.5f;
    s.audioVoices = 5;
    // Floats print with four decimals. The state flags appear as true or false, the input keys w,
    // a, s, d, jump, interact and interactHeld as 1 or 0, and fields left unset appear as 0.
    EXPECT_EQ(formatTelemetryLine(s),
              "{\"t\":1.2500,\"x\":0.5000,\"y\":1.6800,\"z\":-15.0000,\"speed\":3.2000,\"vy\":-0.1250,"
              "\"grounded\":true,\"collisions\":4,\"jumps\":2,\"interactions\":7,\"restored\":3,"
              "\"containment\":true,\"w\":1,\"a\":0,\"s\":0,\"d\":1,\"jump\":0,\"interact\":0,\"interactHeld\":1,"
              "\"interactionActive\":true,\"interactionProgress\":0.5000,\"audioVoices\":5}\n");
}

TEST(TelemetryTest, AtMostOneLineEveryQuarterSecondOfGameTime) {
    TempDir dir;
    const auto path = dir / kTelemetryFileName;
    TelemetryWriter writer(path);
    ASSERT_TRUE(writer.good());
    double accumulator = 0.0;
    int lines = 0;
    // Frame times as the run loop delivers them: a menu (dt 0) never produces a line.
    const double frames[] = {0.1, 0.1, 0.0, 0.0, 0.0, 0.04, 0.01, 0.3, 0.2, 0.0, 0.05};
    for (double dt : frames) {
        accumulator += dt;
        // writeIfDue takes accumulator by reference: it writes and resets it to 0 once a quarter
        // second is reached, and otherwise leaves it alone.
        if (writer.writeIfDue(accumulator, TelemetrySample{})) ++lines;
    }
    // 0.25 reached at the 7th frame (accumulator restarts at 0), 0.3 at the 8th, 0.25 at the last.
    EXPECT_EQ(lines, 3);
    // The last frame reached the threshold, so the accumulator ends at exactly 0.
    EXPECT_EQ(accumulator, 0.0);
    const std::string text = readText(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(TelemetryTest, ShortRunLeavesAnEmptyFileAndReopeningTruncates) {
    TempDir dir;
    const auto path = dir / kTelemetryFileName;
    {
        TelemetryWriter writer(path);
        double accumulator = 0.3;
        // 0.3 is past due, so the first writer leaves one line before it closes.
        EXPECT_TRUE(writer.writeIfDue(accumulator, TelemetrySample{}));
    }
    TelemetryWriter writer(path);
    double accumulator = 0.2;
    EXPECT_FALSE(writer.writeIfDue(accumulator, TelemetrySample{}));
    EXPECT_EQ(accumulator, 0.2);
    // Below the threshold nothing is written and 0.2 is kept. The empty file shows that opening
    // the second writer truncated the first writer's line.
    EXPECT_EQ(readText(path), "");
}

TEST(TelemetryTest, UnwritableFileLeavesTheWriterSilentlyFailed) {
    TempDir dir;
    TelemetryWriter writer(dir / "missing-dir" / kTelemetryFileName);
    EXPECT_FALSE(writer.good());
    double accumulator = 1.0;
    // Even with a full second accumulated, writeIfDue returns false for a writer whose file never
    // opened.
    EXPECT_FALSE(writer.writeIfDue(accumulator, TelemetrySample{}));
}

}  // namespace
}  // namespace velmor
