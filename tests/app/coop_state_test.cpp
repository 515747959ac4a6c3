// The co-op run's conversion to and from the wire record, and what the frame callback does with the
// server's view of the local player and with the connection's state changes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/coop_fixtures.h"
#include "app/coop_state.h"
#include "net/messages.h"

namespace velmor {
namespace {

using cooptest::CoopGame;
using cooptest::connectInput;
using cooptest::LobbyThread;
using cooptest::runUntil;

// Each of the eight objective flags is set alone and must pack to the bit of its own index, then
// unpack back to the same array.
TEST(CoopState, ObjectiveFlagsAndFailureTakeTheirBits) {
    for (size_t flag = 0; flag < 8; ++flag) {
        SharedWorldState shared;
        shared.objectiveFlags[flag] = 1;
        const WorldState world = packWorldState(shared);
        EXPECT_EQ(world.objectiveBits, 1u << flag) << flag;
        EXPECT_EQ(unpackWorldState(world).objectiveFlags, shared.objectiveFlags) << flag;
    }
    SharedWorldState failed;
    failed.runFailed = 1;
    EXPECT_EQ(packWorldState(failed).objectiveBits, 1u << 9);  // bit 8 stays unused
    // A record with only bit 8 set must unpack with no flags and runFailed 0, so unpacking reads
    // the failure from bit 9 alone.
    WorldState withBit8;
    withBit8.objectiveBits = 1u << 8;
    const SharedWorldState ignored = unpackWorldState(withBit8);
    EXPECT_EQ(ignored.runFailed, 0);
    EXPECT_EQ(ignored.objectiveFlags, (std::array<uint8_t, 8>{}));
}

// The chosen timer, position and yaw values (123.25, 4.5, -7.25, -2.5) are exact in binary
// floating point, so exact equality is expected after the round trip.
TEST(CoopState, RoundTripKeepsTimerSpotsAndStalkers) {
    GameWorld world;
    world.runTimer = 123.25f;
    world.batterySpot = 2;
    world.filterSpot = 3;
    world.stalkers[1].health = 0.0f;
    world.stalkers[1].state = kStalkerDead;
    world.stalkers[3].position = vec3{4.5f, 0.0f, -7.25f};
    world.stalkers[3].yaw = -2.5f;
    world.stalkers[3].state = kStalkerChasing;
    const SharedWorldState shared = world.exportSharedState();
    const WorldState packed = packWorldState(shared);
    // The test expects packing from shared state to leave the sequence and host id at zero.
    EXPECT_EQ(packed.sequence, 0u);
    EXPECT_EQ(packed.hostPlayerId, 0u);
    EXPECT_EQ(packed.stalkers[1].state, kStalkerDead);
    const SharedWorldState back = unpackWorldState(packed);
    EXPECT_EQ(back.runTimer, 123.25f);
    EXPECT_EQ(back.batterySpot, 2);
    EXPECT_EQ(back.filterSpot, 3);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.stalkers[i].id, shared.stalkers[i].id);
        // Position and yaw of each stalker are compared together as one vec4.
        EXPECT_TRUE(vec4Equal(vec4{back.stalkers[i].position.x, back.stalkers[i].position.y,
                                   back.stalkers[i].position.z, back.stalkers[i].yaw},
                              vec4{shared.stalkers[i].position.x, shared.stalkers[i].position.y,
                                   shared.stalkers[i].position.z, shared.stalkers[i].yaw}));
        EXPECT_EQ(back.stalkers[i].health, shared.stalkers[i].health);
        EXPECT_EQ(back.stalkers[i].state, shared.stalkers[i].state);
    }
}

// Our server never sends a client its own state, so the server's view is fed to the client directly.
class ServerView : public ::testing::Test {
protected:
    // Connects and runs frames until the frame reports mpConnected; runUntil gives up after its
    // 1500-frame budget.
    void SetUp() override {
        ASSERT_TRUE(lobby.opened) << lobby.error;
        game.step(connectInput(lobby.port(), "Alpha"));
        ASSERT_TRUE(runUntil({&game}, [&] { return game.frame.mpConnected; }));
    }

    // Builds a snapshot holding only this client's own state at eye height and hands it straight
    // to handlePacket on the state channel. Each call raises the sequence first, so the snapshot
    // number and the player state's number always match.
    void feedOwnState(float x, float z, float yaw) {
        PlayerState own;
        own.playerId = game.client.clientId();
        own.sequence = ++sequence;
        own.positionX = x;
        own.positionY = kEyeHeight;
        own.positionZ = z;
        own.yaw = yaw;
        SnapshotMessage snapshot;
        snapshot.players.push_back(own);
        game.client.handlePacket(kStateChannel, encodeMessage(snapshot, sequence));
    }

    LobbyThread lobby;
    CoopGame game;
    // Starts at 1000, so the first fed snapshot carries 1001.
    uint32_t sequence = 1000;
};

TEST_F(ServerView, CorrectsOnlyFarPositionsAfterTheCooldown) {
    EXPECT_EQ(game.frame.toastText, "MULTIPLAYER CONNECTED // PLAYER " + std::to_string(game.client.clientId()));
    const vec3 start = game.world.position;

    // Within 1.75 m the local position stands.
    feedOwnState(start.x + 1.7f, start.z, 0.0f);
    // The fed x is 1.7 m off, under the 1.75 m limit, so after this step x is unchanged.
    game.step();
    EXPECT_EQ(game.world.position.x, start.x);

    // Farther, but a match start's cooldown holds the correction back until it runs out.
    game.state.correctionCooldown = 0.5f;
    feedOwnState(3.0f, -12.0f, 1.25f);
    // Cooldown 0.5 s: the first 0.25 s step leaves 0.25 s and no correction; the second brings it
    // to zero and the far server position takes over.
    game.step(InputState{}, 0.25f);
    EXPECT_EQ(game.world.position.x, start.x);
    game.step(InputState{}, 0.25f);
    EXPECT_FLOAT_EQ(game.world.position.x, 3.0f);
    EXPECT_FLOAT_EQ(game.world.position.z, -12.0f);
    EXPECT_FLOAT_EQ(game.world.yaw, 1.25f);
    EXPECT_EQ(game.frame.toastText, "SERVER POSITION CORRECTION");
    // The test expects previousPosition to take the corrected x as well.
    EXPECT_EQ(game.state.previousPosition.x, 3.0f);
}

TEST_F(ServerView, RejectionShowsTheReason) {
    // A reject on the reliable channel, injected as if from the server, must show in the next
    // frame as a toast, REJECTED state and error text, with neither connection nor lobby flagged.
    game.client.handlePacket(kReliableChannel, encodeMessage(RejectMessage{"Server full"}, 7));
    game.step();
    EXPECT_EQ(game.frame.toastText, "MULTIPLAYER REJECTED // Server full");
    EXPECT_EQ(game.frame.mpState, "REJECTED");
    EXPECT_EQ(game.frame.mpError, "Server full");
    EXPECT_FALSE(game.frame.mpConnected);
    EXPECT_FALSE(game.frame.mpInLobby);
}

}  // namespace
}  // namespace velmor
