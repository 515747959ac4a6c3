/*
 * Tests the menu pages (graphics, ray tracing, AI audio, multiplayer) by drawing each inside a
 * host window of a headless ImGui harness. It drives them with clicks, combo choices and typed
 * characters, then checks the pending outputs and the rendered text. Each test sets fields of the
 * `frame_` mirror and the `input_` state, and draws through one of four helpers that hand the page
 * pointers into `Outputs`. A page either writes every output it owns together with its apply flag,
 * or, without a change or through a disabled widget, writes nothing. Page texts are checked from
 * the words actually drawn in one frame.
 */
#include "frontend/menus/pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/imgui_harness.h"

namespace velmor {
namespace {

using test::HeadlessGui;
using test::inHostWindow;

// Every page is drawn inside this window, so each widget ID the tests look up is built within it.
constexpr const char* kHost = "##PageHost";

// Labels carry the suffix passed to the draw call after "##", such as "VSync##pause", so the same
// label on another page or with another suffix is a different ID.
ImGuiID id(const char* label) { return HeadlessGui::idIn(kHost, {label}); }

// The pending values a page writes into, set apart from the mirror so a test sees every write.
struct Outputs {
    bool portrait = false;
    // The start values such as -9, 999 and 9 lie outside what a page writes, so any write shows as
    // a changed value.
    int32_t quality = -9;
    uint32_t frameLimit = 999;
    bool vsync = false;
    bool dynamicResolution = false;
    bool graphicsApply = false;
    bool rtEnabled = false;
    int32_t rtMode = -9;
    int32_t rtQuality = -9;
    bool rtShadows = false, rtReflections = false, rtAmbientOcclusion = false;
    bool rtApply = false;
    bool aiEnabled = false;
    int32_t aiCompute = -9;
    bool sfx = false, ambience = false, music = false;
    bool aiApply = false;
    uint8_t mapIndex = 9;
    bool mapChange = false, joinOrReady = false, leave = false, findLobbies = false;
    // The eight letters of "Operator" make the expected length after typing one more character
    // exactly nine.
    char playerName[kPlayerNameBufferBytes] = "Operator";
    char serverHost[kServerHostBufferBytes] = "127.0.0.1";
    // 27020 is inside the port range, so the clamp leaves it as it is.
    int32_t serverPort = 27020;
};

class PagesTest : public ::testing::Test {
protected:
    // The graphics page reports this viewport; with `portrait` false it reads "LANDSCAPE |
    // 1920x1080".
    PagesTest() : gui_(ImVec2(1280, 1400)) { input_.viewportWidth = 1920, input_.viewportHeight = 1080; }

    // Each helper returns a draw callback, so every harness frame draws with the current `frame_`
    // and `out_`; "pause" becomes the "##pause" suffix of this page's labels.
    HeadlessGui::Draw graphics() {
        return inHostWindow(kHost, [this] {
            drawGraphicsPage({&frame_, &out_.portrait, &input_, &out_.quality, &out_.frameLimit, &out_.vsync,
                              &out_.dynamicResolution, &out_.graphicsApply},
                             "pause", 260);
        });
    }
    HeadlessGui::Draw rayTracing() {
        return inHostWindow(kHost, [this] {
            drawRayTracingPage({&frame_, &out_.rtEnabled, &out_.rtMode, &out_.rtQuality, &out_.rtShadows,
                                &out_.rtReflections, &out_.rtAmbientOcclusion, &out_.rtApply},
                               "pause", 260);
        });
    }
    // This page takes "main", so its labels end in "##main" rather than "##pause".
    HeadlessGui::Draw aiAudio() {
        return inHostWindow(kHost, [this] {
            drawAiAudioPage({&frame_, &out_.aiEnabled, &out_.aiCompute, &out_.sfx, &out_.ambience, &out_.music,
                             &out_.aiApply},
                            "main", 300);
        });
    }
    HeadlessGui::Draw multiplayer() {
        return inHostWindow(kHost, [this] {
            // The name and host are character buffers the page edits in place, so they are passed
            // as arrays rather than as addresses of fields.
            drawMultiplayerPage({&frame_, &out_.mapIndex, &out_.mapChange, &out_.joinOrReady, &out_.leave,
                                 out_.playerName, &out_.findLobbies, out_.serverHost, &out_.serverPort},
                                "pause", 260, 260);
        });
    }

    HeadlessGui gui_;
    RenderFrame frame_;
    InputState input_;
    Outputs out_;
};

TEST(FrameLimitChoices, UnlistedLimitsShowSixty) {
    // Listed limits map to their own rows, for example 30 to 0, 250 to 8 and 0 (unlimited) to 9.
    // Unlisted ones such as 75 and 1000 map to row 2, the 60 FPS row.
    const std::pair<uint32_t, int> rows[] = {{30, 0}, {60, 2}, {250, 8}, {0, 9}, {75, 2}, {1000, 2}};
    for (const auto& [fps, index] : rows) EXPECT_EQ(frameLimitChoiceIndex(fps), index) << fps;
}

TEST_F(PagesTest, NothingIsWrittenWithoutAChange) {
    // Several rounds of every page make sure that later frames, not only the first, also leave the
    // outputs at their start values.
    for (int i = 0; i < 3; ++i) {
        gui_.frame(graphics());
        gui_.frame(rayTracing());
        gui_.frame(aiAudio());
        gui_.frame(multiplayer());
    }
    EXPECT_FALSE(out_.graphicsApply);
    EXPECT_EQ(out_.quality, -9);
    EXPECT_FALSE(out_.rtApply);
    EXPECT_FALSE(out_.aiApply);
    EXPECT_FALSE(out_.findLobbies);
}

// One checkbox press writes the whole page: vsync flips to true, quality 7 is held at 3 and the
// limit of 75 becomes 60.
TEST_F(PagesTest, TogglingVsyncWritesTheWholeGraphicsPage) {
    frame_.quality = 7;  // shown and written clamped
    frame_.maxFps = 75;  // not in the list: shows and writes 60
    frame_.vsync = false;
    frame_.dynamicResolutionSetting = false;
    ASSERT_TRUE(gui_.clickItem(kHost, id("VSync##pause"), graphics()));
    EXPECT_TRUE(out_.graphicsApply);
    EXPECT_TRUE(out_.vsync);
    EXPECT_EQ(out_.quality, 3);
    EXPECT_EQ(out_.frameLimit, 60u);
    EXPECT_FALSE(out_.dynamicResolution);
}

TEST_F(PagesTest, FrameLimitComboWritesTheChosenValue) {
    frame_.quality = 1;
    frame_.vsync = true;
    // Row 9 is "Unlimited" and is written as 0. The untouched outputs come from the mirror, so
    // `dynamicResolution` is written true from `frame_` as it stands.
    ASSERT_TRUE(gui_.selectComboItem(kHost, id("Frame limit##pause"), 9, "Unlimited", graphics()));
    EXPECT_TRUE(out_.graphicsApply);
    EXPECT_EQ(out_.frameLimit, 0u);
    EXPECT_EQ(out_.quality, 1);
    EXPECT_TRUE(out_.vsync);
    EXPECT_TRUE(out_.dynamicResolution);

    // Cleared so the second selection must set the apply flag again by itself.
    out_.graphicsApply = false;
    ASSERT_TRUE(gui_.selectComboItem(kHost, id("Quality##pause"), 0, "Performance", graphics()));
    EXPECT_TRUE(out_.graphicsApply);
    EXPECT_EQ(out_.quality, 0);
    EXPECT_EQ(out_.frameLimit, 60u);  // the mirror's value again, not the earlier pending one
}

TEST_F(PagesTest, RayTracingEffectsAreDisabledWhileOff) {
    frame_.rayTracingEnabled = false;
    // While ray tracing is off the effect checkboxes are disabled, so a click on one writes
    // nothing; the quality combo still takes the choice below.
    ASSERT_TRUE(gui_.clickItem(kHost, id("RT shadows##pause"), rayTracing()));
    EXPECT_FALSE(out_.rtApply);

    frame_.rayTracingMode = 7;  // shows "Software CPU"
    frame_.rayTracingQuality = 1;
    frame_.rtReflections = false;
    ASSERT_TRUE(gui_.selectComboItem(kHost, id("RT quality##pause"), 3, "Ultra", rayTracing()));
    EXPECT_TRUE(out_.rtApply);
    EXPECT_FALSE(out_.rtEnabled);
    // Mode 7 is held in range and written as 4, the "Software CPU" row.
    EXPECT_EQ(out_.rtMode, 4);
    EXPECT_EQ(out_.rtQuality, 3);
    EXPECT_TRUE(out_.rtShadows);
    EXPECT_FALSE(out_.rtReflections);
    EXPECT_TRUE(out_.rtAmbientOcclusion);
}

TEST_F(PagesTest, RayTracingWritesEveryOutputOnAnyChange) {
    frame_.rayTracingEnabled = true;
    frame_.rayTracingMode = -1;  // shows "Off"
    ASSERT_TRUE(gui_.clickItem(kHost, id("RT ambient occlusion##pause"), rayTracing()));
    EXPECT_TRUE(out_.rtApply);
    EXPECT_TRUE(out_.rtEnabled);
    // Mode -1 is shown as "Off" and written as 0; quality 2 and the effect values come from the
    // mirror, with ambient occlusion toggled to false.
    EXPECT_EQ(out_.rtMode, 0);
    EXPECT_EQ(out_.rtQuality, 2);
    EXPECT_FALSE(out_.rtAmbientOcclusion);

    // Back to the start values, so only the combo's writes show in the next checks.
    out_ = Outputs{};
    ASSERT_TRUE(gui_.selectComboItem(kHost, id("RT mode##pause"), 3, "Software GPU", rayTracing()));
    EXPECT_EQ(out_.rtMode, 3);
    EXPECT_TRUE(out_.rtApply);
}

TEST_F(PagesTest, AiAudioPageWritesEveryOutputOnAnyChange) {
    frame_.aiAudioEnabled = true;
    frame_.aiAudioCompute = 9;  // held at 3
    frame_.generateAmbience = false;
    frame_.npuPresent = true;   // the NPU lines draw without widgets of their own
    // The page's own label is used as it stands; one click on it toggles the mirror's true music
    // value to false, while the other outputs copy the mirror.
    ASSERT_TRUE(gui_.clickItem(kHost, HeadlessGui::idIn(kHost, {"Hudba##main"}), aiAudio()));
    EXPECT_TRUE(out_.aiApply);
    EXPECT_TRUE(out_.aiEnabled);
    EXPECT_EQ(out_.aiCompute, 3);
    EXPECT_TRUE(out_.sfx);
    EXPECT_FALSE(out_.ambience);
    EXPECT_FALSE(out_.music);

    out_ = Outputs{};
    ASSERT_TRUE(gui_.selectComboItem(kHost, HeadlessGui::idIn(kHost, {"AI compute##main"}), 2, "GPU", aiAudio()));
    EXPECT_EQ(out_.aiCompute, 2);
    EXPECT_TRUE(out_.aiApply);

    // With generation off the page's checkboxes are disabled, so this click writes nothing.
    frame_.aiAudioEnabled = false;
    out_ = Outputs{};
    ASSERT_TRUE(gui_.clickItem(kHost, HeadlessGui::idIn(kHost, {"Atmosfera##main"}), aiAudio()));
    EXPECT_FALSE(out_.aiApply);  // disabled while generation is off
}

TEST_F(PagesTest, OfflineFindsLobbiesAndEditsTheServer) {
    ASSERT_TRUE(gui_.clickItem(kHost, id("FIND LOBBIES##pause"), multiplayer()));
    EXPECT_TRUE(out_.findLobbies);

    // Server and port sit in a tree node that starts closed.
    const ImGuiID tree = id("Advanced server##pause");
    // The port field lives under the tree node, so its ID is built from both labels in order;
    // until the node opens it is not drawn.
    const ImGuiID port = HeadlessGui::idIn(kHost, {"Advanced server##pause", "Port##pause"});
    EXPECT_FALSE(gui_.locate(kHost, port, multiplayer()));
    ASSERT_TRUE(gui_.clickItem(kHost, tree, multiplayer()));
    EXPECT_TRUE(gui_.locate(kHost, port, multiplayer()));
    // The page holds the port between 1 and 65535 on every frame, even for a value written
    // straight into the output: 0 and -5 become 1, 99999 becomes 65535.
    const std::pair<int32_t, int32_t> clamps[] = {{0, 1}, {-5, 1}, {99999, 65535}, {27020, 27020}};
    for (const auto& [typed, held] : clamps) {
        out_.serverPort = typed;
        gui_.frame(multiplayer());
        EXPECT_EQ(out_.serverPort, held) << typed;
    }
    // Typed by the player: a click selects the whole number, the keys replace it, and the page holds
    // the result in range in the frame the text changes.
    for (const auto& [typed, held] : {std::pair<const char*, int32_t>{"0", 1}, {"99999", 65535}, {"8080", 8080}}) {
        ASSERT_TRUE(gui_.clickItem(kHost, port, multiplayer())) << typed;
        for (const char* c = typed; *c != '\0'; ++c) {
            // One character per frame, as a player's keystrokes arrive; for "99999" the value
            // reads 9999 after four keys and is held at 65535 once the fifth arrives.
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
            gui_.frame(multiplayer());
        }
        EXPECT_EQ(out_.serverPort, held) << typed;
        gui_.click(ImVec2(1, 1), multiplayer());  // away from the field, which lets it go
    }

    // Typing goes into the callsign buffer.
    ASSERT_TRUE(gui_.clickItem(kHost, id("Callsign##pause"), multiplayer()));
    ImGui::GetIO().AddInputCharacter('Q');
    gui_.frame(multiplayer());
    // A length of nine shows the 'Q' was added to "Operator" rather than replacing it.
    EXPECT_EQ(std::strlen(out_.playerName), 9u);
    EXPECT_NE(std::strchr(out_.playerName, 'Q'), nullptr);
}

TEST_F(PagesTest, LeaderChoosesTheMap) {
    frame_.mpConnected = true;
    frame_.mpInLobby = true;
    frame_.mpIsLeader = true;
    frame_.mpMapId = 2;  // shows "Blacksite Kappa // Freight Deck"
    ASSERT_TRUE(gui_.selectComboItem(kHost, id("Select map##pause"), 0, "Service Junction // Prototype",
                                     multiplayer()));
    EXPECT_TRUE(out_.mapChange);
    EXPECT_EQ(out_.mapIndex, 0);

    // The map combo is drawn only for the leader and only while the match has not started.
    frame_.mpIsLeader = false;
    EXPECT_FALSE(gui_.locate(kHost, id("Select map##pause"), multiplayer()));
    frame_.mpIsLeader = true;
    frame_.mpMatchStarted = true;
    EXPECT_FALSE(gui_.locate(kHost, id("Select map##pause"), multiplayer()));
}

TEST_F(PagesTest, JoinWaitsForEnoughPlayers) {
    frame_.mpConnected = true;
    frame_.mpInLobby = true;
    frame_.mpPlayers = 1;
    frame_.mpReadyTarget = 2;
    // With one player of the two needed the button is drawn disabled, so the click still finds it
    // but writes nothing.
    ASSERT_TRUE(gui_.clickItem(kHost, id("JOIN LOBBY##pause"), multiplayer()));
    EXPECT_FALSE(out_.joinOrReady);  // shown disabled

    frame_.mpPlayers = 2;
    ASSERT_TRUE(gui_.clickItem(kHost, id("JOIN LOBBY##pause"), multiplayer()));
    EXPECT_TRUE(out_.joinOrReady);

    frame_.mpReadyRequested = true;
    // Once ready is requested the join button is gone, while the leave button is still drawn.
    EXPECT_FALSE(gui_.locate(kHost, id("JOIN LOBBY##pause"), multiplayer()));
    ASSERT_TRUE(gui_.clickItem(kHost, id("LEAVE MULTIPLAYER##pause"), multiplayer()));
    EXPECT_TRUE(out_.leave);
    EXPECT_FALSE(out_.findLobbies);
}

// True when `part` appears anywhere in `text`.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(PagesTest, SettingsPagesShowTheMirror) {
    frame_.maxFps = 75;
    // -4 is held at 0 and shown as "Performance"; 75 is not in the list and shows "60 FPS".
    frame_.quality = -4;
    frame_.vsync = true;
    std::string text = gui_.renderedText(graphics());
    EXPECT_TRUE(has(text, "60 FPS")) << text;
    EXPECT_TRUE(has(text, "Performance"));
    EXPECT_TRUE(has(text, "ON - synchronized to display"));
    EXPECT_TRUE(has(text, "Orientation: LANDSCAPE | 1920x1080"));
    frame_.maxFps = 0;
    frame_.vsync = false;
    out_.portrait = true;
    text = gui_.renderedText(graphics());
    EXPECT_TRUE(has(text, "Unlimited"));
    EXPECT_TRUE(has(text, "OFF - frame limit controls FPS"));
    EXPECT_TRUE(has(text, "Orientation: PORTRAIT"));

    frame_.rayTracingMode = 7;
    frame_.rayTracingQuality = 3;
    frame_.softwareGpuRayTracingAvailable = true;
    frame_.cpuRayTracingAvailable = false;
    frame_.rayTracingReason = "GPU/driver does not expose Vulkan KHR hardware ray tracing";
    text = gui_.renderedText(rayTracing());
    EXPECT_TRUE(has(text, "Software CPU")) << text;
    EXPECT_TRUE(has(text, "Ultra"));
    EXPECT_TRUE(has(text, "Hardware RT: unavailable"));
    EXPECT_TRUE(has(text, "Software GPU: yes | CPU: no"));
    EXPECT_TRUE(has(text, frame_.rayTracingReason));
    frame_.rayTracingMode = -1;
    frame_.hardwareRayTracingAvailable = true;
    text = gui_.renderedText(rayTracing());
    EXPECT_TRUE(has(text, "Off"));
    EXPECT_TRUE(has(text, "Hardware RT: AVAILABLE"));
    EXPECT_FALSE(has(text, frame_.rayTracingReason));

    text = gui_.renderedText(aiAudio());
    EXPECT_TRUE(has(text, "NPU: nebylo detekovano / API jej nehlasi")) << text;
    EXPECT_TRUE(has(text, "Auto (NPU > GPU > CPU)"));
    frame_.npuPresent = true;
    frame_.aiAudioStatus = "LOCAL WORKER READY";
    text = gui_.renderedText(aiAudio());
    EXPECT_TRUE(has(text, "Status: LOCAL WORKER READY"));
    EXPECT_TRUE(has(text, "NPU: detekovano"));
    EXPECT_TRUE(has(text, "NPU detekovano, ACE-Step backend zatim neni v APK"));
    frame_.npuName = "Hexagon";
    frame_.npuBackendAvailable = true;
    frame_.npuBackendDevice = "HTP0";
    text = gui_.renderedText(aiAudio());
    EXPECT_TRUE(has(text, "NPU: Hexagon"));
    EXPECT_TRUE(has(text, "ACE-Step NPU backend: HTP0"));
}

TEST_F(PagesTest, LobbyTexts) {
    // An empty state shows as "Status: OFFLINE".
    frame_.mpState.clear();
    std::string text = gui_.renderedText(multiplayer());
    EXPECT_TRUE(has(text, "Status: OFFLINE")) << text;
    EXPECT_TRUE(has(text, "Region: EU // public co-op lobby search"));
    EXPECT_TRUE(has(text, "Cross-play protocol v4 // shared world + map select // UDP 27020"));

    frame_.mpConnected = true;
    frame_.mpState = "CONNECTED";
    frame_.mpHost = "10.0.0.7";
    frame_.mpPort = 27021;
    text = gui_.renderedText(multiplayer());
    EXPECT_TRUE(has(text, "LOBBY SERVICE ONLINE // 10.0.0.7:27021")) << text;
    EXPECT_TRUE(has(text, "Searching lobby list..."));

    frame_.mpInLobby = true;
    frame_.mpLobbyId = 42;
    frame_.mpLeaderId = 3;
    frame_.mpPlayers = 1;
    frame_.mpReadyTarget = 2;
    frame_.mpRosterLines = {"#1 Operator"};
    text = gui_.renderedText(multiplayer());
    EXPECT_TRUE(has(text, "LOBBY FOUND // #42"));
    EXPECT_TRUE(has(text, "CO-OP LOBBY"));
    EXPECT_TRUE(has(text, "MAP: UNKNOWN"));
    EXPECT_TRUE(has(text, "Map selected by lobby leader // player 3"));
    EXPECT_TRUE(has(text, "PLAYERS 1/4   READY 0/2"));
    EXPECT_TRUE(has(text, "#1 Operator"));
    EXPECT_TRUE(has(text, "WAITING FOR ANOTHER PLAYER..."));

    frame_.mpIsLeader = true;
    frame_.mpMapId = 2;
    frame_.mpPlayers = 2;
    // A ready request with enough players replaces the waiting line with the ready one.
    frame_.mpReadyRequested = true;
    text = gui_.renderedText(multiplayer());
    EXPECT_TRUE(has(text, "Blacksite Kappa // Freight Deck"));
    EXPECT_TRUE(has(text, "You are lobby leader. Changing map clears READY state."));
    EXPECT_TRUE(has(text, "READY // WAITING FOR OTHER PLAYER"));

    // A started match shows the map name from `mpMapName` and drops the leader's hint.
    frame_.mpMatchStarted = true;
    frame_.mpMapName = "Blacksite Kappa";
    text = gui_.renderedText(multiplayer());
    EXPECT_TRUE(has(text, "MATCH STARTING // Blacksite Kappa"));
    EXPECT_FALSE(has(text, "You are lobby leader"));
}

TEST_F(PagesTest, ServerTextsAreNeverFormats) {
    // Printf directives: drawn as a format they would read missing arguments.
    const std::string hostile = "%s%s%s%n%n %x%x";
    frame_.mpError = hostile;
    frame_.mpState = hostile;
    // The offline frame draws the error and state before the connected fields are set.
    gui_.frame(multiplayer());
    frame_.mpConnected = true;
    frame_.mpInLobby = true;
    frame_.mpHost = hostile;
    frame_.mpLobbyName = hostile;
    frame_.mpMapName = hostile;
    frame_.mpMatchStarted = true;
    frame_.mpRosterLines = {hostile, hostile};
    frame_.rayTracingReason = hostile;
    frame_.aiAudioStatus = hostile;
    frame_.npuPresent = true;
    frame_.npuName = hostile;
    frame_.npuBackendAvailable = true;
    frame_.npuBackendDevice = hostile;
    // Shown verbatim: a text used as a format would have been expanded (or crashed).
    const std::string text =
        gui_.renderedText(multiplayer()) + gui_.renderedText(rayTracing()) + gui_.renderedText(aiAudio());
    size_t count = 0;
    // Searching again from one past each hit counts every copy in the joined text of the three
    // pages.
    for (size_t at = text.find(hostile); at != std::string::npos; at = text.find(hostile, at + 1)) ++count;
    // Eleven fields are set above, and at least nine copies must appear drawn whole.
    EXPECT_GE(count, 9u) << text;
}

}  // namespace
}  // namespace velmor
