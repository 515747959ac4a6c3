#pragma once

// The launcher without a window: its state, a model of every control (id, kind, text, items, client
// pixel rectangle, font, group and value), the command and close handling, and the exchange between
// the controls and the settings. The view draws this model and turns clicks into commands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "frontend/launcher/launcher.h"
#include "render/render_types.h"

namespace velmor::launcher {

// Control ids.
inline constexpr int kStartGame = 1001;
inline constexpr int kSettingsButton = 1002;
inline constexpr int kExitButton = 1003;
inline constexpr int kMultiplayerButton = 1004;
inline constexpr int kApplyButton = 1107;
inline constexpr int kBackButton = 1108;
inline constexpr int kFirstTabButton = 1300;  // 1300..1304
inline constexpr int kResolutionList = 1101;
inline constexpr int kFullscreenBox = 1102;
inline constexpr int kVsyncBox = 1103;
inline constexpr int kFpsList = 1104;
inline constexpr int kDynamicResolutionBox = 1105;
inline constexpr int kQualityList = 1106;
inline constexpr int kRayTracingBox = 1110;
inline constexpr int kRayModeList = 1111;
inline constexpr int kRayShadowsBox = 1112;
inline constexpr int kRayReflectionsBox = 1113;
inline constexpr int kRayAoBox = 1114;
inline constexpr int kRayQualityList = 1115;
inline constexpr int kUpscalingBox = 1120;
inline constexpr int kUpscalerModeList = 1121;
inline constexpr int kUpscalerQualityList = 1122;
inline constexpr int kAudioSourceList = 1200;
inline constexpr int kAiComputeList = 1201;
inline constexpr int kWorkerThreadsList = 1310;
inline constexpr int kMultiGpuList = 1311;
inline constexpr int kSensitivitySlider = 1312;
inline constexpr int kInvertMouseBox = 1313;
inline constexpr int kSplitList = 1314;
inline constexpr int kMasterSlider = 1320;  // 1320..1324: master, SFX, UI, ambience, music

// Notification codes that travel with a command.
inline constexpr int kClicked = 0;
inline constexpr int kSelectionChanged = 1;

enum class ControlKind : uint8_t { Button, CheckBox, ComboBox, Label, Slider };
enum class FontRole : uint8_t { Title, Heading, Body };

enum Group : uint8_t {
    kMainGroup = 0,
    kChromeGroup = 1,
    kVideoTab = 2,
    kPerformanceTab = 3,
    kAudioTab = 4,
    kControlsTab = 5,
    kMultiplayerTab = 6,
};
inline constexpr size_t kGroupCount = 7;
inline constexpr int kTabCount = 5;

inline constexpr int kWindowWidth = 810;
inline constexpr int kWindowHeight = 710;
inline constexpr uint8_t kBackground[3] = {12, 17, 23};
inline constexpr uint8_t kLabelText[3] = {220, 232, 240};
inline constexpr size_t kMaxItemTextLength = 127;  // longer item texts are cut when read

struct Control {
    int id = 0;  // 0 for labels, which nothing addresses by id
    ControlKind kind = ControlKind::Label;
    std::string text;                // UTF-8; label or button text
    std::vector<std::string> items;  // list items
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;  // for lists, the height of the opened list
    FontRole font = FontRole::Body;
    Group group = kMainGroup;
    bool defaultButton = false;
    int selected = -1;  // list: -1 = none
    bool checked = false;
    int position = 0;  // slider, 0..100
};

inline constexpr size_t kNoControl = static_cast<size_t>(-1);

struct LauncherState {
    GameSettings settings;
    std::filesystem::path settingsPath;
    RayTracingCapabilities rayCapabilities;
    UpscalerAvailability upscalers;
    int32_t action = kLaunchExit;
    bool done = false;
    bool settingsPageShown = false;
    int currentTab = 0;  // 0 VIDEO, 1 PERFORMANCE, 2 AUDIO, 3 CONTROLS, 4 MULTIPLAYER
    std::vector<Control> controls;
    std::array<bool, kGroupCount> groupVisible{};
    size_t rayStatusLabel = kNoControl;
    size_t upscalerStatusLabel = kNoControl;
    size_t audioStatusLabel = kNoControl;
    LauncherServices services;
};

// Fills the defaults of empty services (no window: warnings go to standard error).
void completeServices(LauncherServices& services);

// Builds every control hidden, refreshes them from the settings and shows the main page.
void createLauncherControls(LauncherState& state);

Control* findControl(LauncherState& state, int id);
const Control* findControl(const LauncherState& state, int id);
bool controlVisible(const LauncherState& state, const Control& control);

// A command from a control (a click, or a list's selection change) and the window's close box.
void launcherCommand(LauncherState& state, int id, int notification);
void launcherClose(LauncherState& state);

void showSettingsPage(LauncherState& state, bool show);
void showSettingsTab(LauncherState& state, int tab);
void refreshStatusLabels(LauncherState& state);
void readControlsIntoSettings(LauncherState& state);
void refreshAiAudioStatus(LauncherState& state);
uint8_t aiComputeSelection(const LauncherState& state);

// Text of the selected item, empty when none is selected (cut to kMaxItemTextLength).
std::string comboSelectedText(const Control& combo);
// Selects the first item equal to `text`, else item 0; an empty list is left alone.
void selectComboItemByText(Control& combo, std::string_view text);

// UTF-8 to wide characters; text that is not valid UTF-8 is widened byte by byte (each byte becomes
// the character of the same value).
std::wstring utf8ToWide(std::string_view text);
// Text from the capability records in a form every control can show: valid UTF-8 as it is, anything
// else widened byte by byte and encoded again.
std::string displayText(std::string_view text);

}  // namespace velmor::launcher
