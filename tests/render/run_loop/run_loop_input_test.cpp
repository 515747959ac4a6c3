// The game loop's input and menu decisions, driven frame by frame through the scripted input
// source in the loop's own order, without a window or a GPU.

#include <gtest/gtest.h>
#include <vulkan/vulkan_core.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/sdl/input_source.h"
#include "render/run_loop_input.h"

namespace velmor {
namespace {

// Test-side names for the four states the menus can be in; menuIn and stateOf convert them to and
// from MenuState flags.
enum class Menu { Playing, Paused, Main, Mission };

const char* name(Menu m) {
    switch (m) {
        case Menu::Playing: return "playing";
        case Menu::Paused: return "paused";
        case Menu::Main: return "main menu";
        case Menu::Mission: return "mission complete";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// Sets just the flag that matches the state, and captures the mouse only for Playing; every other
// MenuState field keeps its default.
MenuState menuIn(Menu m) {
    MenuState menu;
    menu.pauseMenuOpen = m == Menu::Paused;
    menu.mainMenuOpen = m == Menu::Main;
    menu.missionScreenOpen = m == Menu::Mission;
    menu.mouseCaptured = m == Menu::Playing;
    return menu;
}

// The checks run in this order so that a main menu opened over a finished mission reads as Main,
// not Mission. For example, missionScreenOpen and mainMenuOpen both true gives Main. A pause flag
// wins over the main menu.
Menu stateOf(const MenuState& menu) {
    if (menu.missionScreenOpen && !menu.mainMenuOpen) return Menu::Mission;
    if (menu.pauseMenuOpen) return Menu::Paused;
    if (menu.mainMenuOpen) return Menu::Main;
    return Menu::Playing;
}

// One iteration of the game loop up to the callback (menu results in, events, menu key, keyboard,
// capture), then what the filled frame does to the menus and the capture after it. Returns the
// InputState the callback would get.
struct LoopDriver {
    // Supplies both the queued events and the keyboard state for the current scripted frame.
    ScriptedInputSource source;
    // Lives across frames, so requests and open menus carry from one frame() call into the next.
    MenuState menu;
    LookSettings look;

    // The menu key and the keyboard are applied only after every event is read. A click or motion
    // seen before an Esc in the same frame is therefore judged with the menu as it was before that
    // Esc.
    InputState frame(const RenderFrame& filled = {}) {
        InputState input;
        // Brings in the results the menus left in MenuState during the previous frame before any
        // new input is read.
        beginGameInput(menu, input);
        SDL_Event event;
        // Drains the frame. The poll that returns false ends this frame's events, and the next
        // poll starts the following scripted frame.
        while (source.pollEvent(event)) {
            applyGameEvent(event, look, menu, input);
            // Must follow each event: drop events carry an allocated file name that would
            // otherwise stay behind.
            releaseEventData(event);
        }
        // Runs once per frame after all events, so any number of Esc presses in one frame toggle
        // the menus at most once.
        applyMenuKey(menu, input);
        applyGameKeyboard(source.keyboardState(), menu, input);
        // A quit frame stops before any menu or capture change, just as the loop would end without
        // calling the callback.
        if (input.quit) return input;
        // Capture is brought in line with the menus twice. It is applied here for the key's
        // effect, and again after the filled frame may have opened or closed a screen.
        applyMouseCapture(menu, !menu.anyMenuOpen(), source, nullptr);
        // Takes the flags the callback wrote, such as mission complete or match started, and opens
        // or closes menus from them.
        applyFrameToMenus(filled, menu, source, nullptr);
        applyMouseCapture(menu, !menu.anyMenuOpen(), source, nullptr);
        return input;
    }
};

// Each case starts from a fresh state, applies a pending menu request and one scripted frame, then
// feeds in a filled frame and checks the resulting state and capture.
TEST(GameMenuStateMachine, KeysAndFrameFlags) {
    struct Case {
        Menu from;
        const char* trigger;
        void (*script)(ScriptedInputSource::Frame&);
        void (*request)(MenuState&);  // a menu button's result from the previous frame
        void (*fill)(RenderFrame&);
        Menu to;
    };
    auto none = [](ScriptedInputSource::Frame&) {};
    auto esc = [](ScriptedInputSource::Frame& f) { f.press(SDL_SCANCODE_ESCAPE); };
    auto back = [](ScriptedInputSource::Frame& f) { f.press(SDL_SCANCODE_AC_BACK); };
    // Marked as a key repeat, which must not toggle the pause menu.
    auto escRepeat = [](ScriptedInputSource::Frame& f) { f.keyDown(SDL_SCANCODE_ESCAPE, true); };
    auto twoEsc = [](ScriptedInputSource::Frame& f) { f.press(SDL_SCANCODE_ESCAPE).press(SDL_SCANCODE_ESCAPE); };
    auto noRequest = [](MenuState&) {};
    auto load = [](MenuState& m) { m.loadRequested = true; };
    auto newRun = [](MenuState& m) { m.newRunRequested = true; };
    auto save = [](MenuState& m) { m.saveRequested = true; };
    auto plain = [](RenderFrame&) {};
    auto complete = [](RenderFrame& f) { f.missionComplete = true; };
    auto match = [](RenderFrame& f) { f.mpMatchStarted = true; };
    // Mission rows that expect the screen to stay open fill missionComplete, because the flag in
    // the filled frame is what keeps or reopens it.
    const Case cases[] = {
        {Menu::Playing, "Esc", esc, noRequest, plain, Menu::Paused},
        {Menu::Playing, "Android back", back, noRequest, plain, Menu::Paused},
        {Menu::Playing, "Esc held (repeat)", escRepeat, noRequest, plain, Menu::Playing},
        {Menu::Paused, "Esc", esc, noRequest, plain, Menu::Playing},
        {Menu::Paused, "two Esc in one frame: one toggle", twoEsc, noRequest, plain, Menu::Playing},
        {Menu::Main, "Esc returns to play, not to the pause menu", esc, noRequest, plain, Menu::Playing},
        {Menu::Mission, "Esc ignored", esc, noRequest, complete, Menu::Mission},
        {Menu::Paused, "LOAD GAME delivered", none, load, plain, Menu::Playing},
        {Menu::Main, "LOAD SAVE delivered", none, load, plain, Menu::Playing},
        {Menu::Main, "NEW SERVICE RUN delivered", none, newRun, plain, Menu::Playing},
        {Menu::Mission, "RESTART MISSION delivered, flag cleared by the restart", none, newRun, plain, Menu::Playing},
        {Menu::Mission, "RESTART MISSION delivered, flag still set: opens again", none, newRun, complete,
         Menu::Mission},
        {Menu::Paused, "SAVE GAME delivered keeps the menu", none, save, plain, Menu::Paused},
        {Menu::Playing, "mission complete", none, noRequest, complete, Menu::Mission},
        {Menu::Paused, "mission complete closes the pause menu", none, noRequest, complete, Menu::Mission},
        {Menu::Main, "mission complete under the main menu", none, noRequest, complete, Menu::Main},
        {Menu::Paused, "match start", none, noRequest, match, Menu::Playing},
        {Menu::Main, "match start", none, noRequest, match, Menu::Playing},
        {Menu::Mission, "match start", none, noRequest, match, Menu::Playing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.from)) + " + " + c.trigger);
        LoopDriver loop;
        loop.menu = menuIn(c.from);
        // Set before the frame runs, the way a button pressed in the previous frame's GUI would
        // leave it.
        c.request(loop.menu);
        // addFrame returns the new frame for the lambda to fill with presses and holds.
        c.script(loop.source.addFrame());
        RenderFrame filled;
        c.fill(filled);
        loop.frame(filled);
        // Streams the state actually reached, so a failure shows it by name.
        EXPECT_EQ(stateOf(loop.menu), c.to) << name(stateOf(loop.menu));
        // The capture follows the menus by the end of every frame.
        EXPECT_EQ(loop.menu.mouseCaptured, c.to == Menu::Playing);
    }
}

// A match start must close the menus only on the frame where the flag turns on, not on every frame
// it stays set.
TEST(GameMenuStateMachine, MatchStartActsOnTheRisingEdgeOnly) {
    LoopDriver loop;
    RenderFrame started;
    started.mpMatchStarted = true;
    loop.menu = menuIn(Menu::Paused);
    // One empty scripted frame; the menu change comes only from the filled frame.
    loop.source.addFrames(1);
    loop.frame(started);
    EXPECT_EQ(stateOf(loop.menu), Menu::Playing);
    EXPECT_TRUE(loop.menu.mouseCaptured);

    // Still started: the player may pause again.
    loop.source.addFrame().press(SDL_SCANCODE_ESCAPE);
    loop.frame(started);
    EXPECT_EQ(stateOf(loop.menu), Menu::Paused);
    // The flag drops and rises again: a new match closes the menu.
    loop.source.addFrames(2);
    // A default RenderFrame has mpMatchStarted false, which resets the edge.
    loop.frame();
    EXPECT_EQ(stateOf(loop.menu), Menu::Paused);
    loop.frame(started);
    EXPECT_EQ(stateOf(loop.menu), Menu::Playing);
}

// Feeds the same M key-down twice, directly to applyGameEvent, to isolate the typing flag.
TEST(GameMenuStateMachine, LettersTypedIntoAGuiFieldNeverToggleTheMinimap) {
    MenuState menu = menuIn(Menu::Paused);
    LookSettings look;
    InputState input;
    // Zero-initialized, so the event is a fresh press and not a repeat.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = SDL_SCANCODE_M;
    applyGameEvent(event, look, menu, input, /*typingInGui=*/true);
    EXPECT_FALSE(menu.minimapShown);
    // The identical event toggles the minimap once the GUI no longer has a text field focused,
    // from off to on.
    applyGameEvent(event, look, menu, input, /*typingInGui=*/false);
    EXPECT_TRUE(menu.minimapShown);
}

// One frame of every kind of action, checked against each state. Only Playing lets actions,
// movement and look through. Saving and loading pass in every state.
TEST(GameMenuStateMachine, MenusSwallowActionsButNotSaveLoadOrTheMinimapKey) {
    struct Case {
        Menu state;
        bool minimapToggles;
    };
    // M toggles the minimap while playing or paused, but not under the main menu or the mission
    // screen.
    for (const Case& c : {Case{Menu::Playing, true}, Case{Menu::Paused, true}, Case{Menu::Main, false},
                          Case{Menu::Mission, false}}) {
        SCOPED_TRACE(name(c.state));
        LoopDriver loop;
        loop.menu = menuIn(c.state);
        loop.source.addFrame()
            .press(SDL_SCANCODE_M)
            .press(SDL_SCANCODE_F5)
            .press(SDL_SCANCODE_F9)
            .click()
            .motion(5, 5)
            .hold(SDL_SCANCODE_W)
            .hold(SDL_SCANCODE_LSHIFT)
            .hold(SDL_SCANCODE_E);
        RenderFrame filled;
        // Keeps the mission screen open through applyFrameToMenus for the Mission case only.
        filled.missionComplete = c.state == Menu::Mission;
        const InputState input = loop.frame(filled);
        EXPECT_EQ(loop.menu.minimapShown, c.minimapToggles);
        // F5 and F9 reach the game in the same frame, menu or not.
        EXPECT_TRUE(input.saveRequested);
        EXPECT_TRUE(input.loadRequested);
        const bool playing = c.state == Menu::Playing;
        // menuOpen in the input is true for every state but Playing.
        EXPECT_EQ(input.menuOpen, !playing);
        EXPECT_EQ(input.attack, playing);
        EXPECT_EQ(input.moveForward, playing);
        EXPECT_EQ(input.sprint, playing);
        EXPECT_EQ(input.interactHeld, playing);
        // At the default look settings, a motion of 5 yields a look delta of 5; any open menu
        // zeroes it.
        EXPECT_FLOAT_EQ(input.lookDeltaX, playing ? 5.0f : 0.0f);
    }
}

// Walks a frame that opens the pause menu, two paused frames, the frame that closes it, and one
// playing frame. It checks the actions, the look and the capture each time.
TEST(GameMenuStateMachine, OpeningTheMenuClearsThatFramesActionsAndClosingStartsLookAfresh) {
    LoopDriver loop;
    // Playing: Space, E and a click in the frame the menu opens are dropped with the look delta.
    loop.source.addFrame().press(SDL_SCANCODE_SPACE).press(SDL_SCANCODE_E).click().motion(4, 0).press(
        SDL_SCANCODE_ESCAPE);
    // Esc is the last event, but it is applied after all of them. The earlier Space, E, click and
    // motion are gathered first and then dropped.
    InputState input = loop.frame();
    EXPECT_TRUE(input.menuOpen);
    EXPECT_FALSE(input.jump);
    EXPECT_FALSE(input.interactPressed);
    EXPECT_FALSE(input.attack);
    EXPECT_FLOAT_EQ(input.lookDeltaX, 0.0f);
    EXPECT_FALSE(loop.menu.mouseCaptured);

    // Motion while paused, also in the frame whose Esc closes the menu (the menu closes once that
    // frame's events are read), never turns the view; the next frame's motion does.
    loop.source.addFrame().motion(50, 50);
    input = loop.frame();
    EXPECT_FLOAT_EQ(input.lookDeltaX, 0.0f);
    // Both motions around the Esc are read while the menu is still open, because applyMenuKey
    // closes it only after the events.
    loop.source.addFrame().motion(30, 0).press(SDL_SCANCODE_ESCAPE).motion(7, 7);
    input = loop.frame();
    EXPECT_FALSE(input.menuOpen);
    EXPECT_FLOAT_EQ(input.lookDeltaX, 0.0f);
    EXPECT_FLOAT_EQ(input.lookDeltaY, 0.0f);
    loop.source.addFrame().motion(2, 3);
    input = loop.frame();
    EXPECT_FLOAT_EQ(input.lookDeltaX, 2.0f);
    EXPECT_FLOAT_EQ(input.lookDeltaY, 3.0f);
    EXPECT_TRUE(loop.menu.mouseCaptured);
    // One release when the menu opened and one capture when play resumed. The two capture calls
    // per frame add no repeated entries.
    EXPECT_EQ(loop.source.captureChanges(), (std::vector<bool>{false, true}));
}

// A warning box drawn over the game holds it like a menu until its OK: no look or actions, the mouse
// free to reach the button, and Esc does not open the pause menu behind it.
TEST(GameMenuStateMachine, AWarningBoxHoldsTheGameUntilItsOk) {
    LoopDriver loop;
    // Set directly on MenuState, standing for a warning box that has no menu flag of its own.
    loop.menu.warningShown = true;
    loop.source.addFrame().press(SDL_SCANCODE_ESCAPE).press(SDL_SCANCODE_SPACE).click().motion(6, 0).hold(
        SDL_SCANCODE_W);
    InputState input = loop.frame();
    EXPECT_TRUE(input.menuOpen);
    EXPECT_FALSE(input.jump || input.attack || input.moveForward);
    EXPECT_FLOAT_EQ(input.lookDeltaX, 0.0f);
    // stateOf ignores warningShown, so Playing here means the pause menu was not opened.
    EXPECT_EQ(stateOf(loop.menu), Menu::Playing);  // Esc left the pause menu closed
    EXPECT_FALSE(loop.menu.mouseCaptured);

    // Stands for the OK button clearing the flag between frames.
    loop.menu.warningShown = false;  // OK pressed
    loop.source.addFrame().motion(6, 0);
    input = loop.frame();
    EXPECT_FALSE(input.menuOpen);
    EXPECT_FLOAT_EQ(input.lookDeltaX, 6.0f);
    EXPECT_TRUE(loop.menu.mouseCaptured);
}

// Each case runs one frame from a fresh driver. Held keys enter only the keyboard state, while the
// events lambda adds presses, clicks, motion or quit.
TEST(GameInput, KeysAndMouseWhilePlaying) {
    struct Case {
        const char* name;
        std::vector<SDL_Scancode> held;
        void (*events)(ScriptedInputSource::Frame&);
        // The first value scales motion and the second inverts Y, as the two look cases below
        // show.
        LookSettings look;
        void (*expect)(const InputState&);
    };
    auto none = [](ScriptedInputSource::Frame&) {};
    const Case cases[] = {
        {"nothing", {}, none, {}, [](const InputState& in) {
             EXPECT_FLOAT_EQ(in.moveAxisX, 0.0f);
             EXPECT_FLOAT_EQ(in.moveAxisY, 0.0f);
             EXPECT_FALSE(in.moveForward || in.moveBack || in.moveLeft || in.moveRight || in.sprint);
             EXPECT_FALSE(in.menuOpen || in.jump || in.attack || in.interactPressed || in.interactHeld);
         }},
        {"W", {SDL_SCANCODE_W}, none, {}, [](const InputState& in) {
             EXPECT_FLOAT_EQ(in.moveAxisY, 1.0f);
             EXPECT_TRUE(in.moveForward);
             EXPECT_FALSE(in.moveBack);
         }},
        {"S and A", {SDL_SCANCODE_S, SDL_SCANCODE_A}, none, {}, [](const InputState& in) {
             // S drives the forward axis to -1 and A drives the side axis to -1.
             EXPECT_FLOAT_EQ(in.moveAxisY, -1.0f);
             EXPECT_FLOAT_EQ(in.moveAxisX, -1.0f);
             EXPECT_TRUE(in.moveBack && in.moveLeft);
             EXPECT_FALSE(in.moveForward || in.moveRight);
         }},
        {"W and S cancel, D remains", {SDL_SCANCODE_W, SDL_SCANCODE_S, SDL_SCANCODE_D}, none, {},
         [](const InputState& in) {
             // W and S cancel to 0, and neither direction flag is set.
             EXPECT_FLOAT_EQ(in.moveAxisY, 0.0f);
             EXPECT_FLOAT_EQ(in.moveAxisX, 1.0f);
             EXPECT_TRUE(in.moveRight);
             EXPECT_FALSE(in.moveForward || in.moveBack);
         }},
        {"right Shift and E held", {SDL_SCANCODE_RSHIFT, SDL_SCANCODE_E}, none, {}, [](const InputState& in) {
             EXPECT_TRUE(in.sprint);
             EXPECT_TRUE(in.interactHeld);
             EXPECT_FALSE(in.interactPressed);  // held without a new press
         }},
        {"E, Space pressed", {},
         [](ScriptedInputSource::Frame& f) { f.press(SDL_SCANCODE_E).press(SDL_SCANCODE_SPACE); }, {},
         [](const InputState& in) {
             EXPECT_TRUE(in.interactPressed);
             EXPECT_TRUE(in.jump);
         }},
        {"key repeats ignored", {}, [](ScriptedInputSource::Frame& f) {
             // A repeat marks a held key, so none of these count as new presses, F5 included.
             f.keyDown(SDL_SCANCODE_E, true).keyDown(SDL_SCANCODE_SPACE, true).keyDown(SDL_SCANCODE_F5, true);
         },
         {}, [](const InputState& in) {
             EXPECT_FALSE(in.interactPressed || in.jump || in.saveRequested);
         }},
        {"right click does not attack", {}, [](ScriptedInputSource::Frame& f) { f.click(SDL_BUTTON_RIGHT); }, {},
         [](const InputState& in) { EXPECT_FALSE(in.attack); }},
        {"left click", {}, [](ScriptedInputSource::Frame& f) { f.click(SDL_BUTTON_LEFT); }, {},
         [](const InputState& in) { EXPECT_TRUE(in.attack); }},
        {"motion adds up, scaled", {}, [](ScriptedInputSource::Frame& f) { f.motion(3, -2).motion(1, 1); },
         {2.0f, false}, [](const InputState& in) {
             // (3 + 1) times 2 gives 8 on X, and (-2 + 1) times 2 gives -2 on Y.
             EXPECT_FLOAT_EQ(in.lookDeltaX, 8.0f);
             EXPECT_FLOAT_EQ(in.lookDeltaY, -2.0f);
         }},
        {"inverted Y", {}, [](ScriptedInputSource::Frame& f) { f.motion(3, -2); }, {0.5f, true},
         [](const InputState& in) {
             // 3 times 0.5 gives 1.5. Y is -2 times 0.5, which is -1, inverted to 1.
             EXPECT_FLOAT_EQ(in.lookDeltaX, 1.5f);
             EXPECT_FLOAT_EQ(in.lookDeltaY, 1.0f);
         }},
        {"quit", {SDL_SCANCODE_W}, [](ScriptedInputSource::Frame& f) { f.quit(); }, {},
         [](const InputState& in) { EXPECT_TRUE(in.quit); }},
        {"window close", {}, [](ScriptedInputSource::Frame& f) { f.closeWindow(); }, {},
         [](const InputState& in) { EXPECT_TRUE(in.quit); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopDriver loop;
        loop.look = c.look;
        // Filled before loop.frame() so its first poll reads this script.
        ScriptedInputSource::Frame& frame = loop.source.addFrame();
        for (SDL_Scancode key : c.held) frame.hold(key);
        c.events(frame);
        c.expect(loop.frame());
    }
}

// One-shot menu results last for a single frame, while stored values such as the frame limit stay
// in every later frame.
TEST(GameInput, MenuResultsReachTheNextFrameOnceAndPendingValuesStay) {
    LoopDriver loop;
    loop.menu.graphicsApply = true;
    loop.menu.frameLimit = 144;
    // A zero port in the menu state comes out as 1 in the input.
    loop.menu.serverPort = 0;
    loop.source.addFrames(2);
    InputState input = loop.frame();
    EXPECT_TRUE(input.graphicsApply);
    EXPECT_EQ(input.maxFps, 144u);
    EXPECT_EQ(input.serverPort, 1);
    // Second frame with no new menu action: the graphics flag is gone, the limit remains.
    input = loop.frame();
    EXPECT_FALSE(input.graphicsApply);
    EXPECT_EQ(input.maxFps, 144u);
}

// A window closed in the frame after a menu change still hands over settings and saves; requests
// that only matter to a game going on (load, new run, lobby) do not hold the quit up.
TEST(GameInput, AQuitFrameKeepsOnlySettingsAndSaves) {
    // Each row sets one request flag through a pointer-to-member, alongside quit.
    struct Row {
        const char* what;
        bool InputState::*request;
        bool kept;
    };
    const Row rows[] = {
        {"volumes", &InputState::volumesChanged, true},
        {"graphics", &InputState::graphicsApply, true},
        {"ray tracing", &InputState::rayTracingApply, true},
        {"generated audio", &InputState::aiAudioApply, true},
        {"save", &InputState::saveRequested, true},
        {"load", &InputState::loadRequested, false},
        {"new run", &InputState::restartRequested, false},
        {"find lobbies", &InputState::connectRequested, false},
        {"slider held, unchanged", &InputState::volumeSliderHeld, false},
    };
    // An input with nothing set has no results worth keeping.
    EXPECT_FALSE(carriesResultsToKeep(InputState{}));
    for (const Row& row : rows) {
        InputState input;
        input.quit = true;
        // Only this row's flag is raised, so each verdict belongs to one request alone.
        input.*row.request = true;
        EXPECT_EQ(carriesResultsToKeep(input), row.kept) << row.what;
    }
}

// The editor path: events and keyboard go through applyEditorEvent and applyEditorKeyboard without
// menus or capture.
TEST(EditorInput, EventsKeysAndDroppedFiles) {
    ScriptedInputSource source;
    // The first path contains a space, which must survive unchanged.
    source.addFrame()
        .drop("/tmp/one level.vmap")
        .drop("/tmp/second.png")
        .click(SDL_BUTTON_RIGHT)
        .click(SDL_BUTTON_LEFT)
        .motion(2, 4)
        .press(SDL_SCANCODE_ESCAPE)
        .press(SDL_SCANCODE_SPACE)
        .press(SDL_SCANCODE_E)
        .press(SDL_SCANCODE_F5)
        .hold(SDL_SCANCODE_W)
        .hold(SDL_SCANCODE_D)
        .hold(SDL_SCANCODE_LSHIFT);
    InputState input;
    SDL_Event event;
    while (source.pollEvent(event)) {
        // Sensitivity 1.5 and inverted Y turn the motion (2, 4) into (3, -6).
        applyEditorEvent(event, {1.5f, true}, input);
        releaseEventData(event);  // the copy stays; SDL's name is freed (the leak checker watches)
        // After release, a drop event's file pointer is null; any other event compares null with
        // null.
        EXPECT_EQ(event.type == SDL_DROPFILE ? event.drop.file : nullptr, nullptr);
    }
    applyEditorKeyboard(source.keyboardState(), input);
    EXPECT_EQ(input.droppedFiles, (std::vector<std::string>{"/tmp/one level.vmap", "/tmp/second.png"}));
    EXPECT_TRUE(input.mouseLeftDown);
    EXPECT_TRUE(input.mouseRightDown);
    EXPECT_FLOAT_EQ(input.lookDeltaX, 3.0f);
    EXPECT_FLOAT_EQ(input.lookDeltaY, -6.0f);
    // In the editor, Esc only raises menuKey; no menu state exists here.
    EXPECT_TRUE(input.menuKey);
    EXPECT_TRUE(input.jump);
    // E and F5 mean nothing to the editor, while Space still jumps.
    EXPECT_FALSE(input.interactPressed);
    EXPECT_FALSE(input.saveRequested);
    EXPECT_TRUE(input.moveForward && input.moveRight && input.sprint);
    EXPECT_FALSE(input.moveBack || input.moveLeft);
    EXPECT_FLOAT_EQ(input.moveAxisX, 0.0f);  // the editor leaves the axes alone
    EXPECT_FLOAT_EQ(input.moveAxisY, 0.0f);
}

// Text drops and the begin and complete markers must add no file. Any string they carry is still
// freed.
TEST(EditorInput, DroppedTextIsReleasedButNotTakenForAFile) {
    InputState input;
    for (uint32_t type : {static_cast<uint32_t>(SDL_DROPTEXT), static_cast<uint32_t>(SDL_DROPBEGIN),
                          static_cast<uint32_t>(SDL_DROPCOMPLETE)}) {
        SDL_Event event{};
        event.type = type;
        // Only SDL_DROPTEXT carries an allocated string here; the markers carry none.
        event.drop.file = type == SDL_DROPTEXT ? SDL_strdup("some text") : nullptr;
        applyEditorEvent(event, {}, input);
        releaseEventData(event);
        EXPECT_EQ(event.drop.file, nullptr);
    }
    EXPECT_TRUE(input.droppedFiles.empty());
}

// editorEventGoesToGui with capture on holds back every mouse event, but keys, text and quit still
// reach the GUI. With capture off, every event goes to it.
TEST(EditorInput, MouseEventsStayWithTheViewWhileCaptured) {
    struct Case {
        uint32_t type;
        bool toGuiWhenCaptured;
    };
    for (const Case& c : {Case{SDL_MOUSEMOTION, false}, Case{SDL_MOUSEBUTTONDOWN, false},
                          Case{SDL_MOUSEBUTTONUP, false}, Case{SDL_MOUSEWHEEL, false}, Case{SDL_KEYDOWN, true},
                          Case{SDL_TEXTINPUT, true}, Case{SDL_QUIT, true}}) {
        SDL_Event event{};
        event.type = c.type;
        EXPECT_EQ(editorEventGoesToGui(event, true), c.toGuiWhenCaptured) << c.type;
        EXPECT_TRUE(editorEventGoesToGui(event, false)) << c.type;
    }
}

// The poll that returns false ends a frame, and the next poll starts the following frame. A poll
// past the script yields a quit and marks the source finished.
TEST(ScriptedInput, FramesAdvanceOnThePollAfterTheLastEventAndEndInQuit) {
    ScriptedInputSource source;
    source.addFrame().press(SDL_SCANCODE_E).hold(SDL_SCANCODE_W);
    source.addFrame().hold(SDL_SCANCODE_S);
    SDL_Event event;
    int events = 0;
    while (source.pollEvent(event)) ++events;
    EXPECT_EQ(events, 2);
    // Still the first frame's keyboard: the false poll did not advance.
    EXPECT_TRUE(source.keyboardState()[SDL_SCANCODE_W]);
    EXPECT_FALSE(source.pollEvent(event));  // the second frame has no events
    // This poll started the second frame: W is released and S is held.
    EXPECT_FALSE(source.keyboardState()[SDL_SCANCODE_W]);
    EXPECT_TRUE(source.keyboardState()[SDL_SCANCODE_S]);
    EXPECT_EQ(source.framesStarted(), 2u);
    EXPECT_FALSE(source.finished());
    // The script is exhausted, so the source reports a quit instead of another empty frame.
    ASSERT_TRUE(source.pollEvent(event));
    EXPECT_EQ(event.type, static_cast<uint32_t>(SDL_QUIT));
    EXPECT_TRUE(source.finished());
}

TEST(FrameTiming, StepClampRateTitleAndLimiter) {
    // Nanoseconds to seconds, bounded to [0.0001, 0.05]. Zero and negative steps take the floor,
    // and a 2 s step takes the ceiling.
    EXPECT_FLOAT_EQ(clampedFrameSeconds(0), 0.0001f);
    EXPECT_FLOAT_EQ(clampedFrameSeconds(16'000'000), 0.016f);
    EXPECT_FLOAT_EQ(clampedFrameSeconds(2'000'000'000), 0.05f);
    EXPECT_FLOAT_EQ(clampedFrameSeconds(-5), 0.0001f);

    // No rate before half a second has passed; then frames over the elapsed window.
    FrameRateMeter meter(1'000'000'000);
    // The last of these frames is at 1.464 s, still under half a second after the start, so no
    // rate yet.
    for (int i = 1; i <= 29; ++i) meter.countFrame(1'000'000'000 + i * 16'000'000);
    EXPECT_EQ(meter.rate, 0.0);
    EXPECT_EQ(titleWithFrameRate("Norvastel Prototype | Service Run 0/7 | HP 100", meter.rate),
              "Norvastel Prototype | Service Run 0/7 | HP 100");
    // Thirty frames over 0.5 s give 60. The frame count then resets for the next window.
    meter.countFrame(1'500'000'000);
    EXPECT_DOUBLE_EQ(meter.rate, 60.0);
    EXPECT_EQ(meter.frames, 0u);
    EXPECT_EQ(titleWithFrameRate("Norvastel Prototype", meter.rate), "Norvastel Prototype | FPS 60");
    // The rate is rounded: 59.5 shows as 60, and 0.4 as 0. A rate of exactly 0.0 adds no suffix at
    // all.
    EXPECT_EQ(titleWithFrameRate("T", 59.5), "T | FPS 60");
    EXPECT_EQ(titleWithFrameRate("T", 0.4), "T | FPS 0");

    struct Case {
        uint32_t fps;
        int64_t elapsed;
        int64_t delay;
    };
    // The delay is the frame budget minus the elapsed time, and 0 when no limit is set. At 60 fps
    // the budget is 16'666'666 ns, so 6'666'666 elapsed leaves 10'000'000. A full or overrun
    // budget, or a negative elapsed time, gives 0. At 250 fps, 4'000'000 minus 1'000'000 gives
    // 3'000'000.
    for (const Case& c : {Case{0, 1'000'000, 0}, Case{60, 0, 16'666'666}, Case{60, 6'666'666, 10'000'000},
                          Case{60, 16'666'666, 0}, Case{60, 40'000'000, 0}, Case{60, -1, 0},
                          Case{250, 1'000'000, 3'000'000}}) {
        EXPECT_EQ(frameLimiterDelayNs(c.fps, c.elapsed), c.delay) << c.fps << " " << c.elapsed;
    }
}

TEST(BenchmarkReport, SummaryLine) {
    // 300 frames in 5 s average 60 fps, which is 1000 / 60 = 16.6667 ms per frame.
    EXPECT_EQ(benchmarkSummary(300, 5.0, 55.5, 64.25, VK_PRESENT_MODE_FIFO_KHR),
              "[Benchmark] frames=300 seconds=5 avg_fps=60 ms_per_frame=16.6667 min_1s_fps=55.5 max_1s_fps=64.25 "
              "present=FIFO");
    // No whole interval: minimum and maximum take the average.
    EXPECT_EQ(benchmarkSummary(10, 0.5, std::numeric_limits<double>::max(), 0.0, VK_PRESENT_MODE_MAILBOX_KHR),
              "[Benchmark] frames=10 seconds=0.5 avg_fps=20 ms_per_frame=50 min_1s_fps=20 max_1s_fps=20 "
              "present=MAILBOX");
    // No frames and no time give zeros everywhere, not a division by zero.
    EXPECT_EQ(benchmarkSummary(0, 0.0, std::numeric_limits<double>::max(), 0.0, VK_PRESENT_MODE_IMMEDIATE_KHR),
              "[Benchmark] frames=0 seconds=0 avg_fps=0 ms_per_frame=0 min_1s_fps=0 max_1s_fps=0 present=IMMEDIATE");
    EXPECT_STREQ(presentModeName(VK_PRESENT_MODE_FIFO_RELAXED_KHR), "FIFO_RELAXED");
    // Present modes without a name of their own fall back to OTHER.
    EXPECT_STREQ(presentModeName(VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR), "OTHER");
}

}  // namespace
}  // namespace velmor
