// Whether windows can be shown, from the environment a user starts the game in, and the system
// message box's test seam.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sdl/sdl3_video.h"
#include "platform/sdl/warning_box.h"

// Read by LeakSanitizer in the sanitizer builds; the same suppression as tests/sdl_video.lsan, which
// the child processes of other tests are given.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace velmor::sdl {
namespace {

// Sets (or, for nullopt, removes) an environment variable for one scope, then puts it back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* previous = std::getenv(name)) previous_ = previous;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (previous_) ::setenv(name_, previous_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(DisplayCheck, FallbackDriversCountAsNoDisplayUnlessTheUserChoseThem) {
    struct Row {
        const char* what;
        std::optional<std::string> driver;
        std::optional<std::string> display;
        const char* reason;  // a part of the reason; empty = a display is there
    };
    // ":64999": a display number no X server listens on, so SDL falls back by itself.
    const Row rows[] = {
        {"nothing set", std::nullopt, std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"empty DISPLAY", std::nullopt, std::string(), "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"dead X display", std::nullopt, std::string(":64999"), "fell back to its offscreen video driver"},
        {"offscreen chosen", std::string("offscreen"), std::nullopt, ""},
        {"dummy chosen", std::string("dummy"), std::nullopt, ""},
        {"x11 chosen, no display", std::string("x11"), std::nullopt, "no video driver could start"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnvironment driver("SDL_VIDEODRIVER", row.driver);
        ScopedEnvironment display("DISPLAY", row.display);
        ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
        const std::string reason = DisplayUnavailableReason();
        if (row.reason[0] == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
        }
        EXPECT_EQ(WasInit(kInitVideo), 0u);  // the check leaves SDL's video as it found it
    }
}

// The program's hold: video stays started from a successful check until the hold goes, so the
// launcher and the game window never reconnect to the display in between; a failed check holds nothing.
TEST(DisplayCheck, AHeldDisplayKeepsTheVideoStartedUntilItGoes) {
    ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
    {
        ScopedEnvironment driver("SDL_VIDEODRIVER", std::string("offscreen"));
        DisplayConnection display;
        EXPECT_EQ(display.open(), "");
        EXPECT_TRUE(display.held());
        EXPECT_NE(WasInit(kInitVideo), 0u);
        EXPECT_EQ(display.open(), "");  // a second check holds nothing more
        InitSubSystem(kInitVideo);      // a window's own start and stop, like the launcher's
        QuitSubSystem(kInitVideo);
        EXPECT_NE(WasInit(kInitVideo), 0u);
    }
    EXPECT_EQ(WasInit(kInitVideo), 0u);
    {
        ScopedEnvironment driver("SDL_VIDEODRIVER", std::nullopt);
        ScopedEnvironment display("DISPLAY", std::nullopt);
        DisplayConnection connection;
        EXPECT_EQ(connection.open(), "neither DISPLAY nor WAYLAND_DISPLAY is set");
        EXPECT_FALSE(connection.held());
        EXPECT_EQ(WasInit(kInitVideo), 0u);
    }
}

TEST(WarningBox, AFailingSystemBoxLeavesTheWarningForOurWindowAndACopyOnStandardError) {
    SetSystemMessageBoxesFail(true);
    discardPendingWarnings();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ShowSimpleMessageBox(kMessageBoxWarning, "Title", "Text", nullptr));
    EXPECT_FALSE(warningPending());  // the plain box only reports its failure
    ShowWarningBox("Norvastel - Upscaling", "Selected upscaler is unavailable.", nullptr);
    const std::string error = ::testing::internal::GetCapturedStderr();
    SetSystemMessageBoxesFail(false);
    EXPECT_EQ(error, "Title: Text\nNorvastel - Upscaling: Selected upscaler is unavailable.\n");
    EXPECT_TRUE(warningPending());
    discardPendingWarnings();
    EXPECT_FALSE(warningPending());
}

}  // namespace
}  // namespace velmor::sdl
