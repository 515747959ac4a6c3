/*
 * Draws the launcher's control model with Dear ImGui in one fixed window and returns the commands
 * that clicks, list selections and Enter produce. drawLauncher walks state.controls in order,
 * skips those controlVisible rejects, pushes a font and dispatches on kind. Check boxes and
 * sliders write their values straight into the Control, while button clicks and list selections
 * are queued as LauncherCommands for the caller. placeControl centres check boxes and sliders in
 * their rectangle and splits a slider's width between track and value box. It reads fonts.body,
 * which loadLauncherFonts always sets, falling back to the built-in font.
 */
#include "frontend/launcher/launcher_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "platform/sdl/warning_box.h"

namespace velmor::launcher {
namespace {

// Latin with Latin Extended-A (GPU and adapter names), the bullet and the arrows of the page texts.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x2190, 0x2193, 0};

// Maps 0..255 channels to ImGui's 0..1 floats with full alpha; 255 gives 1.0 and 30 about 0.118.
ImVec4 rgb(int r, int g, int b) { return ImVec4(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                                                static_cast<float>(b) / 255.0f, 1.0f); }

// The error_code overload makes a filesystem error count as a missing file instead of throwing; a
// missing file returns null so the caller can fall back.
ImFont* addFont(const char* path, float pixels) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return nullptr;
    return ImGui::GetIO().Fonts->AddFontFromFileTTF(path, pixels, nullptr, kGlyphRanges);
}

// Any role other than Title and Heading, Body included, gets the body font.
ImFont* fontFor(const LauncherFonts& fonts, FontRole role) {
    switch (role) {
        case FontRole::Title:
            return fonts.title;
        case FontRole::Heading:
            return fonts.heading;
        default:
            return fonts.body;
    }
}

// The clip rectangle is in screen coordinates, so the window origin is added, while the cursor and
// wrap position are window-relative; text wraps at the right edge and anything below the rectangle
// is cut off rather than overlapping neighbours.
void drawLabel(const Control& c) {
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 min(origin.x + static_cast<float>(c.x), origin.y + static_cast<float>(c.y));
    const ImVec2 max(min.x + static_cast<float>(c.width), min.y + static_cast<float>(c.height));
    ImGui::PushClipRect(min, max, true);
    ImGui::SetCursorPos(ImVec2(static_cast<float>(c.x), static_cast<float>(c.y)));
    ImGui::PushTextWrapPos(static_cast<float>(c.x + c.width));
    ImGui::TextUnformatted(c.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopClipRect();
}

ImVec2 topLeft(const PixelRect& r) { return ImVec2(static_cast<float>(r.x), static_cast<float>(r.y)); }

void drawButton(LauncherState& state, const Control& c, std::vector<LauncherCommand>& commands) {
    // Only while the settings page is shown is the tab button for currentTab highlighted;
    // currentTab 2 highlights 1302.
    const bool currentTab = state.settingsPageShown && c.id == kFirstTabButton + state.currentTab;
    // Counts the pushed colours so the pop below matches; popping 0 does nothing.
    int colours = 0;
    if (c.defaultButton || currentTab) {
        ImGui::PushStyleColor(ImGuiCol_Button, rgb(30, 78, 110));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(40, 100, 140));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(52, 124, 170));
        colours = 3;
    }
    ImGui::SetCursorPos(ImVec2(static_cast<float>(c.x), static_cast<float>(c.y)));
    if (ImGui::Button(controlLabel(c).c_str(), ImVec2(static_cast<float>(c.width), static_cast<float>(c.height))))
        commands.push_back({c.id, kClicked});
    ImGui::PopStyleColor(colours);
}

void drawCheckBox(Control& c, const LauncherFonts& fonts) {
    // Only the top-left of the placed widget is used, since ImGui sizes the box from the frame
    // height; the box writes checked into the model and queues no command.
    ImGui::SetCursorPos(topLeft(placeControl(c, fonts).widget));
    ImGui::Checkbox(controlLabel(c).c_str(), &c.checked);
}

void drawComboBox(Control& c, std::vector<LauncherCommand>& commands) {
    const float closedHeight = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(static_cast<float>(c.x), static_cast<float>(c.y)));
    // With the constraint below, a list whose rectangle is 200 high and a 25 px closed box opens
    // at most 175 high, and never less than one frame height.
    ImGui::SetNextItemWidth(static_cast<float>(c.width));
    // The list's rectangle is the opened list, closed box included.
    ImGui::SetNextWindowSizeConstraints(ImVec2(static_cast<float>(c.width), 0.0f),
                                        ImVec2(static_cast<float>(c.width),
                                               std::max(closedHeight, static_cast<float>(c.height) - closedHeight)));
    const std::string preview = comboSelectedText(c);
    // A closed list returns false and must not reach EndCombo; the preview is the selected item's
    // text, or blank.
    if (!ImGui::BeginCombo(controlLabel(c).c_str(), preview.c_str())) return;
    for (int i = 0; i < static_cast<int>(c.items.size()); ++i) {
        // Pushing the index keeps items with the same text apart.
        ImGui::PushID(i);
        const bool selected = i == c.selected;
        // Choosing the item that is already selected still queues kSelectionChanged.
        if (ImGui::Selectable(c.items[static_cast<size_t>(i)].c_str(), selected)) {
            c.selected = i;
            commands.push_back({c.id, kSelectionChanged});
        }
        // On the frame the list opens, it scrolls to the selected item.
        if (selected && ImGui::IsWindowAppearing()) ImGui::SetScrollHereY();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void drawSlider(Control& c, const LauncherFonts& fonts) {
    const ControlPlacement place = placeControl(c, fonts);
    ImGui::SetCursorPos(topLeft(place.widget));
    ImGui::SetNextItemWidth(static_cast<float>(place.widget.width));
    // No text on the track: centred there it would sit under the grab at mid-range values.
    ImGui::SliderInt(controlLabel(c).c_str(), &c.position, 0, 100, "",
                     ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    // Also keeps the model in 0..100 on frames where the slider is not touched and holds an
    // out-of-range value.
    c.position = std::clamp(c.position, 0, 100);
    // A tick every 10 under the track, where the grab's centre sits for those values.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    // The grab is the track width over 101 steps, at least GrabMinSize; first and last are where
    // its centre sits at 0 and at 100.
    const float grab = std::max((max.x - min.x) / 101.0f, ImGui::GetStyle().GrabMinSize);
    const float first = min.x + 2.0f + grab * 0.5f;
    const float last = max.x - 2.0f - grab * 0.5f;
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Border);
    for (int tick = 0; tick <= 10; ++tick) {
        // With first 10 and last 210, tick 3 lands at floor(70) + 0.5 = 70.5; the half pixel puts
        // the one-pixel line on a pixel centre.
        const float x = std::floor(first + (last - first) * static_cast<float>(tick) / 10.0f) + 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(x, max.y + 1.0f), ImVec2(x, max.y + 4.0f), colour);
    }
    // The value right-aligned in its box, on the track's text line.
    const std::string value = std::to_string(c.position);
    // Rounded up so the text's right edge does not pass the value box; the vertical offset puts it
    // on the same line as text inside a frame.
    const float valueWidth = std::ceil(ImGui::CalcTextSize(value.c_str()).x);
    ImGui::SetCursorPos(ImVec2(static_cast<float>(place.value.x + place.value.width) - valueWidth,
                               static_cast<float>(place.value.y) + std::floor(ImGui::GetStyle().FramePadding.y)));
    ImGui::TextUnformatted(value.c_str());
}

}  // namespace

// Title and heading come from one file at two sizes. If any role is missing, one built-in font is
// added and shared by every missing role, so loaded and built-in fonts can mix.
LauncherFonts loadLauncherFonts() {
    LauncherFonts fonts;
    fonts.title = addFont(kTitleFontPath, 42.0f);
    fonts.heading = addFont(kTitleFontPath, 18.0f);
    fonts.body = addFont(kBodyFontPath, 17.0f);
    if (fonts.title == nullptr || fonts.heading == nullptr || fonts.body == nullptr) {
        std::cerr << "[Launcher] DejaVu Sans fonts not found; using the built-in font" << std::endl;
        ImFont* fallback = ImGui::GetIO().Fonts->AddFontDefault();
        if (fonts.title == nullptr) fonts.title = fallback;
        if (fonts.heading == nullptr) fonts.heading = fallback;
        if (fonts.body == nullptr) fonts.body = fallback;
    }
    return fonts;
}

// Zero window padding and border make each control's x and y exact pixels from the window's
// corner.
void applyLauncherStyle() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(0, 0);
    style.WindowBorderSize = 0.0f;
    style.WindowRounding = 0.0f;
    style.FrameRounding = 2.0f;
    style.FramePadding = ImVec2(8, 4);
    style.FrameBorderSize = 1.0f;  // check boxes and lists stand out from the dark background
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_WindowBg] = rgb(kBackground[0], kBackground[1], kBackground[2]);
    colours[ImGuiCol_Text] = rgb(kLabelText[0], kLabelText[1], kLabelText[2]);
    colours[ImGuiCol_Button] = rgb(28, 38, 50);
    colours[ImGuiCol_ButtonHovered] = rgb(40, 56, 72);
    colours[ImGuiCol_ButtonActive] = rgb(54, 74, 94);
    colours[ImGuiCol_Border] = rgb(52, 70, 88);
    colours[ImGuiCol_FrameBg] = rgb(22, 30, 40);
    colours[ImGuiCol_FrameBgHovered] = rgb(32, 44, 58);
    colours[ImGuiCol_FrameBgActive] = rgb(40, 56, 72);
    colours[ImGuiCol_PopupBg] = rgb(18, 25, 34);
    colours[ImGuiCol_Header] = rgb(30, 78, 110);
    colours[ImGuiCol_HeaderHovered] = rgb(40, 100, 140);
    colours[ImGuiCol_HeaderActive] = rgb(52, 124, 170);
    colours[ImGuiCol_CheckMark] = rgb(120, 200, 240);
    colours[ImGuiCol_SliderGrab] = rgb(90, 160, 200);
    colours[ImGuiCol_SliderGrabActive] = rgb(120, 200, 240);
    // The page behind a warning box darkens rather than washes out.
    colours[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.45f);
}

// Buttons, lists and labels keep their rectangle. Check boxes and sliders get a frame-high widget
// centred vertically, never taller than the rectangle, and sliders give their rightmost valueWidth
// pixels, clamped to 0..width, to the value box. A slider at y 100, 300 wide and 40 high, with
// frameHeight 25 and valueWidth 40, gets a widget at y 107, 260 wide and 25 high, and a value box
// 40 wide at x + 260.
ControlPlacement placeControl(const Control& c, int frameHeight, int valueWidth) {
    ControlPlacement place;
    place.widget = PixelRect{c.x, c.y, c.width, c.height};
    if (c.kind != ControlKind::CheckBox && c.kind != ControlKind::Slider) return place;
    place.widget.y = c.y + std::max(0, c.height - frameHeight) / 2;
    place.widget.height = std::min(frameHeight, c.height);
    if (c.kind == ControlKind::Slider) {
        const int value = std::clamp(valueWidth, 0, c.width);
        place.widget.width = c.width - value;
        place.value = PixelRect{c.x + place.widget.width, place.widget.y, value, place.widget.height};
    }
    return place;
}

// A 17 px body font with the launcher's padding of 4 gives a frame height of 17 + 8 = 25.
ControlPlacement placeControl(const Control& control, const LauncherFonts& fonts) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImFont* font = fonts.body;
    const int frameHeight = static_cast<int>(std::ceil(font->FontSize + 2.0f * style.FramePadding.y));
    // Room for the widest value, "100", and a gap before it.
    const float widest = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, "100").x;
    const int valueWidth = static_cast<int>(std::ceil(widest + 2.0f * style.ItemInnerSpacing.x));
    return placeControl(control, frameHeight, valueWidth);
}

// Only buttons and check boxes show their text; other kinds get just the hidden "##id" part, which
// gives each widget a distinct ImGui id, so a check box 1102 with text "Fullscreen" becomes
// "Fullscreen##1102".
std::string controlLabel(const Control& control) {
    const bool shown = control.kind == ControlKind::Button || control.kind == ControlKind::CheckBox;
    return (shown ? control.text : std::string()) + "##" + std::to_string(control.id);
}

// The window is pinned at the origin at the fixed launcher size every frame; commands come back in
// control order.
std::vector<LauncherCommand> drawLauncher(LauncherState& state, const LauncherFonts& fonts, bool enterPressed) {
    std::vector<LauncherCommand> commands;
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(kWindowWidth), static_cast<float>(kWindowHeight)),
                             ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus;
    // Keyboard navigation needs a focused window; a player has not clicked anything yet at start.
    if (ImGui::GetCurrentContext()->NavWindow == nullptr) ImGui::SetNextWindowFocus();
    ImGui::Begin(kLauncherWindowName, nullptr, flags);
    for (Control& c : state.controls) {
        if (!controlVisible(state, c)) continue;
        // Widgets always use the body font, the one placeControl measures with; only labels follow
        // their role.
        ImGui::PushFont(c.kind == ControlKind::Label ? fontFor(fonts, c.font) : fonts.body);
        switch (c.kind) {
            case ControlKind::Label:
                drawLabel(c);
                break;
            case ControlKind::Button:
                drawButton(state, c, commands);
                break;
            case ControlKind::CheckBox:
                drawCheckBox(c, fonts);
                break;
            case ControlKind::ComboBox:
                drawComboBox(c, commands);
                break;
            case ControlKind::Slider:
                drawSlider(c, fonts);
                break;
        }
        ImGui::PopFont();
    }
    // Asked before End, while the launcher window is current, so an open combo list counts and
    // Enter goes to the list instead of the default button.
    const bool listOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    ImGui::End();
    // A warning box over the page takes Enter for its OK; the page's own buttons wait until it is gone.
    const bool warningShown = sdl::warningPending();
    ImGui::PushFont(fonts.body);
    sdl::drawPendingWarning(enterPressed && warningShown);
    ImGui::PopFont();
    // Enter presses the first visible default button, and only if nothing else was queued this
    // frame, so one frame never yields two commands from one press.
    if (enterPressed && !listOpen && !warningShown && commands.empty()) {
        for (const Control& c : state.controls) {
            if (c.defaultButton && controlVisible(state, c)) {
                commands.push_back({c.id, kClicked});
                break;
            }
        }
    }
    return commands;
}

}  // namespace velmor::launcher
