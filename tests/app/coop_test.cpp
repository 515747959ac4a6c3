// Two players end to end in one process: the lobby server on loopback ENet, two clients and two game
// worlds through the real frame callback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/coop_fixtures.h"
#include "app/coop_state.h"

namespace velmor {
namespace {

using cooptest::avatarEyes;
using cooptest::CoopGame;
using cooptest::connectInput;
using cooptest::LobbyThread;
using cooptest::runUntil;

bool near(const vec3& a, const vec3& b, float tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The one avatar a frame shows lies within `tolerance` of `eye`.
bool drawsAvatarAt(const RenderFrame& frame, const vec3& eye, float tolerance) {
    const std::vector<vec3> eyes = avatarEyes(frame);
    return eyes.size() == 1 && near(eyes[0], eye, tolerance);
}

bool hasRemoteMarker(const RenderFrame& frame) {
    return std::any_of(frame.minimapMarkers.begin(), frame.minimapMarkers.end(),
                       [](const MinimapMarker& m) { return m.kind == kMarkerRemotePlayer; });
}

TEST(Coop, TwoPlayersFindALobbyStartOnKappaAndShareTheRun) {
    LobbyThread lobby;
    ASSERT_TRUE(lobby.opened) << lobby.error;
    CoopGame alpha;
    CoopGame bravo;
    const std::vector<CoopGame*> both{&alpha, &bravo};

    alpha.step(connectInput(lobby.port(), "Alpha"));
    bravo.step(connectInput(lobby.port(), "Bravo"));

    // Both in one lobby, each seeing the whole roster.
    ASSERT_TRUE(runUntil(both, [&] {
        return alpha.frame.mpInLobby && bravo.frame.mpInLobby && alpha.frame.mpRosterLines.size() == 2 &&
               bravo.frame.mpRosterLines.size() == 2;
    }));
    const std::vector<std::string> roster{"Alpha // Linux", "Bravo // Linux"};
    EXPECT_EQ(alpha.frame.mpRosterLines, roster);
    EXPECT_EQ(bravo.frame.mpRosterLines, roster);
    EXPECT_EQ(alpha.frame.mpState, "CONNECTED");
    EXPECT_EQ(alpha.frame.mpLobbyId, bravo.frame.mpLobbyId);
    EXPECT_EQ(alpha.frame.mpPlayers, 2u);
    ASSERT_TRUE(alpha.frame.mpIsLeader);
    EXPECT_FALSE(bravo.frame.mpIsLeader);
    EXPECT_FALSE(alpha.frame.mpMatchStarted);

    // Only the leader picks the map: first Service Junction, then Blacksite Kappa.
    InputState pick;
    pick.mapSelectRequested = true;
    pick.mapIndex = 0;
    bravo.step(pick);
    EXPECT_EQ(bravo.frame.toastText, "ONLY LOBBY LEADER CAN SELECT MAP");
    alpha.step(pick);
    EXPECT_EQ(alpha.frame.toastText, "MAP SELECTED // SERVICE JUNCTION // PROTOTYPE");
    ASSERT_TRUE(runUntil(both, [&] { return bravo.frame.mpMapId == 0; }));
    pick.mapIndex = 1;
    alpha.step(pick);
    EXPECT_EQ(alpha.frame.toastText, "MAP SELECTED // KAPPA FREIGHT DECK");
    ASSERT_TRUE(runUntil(both, [&] { return alpha.frame.mpMapId == 1 && bravo.frame.mpMapId == 1; }));

    // Both press READY; the match starts on Blacksite Kappa at the two spawn columns.
    InputState ready;
    ready.joinRequested = true;
    alpha.step(ready);
    EXPECT_EQ(alpha.frame.toastText, "LOBBY JOINED // READY");
    bravo.step(ready);
    ASSERT_TRUE(runUntil(both, [&] { return alpha.state.matchActive && bravo.state.matchActive; }));
    EXPECT_EQ(alpha.frame.toastText, "MATCH START // KAPPA FREIGHT DECK");
    for (CoopGame* game : both) {
        EXPECT_EQ(game->world.mapIndex, 1);
        EXPECT_FLOAT_EQ(game->world.position.z, -27.0f);
        EXPECT_FLOAT_EQ(game->world.position.x, game->client.clientId() % 2 == 1 ? -1.25f : 1.25f);
        EXPECT_TRUE(game->frame.mpMatchStarted);
        EXPECT_FALSE(game->frame.mpIsLeader);
    }
    EXPECT_NE(alpha.world.position.x, bravo.world.position.x);

    // The leader hosts the run; the other merges it.
    ASSERT_TRUE(runUntil(both, [&] { return alpha.world.networked && bravo.world.networked; }));
    EXPECT_TRUE(alpha.world.coopHost);
    EXPECT_FALSE(bravo.world.coopHost);
    EXPECT_TRUE(lobby.hasLine("match start lobby=" + std::to_string(alpha.frame.mpLobbyId) + " map=1 host=" +
                              std::to_string(alpha.client.clientId())));

    // Each draws the other where the other stands, with a minimap marker.
    ASSERT_TRUE(runUntil(both, [&] {
        return drawsAvatarAt(alpha.frame, bravo.world.position, 0.02f) &&
               drawsAvatarAt(bravo.frame, alpha.world.position, 0.02f);
    }));
    EXPECT_TRUE(hasRemoteMarker(alpha.frame));
    // Drawn where the client's smoothing has the other player this frame.
    const std::vector<RosterEntry> remotes = alpha.client.remotePlayers();
    ASSERT_EQ(remotes.size(), 1u);
    const PlayerState& smoothed = remotes[0].smoothed;
    EXPECT_TRUE(near(avatarEyes(alpha.frame)[0], vec3{smoothed.positionX, smoothed.positionY, smoothed.positionZ},
                     1e-4f));

    // Bravo walks ahead; Alpha's avatar of Bravo follows to where Bravo stopped.
    const float bravoStart = bravo.world.position.z;
    InputState walk;
    walk.moveForward = true;
    for (int i = 0; i < 30; ++i) {
        alpha.step();
        bravo.step(walk);
    }
    ASSERT_GT(bravo.world.position.z, bravoStart + 0.5f);
    ASSERT_TRUE(runUntil(both, [&] { return drawsAvatarAt(alpha.frame, bravo.world.position, 0.02f); }));

    // The host's restored system, dead stalker and its run timer reach Bravo.
    alpha.world.reactorRestored = true;
    alpha.world.stalkers[0].health = 0.0f;
    alpha.world.stalkers[0].state = kStalkerDead;
    ASSERT_TRUE(runUntil(both, [&] {
        return bravo.world.reactorRestored && bravo.world.stalkers[0].state == kStalkerDead &&
               bravo.world.runTimer < 599.0f;
    }));
    EXPECT_EQ(bravo.world.stalkers[0].health, 0.0f);
    EXPECT_FALSE(bravo.world.oxygenRestored);
    EXPECT_LT(alpha.world.runTimer, 599.0f);
    EXPECT_NEAR(bravo.world.runTimer, alpha.world.runTimer, 0.5f);

    // The host never merges its own relayed state: a stalker it heals after the echo stays healed.
    alpha.world.stalkers[2].health = 40.0f;
    ASSERT_TRUE(runUntil(both, [&] { return bravo.world.stalkers[2].health == 40.0f; }));
    alpha.world.stalkers[2].health = 100.0f;
    const uint32_t echoed = alpha.state.lastWorldSequence;
    ASSERT_TRUE(runUntil(both, [&] { return alpha.state.lastWorldSequence > echoed + 3; }));
    EXPECT_EQ(alpha.world.stalkers[2].health, 100.0f);

    // Save, load and restart stay refused in the match, and the run goes on.
    InputState save;
    save.saveRequested = true;
    InputState load;
    load.loadRequested = true;
    InputState restart;
    restart.restartRequested = true;
    const struct {
        const InputState& input;
        const char* toast;
    } refused[] = {{save, "SAVE DISABLED DURING MULTIPLAYER"},
                   {load, "LOAD DISABLED DURING MULTIPLAYER"},
                   {restart, "MULTIPLAYER MATCH STATE IS SERVER CONTROLLED"}};
    for (const auto& request : refused) {
        const float elapsed = bravo.world.elapsed;
        bravo.step(request.input);
        EXPECT_EQ(bravo.frame.toastText, request.toast);
        EXPECT_GT(bravo.world.elapsed, elapsed) << request.toast;
        EXPECT_TRUE(bravo.world.reactorRestored) << request.toast;
    }
    EXPECT_FALSE(std::filesystem::exists(bravo.savePath));

    // The host leaves: Bravo becomes host, keeps the run and keeps receiving it; Alpha is out.
    InputState leave;
    leave.disconnectRequested = true;
    alpha.step(leave);
    EXPECT_EQ(alpha.frame.toastText, "MULTIPLAYER DISCONNECTED");
    EXPECT_FALSE(alpha.state.matchActive);
    EXPECT_FALSE(alpha.world.networked);
    EXPECT_FALSE(alpha.world.coopHost);
    EXPECT_EQ(alpha.frame.mpState, "OFFLINE");
    EXPECT_TRUE(avatarEyes(alpha.frame).empty());
    ASSERT_TRUE(runUntil({&bravo}, [&] { return bravo.world.coopHost; }));
    EXPECT_TRUE(lobby.hasLine("host lobby=" + std::to_string(bravo.frame.mpLobbyId) + " id=" +
                              std::to_string(bravo.client.clientId())));
    EXPECT_TRUE(avatarEyes(bravo.frame).empty());
    EXPECT_TRUE(bravo.state.matchActive);
    EXPECT_TRUE(bravo.world.reactorRestored);
    const uint32_t handedOver = bravo.state.lastWorldSequence;
    const float timerAtHandOver = bravo.world.runTimer;
    ASSERT_TRUE(runUntil({&bravo}, [&] { return bravo.state.lastWorldSequence > handedOver + 3; }));
    EXPECT_LT(bravo.world.runTimer, timerAtHandOver);

    // Bravo leaves too: the match is over on its side and single play works again.
    bravo.step(leave);
    EXPECT_FALSE(bravo.state.matchActive);
    EXPECT_FALSE(bravo.world.networked);
    EXPECT_FALSE(bravo.world.coopHost);
    bravo.step(save);
    EXPECT_EQ(bravo.frame.toastText, "GAME SAVED");
}

// A connection that drops in the middle of a match leaves nothing of the match behind.
TEST(Coop, LostServerEndsTheMatch) {
    server::LobbyServerConfig config;
    config.autoStartPlayers = 1;
    LobbyThread lobby(config);
    ASSERT_TRUE(lobby.opened) << lobby.error;
    CoopGame solo;
    solo.step(connectInput(lobby.port(), "Solo"));
    ASSERT_TRUE(runUntil({&solo}, [&] { return solo.world.networked; }));
    EXPECT_TRUE(solo.world.coopHost);

    lobby.stop();
    ASSERT_TRUE(runUntil({&solo}, [&] { return solo.client.state() != ClientState::Connected; }));
    EXPECT_FALSE(solo.state.matchActive);
    EXPECT_EQ(solo.state.lastWorldSequence, 0u);
    EXPECT_FALSE(solo.world.networked);
    EXPECT_FALSE(solo.world.coopHost);
    InputState save;
    save.saveRequested = true;
    solo.step(save);
    EXPECT_EQ(solo.frame.toastText, "GAME SAVED");
}

TEST(Coop, FailedConnectSaysWhyAndStaysOffline) {
    LobbyThread lobby;
    ASSERT_TRUE(lobby.opened);
    const uint16_t port = lobby.port();
    lobby.stop();  // nothing listens there any more
    CoopGame game;
    InputState input = connectInput(port, "");
    input.serverHost.clear();
    game.step(input);
    EXPECT_EQ(game.frame.toastText, "MULTIPLAYER CONNECT FAILED // Could not reach server");
    EXPECT_EQ(game.frame.mpState, "OFFLINE");
    EXPECT_EQ(game.frame.mpHost, "127.0.0.1");
    EXPECT_EQ(game.frame.mpPlayerName, "Operator");
    EXPECT_EQ(game.frame.mpError, "Could not reach server");
    EXPECT_FALSE(game.frame.mpInLobby);
}

}  // namespace
}  // namespace velmor
