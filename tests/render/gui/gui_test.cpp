/*
 * Tests the game's ImGui layer without a window: the pure helpers that size and place the HUD and
 * minimap, the copy of MenuState into InputState, and the menus, HUD and warning box as
 * drawGameGui draws them. The GameGuiTest fixture drives each frame through a HeadlessGui on a
 * 1600 x 2200 display, clicks items found by window name and label ID, then reads back MenuState,
 * which windows were drawn and the rendered text. MenuState carries every click's result from
 * frame to frame, so tests that run several cases reset it and reopen the menu before each click.
 * The table tests pair an input with the value expected after it, and SCOPED_TRACE names the
 * failing row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "frontend/imgui_harness.h"
#include "platform/sdl/warning_box.h"
#include "render/gui/hud.h"
#include "render/gui/menu_state.h"
#include "render/gui/menus.h"

namespace velmor {
namespace {

using test::HeadlessGui;

TEST(HudLayout, FollowsTheDisplay) {
    // Each row is a display size followed by the layout values hudLayout must give for it.
    struct Row {
        float w, h;
        float margin, stats, mission, panel, minimapW, minimapH;
    };
    const Row rows[] = {
        {800, 600, 10.0f, 352.0f, 240.0f, 580.0f, 180.0f, 180.0f},
        {3840, 2160, 25.92f, 560.0f, 430.0f, 2108.16f, 280.0f, 250.0f},
        {1280, 720, 10.0f, 560.0f, 384.0f, 700.0f, 217.6f, 216.0f},
        {100, 80, 10.0f, 280.0f, 240.0f, 120.0f, 180.0f, 150.0f},
    };
    // The 100 x 80 row is smaller than the panels: stats and mission widths stay at 280 and 240,
    // wider than the display itself, while the panel height follows the display at 120.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        const HudLayout l = hudLayout(r.w, r.h);
        EXPECT_NEAR(l.margin, r.margin, 1e-3);
        EXPECT_NEAR(l.statsWidth, r.stats, 1e-3);
        EXPECT_NEAR(l.missionWidth, r.mission, 1e-3);
        // Panel height alone gets a 1e-2 tolerance, looser than the other fields.
        EXPECT_NEAR(l.panelHeight, r.panel, 1e-2);
        EXPECT_NEAR(l.minimapWidth, r.minimapW, 1e-3);
        EXPECT_NEAR(l.minimapHeight, r.minimapH, 1e-3);
    }
}

TEST(HudLayout, WindowFlagSets) {
    // The minimap flags are the HUD flags without AlwaysAutoResize and NoFocusOnAppearing; the
    // minimap gets an explicit size from the layout instead of fitting its contents.
    EXPECT_EQ(kMinimapWindowFlags & ImGuiWindowFlags_AlwaysAutoResize, 0);
    EXPECT_EQ(kMinimapWindowFlags & ImGuiWindowFlags_NoFocusOnAppearing, 0);
    EXPECT_EQ(kMinimapWindowFlags | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing,
              kHudWindowFlags);
    // HUD windows let clicks pass through, while menu windows must take both mouse and keyboard
    // navigation.
    EXPECT_NE(kHudWindowFlags & ImGuiWindowFlags_NoMouseInputs, 0);
    EXPECT_EQ(kMenuWindowFlags & (ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs), 0);
}

TEST(HudHealth, Overlay) {
    // The rows sit on both sides of each threshold: 25 and below, negatives included, read
    // CRITICAL, 26 to 50 read INJURED, and 51 up give an empty string.
    const std::pair<int, const char*> rows[] = {{-3, "CRITICAL"}, {25, "CRITICAL"}, {26, "INJURED"},
                                                {50, "INJURED"},  {51, ""},         {100, ""}};
    for (const auto& [health, text] : rows) EXPECT_STREQ(healthOverlay(health), text) << health;
}

TEST(Minimap, AreaAndMapping) {
    // Worked case: position (100, 50) and size (204, 104) give an area inset by 4 on each side,
    // from (104, 54) to (100 + 204 - 4, 50 + 104 - 4) = (300, 150).
    const MinimapArea area = minimapArea(ImVec2(100, 50), ImVec2(204, 104));
    EXPECT_FLOAT_EQ(area.topLeft.x, 104);
    EXPECT_FLOAT_EQ(area.topLeft.y, 54);
    EXPECT_FLOAT_EQ(area.bottomRight.x, 300);
    EXPECT_FLOAT_EQ(area.bottomRight.y, 150);
    // A size that is small or negative does not collapse the area: the bottom right still lands at
    // (20, 20).
    const MinimapArea tiny = minimapArea(ImVec2(0, 0), ImVec2(5, -10));
    EXPECT_FLOAT_EQ(tiny.bottomRight.x, 20);
    EXPECT_FLOAT_EQ(tiny.bottomRight.y, 20);

    struct Row {
        MinimapPoint lo, hi;
        float x, z;
        float sx, sy;
    };
    // Each row maps world (x, z) inside bounds lo..hi onto the box from (104, 54) to (304, 150).
    // The centre (5, 10) of bounds 0..10 by 0..20 lands mid box at (204, 102). The maximum x
    // reaches the left edge at 104 and the maximum z the top at 54, so larger x moves left.
    const Row rows[] = {
        {{0, 0}, {10, 20}, 5, 10, 204, 102},     // centre
        {{0, 0}, {10, 20}, 10, 20, 104, 54},     // larger z is higher, larger x further left, as in view
        {{0, 0}, {10, 20}, 0, 20, 304, 54},
        {{0, 0}, {10, 20}, -50, -50, 304, 150},  // outside: on the edge
        {{0, 0}, {10, 20}, 99, 99, 104, 54},
        {{3, 3}, {3, 3}, 3, 3, 304, 150},        // zero-size bounds: no division by zero
        {{3, 3}, {3, 3}, 4, 4, 104, 54},
    };
    // The box is built directly rather than through minimapArea, so these rows test only the
    // mapping.
    const MinimapArea box{ImVec2(104, 54), ImVec2(304, 150)};
    for (const Row& r : rows) {
        const ImVec2 p = minimapToScreen(box, r.lo, r.hi, r.x, r.z);
        // The zero-size bounds rows would produce infinities or NaN if the span were used as a
        // divisor, so finiteness is checked before the values.
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        EXPECT_FLOAT_EQ(p.x, r.sx) << r.x << "," << r.z;
        EXPECT_FLOAT_EQ(p.y, r.sy) << r.x << "," << r.z;
    }
}

TEST(Minimap, MarkerKinds) {
    struct Row {
        uint32_t kind;
        float radius;
        ImU32 colour;
    };
    // Kinds 1, 2 and 3 each have their own style; 0 and the unknown 77 share one default style.
    const Row rows[] = {{1, 4.0f, IM_COL32(90, 220, 255, 230)},
                        {2, 4.0f, IM_COL32(255, 72, 60, 230)},
                        {3, 4.2f, IM_COL32(80, 210, 255, 235)},
                        {0, 3.5f, IM_COL32(255, 208, 78, 220)},
                        {77, 3.5f, IM_COL32(255, 208, 78, 220)}};
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(minimapMarkerStyle(r.kind).radius, r.radius) << r.kind;
        EXPECT_EQ(minimapMarkerStyle(r.kind).colour, r.colour) << r.kind;
    }
}

TEST(MenuStateCopy, RequestsAndPendingValuesReachTheInput) {
    // Menu requests carry different names in InputState, so the checks below follow them: newRun
    // becomes restart, findLobbies becomes connect, leave becomes disconnect, joinOrReady becomes
    // join, mapChange becomes mapSelect, and frameLimit becomes maxFps.
    MenuState m(true);
    EXPECT_STREQ(m.serverHost, kDefaultLobbyServerHost);
    EXPECT_STREQ(m.playerName, "Operator");
    EXPECT_TRUE(m.vsync);
    EXPECT_TRUE(m.mouseCaptured);
    EXPECT_FALSE(m.anyMenuOpen());

    // Every one-frame request is raised so the copy has to carry each of them across.
    m.saveRequested = m.loadRequested = m.newRunRequested = m.findLobbiesRequested = true;
    m.leaveRequested = m.joinOrReadyRequested = m.mapChangeRequested = m.volumesChanged = true;
    m.volumeSliderHeld = true;
    m.graphicsApply = m.rayTracingApply = m.aiAudioApply = true;
    m.mapIndex = 0;
    std::strcpy(m.serverHost, "lobby.example");
    std::strcpy(m.playerName, "Vex");
    m.musicVolume = 0.1f;
    m.quality = 3;
    m.frameLimit = 0;
    m.dynamicResolution = false;
    m.rayTracingEnabled = true;
    m.rayTracingMode = 3;
    m.rtReflections = false;
    m.aiAudioEnabled = true;
    m.aiAudioCompute = 2;
    m.generateMusic = false;

    InputState in;
    copyMenuStateInto(m, in);
    EXPECT_TRUE(in.saveRequested && in.loadRequested && in.restartRequested && in.connectRequested);
    EXPECT_TRUE(in.disconnectRequested && in.joinRequested && in.mapSelectRequested && in.volumesChanged);
    EXPECT_TRUE(in.volumeSliderHeld);
    EXPECT_TRUE(in.graphicsApply && in.rayTracingApply && in.aiAudioApply);
    EXPECT_EQ(in.mapIndex, 0);
    EXPECT_EQ(in.serverHost, "lobby.example");
    EXPECT_EQ(in.playerName, "Vex");
    // Port 27020 and master volume 0.75 are never set in this test, so they show the MenuState
    // defaults reaching the input unchanged.
    EXPECT_EQ(in.serverPort, 27020);
    EXPECT_FLOAT_EQ(in.musicVolume, 0.1f);
    EXPECT_FLOAT_EQ(in.masterVolume, 0.75f);
    EXPECT_EQ(in.quality, 3);
    EXPECT_EQ(in.maxFps, 0u);
    EXPECT_TRUE(in.vsync);
    EXPECT_FALSE(in.dynamicResolution);
    EXPECT_TRUE(in.rayTracingEnabled);
    EXPECT_EQ(in.rayTracingMode, 3);
    EXPECT_FALSE(in.rtReflections);
    EXPECT_TRUE(in.aiAudioEnabled);
    EXPECT_EQ(in.aiAudioCompute, 2);
    EXPECT_FALSE(in.generateMusic);

    // clearMenuRequests drops every one-frame request, volumeSliderHeld among them, but leaves the
    // pending settings, so host and quality still arrive on the next copy.
    clearMenuRequests(m);
    InputState next;
    copyMenuStateInto(m, next);
    EXPECT_FALSE(next.saveRequested || next.loadRequested || next.restartRequested || next.connectRequested ||
                 next.disconnectRequested || next.joinRequested || next.mapSelectRequested || next.volumesChanged ||
                 next.volumeSliderHeld ||
                 next.graphicsApply || next.rayTracingApply || next.aiAudioApply);
    EXPECT_EQ(next.serverHost, "lobby.example");  // pending values stay
    EXPECT_EQ(next.quality, 3);
}

TEST(MenuStateCopy, PortIsClampedAndBuffersAreBounded) {
    // Pending ports fit in int32_t and the delivered port is uint16_t: 0, -1 and 1 all become 1,
    // while 65535 and 70000 both become 65535.
    const std::pair<int32_t, uint16_t> ports[] = {{0, 1}, {-1, 1}, {1, 1}, {65535, 65535}, {70000, 65535}};
    for (const auto& [pending, delivered] : ports) {
        MenuState m;
        m.serverPort = pending;
        InputState in;
        copyMenuStateInto(m, in);
        EXPECT_EQ(in.serverPort, delivered) << pending;
    }
    MenuState m;
    // Both buffers are filled to the last byte, so the copy has to stop at the buffer size rather
    // than look for a terminator.
    std::memset(m.serverHost, 'h', sizeof(m.serverHost));  // no terminator left
    std::memset(m.playerName, 'p', sizeof(m.playerName));
    InputState in;
    copyMenuStateInto(m, in);
    EXPECT_EQ(in.serverHost, std::string(kServerHostBufferBytes, 'h'));
    EXPECT_EQ(in.playerName, std::string(kPlayerNameBufferBytes, 'p'));
}

// The menus and HUD on a display tall enough for the whole pause menu.
class GameGuiTest : public ::testing::Test {
protected:
    // The tall display gives the whole pause menu room, so every button can be located and clicked
    // without scrolling.
    GameGuiTest() : gui_(ImVec2(1600, 2200)) {}

    HeadlessGui::Draw draw() {
        // The 59.6 FPS passed on every draw is the value that StatsTexts expects to see shown
        // rounded as FPS: 60.
        return [this] { drawGameGui(frame_, input_, menu_, 59.6); };
    }
    bool click(const char* window, const char* label) {
        // clickItem returns false when it cannot find or reach the item, which is why every call
        // is wrapped in ASSERT_TRUE or EXPECT_FALSE.
        return gui_.clickItem(window, HeadlessGui::idIn(window, {label}), draw());
    }
    bool shown(const char* window, const char* label) {
        // locate only finds items actually submitted this frame, so items inside a closed header
        // or hidden by frame state count as not shown.
        return gui_.locate(window, HeadlessGui::idIn(window, {label}), draw()).has_value();
    }

    HeadlessGui gui_;
    RenderFrame frame_;
    InputState input_;
    MenuState menu_;
};

TEST_F(GameGuiTest, PauseMenuButtons) {
    struct Row {
        const char* button;
        bool pauseAfter, mainAfter, save, load, keepRunning;
    };
    // SAVE and EXIT leave the pause menu open; only EXIT clears keepRunning, and only MAIN MENU
    // opens the main menu.
    const Row rows[] = {
        {"RESUME", false, false, false, false, true},
        {"SAVE GAME   [F5]", true, false, true, false, true},
        {"LOAD GAME   [F9]", false, false, false, true, true},
        {"MAIN MENU", false, true, false, false, true},
        {"EXIT GAME", true, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        // Each row starts from a fresh MenuState so flags set by the previous button do not leak
        // into the next row.
        menu_ = MenuState();
        menu_.pauseMenuOpen = true;
        ASSERT_TRUE(click("##PauseMenu", r.button));
        EXPECT_EQ(menu_.pauseMenuOpen, r.pauseAfter);
        EXPECT_EQ(menu_.mainMenuOpen, r.mainAfter);
        EXPECT_EQ(menu_.saveRequested, r.save);
        EXPECT_EQ(menu_.loadRequested, r.load);
        EXPECT_EQ(menu_.keepRunning, r.keepRunning);
        EXPECT_FALSE(menu_.newRunRequested);
    }
}

TEST(GameGuiSmallDisplay, MenusStayOnScreenWithEverySectionOpen) {
    // 640 x 360 is the tightest case: the menu window must fit both top and bottom edges inside
    // the display height.
    for (const ImVec2 display : {ImVec2(1280, 720), ImVec2(640, 360)}) {
        SCOPED_TRACE(display.y);
        HeadlessGui gui(display);
        RenderFrame frame;
        InputState input;
        MenuState menu;
        for (int which = 0; which < 2; ++which) {
            menu.pauseMenuOpen = which == 0;
            menu.mainMenuOpen = which == 1;
            const char* name = which == 0 ? "##PauseMenu" : "##MainMenu";
            // Several frames are drawn before measuring so the window's size and position reach
            // their settled values.
            for (int i = 0; i < 3; ++i) gui.frame([&] { drawGameGui(frame, input, menu, 60.0); });
            const ImGuiWindow* window = ImGui::FindWindowByName(name);
            ASSERT_NE(window, nullptr);
            EXPECT_GE(window->Pos.y, 0.0f);
            EXPECT_LE(window->Pos.y + window->Size.y, display.y);
        }
    }
}

TEST_F(GameGuiTest, MainMenuButtons) {
    struct Row {
        const char* button;
        bool mainAfter, newRun, load, keepRunning;
    };
    const Row rows[] = {
        {"CONTINUE SERVICE RUN", false, false, false, true},
        {"NEW SERVICE RUN", false, true, false, true},
        {"LOAD SAVE", false, false, true, true},
        {"EXIT GAME", true, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        menu_ = MenuState();
        menu_.mainMenuOpen = true;
        ASSERT_TRUE(click("##MainMenu", r.button));
        EXPECT_EQ(menu_.mainMenuOpen, r.mainAfter);
        EXPECT_EQ(menu_.newRunRequested, r.newRun);
        EXPECT_EQ(menu_.loadRequested, r.load);
        EXPECT_EQ(menu_.keepRunning, r.keepRunning);
    }
    // After a finished mission there is nothing to continue: CONTINUE SERVICE RUN disappears while
    // NEW SERVICE RUN stays.
    menu_ = MenuState();
    menu_.mainMenuOpen = true;
    frame_.missionComplete = true;
    EXPECT_FALSE(shown("##MainMenu", "CONTINUE SERVICE RUN"));
    EXPECT_TRUE(shown("##MainMenu", "NEW SERVICE RUN"));
}

TEST_F(GameGuiTest, MissionCompleteButtons) {
    frame_.missionComplete = true;
    menu_.missionScreenOpen = true;
    ASSERT_TRUE(click("##MissionComplete", "RESTART MISSION"));
    EXPECT_FALSE(menu_.missionScreenOpen);
    EXPECT_TRUE(menu_.newRunRequested);

    // frame_ is not reset here, so missionComplete stays true; the mission screen is gated only by
    // missionScreenOpen.
    menu_ = MenuState();
    menu_.missionScreenOpen = true;
    ASSERT_TRUE(click("##MissionComplete", "MAIN MENU"));
    EXPECT_FALSE(menu_.missionScreenOpen);
    EXPECT_TRUE(menu_.mainMenuOpen);
    // One more frame shows the switch itself: the main menu draws and the mission screen no longer
    // does.
    gui_.frame(draw());
    EXPECT_TRUE(HeadlessGui::windowDrawn("##MainMenu"));
    EXPECT_FALSE(HeadlessGui::windowDrawn("##MissionComplete"));
}

TEST_F(GameGuiTest, AtMostOneMenuByPrecedence) {
    struct Row {
        bool pause, main, mission;
        const char* drawn;
    };
    // Pairwise outcomes: pause beats main, main beats mission, and mission beats pause. There is
    // no row with all three flags set.
    const Row rows[] = {
        {false, false, false, nullptr},          {true, false, false, "##PauseMenu"},
        {false, true, false, "##MainMenu"},      {false, false, true, "##MissionComplete"},
        {true, false, true, "##MissionComplete"}, {false, true, true, "##MainMenu"},
        {true, true, false, "##PauseMenu"},
    };
    for (const Row& r : rows) {
        menu_.pauseMenuOpen = r.pause;
        menu_.mainMenuOpen = r.main;
        menu_.missionScreenOpen = r.mission;
        // drawGameGui is called with all three flags as set, so the choice of a single menu is
        // made inside it.
        gui_.frame(draw());
        for (const char* name : {"##PauseMenu", "##MainMenu", "##MissionComplete"}) {
            const bool expected = r.drawn != nullptr && std::strcmp(name, r.drawn) == 0;
            EXPECT_EQ(HeadlessGui::windowDrawn(name), expected) << name << " " << r.pause << r.main << r.mission;
        }
    }
}

TEST_F(GameGuiTest, PauseMenuCarriesThePagesAndTheMinimapSwitch) {
    menu_.pauseMenuOpen = true;
    frame_.vsync = false;
    // The checkbox starts from the frame's vsync, false here, so the click turns it on and raises
    // graphicsApply. The ##pause suffix keeps the ID apart from the same control in the main menu.
    ASSERT_TRUE(click("##PauseMenu", "VSync##pause"));
    EXPECT_TRUE(menu_.graphicsApply);
    EXPECT_TRUE(menu_.vsync);
    ASSERT_TRUE(click("##PauseMenu", "FIND LOBBIES##pause"));
    EXPECT_TRUE(menu_.findLobbiesRequested);
    ASSERT_TRUE(click("##PauseMenu", "Generovat zvuky pomoci AI##pause"));
    EXPECT_TRUE(menu_.aiAudioApply);
    EXPECT_TRUE(menu_.aiAudioEnabled);
    // The minimap switch changes only minimapShown and leaves the pause menu open, unlike RESUME.
    ASSERT_TRUE(click("##PauseMenu", "SHOW MINIMAP   [M]"));
    EXPECT_TRUE(menu_.minimapShown);
    EXPECT_TRUE(menu_.pauseMenuOpen);
}

TEST_F(GameGuiTest, MovingOneVolumeWritesAllFive) {
    menu_.pauseMenuOpen = true;
    frame_.sfxVolume = 0.5f;
    // A click on one slider writes all five volumes: the untouched ones take their values from the
    // frame, which is why sfx gets 0.5 and music 0.32.
    ASSERT_TRUE(click("##PauseMenu", "Master"));
    EXPECT_TRUE(menu_.volumesChanged);
    EXPECT_LT(menu_.masterVolume, 0.75f);  // clicked near the slider's left end
    EXPECT_FLOAT_EQ(menu_.sfxVolume, 0.5f);  // the frame's value, not the start value 0.85
    EXPECT_FLOAT_EQ(menu_.musicVolume, 0.32f);

    // The main menu's sliders sit in a header that starts closed.
    menu_ = MenuState();
    menu_.mainMenuOpen = true;
    // Before the header opens, its slider is not submitted and cannot be located.
    EXPECT_FALSE(shown("##MainMenu", "Master##main"));
    ASSERT_TRUE(click("##MainMenu", "AUDIO SETTINGS"));
    EXPECT_TRUE(shown("##MainMenu", "Music##main"));
}

// The loop clears the menu's reports before each frame's menus draw; a slider renews "held" in every
// frame its button stays down, and neither a release nor a closed menu leaves it set.
TEST_F(GameGuiTest, VolumeSliderReportsWhileItIsHeld) {
    menu_.pauseMenuOpen = true;
    // The music slider is located once and its position reused, since the pause menu layout stays
    // the same between frames.
    const std::optional<ImVec2> at = gui_.locate("##PauseMenu", HeadlessGui::idIn("##PauseMenu", {"Hudba"}), draw());
    ASSERT_TRUE(at.has_value());
    ImGuiIO& io = ImGui::GetIO();
    // Mirrors the run loop: requests are cleared first and then the menus draw, so
    // volumeSliderHeld is true only if this frame's draw set it again.
    const auto loopFrame = [&] {
        clearMenuRequests(menu_);
        gui_.frame(draw());
    };
    for (const bool closeWhileHeld : {false, true}) {
        SCOPED_TRACE(closeWhileHeld ? "menu closed while held" : "released");
        menu_.pauseMenuOpen = true;
        io.MousePos = *at;
        loopFrame();
        // Hovering with the button up is not a hold.
        EXPECT_FALSE(menu_.volumeSliderHeld);  // hovered only
        io.MouseDown[0] = true;
        for (int i = 1; i <= 3; ++i) {
            // Each frame drags 20 px further to the right, so the value changes and volumesChanged
            // rises with held.
            io.MousePos = ImVec2(at->x + 20.0f * static_cast<float>(i), at->y);
            loopFrame();
            EXPECT_TRUE(menu_.volumeSliderHeld) << i;
            EXPECT_TRUE(menu_.volumesChanged) << i;
        }
        if (closeWhileHeld) menu_.pauseMenuOpen = false;
        io.MouseDown[0] = closeWhileHeld;  // still down when the menu goes away
        // Whether the button was released or the menu was closed while it stayed down, held must
        // drop on this first frame.
        loopFrame();
        EXPECT_FALSE(menu_.volumeSliderHeld);
        io.MouseDown[0] = false;
        // A frame with the button up ends the hold in ImGui too, so the second pass starts from an
        // idle slider.
        loopFrame();
    }
    // The pointer is moved off the display so it does not rest on any item afterwards.
    io.MousePos = ImVec2(-1, -1);
}

TEST_F(GameGuiTest, HudWindowsFollowTheFrame) {
    frame_.hudVisible = true;
    frame_.hudTitle = "SERVICE RUN";
    // The second objective line is made of printf conversions; the mission window must still draw
    // with it as text.
    frame_.objectiveLines = {"Restore reactor", "%s%n"};
    // Fraction 1.4 and health 140 go past full, and the health window must still be drawn.
    frame_.healthFraction = 1.4f;
    frame_.health = 140;
    frame_.timerText = "09:58";
    frame_.timerFraction = 0.99f;
    frame_.interactionProgress = 0.5f;
    frame_.minimapVisible = true;
    frame_.minimapMarkers = {{1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {4, 4, 3}};
    frame_.minimapRooms = {{0, 0, 10, 10}};
    frame_.minimapMax = {20, 20};
    menu_.minimapShown = true;
    gui_.frame(draw());
    gui_.frame(draw());  // auto-sized windows settle on their second frame
    for (const char* name : {"##NorvastelStats", "##NorvastelMission", "##NorvastelHealth", "##NorvastelTimer",
                             "##NorvastelInteraction", "##NorvastelMinimap"}) {
        EXPECT_TRUE(HeadlessGui::windowDrawn(name)) << name;
    }
    // No toast text was set, so the toast window is the one window missing.
    EXPECT_FALSE(HeadlessGui::windowDrawn("##NorvastelToast"));
    const HudLayout layout = hudLayout(1600, 2200);
    ImGuiWindow* stats = ImGui::FindWindowByName("##NorvastelStats");
    EXPECT_EQ(stats->Flags & kHudWindowFlags, kHudWindowFlags);
    // Window positions are floored to whole pixels.
    EXPECT_NEAR(stats->Pos.x, layout.margin, 1.0);
    EXPECT_NEAR(stats->Pos.y, layout.margin, 1.0);
    ImGuiWindow* minimap = ImGui::FindWindowByName("##NorvastelMinimap");
    // The minimap takes its size exactly from the layout, so it is compared with float equality,
    // while positions get a 1 px allowance.
    EXPECT_FLOAT_EQ(minimap->Size.x, layout.minimapWidth);
    EXPECT_FLOAT_EQ(minimap->Size.y, layout.minimapHeight);
    EXPECT_FLOAT_EQ(minimap->Pos.y, 112.0f);
    ImGuiWindow* mission = ImGui::FindWindowByName("##NorvastelMission");
    // The mission panel is anchored to the right edge and the health panel to the bottom, both one
    // margin in.
    EXPECT_NEAR(mission->Pos.x + mission->Size.x, 1600 - layout.margin, 1.0);
    ImGuiWindow* health = ImGui::FindWindowByName("##NorvastelHealth");
    EXPECT_NEAR(health->Pos.y + health->Size.y, 2200 - layout.margin, 1.0);

    // Empty texts and negative fractions hide their panels.
    frame_.hudTitle.clear();
    frame_.healthFraction = -1;
    frame_.timerText.clear();
    frame_.interactionProgress = -1;
    // Only one frame is needed here, since hiding does not depend on auto-sizing settling.
    gui_.frame(draw());
    for (const char* name : {"##NorvastelMission", "##NorvastelHealth", "##NorvastelTimer", "##NorvastelInteraction"}) {
        EXPECT_FALSE(HeadlessGui::windowDrawn(name)) << name;
    }
    EXPECT_TRUE(HeadlessGui::windowDrawn("##NorvastelStats"));
}

// Substring search over the text a frame rendered, so labels can be checked without caring about
// their order.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(GameGuiTest, MenuTexts) {
    menu_.missionScreenOpen = true;
    // renderedText returns the text one draw produced, for the content checks that follow.
    std::string text = gui_.renderedText(draw());
    for (const char* line : {"MISSION COMPLETE", "SERVICE RUN // STATION RECOVERY",
                             "Reactor, oxygen and communications restored.",
                             "Containment interlocks verified. Cell remains sealed.", "RESTART MISSION", "MAIN MENU"}) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }

    menu_ = MenuState();
    menu_.pauseMenuOpen = true;
    text = gui_.renderedText(draw());
    // The list mixes English and Czech labels as the menu itself draws them; 0.75 is the master
    // slider showing the default volume.
    for (const char* line : {"NORVASTEL // PAUSED", "GRAPHICS", "MULTIPLAYER", "AI GENERATED AUDIO", "AUDIO",
                             "Master", "SFX / kroky", "UI / znelky", "Atmosfera", "Hudba", "SHOW MINIMAP   [M]",
                             "RESUME", "SAVE GAME   [F5]", "LOAD GAME   [F9]", "MAIN MENU", "EXIT GAME", "0.75",
                             "Quality", "RT mode", "Callsign", "Generovat zvuky pomoci AI"}) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
    // ImGui strips everything from ## on when it displays a label, so the suffix must never reach
    // the rendered text.
    EXPECT_FALSE(has(text, "##pause")) << text;  // identifier suffixes never show

    menu_ = MenuState();
    menu_.mainMenuOpen = true;
    text = gui_.renderedText(draw());
    for (const char* line : {"NORVASTEL", "VELMOR ENGINE // SERVICE RUN PROTOTYPE", "MULTIPLAYER",
                             "GRAPHICS SETTINGS", "AI GENERATED AUDIO", "AUDIO SETTINGS", "CONTINUE SERVICE RUN",
                             "NEW SERVICE RUN", "LOAD SAVE", "EXIT GAME"}) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
}

TEST_F(GameGuiTest, StatsTexts) {
    frame_.hudVisible = true;
    frame_.qualityPresetName = "ULTRA";
    frame_.rayTracingStatus = "SOFTWARE GPU";
    frame_.drawDistanceShown = 180.4f;
    // 59.6 FPS and a distance of 180.4 are both shown rounded: FPS: 60 and 180 m.
    std::string text = gui_.renderedText(draw());
    for (const char* line : {"NORVASTEL", "FPS: 60", "Quality: ULTRA", "Ray tracing: SOFTWARE GPU",
                             "Draw distance: 180 m", "ESC menu  |  M minimap  |  F5 save  |  F9 load"}) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
    // No AI audio status was set in the frame, so its line is left out.
    EXPECT_FALSE(has(text, "AI audio:"));
    // An empty preset name and a zero draw distance each remove their line entirely rather than
    // print an empty value.
    frame_.qualityPresetName.clear();
    frame_.drawDistanceShown = 0.0f;
    text = gui_.renderedText(draw());
    EXPECT_FALSE(has(text, "Quality:"));
    EXPECT_FALSE(has(text, "Draw distance"));
}

TEST_F(GameGuiTest, MainMenuHidesTheHudButNotTheToast) {
    frame_.hudVisible = true;
    frame_.minimapVisible = true;
    frame_.toastText = "GAME SAVED";
    menu_.minimapShown = true;
    menu_.mainMenuOpen = true;
    // The main menu hides the HUD and the minimap, but the toast is still drawn over it.
    gui_.frame(draw());
    EXPECT_FALSE(HeadlessGui::windowDrawn("##NorvastelStats"));
    EXPECT_FALSE(HeadlessGui::windowDrawn("##NorvastelMinimap"));
    EXPECT_TRUE(HeadlessGui::windowDrawn("##NorvastelToast"));

    // The mission screen hides the minimap but keeps the panels.
    menu_.mainMenuOpen = false;
    menu_.missionScreenOpen = true;
    gui_.frame(draw());
    EXPECT_TRUE(HeadlessGui::windowDrawn("##NorvastelStats"));
    EXPECT_FALSE(HeadlessGui::windowDrawn("##NorvastelMinimap"));

    // The player's toggle and the world's flag both gate the minimap.
    menu_.missionScreenOpen = false;
    menu_.minimapShown = false;
    // The minimap needs both the player's minimapShown and the frame's minimapVisible; clearing
    // either one hides it.
    gui_.frame(draw());
    EXPECT_FALSE(HeadlessGui::windowDrawn("##NorvastelMinimap"));
    menu_.minimapShown = true;
    frame_.minimapVisible = false;
    gui_.frame(draw());
    EXPECT_FALSE(HeadlessGui::windowDrawn("##NorvastelMinimap"));
}

// A warning the system could not show in a box of its own is drawn over the game, as the run loop
// draws it after the HUD and menus: a modal box with the title and text and an OK button, with
// nothing behind it taking clicks until OK; warnings queue and follow one another.
TEST_F(GameGuiTest, AWarningTheSystemCouldNotShowIsAModalBoxOverTheGameUntilOk) {
    // Warnings queue outside the GUI, so any left from earlier tests are dropped first to make the
    // order here certain.
    sdl::discardPendingWarnings();
    sdl::postWarning("Norvastel - Local ACE-Step AI Audio", "Local ACE-Step AI audio is selected.\n\nBuilt-in audio.");
    sdl::postWarning("Second", "Next one");
    menu_.pauseMenuOpen = true;
    bool confirm = false;
    const HeadlessGui::Draw withWarning = [this, &confirm] {
        drawGameGui(frame_, input_, menu_, 59.6);
        sdl::drawPendingWarning(confirm);
    };
    // ImGui's ### separates the shown title from the ID, so only the part before it is compared.
    const auto title = [](const ImGuiWindow* w) { return std::string(w->Name).substr(0, std::string(w->Name).find("###")); };

    gui_.frame(withWarning);
    // Two frames are drawn so the modal is open and laid out before it is queried.
    gui_.frame(withWarning);
    ImGuiWindow* box = ImGui::GetTopMostPopupModal();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(title(box), "Norvastel - Local ACE-Step AI Audio");
    EXPECT_TRUE(HeadlessGui::windowDrawn("##PauseMenu"));
    // Drawing only the warning keeps the pause menu's text out of the string searched here.
    const std::string text = gui_.renderedText([] { sdl::drawPendingWarning(); });
    EXPECT_NE(text.find("Local ACE-Step AI audio is selected."), std::string::npos) << text;
    EXPECT_NE(text.find("Built-in audio."), std::string::npos) << text;
    // The pause menu stays under the box: its buttons cannot be reached.
    EXPECT_FALSE(gui_.clickItem("##PauseMenu", HeadlessGui::idIn("##PauseMenu", {"RESUME"}), withWarning));
    EXPECT_TRUE(menu_.pauseMenuOpen);

    // OK sits at the box's bottom right, inside its padding.
    const ImVec2 ok(box->Pos.x + box->Size.x - box->WindowPadding.x - 20.0f,
                    box->Pos.y + box->Size.y - box->WindowPadding.y - 6.0f);
    ImGui::GetIO().MousePos = ok;
    gui_.frame(withWarning);
    // The hover check is made before clicking, so a miss fails here rather than leaving the queue
    // unchanged without explanation.
    EXPECT_EQ(GImGui->HoveredId, ImHashStr("OK", 0, box->ID));
    gui_.click(ok, withWarning);
    gui_.frame(withWarning);
    box = ImGui::GetTopMostPopupModal();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(title(box), "Second");
    // confirm stands for Enter handled by the caller and closes the second box with no click at
    // all.
    confirm = true;  // Enter, in a window that keeps the key for itself
    gui_.frame(withWarning);
    confirm = false;
    // The queue empties as soon as the last box is confirmed; the following frame then shows no
    // modal, and the pause menu takes clicks again.
    EXPECT_FALSE(sdl::warningPending());
    gui_.frame(withWarning);
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
    EXPECT_TRUE(click("##PauseMenu", "RESUME"));
    EXPECT_FALSE(menu_.pauseMenuOpen);
}

}  // namespace
}  // namespace velmor
