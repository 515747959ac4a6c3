#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/launcher/launcher_fixture.h"
#include "frontend/launcher/launcher_view.h"
#include "platform/sdl/gui_window.h"

namespace velmor::launcher {
namespace {

// The launcher's controls drawn in a headless ImGui context with the launcher's own fonts and style;
// clicks go to a control's rectangle and must land on the item with that control's id, and the
// commands they produce run through the launcher's logic.
class LauncherViewTest : public ::testing::Test, public test::LauncherFixture {
protected:
    LauncherViewTest() : previous_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(kWindowWidth, kWindowHeight);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        fonts = loadLauncherFonts();
        applyLauncherStyle();
    }
    ~LauncherViewTest() override {
        canvas.reset();
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }

    void buildAtlas() {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }

    // One frame; its commands run through the logic unless `collect` takes them.
    void frame(bool enter = false, std::vector<LauncherCommand>* collect = nullptr) {
        ImGui::NewFrame();
        std::vector<LauncherCommand> commands = drawLauncher(state, fonts, enter);
        ImGui::Render();
        if (collect != nullptr) {
            collect->insert(collect->end(), commands.begin(), commands.end());
            return;
        }
        for (const LauncherCommand& c : commands) launcherCommand(state, c.id, c.notification);
    }

    static ImGuiID itemId(const std::string& label, const char* window = kLauncherWindowName) {
        return ImHashStr(label.c_str(), 0, ImHashStr(window));
    }

    // Where a player would click on the control: inside its box, near the left for the kinds whose
    // rectangle is wider than what they draw.
    ImVec2 clickPoint(const Control& c) const {
        if (c.kind == ControlKind::Button) return ImVec2(c.x + c.width * 0.5f, c.y + c.height * 0.5f);
        if (c.kind == ControlKind::ComboBox) return ImVec2(c.x + 12.0f, c.y + 10.0f);  // the closed box
        return ImVec2(c.x + 8.0f, c.y + c.height * 0.5f);
    }

    // Press and release at a point, one frame each; true when the item with `id` was under the mouse.
    bool clickAt(ImVec2 at, ImGuiID id) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame();
        frame();
        const bool hovered = GImGui->HoveredId == id;
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame();
        return hovered;
    }

    bool clickControl(int id) {
        frame();
        const Control& c = control(id);
        return clickAt(clickPoint(c), itemId(controlLabel(c)));
    }

    // Opens a list by clicking it, then clicks the item by sweeping the opened list for its id.
    bool chooseItem(int id, int index) {
        if (!clickControl(id)) return false;
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        if (popup == nullptr || !popup->Active) return false;
        const Control& c = control(id);
        const ImGuiID popupSeed = ImHashStr("##Combo_00");
        const ImGuiID item = ImHashStr(c.items[static_cast<size_t>(index)].c_str(), 0,
                                       ImHashData(&index, sizeof(index), popupSeed));
        for (float y = popup->Pos.y + 2.0f; y < popup->Pos.y + popup->Size.y; y += 3.0f) {
            ImGui::GetIO().MousePos = ImVec2(popup->Pos.x + 20.0f, y);
            frame();
            if (GImGui->HoveredId == item) return clickAt(ImVec2(popup->Pos.x + 20.0f, y), item);
        }
        return false;
    }

    LauncherFonts fonts;
    std::unique_ptr<sdl::SoftwareGuiCanvas> canvas;

private:
    ImGuiContext* previous_;
    ImGuiContext* context_;
};

TEST_F(LauncherViewTest, MainPageButtonsSitWhereTheyBelongAndStartTheGame) {
    create();
    buildAtlas();
    for (int id : {kMultiplayerButton, kSettingsButton, kExitButton}) {
        frame();
        const Control& c = control(id);
        ImGui::GetIO().MousePos = clickPoint(c);
        frame();
        frame();
        EXPECT_EQ(GImGui->HoveredId, itemId(controlLabel(c))) << c.text;
    }
    EXPECT_FALSE(state.done);
    EXPECT_TRUE(clickControl(kStartGame));
    EXPECT_TRUE(state.done);
    EXPECT_EQ(state.action, kLaunchGame);
    EXPECT_TRUE(saved());
}

TEST_F(LauncherViewTest, SettingsPageEditsControlsAndTabsSwitch) {
    create();
    buildAtlas();
    ASSERT_TRUE(clickControl(kSettingsButton));
    EXPECT_TRUE(state.settingsPageShown);
    ASSERT_TRUE(clickControl(kFullscreenBox));
    EXPECT_TRUE(control(kFullscreenBox).checked);
    ASSERT_TRUE(chooseItem(kResolutionList, 2));
    EXPECT_EQ(comboSelectedText(control(kResolutionList)), "1920 x 1080");

    ASSERT_TRUE(clickControl(kFirstTabButton + 2));  // AUDIO
    EXPECT_FALSE(controlVisible(state, control(kResolutionList)));
    ASSERT_TRUE(chooseItem(kAudioSourceList, 1));
    EXPECT_EQ(text(state.audioStatusLabel),
              "AI selected, but local ACE-Step C++ was not detected. Built-in fallback will be used.");
    const Control& master = control(kMasterSlider);
    const PixelRect track = placeControl(master, fonts).widget;
    ASSERT_TRUE(clickAt(ImVec2(track.x + track.width - 2.0f, track.y + track.height * 0.5f),
                        itemId(controlLabel(master))));
    EXPECT_EQ(control(kMasterSlider).position, 100);

    ASSERT_TRUE(clickControl(kApplyButton));
    EXPECT_FALSE(state.settingsPageShown);
    const GameSettings written = savedSettings();
    EXPECT_TRUE(written.fullscreen);
    EXPECT_EQ(written.width, 1920);
    EXPECT_EQ(written.audio_content_mode, 1);
    EXPECT_FLOAT_EQ(written.audio_master, 1.0f);
}

// Check boxes and sliders are one frame high and centred in their taller rectangles; the library
// hit-tests them exactly where the placement says, which is on whole pixels. (The library floors the
// mouse position, so a widget half a pixel lower would first be hovered one row late.)
TEST_F(LauncherViewTest, ChecksAndSlidersSitOnWholePixelsInsideTheirRectangles) {
    create();
    buildAtlas();
    launcherCommand(state, kSettingsButton, kClicked);
    int checked = 0;
    for (int tab : {0, 2, 3}) {  // VIDEO, AUDIO, CONTROLS
        showSettingsTab(state, tab);
        for (const Control& c : state.controls) {
            if (!controlVisible(state, c) || (c.kind != ControlKind::CheckBox && c.kind != ControlKind::Slider))
                continue;
            SCOPED_TRACE(c.id);
            const ImGuiID id = itemId(controlLabel(c));
            std::optional<int> top;
            int bottom = 0;
            for (int y = c.y - 1; y <= c.y + c.height + 1; ++y) {
                ImGui::GetIO().MousePos = ImVec2(static_cast<float>(c.x) + 8.0f, static_cast<float>(y));
                frame();
                if (GImGui->HoveredId != id) continue;
                if (!top) top = y;
                bottom = y + 1;
            }
            ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            const PixelRect widget = placeControl(c, fonts).widget;
            ASSERT_TRUE(top.has_value());
            EXPECT_EQ(*top, widget.y);
            EXPECT_EQ(bottom, widget.y + widget.height);
            EXPECT_GE(widget.y, c.y);
            EXPECT_LE(widget.y + widget.height, c.y + c.height);
            // Centred: the rows left over split evenly, an odd one going below.
            EXPECT_EQ(widget.y - c.y, (c.height - widget.height) / 2);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 8 + 5 + 2);  // the VIDEO tab's check boxes, five volumes, sensitivity and invert
}

TEST_F(LauncherViewTest, SlidersShowTheirValueBesideTheTrackWhereTheGrabNeverReaches) {
    GameSettings settings;
    settings.audio_master = 1.0f;  // grab at the right end, next to the value
    settings.audio_music = 0.0f;
    settings.mouse_sensitivity = 1.0f;  // 50: the grab in the middle, where a centred value would sit
    create(settings);
    std::string error;
    canvas = sdl::SoftwareGuiCanvas::create(kWindowWidth, kWindowHeight, error);
    ASSERT_TRUE(canvas) << error;
    buildAtlas();
    launcherCommand(state, kSettingsButton, kClicked);
    const auto isGrab = [](sdl::GuiColor c) { return c.r == 90 && c.g == 160 && c.b == 200; };
    const auto isText = [](sdl::GuiColor c) { return c.r > 160 && c.g > 170 && c.b > 180; };
    const auto count = [this](const PixelRect& r, const auto& test) {
        int n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) n += test(canvas->pixel(x, y)) ? 1 : 0;
        return n;
    };
    for (int tab : {2, 3}) {  // AUDIO, CONTROLS
        showSettingsTab(state, tab);
        for (int i = 0; i < 2; ++i) {
            canvas->beginFrame();
            ImGui::NewFrame();
            drawLauncher(state, fonts, false);
            canvas->render(sdl::GuiColor{kBackground[0], kBackground[1], kBackground[2]});
        }
        for (int id : {kMasterSlider, kMasterSlider + 4, kSensitivitySlider}) {
            const Control& c = control(id);
            if (!controlVisible(state, c)) continue;
            SCOPED_TRACE(id);
            const ControlPlacement place = placeControl(c, fonts);
            ASSERT_GT(place.value.width, 0);
            EXPECT_EQ(place.value.x, place.widget.x + place.widget.width);
            EXPECT_EQ(place.value.x + place.value.width, c.x + c.width);
            EXPECT_GT(count(place.widget, isGrab), 0);
            EXPECT_EQ(count(place.value, isGrab), 0);
            EXPECT_GT(count(place.value, isText), 0);  // the digits
            EXPECT_EQ(count(place.widget, isText), 0);  // nothing on the track for the grab to hide
        }
    }
}

TEST_F(LauncherViewTest, EnterPressesTheVisibleDefaultButton) {
    create();
    buildAtlas();
    std::vector<LauncherCommand> commands;
    frame(true, &commands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, kStartGame);

    launcherCommand(state, kSettingsButton, kClicked);
    commands.clear();
    frame(true, &commands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].id, kApplyButton);
}

TEST_F(LauncherViewTest, SoftwareRendererDrawsTheBackgroundAndStartGame) {
    create();
    std::string error;
    canvas = sdl::SoftwareGuiCanvas::create(kWindowWidth, kWindowHeight, error);
    ASSERT_TRUE(canvas) << error;
    buildAtlas();
    const sdl::GuiColor background{kBackground[0], kBackground[1], kBackground[2]};
    for (int i = 0; i < 2; ++i) {
        canvas->beginFrame();
        ImGui::NewFrame();
        drawLauncher(state, fonts, false);
        canvas->render(background);
    }
    const auto is = [](sdl::GuiColor c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; };
    const Control& start = control(kStartGame);
    EXPECT_TRUE(is(canvas->pixel(4, 4), 12, 17, 23));
    EXPECT_TRUE(is(canvas->pixel(kWindowWidth - 4, kWindowHeight - 4), 12, 17, 23));
    // Inside START GAME's rectangle away from its text: the default button's fill; just outside: background.
    EXPECT_TRUE(is(canvas->pixel(start.x + 6, start.y + 6), 30, 78, 110));
    EXPECT_TRUE(is(canvas->pixel(start.x + start.width - 6, start.y + start.height - 6), 30, 78, 110));
    EXPECT_TRUE(is(canvas->pixel(start.x - 3, start.y + 20), 12, 17, 23));
    EXPECT_TRUE(is(canvas->pixel(start.x + 20, start.y + start.height + 3), 12, 17, 23));
    // The title's glyphs are drawn in the label colour somewhere inside its rectangle.
    bool titleDrawn = false;
    for (int y = 54; y < 114 && !titleDrawn; ++y)
        for (int x = 70; x < 400 && !titleDrawn; ++x) titleDrawn = is(canvas->pixel(x, y), 220, 232, 240);
    EXPECT_TRUE(titleDrawn);
}

}  // namespace
}  // namespace velmor::launcher
