/*
 * Holds the launcher's control model and its logic apart from any window: the Builder appends
 * every control of the main page, the settings chrome and five tabs to state.controls, and
 * groupVisible decides which groups are drawn. Values flow from GameSettings into the controls
 * through refreshStatusLabels and back through readControlsIntoSettings, which the commands call
 * before acting. launcherCommand dispatches button and list notifications, saving the settings and
 * setting state.action and state.done when a choice closes the launcher. completeServices must
 * fill the outside calls before any command runs, since startGame calls detectAudioRuntime and
 * probeAudioBackends without checking them.
 */
#include "frontend/launcher/launcher_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "core/frame_records.h"
#include "render/upscale/probes.h"

namespace velmor::launcher {
namespace {

// Primary-GPU share for each split list item in list order: item 2 ("70 / 30") stores 0.7.
constexpr float kShares[] = {0.5f, 0.6f, 0.7f, 0.75f, 0.8f, 0.85f, 0.9f};
// Master, SFX, UI, Ambience and Music, in the same order that volumeField and the audio tab use.
constexpr int kVolumeSliderCount = 5;

// ---- Building the controls ----

struct Builder {
    // Controls are appended to this state; an index returned by label stays valid only while
    // controls is not cleared or reordered.
    LauncherState& state;

    size_t add(Control control) {
        state.controls.push_back(std::move(control));
        // The returned index is the control's position in controls, kept for labels whose text is
        // rewritten later.
        return state.controls.size() - 1;
    }
    size_t label(std::string text, int x, int y, int w, int h, FontRole font, Group group) {
        Control c;
        c.kind = ControlKind::Label;
        c.text = std::move(text);
        c.x = x, c.y = y, c.width = w, c.height = h, c.font = font, c.group = group;
        return add(std::move(c));
    }
    void button(std::string text, int id, int x, int y, int w, int h, Group group, bool isDefault = false) {
        Control c;
        c.id = id;
        c.kind = ControlKind::Button;
        c.text = std::move(text);
        c.x = x, c.y = y, c.width = w, c.height = h, c.group = group, c.defaultButton = isDefault;
        add(std::move(c));
    }
    void checkBox(std::string text, int id, int x, int y, int w, int h, Group group) {
        Control c;
        c.id = id;
        c.kind = ControlKind::CheckBox;
        c.text = std::move(text);
        c.x = x, c.y = y, c.width = w, c.height = h, c.group = group;
        add(std::move(c));
    }
    void comboBox(int id, std::vector<std::string> items, int x, int y, int w, int h, Group group) {
        Control c;
        c.id = id;
        c.kind = ControlKind::ComboBox;
        c.items = std::move(items);
        c.x = x, c.y = y, c.width = w, c.height = h, c.group = group;
        add(std::move(c));
    }
    void slider(int id, int x, int y, int w, int h, Group group, int position) {
        Control c;
        c.id = id;
        c.kind = ControlKind::Slider;
        c.x = x, c.y = y, c.width = w, c.height = h, c.group = group;
        // Slider positions are held in 0..100; a volume of 1.5 would give 150 and is stored as
        // 100.
        c.position = std::clamp(position, 0, 100);
        add(std::move(c));
    }
};

// Truncates rather than rounds: a volume of 0.755 gives 75.5 and then 75.
int volumePosition(float volume) { return static_cast<int>(std::trunc(volume * 100.0f)); }

float* volumeField(GameSettings& settings, int index) {
    float* fields[kVolumeSliderCount] = {&settings.audio_master, &settings.audio_sfx, &settings.audio_ui,
                                         &settings.audio_ambience, &settings.audio_music};
    // index must lie in 0..4; every caller loops over exactly that range.
    return fields[index];
}

void createMainPage(Builder& b) {
    b.label("NORVASTEL", 70, 54, 620, 60, FontRole::Title, kMainGroup);
    b.label("VELMOR ENGINE  |  BUILD 0.0.0.3", 74, 118, 620, 28, FontRole::Heading, kMainGroup);
    b.button("START GAME", kStartGame, 74, 205, 640, 58, kMainGroup, true);
    b.button("MULTIPLAYER // FIND LOBBY", kMultiplayerButton, 74, 280, 640, 52, kMainGroup);
    b.button("SETTINGS", kSettingsButton, 74, 349, 640, 52, kMainGroup);
    b.button("EXIT", kExitButton, 74, 418, 640, 52, kMainGroup);
    // This build runs on Linux; naming Windows here would be false.
    b.label("Norvastel 0.0.0.3  \u2022  Linux x64  \u2022  Vulkan  \u2022  multiplayer protocol v4", 74, 510, 640, 32,
            FontRole::Body, kMainGroup);
}

void createChrome(Builder& b) {
    b.label("SETTINGS", 38, 24, 700, 48, FontRole::Title, kChromeGroup);
    const char* tabs[kTabCount] = {"VIDEO", "PERFORMANCE", "AUDIO", "CONTROLS", "MULTIPLAYER"};
    // Tab buttons get consecutive ids from kFirstTabButton, which launcherCommand's default branch
    // maps back to a tab index; x steps by 144, so tab 4 sits at 614.
    for (int i = 0; i < kTabCount; ++i) b.button(tabs[i], kFirstTabButton + i, 38 + 144 * i, 82, 136, 38, kChromeGroup);
    b.button("APPLY", kApplyButton, 390, 612, 174, 44, kChromeGroup, true);
    b.button("BACK", kBackButton, 576, 612, 174, 44, kChromeGroup);
}

std::string rayStatusText(const RayTracingCapabilities& caps) {
    // Hardware ray tracing counts only when both hardware support and ray queries are reported,
    // the same test APPLY uses for Hardware mode.
    return "GPU: " + displayText(caps.gpuName) + " | HW RT: " + (caps.hardware && caps.rayQuery ? "YES" : "NO") +
           " | SW GPU: " + (caps.softwareGpu ? "YES" : "NO");
}

void createVideoTab(Builder& b) {
    const Group g = kVideoTab;
    b.label("Display", 42, 145, 180, 28, FontRole::Heading, g);
    b.label("Resolution", 42, 184, 160, 26, FontRole::Body, g);
    // readControlsIntoSettings parses these items with "%d x %d" and refreshStatusLabels matches
    // them by text, so each must keep the form "W x H".
    b.comboBox(kResolutionList, {"1280 x 720", "1600 x 900", "1920 x 1080", "2560 x 1440"}, 220, 180, 250, 200, g);
    b.checkBox("Fullscreen", kFullscreenBox, 500, 182, 120, 28, g);
    b.checkBox("VSync", kVsyncBox, 630, 182, 100, 28, g);
    b.label("FPS limit", 42, 228, 160, 26, FontRole::Body, g);
    // Items are matched by text both ways: "%u FPS" when read and "N FPS" when refreshed, with
    // "Unlimited" standing for max_fps 0.
    b.comboBox(kFpsList, {"60 FPS", "120 FPS", "144 FPS", "165 FPS", "240 FPS", "250 FPS", "Unlimited"}, 220, 224, 250,
               200, g);
    b.label("Quality", 42, 272, 160, 26, FontRole::Body, g);
    b.comboBox(kQualityList, {"Performance", "Balanced", "Quality", "Ultra"}, 220, 268, 250, 200, g);
    b.checkBox("Dynamic resolution", kDynamicResolutionBox, 500, 270, 200, 28, g);
    b.label("Ray tracing", 42, 326, 180, 28, FontRole::Heading, g);
    b.checkBox("Enable", kRayTracingBox, 42, 364, 100, 26, g);
    // List index plus one gives the RayTracingMode value, so Auto at index 0 is stored as mode 1.
    b.comboBox(kRayModeList, {"Auto", "Hardware", "SW GPU", "SW CPU"}, 150, 360, 150, 180, g);
    b.comboBox(kRayQualityList, {"Low", "Medium", "High", "Ultra"}, 310, 360, 140, 180, g);
    b.checkBox("Shadows", kRayShadowsBox, 470, 364, 100, 26, g);
    b.checkBox("Reflections", kRayReflectionsBox, 575, 364, 110, 26, g);
    b.checkBox("AO", kRayAoBox, 690, 364, 55, 26, g);
    // The status labels keep their index so the refresh functions can rewrite their text directly.
    b.state.rayStatusLabel = b.label("RT status", 42, 400, 700, 34, FontRole::Body, g);
    b.label("Upscaling", 42, 450, 180, 28, FontRole::Heading, g);
    b.checkBox("Enable", kUpscalingBox, 42, 487, 100, 26, g);
    // List index plus one gives the UpscalerKind value, the same offset as the ray mode list.
    b.comboBox(kUpscalerModeList, {"Auto", "AMD FSR 3.1", "NVIDIA DLSS"}, 150, 483, 200, 180, g);
    b.comboBox(kUpscalerQualityList, {"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"}, 360, 483,
               190, 200, g);
    b.state.upscalerStatusLabel = b.label("Upscaler status", 42, 525, 700, 42, FontRole::Body, g);
}

void createPerformanceTab(Builder& b) {
    const Group g = kPerformanceTab;
    b.label("CPU", 42, 145, 180, 28, FontRole::Heading, g);
    b.label("Worker threads", 42, 188, 170, 28, FontRole::Body, g);
    std::vector<std::string> workers{"Auto (logical - 1)"};
    // The item index equals the worker count: 0 is Auto and 1..127 are exact counts, so
    // cpu_workers stores the selected index directly.
    for (int i = 1; i <= 127; ++i) workers.push_back(std::to_string(i));
    b.comboBox(kWorkerThreadsList, std::move(workers), 220, 183, 180, 220, g);
    b.label("Auto uses logical CPU threads minus one for the main/game thread. Or choose an exact worker count.", 420,
            186, 320, 48, FontRole::Body, g);
    b.label("Multi-GPU", 42, 252, 180, 28, FontRole::Heading, g);
    b.label("Mode", 42, 294, 170, 28, FontRole::Body, g);
    b.comboBox(kMultiGpuList, {"Off", "Auto", "Split-frame (linked group)", "Explicit unlinked (Velmor)"}, 220, 289, 250,
               180, g);
    b.label("SFR load split", 42, 334, 170, 28, FontRole::Body, g);
    b.comboBox(kSplitList, {"50 / 50", "60 / 40", "70 / 30", "75 / 25", "80 / 20", "85 / 15", "90 / 10"}, 220, 329, 250,
               180, g);
    b.label("Explicit unlinked uses Velmor cross-adapter VRAM transport, so two matching Vulkan GPUs can cooperate "
            "without an AMD CrossFire profile. If GPU2 fails, rendering falls back to GPU1.",
            42, 378, 700, 72, FontRole::Body, g);
    b.label("For this x16 + x4 RX 570 test rig, 90 / 10 is currently the fastest measured split. Equal x8/x8 systems "
            "should start at 50 / 50.",
            42, 462, 700, 52, FontRole::Body, g);
}

void createAudioTab(Builder& b) {
    const Group g = kAudioTab;
    const GameSettings& s = b.state.settings;
    b.label("Output & content", 42, 145, 220, 28, FontRole::Heading, g);
    b.label("Audio source", 42, 186, 160, 26, FontRole::Body, g);
    b.comboBox(kAudioSourceList, {"Built-in game audio (AI OFF)", "Local ACE-Step AI (4-step direct DiT)"}, 220, 181,
               510, 180, g);
    b.label("AI compute", 42, 230, 160, 26, FontRole::Body, g);
    b.comboBox(kAiComputeList, {"Auto (NPU > GPU > CPU)", "AI chip / NPU", "GPU", "CPU"}, 220, 225, 510, 190, g);
    b.state.audioStatusLabel = b.label("Audio compute status", 42, 268, 700, 55, FontRole::Body, g);
    const char* names[kVolumeSliderCount] = {"Master", "SFX", "UI", "Ambience", "Music"};
    const float volumes[kVolumeSliderCount] = {s.audio_master, s.audio_sfx, s.audio_ui, s.audio_ambience,
                                               s.audio_music};
    for (int i = 0; i < kVolumeSliderCount; ++i) {
        b.label(names[i], 42, 345 + 46 * i, 150, 24, FontRole::Body, g);
        // Slider ids are consecutive from kMasterSlider in the same order as volumeField.
        b.slider(kMasterSlider + i, 200, 340 + 46 * i, 470, 34, g, volumePosition(volumes[i]));
    }
}

void createControlsTab(Builder& b) {
    const Group g = kControlsTab;
    b.label("Keyboard & mouse", 42, 145, 240, 28, FontRole::Heading, g);
    b.label("Mouse sensitivity", 42, 190, 170, 26, FontRole::Body, g);
    // 50 stands for sensitivity 1.0; refreshStatusLabels replaces it from the settings before the
    // tab is first shown.
    b.slider(kSensitivitySlider, 220, 182, 420, 36, g, 50);
    b.checkBox("Invert mouse Y", kInvertMouseBox, 650, 186, 140, 28, g);
    b.label("Current bindings", 42, 250, 220, 28, FontRole::Heading, g);
    b.label("Move: W A S D\nSprint: Left Shift\nJump: Space\nInteract: E\nAttack: Left Mouse\nPause/Menu: Esc\nMinimap: M",
            42, 292, 300, 220, FontRole::Body, g);
    b.label("Bindings are shown separately from video/audio settings so controls have their own home. Mouse "
            "sensitivity and Y inversion are applied by the renderer before gameplay input.",
            390, 292, 350, 120, FontRole::Body, g);
}

void createMultiplayerTab(Builder& b) {
    const Group g = kMultiplayerTab;
    b.label("Network", 42, 145, 220, 28, FontRole::Heading, g);
    b.label("Dedicated server", 42, 190, 180, 26, FontRole::Body, g);
    // The host comes from kDefaultLobbyServerHost; the port and protocol are fixed text.
    b.label(std::string(kDefaultLobbyServerHost) + ":27020 / UDP", 240, 190, 390, 26, FontRole::Body, g);
    b.label("Protocol", 42, 230, 180, 26, FontRole::Body, g);
    b.label("v4 shared-world replication", 240, 230, 390, 26, FontRole::Body, g);
    b.label("Lobby flow", 42, 286, 220, 28, FontRole::Heading, g);
    b.label("Find lobby \u2192 select map \u2192 READY \u2192 wait for second player \u2192 match start. World state, "
            "machines, items, mobs and mission completion are authoritative and shared.",
            42, 328, 700, 92, FontRole::Body, g);
    b.label("Maps", 42, 440, 180, 28, FontRole::Heading, g);
    b.label("Service Junction // Prototype\nBlacksite Kappa // Freight Deck", 42, 480, 500, 70, FontRole::Body, g);
}

// ---- Reading and writing control values ----

void setChecked(LauncherState& state, int id, bool checked) {
    // A missing id is ignored, so refreshing works even when a control is absent.
    if (Control* c = findControl(state, id)) c->checked = checked;
}

void setSelected(LauncherState& state, int id, int index) {
    Control* c = findControl(state, id);
    // An empty list has no valid index; otherwise an index out of range clamps, so 9 on a
    // four-item list selects item 3.
    if (c == nullptr || c->items.empty()) return;
    c->selected = std::clamp(index, 0, static_cast<int>(c->items.size()) - 1);
}

void readChecked(const LauncherState& state, int id, bool& field) {
    // A missing control leaves the field unchanged.
    if (const Control* c = findControl(state, id)) field = c->checked;
}

void readChecked(const LauncherState& state, int id, uint8_t& field) {
    if (const Control* c = findControl(state, id)) field = c->checked ? 1 : 0;
}

// The selected index clamped to 0..last, no selection counting as 0; -1 when the list does not exist.
int selectedIndex(const LauncherState& state, int id, int last) {
    const Control* c = findControl(state, id);
    if (c == nullptr) return -1;
    return std::clamp(c->selected, 0, last);
}

bool fromSelection(const LauncherState& state, int id, int last, int& index) {
    index = selectedIndex(state, id, last);
    return index >= 0;
}

void showWarning(LauncherState& state, const std::string& title, const std::string& text) {
    // An empty service shows nothing; completeServices fills it with a default.
    if (state.services.showWarning) state.services.showWarning(title, text);
}

void closeLauncher(LauncherState& state) { state.done = true; }

void saveAndClose(LauncherState& state, int32_t action) {
    // The settings are written before the action is recorded, so every closing choice except EXIT
    // and the close box saves the working copy.
    saveSettings(state.settingsPath, state.settings);
    state.action = action;
    closeLauncher(state);
}

// The ray-tracing and upscaler checks of APPLY; false after a warning.
bool capabilitiesAllowSettings(LauncherState& state) {
    const GameSettings& s = state.settings;
    const RayTracingCapabilities& caps = state.rayCapabilities;
    // Checks run only for enabled features, so a disabled ray tracer with an unsupported mode is
    // saved without a warning.
    if (s.rayTracing.enabled) {
        const char* problem = nullptr;
        switch (s.rayTracing.mode) {
            case RayTracingMode::Hardware:
                if (!(caps.hardware && caps.rayQuery))
                    problem = "Hardware ray tracing is not supported by this GPU/driver. Choose Auto, Software GPU or "
                              "Software CPU.";
                break;
            case RayTracingMode::SoftwareGpu:
                if (!caps.softwareGpu)
                    problem = "Software GPU ray tracing is unavailable on this Vulkan device. Choose Auto or Software CPU.";
                break;
            case RayTracingMode::SoftwareCpu:
                if (!caps.cpu) problem = "Software CPU ray tracing is unavailable on this system.";
                break;
            // Auto and any other mode are never refused here.
            default:
                break;
        }
        if (problem != nullptr) {
            showWarning(state, "Norvastel - Ray Tracing", problem);
            return false;
        }
    }
    if (s.upscaling.enabled) {
        // selectUpscaler resolves the requested kind against what was detected; its reason is
        // shown when nothing can run.
        const UpscalingState resolved = selectUpscaler(s.upscaling, state.upscalers);
        if (!resolved.active) {
            showWarning(state, "Norvastel - Upscaling",
                        "Selected upscaler is unavailable.\n\n" + displayText(resolved.reason) +
                            "\n\nUse Auto or AMD FSR 3.1 on this system.");
            return false;
        }
    }
    return true;
}

void startGame(LauncherState& state) {
    // Reads the controls first so the audio checks see the current selections instead of the last
    // saved ones.
    readControlsIntoSettings(state);
    // Only content mode 1, generated audio, needs the runtime; built-in audio starts without
    // probing anything.
    if (state.settings.audio_content_mode == 1) {
        const std::filesystem::path root = state.services.detectAudioRuntime();
        if (!root.empty()) {
            const AudioBackendReport report = state.services.probeAudioBackends(root, state.settings.ai_audio_compute);
            if (!report.selectionOk) {
                showWarning(state, "Norvastel - AI Compute",
                            "Selected AI sound compute device is unavailable.\n\n" + report.selectionMessage +
                                "\n\nChoose Auto, GPU or CPU, or install an ACE-Step backend compatible with the "
                                "detected NPU.");
                // An unusable compute choice keeps the launcher open and saves nothing.
                return;
            }
        } else {
            // A missing runtime only warns; the game still starts and falls through to the save
            // and close below.
            showWarning(state, "Norvastel - Local AI Audio",
                        "Local ACE-Step AI is selected, but ACE-Step C++ and its local models were not detected.\n\n"
                        "The game can still start, but it will stay on built-in fallback audio until a local runtime "
                        "is available.");
        }
    }
    saveAndClose(state, kLaunchGame);
}

// Selection for an empty probe: no NPU and no GPU backend, only the CPU.
AudioBackendReport cpuOnlyReport(uint8_t requested) {
    AudioBackendReport report;
    report.resolvedModeName = "CPU";
    // 0 is Auto, 1 the NPU, 2 the GPU and anything else the CPU; only the NPU and GPU requests
    // fail, since this report offers neither.
    switch (requested) {
        case 0:
            report.selectionMessage = "Auto selected CPU fallback";
            break;
        case 1:
            report.selectionOk = false;
            report.resolvedModeName = "AI CHIP / NPU";
            report.selectionMessage = "No NPU/AI accelerator detected";
            break;
        case 2:
            report.selectionOk = false;
            report.resolvedModeName = "GPU";
            report.selectionMessage = "ACE-Step Vulkan GPU backend is unavailable";
            break;
        default:
            report.selectionMessage = "Explicit CPU selected";
            break;
    }
    return report;
}

// Decodes UTF-8 strictly, appending each code point to out when out is given; a bad lead byte, a
// truncated sequence, a bad continuation byte, an overlong form, a surrogate or a value above
// 0x10FFFF rejects the whole text.
bool validUtf8(std::string_view text, std::wstring* out) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = 0;
        if (lead < 0x80) {
            code = lead, length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Smallest code point each length may encode: C0 80 decodes to 0 with length 2, below
        // 0x80, and is rejected as overlong.
        constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        // After a failure midway, out already holds the code points decoded before it; utf8ToWide
        // clears it.
        if (out != nullptr) out->push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return true;
}

// Encodes one code point in one to four bytes; displayText only passes values below 0x100 here,
// each taken from a single byte.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

// Fills only the empty services, so a test can replace one call and keep the defaults for the
// rest; the default warning goes to standard error.
void completeServices(LauncherServices& services) {
    if (!services.showWarning) {
        services.showWarning = [](const std::string& title, const std::string& text) {
            std::cerr << title << ": " << text << std::endl;
        };
    }
    if (!services.probeAudioBackends) {
        // The default probe ignores the runtime root and answers from cpuOnlyReport.
        services.probeAudioBackends = [](const std::filesystem::path&, uint8_t requested) {
            return cpuOnlyReport(requested);
        };
    }
    if (!services.detectAudioRuntime) services.detectAudioRuntime = [] { return detectLocalAceRuntime(); };
}

void createLauncherControls(LauncherState& state) {
    // Clearing first lets the controls be rebuilt; every group starts hidden and
    // showSettingsPage(false) then shows only the main page.
    state.controls.clear();
    state.groupVisible.fill(false);
    Builder b{state};
    createMainPage(b);
    createChrome(b);
    createVideoTab(b);
    createPerformanceTab(b);
    createAudioTab(b);
    createControlsTab(b);
    createMultiplayerTab(b);
    // The ray capabilities do not change while the launcher runs, so this status text is written
    // once here, while the other status labels are rewritten on refresh.
    state.controls[state.rayStatusLabel].text = rayStatusText(state.rayCapabilities);
    refreshStatusLabels(state);
    showSettingsPage(state, false);
}

// Looking up id 0 always returns nullptr, so controls left with id 0 are never matched; among
// equal ids the first control wins.
Control* findControl(LauncherState& state, int id) {
    for (Control& c : state.controls)
        if (c.id == id && id != 0) return &c;
    return nullptr;
}

const Control* findControl(const LauncherState& state, int id) {
    for (const Control& c : state.controls)
        if (c.id == id && id != 0) return &c;
    return nullptr;
}

bool controlVisible(const LauncherState& state, const Control& control) { return state.groupVisible[control.group]; }

// The close box ends the launcher like EXIT and writes no settings.
void launcherClose(LauncherState& state) {
    state.action = kLaunchExit;
    closeLauncher(state);
}

// notification is only consulted for lists, which react only to kSelectionChanged.
void launcherCommand(LauncherState& state, int id, int notification) {
    switch (id) {
        case kStartGame:
            startGame(state);
            return;
        case kMultiplayerButton:
            // MULTIPLAYER saves and closes without the APPLY capability checks or the start-up
            // audio checks.
            readControlsIntoSettings(state);
            saveAndClose(state, kLaunchGameAndConnect);
            return;
        case kExitButton:
            state.action = kLaunchExit;
            closeLauncher(state);
            return;
        case kSettingsButton:
            // Reading before showing the page keeps edits that BACK left unsaved, since showing
            // the page refreshes every control from the settings.
            readControlsIntoSettings(state);
            showSettingsPage(state, true);
            return;
        case kApplyButton:
            readControlsIntoSettings(state);
            // A refused choice leaves the page open and the file unsaved, but the settings in
            // memory already hold the read values.
            if (!capabilitiesAllowSettings(state)) return;
            saveSettings(state.settingsPath, state.settings);
            showSettingsPage(state, false);
            return;
        case kBackButton:
            // BACK neither reads nor reverts the controls, so their edits stay visible until the
            // next refresh.
            showSettingsPage(state, false);
            return;
        case kUpscalerModeList:
        case kUpscalerQualityList:
            // Lists notify on other events too; only a selection change refreshes the status.
            if (notification != kSelectionChanged) return;
            readControlsIntoSettings(state);
            // The controls were just read into the settings, so rewriting them changes in effect
            // only the status texts.
            refreshStatusLabels(state);
            return;
        case kAudioSourceList:
        case kAiComputeList:
            if (notification != kSelectionChanged) return;
            readControlsIntoSettings(state);
            refreshAiAudioStatus(state);
            return;
        default:
            // Any other id, a label or an unhandled control, does nothing unless it is a tab
            // button.
            if (id >= kFirstTabButton && id < kFirstTabButton + kTabCount) showSettingsTab(state, id - kFirstTabButton);
            return;
    }
}

void showSettingsPage(LauncherState& state, bool show) {
    // Set before showSettingsTab runs, because that function shows a tab only while the page is
    // shown.
    state.settingsPageShown = show;
    // The main and chrome groups are exclusive; hiding the page also hides every tab group, while
    // showing it shows only the remembered tab.
    state.groupVisible[kMainGroup] = !show;
    state.groupVisible[kChromeGroup] = show;
    if (show) {
        refreshStatusLabels(state);
        showSettingsTab(state, state.currentTab);
    } else {
        for (int tab = 0; tab < kTabCount; ++tab) state.groupVisible[kVideoTab + tab] = false;
    }
}

void showSettingsTab(LauncherState& state, int tab) {
    // Tab groups must be consecutive from kVideoTab; a tab out of range clamps to the nearest, so
    // 7 shows tab 4.
    state.currentTab = std::clamp(tab, 0, kTabCount - 1);
    for (int t = 0; t < kTabCount; ++t) state.groupVisible[kVideoTab + t] = state.settingsPageShown && t == state.currentTab;
}

void refreshStatusLabels(LauncherState& state) {
    const GameSettings& s = state.settings;
    // A resolution not in the list selects the first item, since selectComboItemByText falls back
    // to 0.
    if (Control* c = findControl(state, kResolutionList))
        selectComboItemByText(*c, std::to_string(s.width) + " x " + std::to_string(s.height));
    setChecked(state, kFullscreenBox, s.fullscreen);
    setChecked(state, kVsyncBox, s.vsync);
    setChecked(state, kDynamicResolutionBox, s.dynamic_resolution);
    if (Control* c = findControl(state, kFpsList))
        selectComboItemByText(*c, s.max_fps == 0 ? std::string("Unlimited") : std::to_string(s.max_fps) + " FPS");
    setSelected(state, kQualityList, std::clamp(s.quality, 0, 3));

    setChecked(state, kRayTracingBox, s.rayTracing.enabled != 0);
    // Stored modes sit one above their list index; the clamp shows a mode below 1 as Auto and one
    // above 4 as "SW CPU".
    setSelected(state, kRayModeList, std::clamp(static_cast<int>(s.rayTracing.mode) - 1, 0, 3));
    setSelected(state, kRayQualityList, std::min(static_cast<int>(s.rayTracing.quality), 3));
    setChecked(state, kRayShadowsBox, s.rayTracing.shadows != 0);
    setChecked(state, kRayReflectionsBox, s.rayTracing.reflections != 0);
    setChecked(state, kRayAoBox, s.rayTracing.ambientOcclusion != 0);

    setChecked(state, kUpscalingBox, s.upscaling.enabled != 0);
    setSelected(state, kUpscalerModeList, std::clamp(static_cast<int>(s.upscaling.kind) - 1, 0, 2));
    setSelected(state, kUpscalerQualityList, std::min(static_cast<int>(s.upscaling.quality), 4));

    if (state.upscalerStatusLabel != kNoControl) {
        const UpscalerAvailability& a = state.upscalers;
        std::string text = "GPU: " + displayText(a.gpuName) + " | FSR 3.1: " + (a.fsrFiles ? "READY" : "MISSING") +
                           " | DLSS: " + (a.dlssReady ? "DETECTED" : "NO");
        // The active upscaler is named only while upscaling is on, using the same selection APPLY
        // checks.
        if (s.upscaling.enabled) text += std::string(" | active: ") + upscalerName(selectUpscaler(s.upscaling, a).selected);
        state.controls[state.upscalerStatusLabel].text = text;
    }

    // Any audio_content_mode other than 1 shows as built-in audio.
    setSelected(state, kAudioSourceList, s.audio_content_mode == 1 ? 1 : 0);
    setSelected(state, kAiComputeList, std::min<int>(s.ai_audio_compute, 3));
    // Worker counts above 127 show as 127.
    setSelected(state, kWorkerThreadsList, static_cast<int>(std::min<uint64_t>(s.cpu_workers, 127)));
    setSelected(state, kMultiGpuList, std::min(static_cast<int>(s.multi_gpu), 3));

    const float share = s.multi_gpu_primary_share;
    // Thresholds lie midway between neighbouring kShares entries, so a share snaps to the nearest
    // item: 0.72 is below 0.725 and shows "70 / 30", and 0.875 or more shows "90 / 10".
    const int splitItem = share < 0.55f    ? 0
                          : share < 0.65f  ? 1
                          : share < 0.725f ? 2
                          : share < 0.775f ? 3
                          : share < 0.825f ? 4
                          : share < 0.875f ? 5
                                           : 6;
    setSelected(state, kSplitList, splitItem);

    if (Control* c = findControl(state, kSensitivitySlider))
        c->position = std::clamp(static_cast<int>(std::trunc(s.mouse_sensitivity * 50.0f)), 10, 100);
    setChecked(state, kInvertMouseBox, s.invert_mouse_y);
    for (int i = 0; i < kVolumeSliderCount; ++i) {
        if (Control* c = findControl(state, kMasterSlider + i))
            c->position = std::clamp(volumePosition(*volumeField(state.settings, i)), 0, 100);
    }
    // Runs last so the audio status uses the source and compute lists just selected above.
    refreshAiAudioStatus(state);
}

void readControlsIntoSettings(LauncherState& state) {
    GameSettings& s = state.settings;
    // Text that does not parse, a width below 800 or a height below 600 leaves the stored
    // resolution unchanged.
    if (const Control* c = findControl(state, kResolutionList)) {
        int width = 0;
        int height = 0;
        if (std::sscanf(comboSelectedText(*c).c_str(), "%d x %d", &width, &height) == 2 && width >= 800 &&
            height >= 600) {
            s.width = width;
            s.height = height;
        }
    }
    readChecked(state, kFullscreenBox, s.fullscreen);
    readChecked(state, kVsyncBox, s.vsync);
    readChecked(state, kDynamicResolutionBox, s.dynamic_resolution);
    readChecked(state, kRayTracingBox, s.rayTracing.enabled);
    readChecked(state, kRayShadowsBox, s.rayTracing.shadows);
    readChecked(state, kRayReflectionsBox, s.rayTracing.reflections);
    readChecked(state, kRayAoBox, s.rayTracing.ambientOcclusion);
    readChecked(state, kUpscalingBox, s.upscaling.enabled);
    readChecked(state, kInvertMouseBox, s.invert_mouse_y);

    if (const Control* c = findControl(state, kFpsList)) {
        const std::string text = comboSelectedText(*c);
        unsigned fps = 0;
        // An item that parses neither way leaves max_fps unchanged.
        if (text == "Unlimited") s.max_fps = 0;
        else if (std::sscanf(text.c_str(), "%u FPS", &fps) == 1) s.max_fps = fps;
    }

    // fromSelection skips a missing list, so each field keeps its value when its control is
    // absent.
    int index = 0;
    if (fromSelection(state, kQualityList, 3, index)) s.quality = index;
    // Adds back the offset used on refresh: list index 0, Auto, is stored as mode 1.
    if (fromSelection(state, kRayModeList, 3, index)) s.rayTracing.mode = static_cast<RayTracingMode>(index + 1);
    if (fromSelection(state, kRayQualityList, 3, index)) s.rayTracing.quality = static_cast<RayTracingQuality>(index);
    if (fromSelection(state, kUpscalerModeList, 2, index)) s.upscaling.kind = static_cast<UpscalerKind>(index + 1);
    if (fromSelection(state, kUpscalerQualityList, 4, index)) s.upscaling.quality = static_cast<UpscalerQuality>(index);
    if (fromSelection(state, kAiComputeList, 3, index)) s.ai_audio_compute = static_cast<uint8_t>(index);
    if (fromSelection(state, kWorkerThreadsList, 127, index)) s.cpu_workers = static_cast<uint64_t>(index);
    if (fromSelection(state, kMultiGpuList, 3, index)) s.multi_gpu = static_cast<MultiGpuMode>(index);
    // Stores the exact kShares entry, so a saved share of 0.72 becomes 0.7 once the controls are
    // read back.
    if (fromSelection(state, kSplitList, 6, index)) s.multi_gpu_primary_share = kShares[index];
    // Any selection other than 1, including none, reads as built-in audio.
    if (const Control* c = findControl(state, kAudioSourceList)) s.audio_content_mode = c->selected == 1 ? 1 : 0;

    if (const Control* c = findControl(state, kSensitivitySlider))
        s.mouse_sensitivity = std::clamp(static_cast<float>(c->position) / 50.0f, 0.2f, 2.0f);
    for (int i = 0; i < kVolumeSliderCount; ++i) {
        if (const Control* c = findControl(state, kMasterSlider + i))
            *volumeField(s, i) = std::clamp(static_cast<float>(c->position) / 100.0f, 0.0f, 1.0f);
    }
}

// Reads the list itself so the status follows a choice not yet read into the settings; without the
// list it falls back to the stored value.
uint8_t aiComputeSelection(const LauncherState& state) {
    const Control* c = findControl(state, kAiComputeList);
    if (c == nullptr) return state.settings.ai_audio_compute;
    return static_cast<uint8_t>(std::clamp(c->selected, 0, 3));
}

void refreshAiAudioStatus(LauncherState& state) {
    const Control* source = findControl(state, kAudioSourceList);
    if (state.audioStatusLabel == kNoControl || source == nullptr) return;
    const bool generated = source->selected == 1;
    std::string text;
    const std::filesystem::path root =
        state.services.detectAudioRuntime ? state.services.detectAudioRuntime() : std::filesystem::path();
    // Either service being empty is treated like an undetected runtime, so this status works even
    // before completeServices.
    if (root.empty() || !state.services.probeAudioBackends) {
        text = generated ? "AI selected, but local ACE-Step C++ was not detected. Built-in fallback will be used."
                         : "AI OFF. Local ACE-Step C++ runtime not detected; authored sounds only.";
    } else {
        // Detection and the probe run again on every refresh, including each selection change of
        // the source or compute list.
        const AudioBackendReport report = state.services.probeAudioBackends(root, aiComputeSelection(state));
        text = "NPU: ";
        if (report.npuPresent) {
            text += displayText(report.npuName);
            if (!report.npuBackendAvailable) text += " (backend unavailable)";
        } else {
            text += "none";
        }
        text += " | GPU: " + (report.gpuAvailable ? displayText(report.gpuName) : std::string("unavailable")) +
                " | CPU: yes. ";
        // The NPU and GPU line is shown whether or not generated audio is chosen; only the tail
        // depends on that choice.
        if (!generated) text += "AI OFF.";
        else if (report.selectionOk)
            text += "AI compute: " + report.resolvedModeName + " | fixed 4-step. Generator/E activation stay authored.";
        else
            text += "Unavailable: " + report.selectionMessage;
    }
    state.controls[state.audioStatusLabel].text = text;
}

std::string comboSelectedText(const Control& combo) {
    // A negative or out-of-range selection yields an empty string, which none of the parsers above
    // accept.
    if (combo.selected < 0 || combo.selected >= static_cast<int>(combo.items.size())) return {};
    const std::string& text = combo.items[static_cast<size_t>(combo.selected)];
    return text.substr(0, kMaxItemTextLength);
}

void selectComboItemByText(Control& combo, std::string_view text) {
    if (combo.items.empty()) return;
    const auto found = std::find(combo.items.begin(), combo.items.end(), text);
    // A text not found selects item 0 instead of keeping the old selection.
    combo.selected = found == combo.items.end() ? 0 : static_cast<int>(found - combo.items.begin());
}

std::wstring utf8ToWide(std::string_view text) {
    std::wstring wide;
    if (validUtf8(text, &wide)) return wide;
    // Invalid UTF-8 is read as one character per byte, the byte value being the code point: byte
    // 0xE9 becomes U+00E9.
    wide.clear();
    for (char byte : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return wide;
}

std::string displayText(std::string_view text) {
    // Valid text is returned unchanged; other text is re-encoded byte by byte, so the result is
    // always valid UTF-8.
    if (validUtf8(text, nullptr)) return std::string(text);
    std::string out;
    // Example: a lone byte 0xE9 becomes U+00E9 and is written as the two bytes C3 A9.
    for (wchar_t character : utf8ToWide(text)) appendUtf8(out, static_cast<uint32_t>(character));
    return out;
}

}  // namespace velmor::launcher
