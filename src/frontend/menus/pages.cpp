/*
 * Draws the settings and lobby pages with ImGui widgets that edit local copies of the frame's
 * values, so nothing reaches the binding unless the player changed something. Each settings page
 * clamps stored indexes into its item tables, ORs every widget's change result into one flag and,
 * when it is set, writes all of its outputs plus the apply flag through the binding. The
 * multiplayer page works differently: its text fields and port edit the binding's buffers in place
 * each frame, and each button or the map combo raises its own request flag. Labels end in "##"
 * plus the caller's suffix, so one page can appear in two menus without ImGui ID clashes.
 */
#include "frontend/menus/pages.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace velmor {
namespace {

// Colours for status lines; kGo and kWait mark the lobby's starting and waiting states.
const ImVec4 kGood(0.45f, 1.0f, 0.55f, 1.0f);
const ImVec4 kInfo(0.45f, 0.82f, 1.0f, 1.0f);
const ImVec4 kGo(0.55f, 1.0f, 0.48f, 1.0f);
const ImVec4 kWait(1.0f, 0.78f, 0.3f, 1.0f);
const ImVec4 kWarn(1.0f, 0.72f, 0.25f, 1.0f);
const ImVec4 kError(1.0f, 0.38f, 0.3f, 1.0f);

// The index a combo writes back is the position in these arrays, so the order is the value's
// encoding: kRayTracingModeItems[3] selected writes mode 3.
const char* const kQualityItems[] = {"Performance", "Balanced", "Quality", "Ultra"};
const char* const kFrameLimitItems[] = {"30 FPS",  "45 FPS",  "60 FPS",  "90 FPS",  "120 FPS",
                                        "144 FPS", "165 FPS", "240 FPS", "250 FPS", "Unlimited"};
// Keeps the label table and the value table the same length, so entry i shows label i and writes
// kFrameLimitChoices[i].
static_assert(std::size(kFrameLimitItems) == std::size(kFrameLimitChoices));
const char* const kRayTracingModeItems[] = {"Off", "Auto", "Hardware", "Software GPU", "Software CPU"};
const char* const kRayTracingQualityItems[] = {"Low", "Medium", "High", "Ultra"};
const char* const kComputeItems[] = {"Auto (NPU > GPU > CPU)", "NPU / AI chip", "GPU", "CPU"};
const char* const kMapItems[] = {"Service Junction // Prototype", "Blacksite Kappa // Freight Deck"};

// A widget label with the page's identifier suffix appended after "##".
class Label {
public:
    // snprintf stops at 95 characters and always terminates, so a long label is cut rather than
    // overflowing; "Quality##" with suffix "pause" gives "Quality##pause".
    Label(const char* base, const char* suffix) { std::snprintf(text_, sizeof(text_), "%s%s", base, suffix); }
    // Lets a Label temporary be passed straight to ImGui calls; the pointer lives only until the
    // end of the full expression that built the Label.
    operator const char*() const { return text_; }

private:
    char text_[96];
};

// The width applies to the next widget only; returns true on the frame the selection changes.
bool combo(const char* base, const char* suffix, float width, int* current, const char* const* items, int count) {
    ImGui::SetNextItemWidth(width);
    return ImGui::Combo(Label(base, suffix), current, items, count);
}

}  // namespace

int frameLimitChoiceIndex(uint32_t maxFps) {
    // Exact matches only: a stored 75 is not in the list and shows index 2, the "60 FPS" entry; 0
    // finds the last entry, "Unlimited".
    const auto* found = std::find(std::begin(kFrameLimitChoices), std::end(kFrameLimitChoices), maxFps);
    return found == std::end(kFrameLimitChoices) ? 2 : static_cast<int>(found - std::begin(kFrameLimitChoices));
}

void drawGraphicsPage(const GraphicsPageBinding& b, const char* suffix, float itemWidth) {
    const RenderFrame& f = *b.frame;
    bool changed = false;

    // Clamped so an out-of-range stored quality still selects a valid entry instead of indexing
    // past kQualityItems.
    int quality = std::clamp(f.quality, 0, 3);
    changed |= combo("Quality##", suffix, itemWidth, &quality, kQualityItems, 4);

    bool vsync = f.vsync;
    changed |= ImGui::Checkbox(Label("VSync##", suffix), &vsync);
    ImGui::SameLine();
    ImGui::TextDisabled("%s", vsync ? "ON - synchronized to display" : "OFF - frame limit controls FPS");

    // The combo edits this index; it is turned back into a frame rate only when the page writes
    // its outputs.
    int limit = frameLimitChoiceIndex(f.maxFps);
    changed |= combo("Frame limit##", suffix, itemWidth, &limit, kFrameLimitItems,
                     static_cast<int>(std::size(kFrameLimitItems)));

    bool dynamicResolution = f.dynamicResolutionSetting;
    changed |= ImGui::Checkbox(Label("Dynamic Resolution##", suffix), &dynamicResolution);

    // b.portrait and b.input are read every frame, so they must point somewhere even when nothing
    // changes.
    ImGui::TextDisabled("Orientation: %s | %dx%d", *b.portrait ? "PORTRAIT" : "LANDSCAPE",
                        static_cast<int>(b.input->viewportWidth), static_cast<int>(b.input->viewportHeight));

    // Every output at once: the callback applies the page as a whole, so an untouched widget must
    // carry the current value rather than a stale pending one.
    if (changed) {
        *b.quality = quality;
        *b.frameLimit = kFrameLimitChoices[std::clamp(limit, 0, static_cast<int>(std::size(kFrameLimitChoices)) - 1)];
        *b.vsync = vsync;
        *b.dynamicResolution = dynamicResolution;
        *b.apply = true;
    }
}

void drawRayTracingPage(const RayTracingPageBinding& b, const char* suffix, float itemWidth) {
    const RenderFrame& f = *b.frame;
    bool changed = false;

    bool enabled = f.rayTracingEnabled;
    int mode = std::clamp(f.rayTracingMode, 0, 4);
    int quality = std::clamp(f.rayTracingQuality, 0, 3);
    bool shadows = f.rtShadows;
    bool reflections = f.rtReflections;
    bool ambientOcclusion = f.rtAmbientOcclusion;

    changed |= ImGui::Checkbox(Label("Ray Tracing##", suffix), &enabled);
    changed |= combo("RT mode##", suffix, itemWidth, &mode, kRayTracingModeItems, 5);
    changed |= combo("RT quality##", suffix, itemWidth, &quality, kRayTracingQualityItems, 4);
    // Only the three effect boxes are disabled when ray tracing is off; mode and quality stay
    // editable, and a disabled checkbox cannot report a change.
    ImGui::BeginDisabled(!enabled);
    changed |= ImGui::Checkbox(Label("RT shadows##", suffix), &shadows);
    changed |= ImGui::Checkbox(Label("RT reflections##", suffix), &reflections);
    changed |= ImGui::Checkbox(Label("RT ambient occlusion##", suffix), &ambientOcclusion);
    ImGui::EndDisabled();

    if (f.hardwareRayTracingAvailable) {
        ImGui::TextColored(kGood, "Hardware RT: AVAILABLE");
    } else {
        ImGui::TextDisabled("Hardware RT: unavailable");
    }
    ImGui::TextDisabled("Software GPU: %s | CPU: %s", f.softwareGpuRayTracingAvailable ? "yes" : "no",
                        f.cpuRayTracingAvailable ? "yes" : "no");
    // The reason line appears only without hardware support; passing it through "%s" keeps any '%'
    // in it literal.
    if (!f.hardwareRayTracingAvailable && !f.rayTracingReason.empty()) {
        ImGui::TextWrapped("%s", f.rayTracingReason.c_str());
    }

    if (changed) {
        *b.enabled = enabled;
        *b.mode = mode;
        *b.quality = quality;
        *b.shadows = shadows;
        *b.reflections = reflections;
        *b.ambientOcclusion = ambientOcclusion;
        *b.apply = true;
    }
}

void drawAiAudioPage(const AiAudioPageBinding& b, const char* suffix, float itemWidth) {
    const RenderFrame& f = *b.frame;
    bool changed = false;

    bool enabled = f.aiAudioEnabled;
    // Clamped to the four compute entries, 0 auto through 3 CPU.
    int compute = std::clamp(f.aiAudioCompute, 0, 3);
    bool sfx = f.generateSfx;
    bool ambience = f.generateAmbience;
    bool music = f.generateMusic;

    changed |= ImGui::Checkbox(Label("Generovat zvuky pomoci AI##", suffix), &enabled);
    if (!f.aiAudioStatus.empty()) ImGui::TextWrapped("Status: %s", f.aiAudioStatus.c_str());
    // Three cases: a named or unnamed NPU with its backend device, an NPU without a backend, or no
    // NPU at all.
    if (f.npuPresent) {
        ImGui::TextWrapped("NPU: %s", f.npuName.empty() ? "detekovano" : f.npuName.c_str());
        if (f.npuBackendAvailable) {
            ImGui::TextColored(kGood, "ACE-Step NPU backend: %s", f.npuBackendDevice.c_str());
        } else {
            ImGui::TextColored(kWarn, "NPU detekovano, ACE-Step backend zatim neni v APK");
        }
    } else {
        ImGui::TextDisabled("NPU: nebylo detekovano / API jej nehlasi");
    }
    changed |= combo("AI compute##", suffix, itemWidth, &compute, kComputeItems, 4);
    ImGui::BeginDisabled(!enabled);
    changed |= ImGui::Checkbox(Label("SFX / kroky / interakce##", suffix), &sfx);
    changed |= ImGui::Checkbox(Label("Atmosfera##", suffix), &ambience);
    changed |= ImGui::Checkbox(Label("Hudba##", suffix), &music);
    ImGui::EndDisabled();

    // All five values are written together, the compute index as the combo left it.
    if (changed) {
        *b.enabled = enabled;
        *b.computeDevice = compute;
        *b.sfx = sfx;
        *b.ambience = ambience;
        *b.music = music;
        *b.apply = true;
    }
}

// No change flag here: each control has its own output, and the caller reads and clears the
// request flags.
void drawMultiplayerPage(const MultiplayerPageBinding& b, const char* suffix, float itemWidth, float buttonWidth) {
    const RenderFrame& f = *b.frame;
    // Texts from the server or the network layer are arguments, never formats.
    ImGui::Text("Status: %s", f.mpState.empty() ? "OFFLINE" : f.mpState.c_str());

    if (!f.mpConnected) {
        ImGui::SetNextItemWidth(itemWidth);
        // InputText edits b.playerName in place every frame; the buffer must hold
        // kPlayerNameBufferBytes including the terminator.
        ImGui::InputText(Label("Callsign##", suffix), b.playerName, kPlayerNameBufferBytes);
        ImGui::TextDisabled("Region: EU // public co-op lobby search");
        // findLobbies is set only on the click frame and never cleared here.
        if (ImGui::Button(Label("FIND LOBBIES##", suffix), ImVec2(buttonWidth, 36.0f))) *b.findLobbies = true;
        // TreeNode returns true while the node is open, and TreePop runs only in that case, as
        // ImGui requires.
        if (ImGui::TreeNode(Label("Advanced server##", suffix))) {
            ImGui::SetNextItemWidth(itemWidth);
            ImGui::InputText(Label("Server##", suffix), b.serverHost, kServerHostBufferBytes);
            ImGui::SetNextItemWidth(itemWidth);
            // Step 0 hides the +/- buttons; the clamp right after turns a typed 0 into 1 and 70000
            // into 65535 before anything reads the port.
            ImGui::InputInt(Label("Port##", suffix), b.serverPort, 0, 0);
            *b.serverPort = std::clamp(*b.serverPort, 1, 65535);
            ImGui::TreePop();
        }
        if (!f.mpError.empty()) ImGui::TextColored(kError, "%s", f.mpError.c_str());
    } else {
        // Braced conversion to unsigned matches the %u format and would refuse a narrowing type at
        // compile time.
        ImGui::TextColored(kGood, "LOBBY SERVICE ONLINE // %s:%u", f.mpHost.c_str(), unsigned{f.mpPort});
        if (!f.mpInLobby) {
            ImGui::TextDisabled("Searching lobby list...");
        } else {
            ImGui::Separator();
            ImGui::TextColored(kInfo, "LOBBY FOUND // #%u", unsigned{f.mpLobbyId});
            ImGui::TextWrapped("%s", f.mpLobbyName.empty() ? "CO-OP LOBBY" : f.mpLobbyName.c_str());
            ImGui::Text("MAP: %s", f.mpMapName.empty() ? "UNKNOWN" : f.mpMapName.c_str());

            if (!f.mpMatchStarted) {
                if (f.mpIsLeader) {
                    // std::min<int> keeps the combo index within the two map entries: any map id
                    // above 1 shows the second map.
                    int map = std::min<int>(f.mpMapId, 1);
                    // mapIndex and mapChange are written only on the frame the leader picks an
                    // entry.
                    if (combo("Select map##", suffix, itemWidth, &map, kMapItems, 2)) {
                        *b.mapIndex = static_cast<uint8_t>(map);
                        *b.mapChange = true;
                    }
                    ImGui::TextDisabled("You are lobby leader. Changing map clears READY state.");
                } else {
                    ImGui::TextDisabled("Map selected by lobby leader // player %u", unsigned{f.mpLeaderId});
                }
            }

            // The casts make every argument size_t to match %zu whatever the frame's field types
            // are.
            ImGui::Text("PLAYERS %zu/%zu   READY %zu/%zu", static_cast<size_t>(f.mpPlayers),
                        static_cast<size_t>(f.mpMaxPlayers), static_cast<size_t>(f.mpReady),
                        static_cast<size_t>(f.mpReadyTarget));
            for (const std::string& line : f.mpRosterLines) ImGui::BulletText("%s", line.c_str());
            ImGui::Spacing();

            const ImVec2 joinSize(buttonWidth, 36.0f);
            // One branch per state: match started shows text only; fewer players than the ready
            // target shows a disabled button (1 of 2 players, for example); a sent ready shows
            // waiting text; otherwise a live join button.
            if (f.mpMatchStarted) {
                ImGui::TextColored(kGo, "MATCH STARTING // %s", f.mpMapName.c_str());
            } else if (f.mpPlayers < f.mpReadyTarget) {
                ImGui::TextColored(kWait, "WAITING FOR ANOTHER PLAYER...");
                // A disabled button draws greyed and returns false, so it cannot set joinOrReady.
                ImGui::BeginDisabled();
                ImGui::Button(Label("JOIN LOBBY##", suffix), joinSize);
                ImGui::EndDisabled();
            } else if (f.mpReadyRequested) {
                ImGui::TextColored(kGo, "READY // WAITING FOR OTHER PLAYER");
            } else if (ImGui::Button(Label("JOIN LOBBY##", suffix), joinSize)) {
                *b.joinOrReady = true;
            }
        }
        ImGui::Separator();
        // Leaving is offered whenever connected, both while searching and inside a lobby.
        if (ImGui::Button(Label("LEAVE MULTIPLAYER##", suffix), ImVec2(buttonWidth, 34.0f))) *b.leave = true;
    }
    ImGui::TextDisabled("Cross-play protocol v4 // shared world + map select // UDP 27020");
}

}  // namespace velmor
